// A small PE32+ reader over a file held in memory: headers, sections,
// virtual-address translation and the resource directory.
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

struct PeImage {
    const std::vector<unsigned char> *file;
    uint16_t machine;
    uint64_t image_base;
    uint32_t resource_rva;
    uint32_t resource_size;
    std::vector<PeSection> sections;
};

struct PeResource {
    std::string type; // "#16" for a numbered type, else its name
    std::string name;
    uint32_t language;
    uint64_t offset;  // file offset of the data
    uint32_t size;
};

/*! pe_looks_like_image() : @return true when the file starts with an MZ
 *  header whose PE signature is in place. */
bool pe_looks_like_image(const std::vector<unsigned char> &file);

/*! pe_parse() : reads the headers and the section table. @return false with
 *  *error saying what is wrong and where. */
bool pe_parse(const std::vector<unsigned char> &file, PeImage *image, std::string *error);

/*! pe_rva_to_offset() : @return true with *offset set when length bytes from
 *  rva lie wholly in one section's raw data. */
bool pe_rva_to_offset(const PeImage &image, uint64_t rva, uint64_t length, uint64_t *offset);

/*! pe_resources() : walks the three levels of the resource directory.
 *  @return false with *error set on a malformed directory. */
bool pe_resources(const PeImage &image, std::vector<PeResource> *resources, std::string *error);
