#include "reports/payload_reader.h"

#include <algorithm>
#include <cstring>

#include "building/launcher_builder.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"

static std::string hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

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
        char16_t c = char16_t((*image.file)[at] | (*image.file)[at + 1] << 8);
        if (c == 0)
            return true;
        text->push_back(c);
    }
    return false;
}

/*! find_locator() : fills the payload's place, its size and the texts from
 *  the first locator record whose addresses all resolve. @return false when
 *  there is none.
 *  The payload follows the record in .rdata, so the first hit is ours even
 *  when the payload happens to hold the magic bytes itself. */
static bool find_locator(LoadedPayload *loaded)
{
    const std::vector<unsigned char> &file = loaded->file;
    const PeImage &image = loaded->image;
    auto at = file.begin();
    for (;;) {
        at = std::search(at, file.end(), LOCATOR_MAGIC, LOCATOR_MAGIC + sizeof LOCATOR_MAGIC);
        if (at == file.end())
            return false;
        uint64_t offset = uint64_t(at - file.begin());
        at++;
        if (offset + LOCATOR_SIZE > file.size())
            continue;
        uint64_t va[6];
        for (int i = 0; i < 6; i++)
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
        if (readable)
            return true;
    }
}

int load_payload(const fs::path &path, LoadedPayload *loaded)
{
    std::string error;
    if (!read_whole_file(path, &loaded->file, &error))
        return fail(EXIT_REFUSED, error);
    loaded->is_launcher = pe_looks_like_image(loaded->file);
    if (!loaded->is_launcher) {
        loaded->offset = 0;
        loaded->rva = 0;
        loaded->total_size = loaded->file.size();
        return EXIT_OK;
    }
    if (!pe_parse(loaded->file, &loaded->image, &error))
        return fail(EXIT_REFUSED, quoted(path) + ": " + error);
    if (!find_locator(loaded))
        return fail(EXIT_REFUSED, quoted(path) + ": no locator record: not a launcher built by this packer");
    return EXIT_OK;
}

/*! string_fault() : why a NUL-terminated string at p does not read, or an
 *  empty text when it does; units is set on success. */
static std::string string_fault(const unsigned char *p, const unsigned char *end, const char *what,
                                uint32_t *units)
{
    for (uint64_t k = 0;; k++) {
        if (uint64_t(end - p) < 2 * k + 2)
            return std::string(what) + " has no NUL before the index end";
        if (p[2 * k] == 0 && p[2 * k + 1] == 0) {
            *units = uint32_t(k);
            return k == 0 ? std::string(what) + " is empty" : "";
        }
        if (k == ENTRY_NAME_LIMIT)
            return std::string(what) + " is longer than " + std::to_string(ENTRY_NAME_LIMIT) + " units";
    }
}

/*! entry_fault() : explains why payload_read_entry refused the entry at c. */
static std::string entry_fault(const PayloadView &view, const unsigned char *c)
{
    uint64_t left = uint64_t(view.index_end - c);
    if (left < 16)
        return "only " + std::to_string(left) + " bytes left in the index, an entry needs at least 16";
    uint32_t flags = read_u32(c);
    if (flags > 7)
        return "flags " + hex(flags) + " have bits above 4 set";
    uint32_t units = 0;
    std::string fault = string_fault(c + 16, view.index_end, "name", &units);
    if (fault.empty() && (flags & ENTRY_SECOND_STRING))
        fault = string_fault(c + 16 + 2 * uint64_t(units) + 2, view.index_end, "second string", &units);
    return fault.empty() ? "unreadable" : fault;
}

static std::string header_fault(const unsigned char *start, uint64_t total_size)
{
    if (total_size < PAYLOAD_HEADER_SIZE)
        return "total_size " + std::to_string(total_size) + " is smaller than the 16-byte header";
    uint64_t index_size = read_u64(start);
    uint64_t data_size = read_u64(start + 8);
    if (index_size > total_size - PAYLOAD_HEADER_SIZE)
        return "index_size " + std::to_string(index_size) + " exceeds total_size - 16 = " +
               std::to_string(total_size - PAYLOAD_HEADER_SIZE);
    if (index_size > PAYLOAD_INDEX_LIMIT)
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
    if (!payload_check_header(start, loaded.total_size, view)) {
        *view = PayloadView{};
        return "payload header rejected: " + header_fault(start, loaded.total_size);
    }
    if (view->index_size == 0)
        return "";
    const unsigned char *cursor = view->index_start;
    for (;;) {
        IndexEntry entry;
        std::string where = "index entry #" + std::to_string(entries->size()) + " at payload offset " +
                            hex(uint64_t(cursor - start));
        if (cursor == view->index_end)
            return "index ends at payload offset " + hex(uint64_t(cursor - start)) +
                   " without an entry marked last (flag 4)";
        if (!payload_read_entry(view, cursor, &entry))
            return "malformed " + where + ": " + entry_fault(*view, cursor);
        PayloadEntry read{entry.flags, entry.crc32, entry.size, {}, (entry.flags & ENTRY_SECOND_STRING) != 0};
        for (uint32_t i = 0; i < entry.name_units; i++)
            read.name.push_back(char16_t(entry.name[2 * i] | entry.name[2 * i + 1] << 8));
        entries->push_back(read);
        cursor = entry.next;
        if (entry.flags & ENTRY_LAST) {
            if (cursor != view->index_end)
                return "last " + where + " ends at payload offset " + hex(uint64_t(cursor - start)) +
                       " but the index ends at " + hex(uint64_t(view->index_end - start));
            return "";
        }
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
