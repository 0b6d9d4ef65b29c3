// The launcher executable's resources: manifest, version information, icons,
// and the resource section that carries them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "resources/icons.h"

struct ResourceOptions {
    std::string company;           // UTF-8; empty: no CompanyName
    std::string product;           // UTF-8
    std::string version;           // "A.B.C.D", the fixed version
    std::string version_text;      // ProductVersion and FileVersion: as given, such as "1.2.3-beta"
    std::string description;       // FileDescription
    std::string copyright;         // empty: no LegalCopyright
    std::string original_filename; // the launcher's file name, e.g. "Tool.exe"
    std::string internal_name;     // the same without its ".exe"
    std::filesystem::path icon;    // .ico or PNG; empty: the project's own artwork
};

// Every resource a launcher carries, before it is encoded.
struct LauncherResources {
    std::string manifest;                                        // the XML document
    unsigned version[4] = {0, 0, 0, 0};                          // of the fixed part
    std::vector<std::pair<std::string, std::u16string>> strings; // the string table, in order
    std::vector<IconImage> icons;                                // largest first, ids 1, 2, ...
};

/*! make_resources() : the resources for options. @return false with *error
 *  set when an input is unusable (an icon that cannot be read, a malformed
 *  version, a text that is not UTF-8). */
bool make_resources(const ResourceOptions &options, LauncherResources *resources, std::string *error);

/*! version_info() : the RT_VERSION resource: VS_VERSIONINFO with the fixed
 *  part, one string table (block "000004b0") and the translation. */
std::vector<unsigned char> version_info(const LauncherResources &resources);

/*! icon_group() : the RT_GROUP_ICON resource naming the icons 1, 2, ... */
std::vector<unsigned char> icon_group(const std::vector<IconImage> &icons);

/*! resource_section() : the contents of a resource section placed at rva:
 *  the directory (types, names and languages ascending, every resource
 *  language neutral), then the data entries, then each resource's bytes
 *  8-byte aligned, the whole padded to 8 bytes. */
std::vector<unsigned char> resource_section(const LauncherResources &resources, uint32_t rva);
