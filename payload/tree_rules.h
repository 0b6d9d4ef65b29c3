// The rules of the unpacked tree that the launcher applies and the packer's
// verify reports on: the CRC stamp, the CRC that is never 0, the temporary
// name and the order of the cache validation's tests. Pure code (no Windows
// header), so both sides compile the same rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/container.h"

// A file's last-write time, in 100-ns ticks, carries its entry's CRC-32 in
// its ticks within the second.
const uint64_t STAMP_MODULUS = 10000000;

/*! stamp_time() : @return now truncated to its second plus the stamp of crc. */
inline uint64_t stamp_time(uint64_t now_ticks, uint32_t crc)
{
    return now_ticks - now_ticks % STAMP_MODULUS + crc % STAMP_MODULUS;
}

/*! stamp_matches() : @return true when a last-write time carries crc's stamp. */
inline bool stamp_matches(uint64_t last_write_ticks, uint32_t crc)
{
    return last_write_ticks % STAMP_MODULUS == crc % STAMP_MODULUS;
}

/*! stored_crc() : a file's CRC-32 as the launcher keeps it: a real 0 is 1,
 *  so that 0 always means the file could not be read. */
inline uint32_t stored_crc(uint32_t crc) { return crc != 0 ? crc : 1; }

// Temporary files are the final path followed by ".tmp" and the writing
// launcher's process id in decimal: "warning.png.tmp4242".
const char TEMPORARY_MARK[] = ".tmp";
// The longest suffix, ".tmp4294967295": what a file name must leave room for.
const size_t TEMPORARY_SUFFIX_LONGEST = sizeof TEMPORARY_MARK - 1 + 10;
const size_t TEMPORARY_SUFFIX_BUFFER = 32;

/*! make_temporary_suffix() : writes ".tmp<pid>" (no leading zeros) with its NUL. */
void make_temporary_suffix(uint32_t process_id, char out[TEMPORARY_SUFFIX_BUFFER]);

/*! temporary_process_id() : @return true and the writer's process id when
 *  name is file_name (ASCII letters in either case), ".tmp" and a decimal
 *  process id of at most 10 digits that fits 32 bits. The launcher reads
 *  its folders' names with it; the packer (char16_t) refuses a payload
 *  name that it would read as another entry's leftover. */
template <class Unit> bool temporary_process_id(const Unit *name, const Unit *file_name, uint32_t *process_id)
{
    auto fold_ascii = [](Unit c) {
        return (c >= Unit('a') && c <= Unit('z')) ? Unit(c - Unit('a') + Unit('A')) : c;
    };
    for (; *file_name != 0; name++, file_name++)
        if (fold_ascii(*name) != fold_ascii(*file_name))
            return false;
    for (const char *mark = TEMPORARY_MARK; *mark != 0; mark++, name++)
        if (fold_ascii(*name) != fold_ascii(Unit(*mark)))
            return false;
    uint64_t value = 0;
    size_t digits = 0;
    for (; name[digits] != 0; digits++) {
        if (name[digits] < Unit('0') || name[digits] > Unit('9') || digits == 10)
            return false;
        value = value * 10 + uint64_t(name[digits] - Unit('0'));
    }
    if (digits == 0 || value > 0xFFFFFFFFu)
        return false;
    *process_id = uint32_t(value);
    return true;
}

// What the cache validation knows of the file at an entry's final path.
struct FileFacts {
    bool found;      // its attributes could be read
    bool not_a_file; // a directory or a reparse point
    uint64_t size;
    uint64_t last_write_ticks;
};

// Why the cache validation does not accept an entry, in the order it tests.
enum CacheFault {
    CACHE_ACCEPTED,
    CACHE_SECOND_STRING, // never accepted: the extraction refuses the entry
    CACHE_CRC_ZERO,      // never accepted: unpacked at every start
    CACHE_MISSING,
    CACHE_NOT_A_FILE,
    CACHE_WRONG_SIZE,
    CACHE_WRONG_STAMP,
};

/*! cache_entry_fault() : the tests of the entry alone, before the disk is
 *  asked. @return CACHE_ACCEPTED, CACHE_SECOND_STRING or CACHE_CRC_ZERO. */
CacheFault cache_entry_fault(const IndexEntry *entry);

/*! cache_file_fault() : the tests of the file at the entry's final path.
 *  @return CACHE_ACCEPTED or the first test it fails. */
CacheFault cache_file_fault(const IndexEntry *entry, const FileFacts *file);
