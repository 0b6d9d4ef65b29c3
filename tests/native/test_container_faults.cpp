// The container check names the rule a payload breaks: one code per rule,
// one text per code, and the one index walk that the cache validation, the
// extraction and the packer share, with its order at the end of the index.
#include <doctest/doctest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "payload/container.h"

typedef std::vector<unsigned char> Bytes;

static void put(Bytes *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One entry: flags, crc 1, size 0, then the name's units and, unless cut, its NUL.
static Bytes entry(uint32_t flags, size_t name_units, bool terminated = true)
{
    Bytes out;
    put(&out, flags, 4);
    put(&out, 1, 4);
    put(&out, 0, 8);
    for (size_t i = 0; i < name_units; i++)
        put(&out, 'a', 2);
    if (terminated)
        put(&out, 0, 2);
    return out;
}

static Bytes payload(const Bytes &index)
{
    Bytes out;
    put(&out, index.size(), 8);
    put(&out, 0, 8);
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

static Bytes joined(std::vector<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Walks the whole index. @return the code that ends the walk and, in *seen,
// how many entries were handed out before it.
static ContainerFault walk(const Bytes &bytes, uint64_t total_size, size_t *seen)
{
    PayloadView view{};
    ContainerFault fault;
    *seen = 0;
    if (!payload_check_header(bytes.data(), total_size != 0 ? total_size : bytes.size(), &view, &fault))
        return fault;
    IndexWalk w = index_walk_start(&view);
    IndexEntry e;
    while ((fault = index_walk_next(&w, &e)) == CONTAINER_OK)
        (*seen)++;
    return fault;
}

TEST_CASE("every rule has its code and the walk ends with the right one")
{
    Bytes second_empty = entry(ENTRY_LAST | ENTRY_SECOND_STRING, 1);
    put(&second_empty, 0, 2);
    Bytes second_long = entry(ENTRY_LAST | ENTRY_SECOND_STRING, 1);
    for (int i = 0; i < 4096; i++)
        put(&second_long, 's', 2);
    Bytes header_only_data;
    put(&header_only_data, 0, 8);
    put(&header_only_data, 1, 8);
    // The header alone, with a total_size that would hold the index: the
    // check refuses it before it reads any byte after the header.
    Bytes index_over_limit;
    put(&index_over_limit, 0x10000001, 8);
    put(&index_over_limit, 0, 8);
    Bytes index_past_end = payload(entry(ENTRY_LAST, 1));
    index_past_end[0] = 0xFF;
    struct Row {
        const char *what;
        Bytes bytes;
        ContainerFault fault;
        size_t seen;
        uint64_t total_size = 0; // 0: the bytes' own size
    } rows[] = {
        {"15 bytes", Bytes(15), HEADER_SHORTER_THAN_HEADER, 0},
        {"index past the end", index_past_end, HEADER_INDEX_PAST_END, 0},
        {"index over the limit", index_over_limit, HEADER_INDEX_OVER_LIMIT, 0, 0x20000000},
        {"data past the end", header_only_data, HEADER_DATA_PAST_END, 0},
        {"empty index", payload({}), INDEX_DONE, 0},
        {"one entry", payload(entry(ENTRY_LAST, 1)), INDEX_DONE, 1},
        {"entry cut short", payload(joined({entry(0, 1), Bytes(15)})), ENTRY_CUT_SHORT, 1},
        {"flags 8", payload(entry(ENTRY_LAST | 8, 1)), ENTRY_UNKNOWN_FLAGS, 0},
        {"name without NUL", payload(entry(ENTRY_LAST, 1, false)), ENTRY_NAME_UNTERMINATED, 0},
        {"empty name", payload(entry(ENTRY_LAST, 0)), ENTRY_NAME_EMPTY, 0},
        {"name of 4096 units", payload(entry(ENTRY_LAST, 4096)), ENTRY_NAME_TOO_LONG, 0},
        {"second string without NUL", payload(entry(ENTRY_LAST | ENTRY_SECOND_STRING, 1)),
         ENTRY_SECOND_UNTERMINATED, 0},
        {"second string empty", payload(second_empty), ENTRY_SECOND_EMPTY, 0},
        {"second string of 4096 units", payload(second_long), ENTRY_SECOND_TOO_LONG, 0},
        {"no entry marked last", payload(joined({entry(0, 1), entry(0, 1)})), INDEX_NO_LAST_ENTRY, 2},
        // The last entry is handed out first; the fault comes with the next call.
        {"last entry ends early", payload(joined({entry(ENTRY_LAST, 1), Bytes(2)})), INDEX_LAST_NOT_AT_END,
         1},
    };
    for (const Row &row : rows) {
        CAPTURE(std::string(row.what));
        size_t seen;
        CHECK(walk(row.bytes, row.total_size, &seen) == row.fault);
        CHECK(seen == row.seen);
    }
}

TEST_CASE("one text per code, and the bool answers agree with the codes")
{
    std::set<std::string> texts;
    for (int code = 0; code < CONTAINER_FAULT_COUNT; code++) {
        const char *text = container_fault_text(ContainerFault(code));
        REQUIRE(text != nullptr);
        CHECK(std::strlen(text) > 0);
        texts.insert(text);
    }
    CHECK(texts.size() == size_t(CONTAINER_FAULT_COUNT));
    Bytes bad = payload(entry(ENTRY_LAST | 8, 1));
    PayloadView view{};
    IndexEntry e;
    REQUIRE(payload_check_header(bad.data(), bad.size(), &view));
    CHECK_FALSE(payload_read_entry(&view, view.index_start, &e));
}
