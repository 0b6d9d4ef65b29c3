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

/*! payload_check_header() : fills *view and @return true when the header passes
 *  every check of the container format; false when it must be rejected. */
bool payload_check_header(const unsigned char *start, uint64_t total_size, PayloadView *view);

/*! payload_read_entry() : parses the entry at cursor into *entry.
 *  @return false when the entry is malformed (nothing else is reported). */
bool payload_read_entry(const PayloadView *view, const unsigned char *cursor, IndexEntry *entry);

uint32_t read_u32(const unsigned char *p);
uint64_t read_u64(const unsigned char *p);
