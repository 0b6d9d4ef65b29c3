#include "payload/tree_rules.h"

void make_temporary_suffix(uint32_t process_id, char out[TEMPORARY_SUFFIX_BUFFER])
{
    char digits[12];
    size_t count = 0;
    // Digits come out lowest first: 120 is stored as 0, 2, 1, then written backwards.
    do {
        digits[count++] = char('0' + process_id % 10);
        process_id /= 10;
    } while (process_id != 0);
    size_t n = 0;
    for (const char *mark = TEMPORARY_MARK; *mark != 0; mark++)
        out[n++] = *mark;
    while (count > 0)
        out[n++] = digits[--count];
    out[n] = 0;
}

CacheFault cache_entry_fault(const IndexEntry *entry)
{
    if (entry->flags & ENTRY_SECOND_STRING)
        return CACHE_SECOND_STRING;
    if (entry->crc32 == 0)
        return CACHE_CRC_ZERO;
    return CACHE_ACCEPTED;
}

CacheFault cache_file_fault(const IndexEntry *entry, const FileFacts *file)
{
    if (!file->found)
        return CACHE_MISSING;
    if (file->not_a_file)
        return CACHE_NOT_A_FILE;
    if (file->size != entry->size)
        return CACHE_WRONG_SIZE;
    // The stamp stands in for the CRC, so content is not read.
    if (!stamp_matches(file->last_write_ticks, entry->crc32))
        return CACHE_WRONG_STAMP;
    return CACHE_ACCEPTED;
}
