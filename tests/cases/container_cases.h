// The container reader's acceptance rules, one row per case, shared by the
// Windows unit tests and the native sanitizer build so that both run the
// same list: the header checks of payload_check_header, then a walk over the
// index with payload_read_entry as the cache validation and the extraction
// do it. Pure code, no Windows header and no test framework.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/container.h"

namespace container_cases {

typedef std::vector<unsigned char> Bytes;

const uint64_t NONE = ~uint64_t(0) - 1; // "no override" marker, never a tested value
const uint64_t ALL_ONES = ~uint64_t(0);

struct EntrySpec {
    uint32_t flags;
    uint32_t name_units;
    uint32_t second_units = 0; // written only when flags has ENTRY_SECOND_STRING
    bool name_terminated = true;
};

enum Outcome {
    HEADER_REFUSED,
    HEADER_ACCEPTED, // header checks only: total_size is larger than the bytes
    EMPTY_INDEX,
    WALK_ENDS,  // the last entry ends exactly at the index end
    ENDS_EARLY, // the last entry reads, but bytes of the index follow it
    MALFORMED,  // an entry does not read
};

struct ContainerCase {
    const char *what;
    std::vector<EntrySpec> entries;
    Outcome expected;
    size_t entries_read;     // entries that read before the outcome
    size_t index_tail = 0;   // zero bytes after the entries, inside the index
    int64_t index_delta = 0; // added to the true index length in the header
    uint64_t index_size = NONE;
    size_t data_bytes = 0; // bytes that follow the index
    uint64_t data_size = NONE;
    uint64_t total_size = NONE;
};

const EntrySpec LAST_A = {ENTRY_LAST, 1};

// clang-format off
inline const ContainerCase CASES[] = {
    // Header: every bound on both sides, and sums that would wrap.
    {"total_size 15", {}, HEADER_REFUSED, 0, 0, 0, 0, 0, 0, 15},
    {"total_size 16, empty index", {}, EMPTY_INDEX, 0},
    {"index_size = total - 16, data_size 0", {LAST_A}, WALK_ENDS, 1},
    {"index_size = total - 15", {LAST_A}, HEADER_REFUSED, 0, 0, 1},
    {"index_size 2^64 - 1", {LAST_A}, HEADER_REFUSED, 0, 0, 0, ALL_ONES},
    {"index_size 0x10000000, total allows", {}, HEADER_ACCEPTED, 0, 0, 0, 0x10000000, 0, 0, 0x10000010},
    {"index_size 0x10000001, total allows", {}, HEADER_REFUSED, 0, 0, 0, 0x10000001, 0, 0, 0x20000000},
    {"data_size leaves bytes unread", {LAST_A}, WALK_ENDS, 1, 0, 0, NONE, 10, 4},
    {"data_size reaches the end", {LAST_A}, WALK_ENDS, 1, 0, 0, NONE, 10, 10},
    {"data_size one byte too many", {LAST_A}, HEADER_REFUSED, 0, 0, 0, NONE, 10, 11},
    {"data_size 2^64 - 1", {LAST_A}, HEADER_REFUSED, 0, 0, 0, NONE, 10, ALL_ONES},
    {"16 + index_size + data_size wraps to 1", {}, HEADER_REFUSED, 0, 0, 0, 8, 8, ALL_ONES - 22},
    {"index_size + data_size wraps below total_size", {}, HEADER_REFUSED, 0, 0, 0, 8, 40, ALL_ONES - 7, 56},

    // Names.
    {"name of 4,095 units", {{ENTRY_LAST, 4095}}, WALK_ENDS, 1},
    {"name of 4,096 units", {{ENTRY_LAST, 4096}}, MALFORMED, 0},
    {"empty name", {{ENTRY_LAST, 0}}, MALFORMED, 0},
    {"name without NUL up to the index end", {{ENTRY_LAST, 3, 0, false}}, MALFORMED, 0},
    {"name NUL just beyond the index end", {{ENTRY_LAST, 3}}, MALFORMED, 0, 0, -2},
    {"name NUL across the index end", {{ENTRY_LAST, 3}}, MALFORMED, 0, 0, -1},

    // Second string: read like the name (refusing it is the walkers' part).
    {"second string of 4,095 units", {{ENTRY_LAST | ENTRY_SECOND_STRING, 2, 4095}}, WALK_ENDS, 1},
    {"second string of 4,096 units", {{ENTRY_LAST | ENTRY_SECOND_STRING, 2, 4096}}, MALFORMED, 0},
    {"empty second string", {{ENTRY_LAST | ENTRY_SECOND_STRING, 2, 0}}, MALFORMED, 0},
    {"second string NUL beyond the index end", {{ENTRY_LAST | ENTRY_SECOND_STRING, 2, 3}}, MALFORMED, 0, 0, -2},

    // Flags.
    {"flags 1 like 0, flags 5 is last", {{1, 2}, {5, 3}}, WALK_ENDS, 2},
    {"flags 8", {{8, 2}}, MALFORMED, 0},
    {"flags 0x80000004", {{0x80000004u, 2}}, MALFORMED, 0},

    // The walk.
    {"entry starting 15 bytes before the index end", {{0, 2}}, MALFORMED, 1, 15},
    {"entry of 16 bytes with no room for a name", {{0, 2}}, MALFORMED, 1, 16},
    {"last entry ending 2 bytes before the index end", {LAST_A}, ENDS_EARLY, 1, 2},
    {"entries filling the index without ENTRY_LAST", {{0, 2}, {0, 3}}, MALFORMED, 2},
    {"entries at unaligned offsets", {{0, 1}, {ENTRY_SECOND_STRING, 2, 1}, {ENTRY_LAST, 5}}, WALK_ENDS, 3},
};
// clang-format on

inline uint32_t crc_of(size_t i) { return 0x9E9BCC90u ^ uint32_t(i); }
inline uint64_t size_of(size_t i) { return 0x100000237ull + i; }

inline void put_u32(Bytes *b, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b->push_back(static_cast<unsigned char>(v >> 8 * k));
}

inline void put_u64(Bytes *b, uint64_t v)
{
    put_u32(b, uint32_t(v));
    put_u32(b, uint32_t(v >> 32));
}

inline void put_units(Bytes *b, uint32_t count, bool terminated)
{
    for (uint32_t k = 0; k < count; k++) {
        b->push_back(static_cast<unsigned char>('a' + k % 26));
        b->push_back(k % 7 == 6 ? 0x30 : 0); // some units above 0xFF, never a NUL
    }
    if (terminated) {
        b->push_back(0);
        b->push_back(0);
    }
}

inline Bytes build_payload(const ContainerCase &c)
{
    Bytes index;
    for (size_t i = 0; i < c.entries.size(); i++) {
        const EntrySpec &e = c.entries[i];
        put_u32(&index, e.flags);
        put_u32(&index, crc_of(i));
        put_u64(&index, size_of(i));
        put_units(&index, e.name_units, e.name_terminated);
        if (e.flags & ENTRY_SECOND_STRING)
            put_units(&index, e.second_units, true);
    }
    index.resize(index.size() + c.index_tail, 0);
    uint64_t index_size =
        c.index_size != NONE ? c.index_size : uint64_t(int64_t(index.size()) + c.index_delta);
    uint64_t data_size = c.data_size != NONE ? c.data_size : c.data_bytes;
    Bytes payload;
    put_u64(&payload, index_size);
    put_u64(&payload, data_size);
    payload.insert(payload.end(), index.begin(), index.end());
    payload.resize(payload.size() + c.data_bytes, 0xAB);
    return payload;
}

struct ContainerResult {
    Outcome outcome;
    size_t entries_read;
    std::string mismatch; // the first view or entry field that differs from the case, empty if none
};

/*! run_case() : checks the header of the case's payload and, when it is
 *  accepted and its bytes exist, walks the index. @return how far it got,
 *  and the first field read back otherwise than the case wrote it. */
inline ContainerResult run_case(const ContainerCase &c)
{
    ContainerResult result = {HEADER_REFUSED, 0, ""};
    Bytes payload = build_payload(c);
    uint64_t total = c.total_size != NONE ? c.total_size : payload.size();
    PayloadView view;
    if (!payload_check_header(payload.data(), total, &view))
        return result;
    auto expect = [&result](bool same, const std::string &field) {
        if (!same && result.mismatch.empty())
            result.mismatch = field;
    };
    expect(view.start == payload.data(), "view start");
    expect(view.total_size == total, "view total_size");
    expect(view.index_start == payload.data() + 16, "view index_start");
    expect(view.index_end == view.index_start + view.index_size, "view index_end");
    expect(view.data_size == read_u64(payload.data() + 8), "view data_size");
    result.outcome = HEADER_ACCEPTED;
    // The bytes of a large total_size do not exist here; nor is a header
    // that should have been refused walked.
    if (c.expected == HEADER_ACCEPTED || c.expected == HEADER_REFUSED)
        return result;

    result.outcome = EMPTY_INDEX;
    const unsigned char *cursor = view.index_start;
    while (view.index_size != 0) {
        IndexEntry entry;
        if (!payload_read_entry(&view, cursor, &entry)) {
            result.outcome = MALFORMED;
            break;
        }
        size_t i = result.entries_read++;
        if (i >= c.entries.size()) {
            expect(false, "an entry the case did not write");
            break;
        }
        const EntrySpec &e = c.entries[i];
        std::string at = "entry " + std::to_string(i) + " ";
        expect(entry.flags == e.flags, at + "flags");
        expect(entry.crc32 == crc_of(i), at + "crc32");
        expect(entry.size == size_of(i), at + "size");
        expect(entry.name == cursor + 16, at + "name");
        expect(entry.name_units == e.name_units, at + "name_units");
        const unsigned char *after_name = cursor + 16 + 2 * (size_t(e.name_units) + 1);
        if (e.flags & ENTRY_SECOND_STRING) {
            expect(entry.second_string == after_name, at + "second_string");
            expect(entry.second_units == e.second_units, at + "second_units");
            expect(entry.next == after_name + 2 * (size_t(e.second_units) + 1), at + "next");
        } else {
            expect(entry.next == after_name, at + "next");
        }
        cursor = entry.next;
        if (entry.flags & ENTRY_LAST) {
            result.outcome = cursor == view.index_end ? WALK_ENDS : ENDS_EARLY;
            break;
        }
    }
    return result;
}

} // namespace container_cases
