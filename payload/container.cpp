#include "payload/container.h"

uint32_t read_u32(const unsigned char *p)
{
    // Built byte by byte, so p needs no alignment and the value is little-endian on every host.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t read_u64(const unsigned char *p) { return uint64_t(read_u32(p)) | uint64_t(read_u32(p + 4)) << 32; }

static bool refuse(ContainerFault code, ContainerFault *why)
{
    if (why != nullptr)
        *why = code;
    return false;
}

bool payload_check_header(const unsigned char *start, uint64_t total_size, PayloadView *view,
                          ContainerFault *why)
{
    // Must come first: it covers the two reads below and keeps the subtractions from wrapping.
    if (total_size < PAYLOAD_HEADER_SIZE)
        return refuse(HEADER_SHORTER_THAN_HEADER, why);
    uint64_t index_size = read_u64(start);
    uint64_t data_size = read_u64(start + 8);
    // Subtracting from the total avoids index_size + 16, which could wrap for a huge index_size.
    if (index_size > total_size - PAYLOAD_HEADER_SIZE)
        return refuse(HEADER_INDEX_PAST_END, why);
    if (index_size > PAYLOAD_INDEX_LIMIT)
        return refuse(HEADER_INDEX_OVER_LIMIT, why);
    // For a total of 100 and an index of 40, data_size may be at most 44; fewer is accepted as
    // well.
    if (data_size > total_size - index_size - PAYLOAD_HEADER_SIZE)
        return refuse(HEADER_DATA_PAST_END, why);
    view->start = start;
    view->total_size = total_size;
    view->index_size = index_size;
    view->data_size = data_size;
    view->index_start = start + PAYLOAD_HEADER_SIZE;
    view->index_end = view->index_start + index_size;
    if (why != nullptr)
        *why = CONTAINER_OK;
    return true;
}

/*! scan_string() : scans NUL-terminated UTF-16LE units from p, all of which
 *  must lie before end. @return CONTAINER_OK with *units set, or the first
 *  of the name faults (missing NUL, empty, longer than ENTRY_NAME_LIMIT
 *  units); the second string's faults follow the name's in the same order. */
static ContainerFault scan_string(const unsigned char *p, const unsigned char *end, uint32_t *units)
{
    uint64_t room = uint64_t(end - p);
    for (uint32_t k = 0;; k++) {
        // Unit k needs 2k + 2 bytes: with 3 bytes of room, unit 1 would need 4 and is refused
        // before it is read.
        if (room < 2 * uint64_t(k) + 2)
            return ENTRY_NAME_UNTERMINATED;
        if (p[2 * k] == 0 && p[2 * k + 1] == 0) {
            *units = k;
            return k != 0 ? CONTAINER_OK : ENTRY_NAME_EMPTY;
        }
        // Tested after the NUL, so a string of exactly ENTRY_NAME_LIMIT units still passes.
        if (k == ENTRY_NAME_LIMIT)
            return ENTRY_NAME_TOO_LONG;
    }
}

bool payload_read_entry(const PayloadView *view, const unsigned char *cursor, IndexEntry *entry,
                        ContainerFault *why)
{
    const unsigned char *end = view->index_end;
    // A cursor past end is ruled out first, since the negative difference would turn into a huge
    // unsigned one.
    if (cursor > end || uint64_t(end - cursor) < 16)
        return refuse(ENTRY_CUT_SHORT, why);
    uint32_t flags = read_u32(cursor);
    if (flags > 7)
        return refuse(ENTRY_UNKNOWN_FLAGS, why);
    const unsigned char *name = cursor + 16;
    uint32_t name_units = 0;
    ContainerFault fault = scan_string(name, end, &name_units);
    if (fault != CONTAINER_OK)
        return refuse(fault, why);
    const unsigned char *next = name + 2 * uint64_t(name_units) + 2;
    const unsigned char *second = nullptr;
    uint32_t second_units = 0;
    if (flags & ENTRY_SECOND_STRING) {
        second = next;
        fault = scan_string(second, end, &second_units);
        // Relies on the three name faults and the three second-string faults standing in the same
        // order in ContainerFault: ENTRY_NAME_EMPTY becomes ENTRY_SECOND_EMPTY.
        if (fault != CONTAINER_OK)
            return refuse(ContainerFault(fault + (ENTRY_SECOND_UNTERMINATED - ENTRY_NAME_UNTERMINATED)), why);
        next = second + 2 * uint64_t(second_units) + 2;
    }
    // Filled only once both strings have passed, so a refused entry leaves *entry as it was.
    entry->flags = flags;
    entry->crc32 = read_u32(cursor + 4);
    entry->size = read_u64(cursor + 8);
    entry->name = name;
    entry->name_units = name_units;
    entry->second_string = second;
    entry->second_units = second_units;
    entry->next = next;
    if (why != nullptr)
        *why = CONTAINER_OK;
    return true;
}

IndexWalk index_walk_start(const PayloadView *view)
{
    return IndexWalk{view, view->index_start, view->index_size == 0};
}

ContainerFault index_walk_next(IndexWalk *walk, IndexEntry *entry)
{
    const PayloadView *view = walk->view;
    if (walk->over)
        return walk->cursor == view->index_end || view->index_size == 0 ? INDEX_DONE : INDEX_LAST_NOT_AT_END;
    if (walk->cursor == view->index_end)
        return INDEX_NO_LAST_ENTRY;
    ContainerFault fault;
    // The cursor stays put on a fault, so another call reports the same one.
    if (!payload_read_entry(view, walk->cursor, entry, &fault))
        return fault;
    // An entry takes at least 20 bytes (16 fixed, one unit, the NUL), so every step advances and
    // the walk must end.
    walk->cursor = entry->next;
    walk->over = (entry->flags & ENTRY_LAST) != 0;
    return CONTAINER_OK;
}
