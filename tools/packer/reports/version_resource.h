// Reading a launcher's version resource back, for `packer list`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VersionString {
    std::string table; // the language and code page block, such as "000004b0"
    std::string key;
    std::string value;
};

struct VersionResource {
    bool has_fixed = false;
    std::string file_version, product_version; // "A.B.C.D" from the fixed part
    uint32_t flags = 0, mask = 0, os = 0, type = 0, subtype = 0;
    std::vector<VersionString> strings;
    std::vector<std::pair<uint16_t, uint16_t>> translations;
};

/*! read_version_resource() : parses the resource's nodes (fixed part,
 *  StringFileInfo, VarFileInfo). @return false when a node does not fit. */
bool read_version_resource(const unsigned char *data, size_t size, VersionResource *version);
