#include "reports/pe_reader.h"

#include "common/bytes.h"
#include "common/pe_headers.h"
#include "common/text.h"

// Positions in the data directory array, where an entry is 8 bytes: address, then size.
const uint32_t IMPORT_DIRECTORY_INDEX = 1;
const uint32_t RESOURCE_DIRECTORY_INDEX = 2;

static bool fits(const std::vector<unsigned char> &file, uint64_t offset, uint64_t length)
{
    // Subtracting after the first test avoids forming offset + length, which could wrap. In a
    // 100-byte file, offset 96 fits length 4 but not 5.
    return offset <= file.size() && length <= file.size() - offset;
}

std::string subsystem_name(uint16_t subsystem)
{
    if (subsystem == PE_SUBSYSTEM_WINDOWS_GUI)
        return "windows";
    if (subsystem == PE_SUBSYSTEM_WINDOWS_CUI)
        return "console";
    return "subsystem " + std::to_string(subsystem);
}

bool pe_parse(const std::vector<unsigned char> &file, PeImage *image, std::string *error)
{
    PeHeaders headers;
    PeHeadersFound found = pe_find_headers(file.data(), file.size(), &headers);
    if (found < PE_NO_FILE_HEADER) {
        *error = "not a PE image: no MZ header with a PE signature";
        return false;
    }
    if (found == PE_NO_FILE_HEADER) {
        *error = "PE file header cut short at offset " + hex(headers.signature);
        return false;
    }
    image->file = &file;
    image->machine = headers.machine;
    uint16_t section_count = headers.section_count;
    uint16_t optional_size = headers.optional_size;
    uint64_t optional = headers.optional;
    if (found == PE_NO_MAGIC || optional_size < 2 || !fits(file, optional, optional_size)) {
        *error = "optional header cut short at offset " + hex(optional);
        return false;
    }
    uint16_t magic = headers.magic;
    if (magic != PE32_PLUS_MAGIC && magic != PE32_MAGIC) {
        *error = "neither a PE32 nor a PE32+ image: optional header magic " + hex(magic) + " at offset " +
                 hex(optional);
        return false;
    }
    image->pe32_plus = magic == PE32_PLUS_MAGIC;
    // The data directories follow the fixed fields, which are 16 bytes
    // longer in PE32+.
    uint64_t directories = image->pe32_plus ? 112 : 96;
    if (optional_size < directories) {
        *error = "optional header cut short at offset " + hex(optional);
        return false;
    }
    image->characteristics = headers.characteristics;
    image->subsystem = read_u16(&file[optional + 68]);
    image->image_base = image->pe32_plus ? read_u64(&file[optional + 24]) : read_u32(&file[optional + 28]);
    uint32_t directory_count = read_u32(&file[optional + directories - 4]);
    auto directory = [&](uint32_t index, uint32_t *rva, uint32_t *size) {
        *rva = 0;
        *size = 0;
        if (directory_count > index && optional_size >= directories + 8 * (index + 1)) {
            *rva = read_u32(&file[optional + directories + 8 * index]);
            *size = read_u32(&file[optional + directories + 4 + 8 * index]);
        }
    };
    directory(IMPORT_DIRECTORY_INDEX, &image->import_rva, &image->import_size);
    directory(RESOURCE_DIRECTORY_INDEX, &image->resource_rva, &image->resource_size);
    uint64_t table = optional + optional_size;
    if (!fits(file, table, uint64_t(section_count) * 40)) {
        *error = "section table cut short at offset " + hex(table);
        return false;
    }
    image->sections.clear();
    for (uint16_t i = 0; i < section_count; i++) {
        const unsigned char *s = &file[table + 40 * uint64_t(i)];
        PeSection section;
        for (int k = 0; k < 8 && s[k] != 0; k++)
            section.name.push_back(char(s[k]));
        section.virtual_size = read_u32(s + 8);
        section.virtual_address = read_u32(s + 12);
        section.raw_size = read_u32(s + 16);
        section.raw_offset = read_u32(s + 20);
        if (!fits(file, section.raw_offset, section.raw_size)) {
            *error = "section " + section.name + " runs past the end of the file";
            return false;
        }
        image->sections.push_back(section);
    }
    return true;
}

bool pe_rva_to_offset(const PeImage &image, uint64_t rva, uint64_t length, uint64_t *offset)
{
    for (const PeSection &section : image.sections) {
        if (rva < section.virtual_address)
            continue;
        uint64_t within = rva - section.virtual_address;
        // The bound is the raw size, not the virtual size, because memory beyond the raw data has
        // no bytes in the file. With a section at 0x1000, raw offset 0x400 and raw size 0x200,
        // address 0x1010 gives offset 0x410; 16 bytes from 0x11F8 are refused, as only 8 remain.
        if (within <= section.raw_size && length <= section.raw_size - within) {
            *offset = section.raw_offset + within;
            return true;
        }
    }
    return false;
}

/*! directory_label() : a resource directory entry's name or number. */
static bool directory_label(const PeImage &image, uint32_t id, std::string *label)
{
    if (!(id & 0x80000000u)) {
        *label = "#" + std::to_string(id);
        return true;
    }
    uint64_t at;
    if (!pe_rva_to_offset(image, uint64_t(image.resource_rva) + (id & 0x7FFFFFFF), 2, &at))
        return false;
    const std::vector<unsigned char> &file = *image.file;
    uint16_t units = read_u16(&file[at]);
    if (!pe_rva_to_offset(image, uint64_t(image.resource_rva) + (id & 0x7FFFFFFF), 2 + 2 * uint64_t(units),
                          &at))
        return false;
    std::u16string name;
    for (uint16_t i = 0; i < units; i++)
        name.push_back(char16_t(read_u16(&file[at + 2 + 2 * uint64_t(i)])));
    *label = utf16_to_utf8(name);
    return true;
}

struct DirectoryEntry {
    uint32_t id;
    uint32_t target;
};

static bool read_directory(const PeImage &image, uint32_t relative, std::vector<DirectoryEntry> *entries,
                           std::string *error)
{
    uint64_t at;
    const std::vector<unsigned char> &file = *image.file;
    if (!pe_rva_to_offset(image, uint64_t(image.resource_rva) + relative, 16, &at)) {
        *error = "resource directory at " + hex(image.resource_rva + uint64_t(relative)) +
                 " lies outside the file";
        return false;
    }
    uint32_t count = uint32_t(read_u16(&file[at + 12])) + read_u16(&file[at + 14]);
    if (!pe_rva_to_offset(image, uint64_t(image.resource_rva) + relative, 16 + 8 * uint64_t(count), &at)) {
        *error = "resource directory at " + hex(image.resource_rva + uint64_t(relative)) + " is cut short";
        return false;
    }
    entries->clear();
    for (uint32_t i = 0; i < count; i++)
        entries->push_back(
            {read_u32(&file[at + 16 + 8 * uint64_t(i)]), read_u32(&file[at + 20 + 8 * uint64_t(i)])});
    return true;
}

static bool read_data_entry(const PeImage &image, uint32_t relative, PeResource *resource, std::string *error)
{
    uint64_t at;
    const std::vector<unsigned char> &file = *image.file;
    if (!pe_rva_to_offset(image, uint64_t(image.resource_rva) + relative, 16, &at)) {
        *error = "resource data entry at " + hex(image.resource_rva + uint64_t(relative)) +
                 " lies outside the file";
        return false;
    }
    uint32_t rva = read_u32(&file[at]);
    resource->size = read_u32(&file[at + 4]);
    if (!pe_rva_to_offset(image, rva, resource->size, &resource->offset)) {
        *error = "data of resource " + resource->type + "/" + resource->name + " at " + hex(rva) +
                 " lies outside the file";
        return false;
    }
    return true;
}

bool pe_resources(const PeImage &image, std::vector<PeResource> *resources, std::string *error)
{
    resources->clear();
    if (image.resource_rva == 0 || image.resource_size == 0)
        return true;
    const uint32_t SUBDIRECTORY = 0x80000000u;
    std::vector<DirectoryEntry> types, names, languages;
    if (!read_directory(image, 0, &types, error))
        return false;
    for (const DirectoryEntry &type : types) {
        PeResource resource{};
        if (!(type.target & SUBDIRECTORY) || !directory_label(image, type.id, &resource.type) ||
            !read_directory(image, type.target & ~SUBDIRECTORY, &names, error)) {
            if (error->empty())
                *error = "malformed resource type entry";
            return false;
        }
        for (const DirectoryEntry &name : names) {
            if (!(name.target & SUBDIRECTORY) || !directory_label(image, name.id, &resource.name) ||
                !read_directory(image, name.target & ~SUBDIRECTORY, &languages, error)) {
                if (error->empty())
                    *error = "malformed resource name entry under type " + resource.type;
                return false;
            }
            for (const DirectoryEntry &language : languages) {
                resource.language = language.id;
                if ((language.target & SUBDIRECTORY) ||
                    !read_data_entry(image, language.target, &resource, error)) {
                    if (error->empty())
                        *error =
                            "malformed resource language entry under " + resource.type + "/" + resource.name;
                    return false;
                }
                resources->push_back(resource);
            }
        }
    }
    return true;
}

bool pe_imports(const PeImage &image, std::vector<std::string> *dlls, std::string *error)
{
    dlls->clear();
    if (image.import_rva == 0)
        return true;
    const std::vector<unsigned char> &file = *image.file;
    // The table is walked in 20-byte records up to its terminator; import_size is not consulted.
    // Without a terminator the walk ends with an error once the address leaves the raw data.
    for (uint64_t rva = image.import_rva;; rva += 20) {
        uint64_t at;
        if (!pe_rva_to_offset(image, rva, 20, &at)) {
            *error = "import table at " + hex(rva) + " lies outside the file";
            return false;
        }
        uint32_t name_rva = read_u32(&file[at + 12]);
        // Only a record with both fields zero ends the list; if just one is zero, it is still read
        // as a DLL.
        if (name_rva == 0 && read_u32(&file[at + 16]) == 0)
            return true;
        std::string name;
        for (uint64_t i = 0;; i++) {
            uint64_t c;
            // The length is unknown, so each character is translated and checked by itself. A name
            // may have 255 characters, with its zero at index 255 at the latest.
            if (i > 255 || !pe_rva_to_offset(image, uint64_t(name_rva) + i, 1, &c)) {
                *error = "import table names a DLL at " + hex(name_rva) + " that does not lie in the file";
                return false;
            }
            if (file[c] == 0)
                break;
            name.push_back(char(file[c]));
        }
        dlls->push_back(name);
    }
}
