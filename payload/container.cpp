#include "payload/container.h"

uint32_t read_u32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t read_u64(const unsigned char *p)
{
    return uint64_t(read_u32(p)) | uint64_t(read_u32(p + 4)) << 32;
}

bool payload_check_header(const unsigned char *start, uint64_t total_size, PayloadView *view)
{
    if (total_size < PAYLOAD_HEADER_SIZE)
        return false;
    uint64_t index_size = read_u64(start);
    uint64_t data_size = read_u64(start + 8);
    if (index_size > total_size - PAYLOAD_HEADER_SIZE)
        return false;
    if (index_size > PAYLOAD_INDEX_LIMIT)
        return false;
    if (data_size > total_size - index_size - PAYLOAD_HEADER_SIZE)
        return false;
    view->start = start;
    view->total_size = total_size;
    view->index_size = index_size;
    view->data_size = data_size;
    view->index_start = start + PAYLOAD_HEADER_SIZE;
    view->index_end = view->index_start + index_size;
    return true;
}

/*! scan_string() : scans NUL-terminated UTF-16LE units from p, all of which
 *  must lie before end. @return false when the NUL is missing, the text is
 *  empty or longer than ENTRY_NAME_LIMIT units; else sets *units. */
static bool scan_string(const unsigned char *p, const unsigned char *end, uint32_t *units)
{
    uint64_t room = uint64_t(end - p);
    for (uint32_t k = 0;; k++) {
        if (room < 2 * uint64_t(k) + 2)
            return false;
        if (p[2 * k] == 0 && p[2 * k + 1] == 0) {
            *units = k;
            return k != 0;
        }
        if (k == ENTRY_NAME_LIMIT)
            return false;
    }
}

bool payload_read_entry(const PayloadView *view, const unsigned char *cursor, IndexEntry *entry)
{
    const unsigned char *end = view->index_end;
    if (cursor > end || uint64_t(end - cursor) < 16)
        return false;
    uint32_t flags = read_u32(cursor);
    if (flags > 7)
        return false;
    const unsigned char *name = cursor + 16;
    uint32_t name_units = 0;
    if (!scan_string(name, end, &name_units))
        return false;
    const unsigned char *next = name + 2 * uint64_t(name_units) + 2;
    const unsigned char *second = nullptr;
    uint32_t second_units = 0;
    if (flags & ENTRY_SECOND_STRING) {
        second = next;
        if (!scan_string(second, end, &second_units))
            return false;
        next = second + 2 * uint64_t(second_units) + 2;
    }
    entry->flags = flags;
    entry->crc32 = read_u32(cursor + 4);
    entry->size = read_u64(cursor + 8);
    entry->name = name;
    entry->name_units = name_units;
    entry->second_string = second;
    entry->second_units = second_units;
    entry->next = next;
    return true;
}
