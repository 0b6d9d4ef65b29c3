// The launcher executable's resources: manifest, version information, icons.
#pragma once
#include <filesystem>
#include <string>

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

/*! write_resources() : writes a resource script (windres input) and every file
 *  it refers to into dir. @return false with *error set when an input is
 *  unusable (an icon that cannot be read, a malformed version). */
bool write_resources(const ResourceOptions &options, const std::filesystem::path &dir,
                     std::filesystem::path *script, std::string *error);
