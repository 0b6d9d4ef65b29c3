// Fuzz target: the payload header checks and a full walk over the index on
// arbitrary bytes, the way both walkers of the launcher go: from the index
// start, entry by entry, until an ENTRY_LAST entry, whose next cursor must
// be the index end. A second reading of the format, in offsets rather than
// pointers, must agree with the launcher's on every verdict and field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "payload/container.h"

static void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "container invariant broken: %s\n", what);
        std::abort();
    }
}

static uint64_t little_endian(const uint8_t *p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

/*! string_units() : @return the units before the first NUL unit among the
 *  first 4,096 units that lie wholly before end, or -1 when there is none. */
static long string_units(const uint8_t *data, uint64_t at, uint64_t end)
{
    uint64_t fitting = (end - at) / 2;
    uint64_t limit = fitting < ENTRY_NAME_LIMIT + 1 ? fitting : ENTRY_NAME_LIMIT + 1;
    for (uint64_t k = 0; k < limit; k++)
        if (data[at + 2 * k] == 0 && data[at + 2 * k + 1] == 0)
            return long(k);
    return -1;
}

struct ExpectedEntry {
    bool well_formed;
    uint32_t flags;
    uint64_t name_at, name_units, second_at, second_units, next;
};

static ExpectedEntry expected_entry(const uint8_t *data, uint64_t at, uint64_t end)
{
    ExpectedEntry e{};
    if (at + 16 > end)
        return e;
    e.flags = uint32_t(little_endian(data + at, 4));
    if (e.flags & ~uint32_t(7))
        return e;
    e.name_at = at + 16;
    long name = string_units(data, e.name_at, end);
    if (name < 1)
        return e;
    e.name_units = uint64_t(name);
    e.next = e.name_at + 2 * e.name_units + 2;
    if (e.flags & ENTRY_SECOND_STRING) {
        e.second_at = e.next;
        long second = string_units(data, e.second_at, end);
        if (second < 1)
            return e;
        e.second_units = uint64_t(second);
        e.next = e.second_at + 2 * e.second_units + 2;
    }
    e.well_formed = true;
    return e;
}

static bool expected_header(const uint8_t *data, uint64_t size)
{
    if (size < 16)
        return false;
    uint64_t index = little_endian(data, 8), stream = little_endian(data + 8, 8);
    return index <= size - 16 && index <= PAYLOAD_INDEX_LIMIT && stream <= size - 16 - index;
}

static void check_entry(const uint8_t *data, const PayloadView *view, uint64_t at, const IndexEntry *entry)
{
    uint64_t end = uint64_t(view->index_end - data);
    require(entry->name == data + at + 16, "name follows the fixed fields");
    require(entry->next > entry->name && uint64_t(entry->next - data) <= end, "next lies within the index");
    require(entry->size == little_endian(data + at + 8, 8), "size field");
    require(entry->crc32 == uint32_t(little_endian(data + at + 4, 4)), "crc32 field");
    // Every unit the walkers will read: ASan sees any byte outside the input.
    unsigned sum = 0;
    for (uint32_t k = 0; k <= entry->name_units; k++)
        sum += entry->name[2 * k] + entry->name[2 * k + 1];
    if (entry->second_string != nullptr)
        for (uint32_t k = 0; k <= entry->second_units; k++)
            sum += entry->second_string[2 * k] + entry->second_string[2 * k + 1];
    (void)sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PayloadView view;
    bool accepted = payload_check_header(data, size, &view);
    require(accepted == expected_header(data, size), "header verdict");
    if (!accepted || view.index_size == 0)
        return 0;
    require(view.index_start == data + 16, "index start");
    require(uint64_t(view.index_end - data) == 16 + view.index_size, "index end");
    require(16 + view.index_size + view.data_size <= size, "data stream inside the payload");

    uint64_t end = 16 + view.index_size;
    uint64_t at = 16;
    for (;;) {
        IndexEntry entry;
        bool read = payload_read_entry(&view, data + at, &entry);
        ExpectedEntry expected = expected_entry(data, at, end);
        require(read == expected.well_formed, "entry verdict");
        if (!read)
            return 0;
        require(entry.flags == expected.flags, "flags");
        require(entry.name_units == expected.name_units, "name length");
        require(uint64_t(entry.next - data) == expected.next, "next cursor");
        require((entry.second_string != nullptr) == ((entry.flags & ENTRY_SECOND_STRING) != 0),
                "second string presence");
        if (entry.second_string != nullptr)
            require(uint64_t(entry.second_string - data) == expected.second_at &&
                        entry.second_units == expected.second_units,
                    "second string");
        check_entry(data, &view, at, &entry);
        at = uint64_t(entry.next - data);
        if (entry.flags & ENTRY_LAST)
            return 0; // complete when at == end, malformed otherwise: both legal
    }
}
