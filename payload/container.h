// The payload container: header validation and index entry reading.
// Pure logic over bytes (no Windows header), so the packer, the fuzzers and
// the sanitizer builds use the very code the launcher runs.
#pragma once
#include <cstdint>

enum : uint32_t {
    ENTRY_IGNORED_BIT = 1,
    ENTRY_SECOND_STRING = 2,
    ENTRY_LAST = 4,
};

const uint64_t PAYLOAD_HEADER_SIZE = 16;
const uint64_t PAYLOAD_INDEX_LIMIT = 0x10000000;
const uint32_t ENTRY_NAME_LIMIT = 4095;

struct PayloadView {
    const unsigned char *start;
    uint64_t total_size;
    uint64_t index_size;
    uint64_t data_size;
    const unsigned char *index_start;
    const unsigned char *index_end; // also the start of the data stream
};

struct IndexEntry {
    uint32_t flags;
    uint32_t crc32;
    uint64_t size;
    const unsigned char *name; // UTF-16LE units, unaligned, not NUL-terminated here
    uint32_t name_units;
    const unsigned char *second_string;
    uint32_t second_units;
    const unsigned char *next;
};

// Why a header or an index is rejected: one code per rule, in the order the
// rules are tested. The launcher only needs to know that it failed; the
// packer's list and verify say which rule and where.
enum ContainerFault : uint8_t {
    CONTAINER_OK,
    HEADER_SHORTER_THAN_HEADER, // total_size < PAYLOAD_HEADER_SIZE
    HEADER_INDEX_PAST_END,      // index_size > total_size - 16
    HEADER_INDEX_OVER_LIMIT,    // index_size > PAYLOAD_INDEX_LIMIT
    HEADER_DATA_PAST_END,       // data_size > the bytes after the index
    ENTRY_CUT_SHORT,            // fewer than 16 bytes left in the index
    ENTRY_UNKNOWN_FLAGS,        // a flag bit above ENTRY_LAST
    ENTRY_NAME_UNTERMINATED,
    ENTRY_NAME_EMPTY,
    ENTRY_NAME_TOO_LONG, // more than ENTRY_NAME_LIMIT units
    ENTRY_SECOND_UNTERMINATED,
    ENTRY_SECOND_EMPTY,
    ENTRY_SECOND_TOO_LONG,
    INDEX_NO_LAST_ENTRY,   // the index ends before an ENTRY_LAST entry
    INDEX_LAST_NOT_AT_END, // the ENTRY_LAST entry does not end at the index end
    INDEX_DONE,            // the walk is over: not a fault
    CONTAINER_FAULT_COUNT
};

/*! container_fault_text() : @return the rule that code stands for, in
 *  words ("name has no NUL before the index end"); never null. In
 *  container_texts.cpp, which the launcher does not link. */
const char *container_fault_text(ContainerFault code);

/*! payload_check_header() : fills *view and @return true when the header passes
 *  every check of the container format; false when it must be rejected, with
 *  the rule in *why when why is given. */
bool payload_check_header(const unsigned char *start, uint64_t total_size, PayloadView *view,
                          ContainerFault *why = nullptr);

/*! payload_read_entry() : parses the entry at cursor into *entry.
 *  @return false when the entry is malformed, with the rule in *why when
 *  why is given (nothing else is reported). */
bool payload_read_entry(const PayloadView *view, const unsigned char *cursor, IndexEntry *entry,
                        ContainerFault *why = nullptr);

// The one walk over the index that the cache validation, the extraction and
// the packer's readers share: from the index start, entry by entry, until an
// ENTRY_LAST entry, whose end must be the index end.
struct IndexWalk {
    const PayloadView *view;
    const unsigned char *cursor; // the next entry
    bool over;                   // the ENTRY_LAST entry has been handed out
};

IndexWalk index_walk_start(const PayloadView *view);

/*! index_walk_next() : @return CONTAINER_OK with the next entry in *entry;
 *  INDEX_DONE once the walk is over (at once for an index_size of 0); or
 *  the rule that the entry at walk->cursor breaks. A last entry that ends
 *  short of the index end is handed out first, and INDEX_LAST_NOT_AT_END
 *  comes with the call after it, so that the entry is processed as the
 *  extraction must. */
ContainerFault index_walk_next(IndexWalk *walk, IndexEntry *entry);

uint32_t read_u32(const unsigned char *p);
uint64_t read_u64(const unsigned char *p);
