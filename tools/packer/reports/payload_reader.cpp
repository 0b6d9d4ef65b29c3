#include "reports/payload_reader.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/pe_headers.h"
#include "common/text.h"
#include "common/constant_fields.h"
#include "packing/locator.h"

/*! read_wide_text() : the NUL-terminated UTF-16 text at a virtual address.
 *  @return false when it does not end inside one section. */
static bool read_wide_text(const PeImage &image, uint64_t va, std::u16string *text)
{
    const size_t LIMIT = 32768;
    text->clear();
    for (size_t i = 0; i < LIMIT; i++) {
        uint64_t at;
        if (va < image.image_base || !pe_rva_to_offset(image, va - image.image_base + 2 * i, 2, &at))
            return false;
        char16_t c = char16_t(read_u16(&(*image.file)[at]));
        if (c == 0)
            return true;
        text->push_back(c);
    }
    return false;
}

/*! read_text_array() : count texts through the pointers at array_va.
 *  @return false when any does not resolve. */
static bool read_text_array(const PeImage &image, uint64_t array_va, uint64_t count,
                            std::vector<std::u16string> *texts)
{
    const std::vector<unsigned char> &file = *image.file;
    texts->assign(count > 32768 ? 0 : count, std::u16string());
    if (count > 32768)
        return false; // no command line holds more
    for (uint64_t i = 0; i < count; i++) {
        uint64_t at;
        if (array_va < image.image_base ||
            !pe_rva_to_offset(image, array_va - image.image_base + 8 * i, 8, &at) ||
            !read_wide_text(image, read_u64(&file[at]), &(*texts)[i]))
            return false;
    }
    return true;
}

/*! read_constants_record() : the values of a record of image/constants.h at
 *  offset, as far as its record_size reaches (older launchers hold a
 *  prefix of today's fields). @return false when a value does not resolve. */
static bool read_constants_record(LoadedPayload *loaded, uint64_t offset)
{
    const std::vector<unsigned char> &file = loaded->file;
    const PeImage &image = loaded->image;
    if (offset + 24 > file.size())
        return false;
    uint64_t record_size = read_u64(&file[offset + 16]);
    if (record_size < 24 || offset + record_size > file.size())
        return false;
    std::pair<const char *, std::u16string *> texts[] = {{"extraction_spec", &loaded->spec},
                                                         {"company_text", &loaded->company},
                                                         {"product_text", &loaded->product},
                                                         {"version_text", &loaded->version}};
    loaded->fixed_arguments.clear();
    loaded->version_folder_flags = 0;
    bool found_payload = false;
    uint64_t at = offset + 24;
    for (const ConstantField &field : CONSTANT_FIELDS) {
        uint64_t size = constant_field_bytes(field.kind);
        if (at + size > offset + record_size)
            break;
        uint64_t first = read_u64(&file[at]), second = size == 16 ? read_u64(&file[at + 8]) : 0;
        std::string name = field.name;
        if (field.kind == CONSTANT_TEXT) {
            for (auto &[text_name, text] : texts)
                if (name == text_name && !read_wide_text(image, first, text))
                    return false;
        } else if (field.kind == CONSTANT_TEXTS && name == "fixed_arguments") {
            if (!read_text_array(image, first, second, &loaded->fixed_arguments))
                return false;
        } else if (field.kind == CONSTANT_BYTES && name == "payload_data") {
            loaded->total_size = second;
            if (first < image.image_base ||
                !pe_rva_to_offset(image, first - image.image_base, second, &loaded->offset))
                return false;
            loaded->rva = first - image.image_base;
            found_payload = true;
        } else if (field.kind == CONSTANT_NUMBER && name == "version_folder_flags") {
            loaded->version_folder_flags = first;
        }
        at += size;
    }
    return found_payload;
}

/*! find_locator() : fills the payload's place, its size and the texts from
 *  the first record whose addresses all resolve: a constants record
 *  (version 4, image/constants.h) or, in launchers linked before it, a
 *  locator record of addresses (versions 1 to 3; version 1 holds no fixed
 *  arguments, only version 3 the version folders' flags). @return false when there is none. The payload
 * follows the record, so the first hit is ours even when the payload happens to hold the magic bytes itself.
 */
static bool find_locator(LoadedPayload *loaded)
{
    const std::vector<unsigned char> &file = loaded->file;
    const PeImage &image = loaded->image;
    const size_t MAGIC_WITHOUT_VERSION = sizeof LOCATOR_MAGIC - 1;
    const unsigned char CONSTANTS_MAGIC[16] = LAUNCHER_CONSTANTS_MAGIC;
    auto at = file.begin();
    for (;;) {
        at = std::search(at, file.end(), LOCATOR_MAGIC, LOCATOR_MAGIC + MAGIC_WITHOUT_VERSION);
        if (at == file.end())
            return false;
        uint64_t offset = uint64_t(at - file.begin());
        at++;
        if (offset + 16 > file.size())
            continue;
        unsigned version = file[offset + MAGIC_WITHOUT_VERSION];
        if (version == CONSTANTS_MAGIC[MAGIC_WITHOUT_VERSION]) {
            if (read_constants_record(loaded, offset))
                return true;
            continue;
        }
        size_t size = version == 1 ? LOCATOR_V1_SIZE : version == 2 ? LOCATOR_V2_SIZE : LOCATOR_SIZE;
        if ((version != 1 && version != 2 && version != LOCATOR_MAGIC[MAGIC_WITHOUT_VERSION]) ||
            offset + size > file.size())
            continue;
        uint64_t va[9];
        for (size_t i = 0; i < (size - 16) / 8; i++)
            va[i] = read_u64(&file[offset + 16 + 8 * i]);
        uint64_t size_at;
        if (va[1] < image.image_base || !pe_rva_to_offset(image, va[1] - image.image_base, 8, &size_at))
            continue;
        loaded->total_size = read_u64(&file[size_at]);
        if (va[0] < image.image_base ||
            !pe_rva_to_offset(image, va[0] - image.image_base, loaded->total_size, &loaded->offset))
            continue;
        loaded->rva = va[0] - image.image_base;
        std::u16string *texts[] = {&loaded->spec, &loaded->company, &loaded->product, &loaded->version};
        bool readable = true;
        for (int i = 0; i < 4 && readable; i++)
            readable = read_wide_text(image, va[2 + i], texts[i]);
        loaded->fixed_arguments.clear();
        if (readable && version != 1) {
            uint64_t count_at;
            readable = va[7] >= image.image_base &&
                       pe_rva_to_offset(image, va[7] - image.image_base, 8, &count_at) &&
                       read_text_array(image, va[6], read_u64(&file[count_at]), &loaded->fixed_arguments);
        }
        loaded->version_folder_flags = 0;
        uint64_t flags_at;
        if (readable && version >= 3) {
            readable =
                va[8] >= image.image_base && pe_rva_to_offset(image, va[8] - image.image_base, 8, &flags_at);
            if (readable)
                loaded->version_folder_flags = read_u64(&file[flags_at]);
        }
        if (readable)
            return true;
    }
}

int load_payload(const fs::path &path, LoadedPayload *loaded)
{
    std::string error;
    if (!read_whole_file(path, &loaded->file, &error))
        return fail(EXIT_REFUSED, error);
    // A launcher: an MZ header whose PE signature is in place.
    PeHeaders headers;
    loaded->is_launcher =
        pe_find_headers(loaded->file.data(), loaded->file.size(), &headers) > PE_NO_SIGNATURE;
    if (!loaded->is_launcher) {
        loaded->offset = 0;
        loaded->rva = 0;
        loaded->total_size = loaded->file.size();
        return EXIT_OK;
    }
    if (!pe_parse(loaded->file, &loaded->image, &error))
        return fail(EXIT_REFUSED, quoted(path) + ": " + error);
    if (!loaded->image.pe32_plus)
        return fail(EXIT_REFUSED, quoted(path) + ": a PE32 image, not a launcher built by this packer");
    if (!find_locator(loaded))
        return fail(EXIT_REFUSED, quoted(path) + ": no locator record: not a launcher built by this packer");
    return EXIT_OK;
}

/*! entry_fault_detail() : the rule the entry at c breaks, with the figures
 *  that show it. */
static std::string entry_fault_detail(ContainerFault code, const PayloadView &view, const unsigned char *c)
{
    if (code == ENTRY_CUT_SHORT)
        return "only " + std::to_string(uint64_t(view.index_end - c)) +
               " bytes left in the index, an entry needs at least 16";
    if (code == ENTRY_UNKNOWN_FLAGS)
        return "flags " + hex(read_u32(c)) + " have bits above 4 set";
    return container_fault_text(code);
}

static std::string header_fault_detail(ContainerFault code, const unsigned char *start, uint64_t total_size)
{
    if (code == HEADER_SHORTER_THAN_HEADER)
        return "total_size " + std::to_string(total_size) + " is smaller than the 16-byte header";
    uint64_t index_size = read_u64(start);
    uint64_t data_size = read_u64(start + 8);
    if (code == HEADER_INDEX_PAST_END)
        return "index_size " + std::to_string(index_size) +
               " exceeds total_size - 16 = " + std::to_string(total_size - PAYLOAD_HEADER_SIZE);
    if (code == HEADER_INDEX_OVER_LIMIT)
        return "index_size " + std::to_string(index_size) + " exceeds the limit of " +
               std::to_string(PAYLOAD_INDEX_LIMIT);
    return "data_size " + std::to_string(data_size) + " exceeds the " +
           std::to_string(total_size - index_size - PAYLOAD_HEADER_SIZE) + " bytes after the index";
}

std::string payload_index_fault(const LoadedPayload &loaded, PayloadView *view,
                                std::vector<PayloadEntry> *entries)
{
    entries->clear();
    *view = PayloadView{};
    const unsigned char *start = loaded.file.data() + loaded.offset;
    ContainerFault code;
    if (!payload_check_header(start, loaded.total_size, view, &code)) {
        *view = PayloadView{};
        return "payload header rejected: " + header_fault_detail(code, start, loaded.total_size);
    }
    auto where = [&](size_t number, const unsigned char *at) {
        return "index entry #" + std::to_string(number) + " at payload offset " + hex(uint64_t(at - start));
    };
    IndexWalk walk = index_walk_start(view);
    const unsigned char *last_at = walk.cursor;
    for (;;) {
        const unsigned char *at = walk.cursor;
        IndexEntry entry;
        code = index_walk_next(&walk, &entry);
        if (code == INDEX_DONE)
            return "";
        if (code == INDEX_NO_LAST_ENTRY)
            return "index ends at payload offset " + hex(uint64_t(at - start)) +
                   " without an entry marked last (flag 4)";
        if (code == INDEX_LAST_NOT_AT_END)
            return "last " + where(entries->size() - 1, last_at) + " ends at payload offset " +
                   hex(uint64_t(at - start)) + " but the index ends at " +
                   hex(uint64_t(view->index_end - start));
        if (code != CONTAINER_OK)
            return "malformed " + where(entries->size(), at) + ": " + entry_fault_detail(code, *view, at);
        PayloadEntry read{entry.flags, entry.crc32, entry.size, {}, (entry.flags & ENTRY_SECOND_STRING) != 0};
        for (uint32_t i = 0; i < entry.name_units; i++)
            read.name.push_back(char16_t(read_u16(entry.name + 2 * i)));
        entries->push_back(read);
        last_at = at;
    }
}

int read_payload_index(const LoadedPayload &loaded, PayloadView *view, std::vector<PayloadEntry> *entries)
{
    std::string fault = payload_index_fault(loaded, view, entries);
    return fault.empty() ? EXIT_OK : fail(EXIT_REFUSED, fault);
}

fs::path entry_path(const fs::path &root, const PayloadEntry &entry)
{
    return root / utf16_to_path(entry.name);
}

std::string entry_escape_problem(const std::u16string &name)
{
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && name[i] != u'\\' && name[i] != u'/') {
            if (name[i] == u':')
                return "holds ':' (a drive or a stream)";
            continue;
        }
        std::u16string part = name.substr(start, i - start);
        if (part.empty())
            return "has an empty folder name (a leading, doubled or final separator)";
        if (part == u"." || part == u"..")
            return "has the folder name '" + utf16_to_utf8(part) + "'";
        start = i + 1;
    }
    return "";
}
