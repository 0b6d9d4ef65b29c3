// A small PE reader over a file held in memory: headers, sections,
// virtual-address translation, the import table and the resource
// directory. Launchers are PE32+; an application's files may be PE32 too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
};

const uint16_t PE_SUBSYSTEM_WINDOWS_GUI = 2;
const uint16_t PE_SUBSYSTEM_WINDOWS_CUI = 3;

struct PeImage {
    const std::vector<unsigned char> *file;
    uint16_t machine;
    bool pe32_plus;
    uint16_t subsystem;
    uint16_t characteristics;
    uint64_t image_base;
    uint32_t import_rva;
    uint32_t import_size;
    uint32_t resource_rva;
    uint32_t resource_size;
    std::vector<PeSection> sections;
};

struct PeResource {
    std::string type; // "#16" for a numbered type, else its name
    std::string name;
    uint32_t language;
    uint64_t offset; // file offset of the data
    uint32_t size;
};

/*! subsystem_name() : "windows" or "console" for the two Windows
 *  subsystems, else "subsystem N". */
std::string subsystem_name(uint16_t subsystem);

/*! pe_parse() : reads the headers (PE32 or PE32+) and the section table.
 *  @return false with *error saying what is wrong and where. */
bool pe_parse(const std::vector<unsigned char> &file, PeImage *image, std::string *error);

/*! pe_rva_to_offset() : @return true with *offset set when length bytes from
 *  rva lie wholly in one section's raw data. */
bool pe_rva_to_offset(const PeImage &image, uint64_t rva, uint64_t length, uint64_t *offset);

/*! pe_resources() : walks the three levels of the resource directory.
 *  @return false with *error set on a malformed directory. */
bool pe_resources(const PeImage &image, std::vector<PeResource> *resources, std::string *error);

/*! pe_imports() : the names of the DLLs the import table names, in its
 *  order (delay-loaded ones are not in it). @return false with *error set
 *  when the table does not lie in the file. */
bool pe_imports(const PeImage &image, std::vector<std::string> *dlls, std::string *error);
