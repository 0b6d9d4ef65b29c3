/*
 * Names temporary files, recognises those names and judges cached files. temporary_process_id
 * reads back the decimal id that make_temporary_suffix puts after TEMPORARY_MARK. The cache checks
 * return the first fault they meet.
 */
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

static wchar_t fold_ascii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

bool temporary_process_id(const wchar_t *name, const wchar_t *file_name, uint32_t *process_id)
{
    // A shorter name fails at its NUL, so nothing past it is read.
    for (; *file_name != 0; name++, file_name++)
        if (fold_ascii(*name) != fold_ascii(*file_name))
            return false;
    for (const char *mark = TEMPORARY_MARK; *mark != 0; mark++, name++)
        if (fold_ascii(*name) != fold_ascii(wchar_t(*mark)))
            return false;
    uint64_t value = 0;
    size_t digits = 0;
    for (; name[digits] != 0; digits++) {
        // An eleventh digit is refused, so value cannot overflow; 4294967296 has ten and fails the
        // range check below.
        if (name[digits] < L'0' || name[digits] > L'9' || digits == 10)
            return false;
        value = value * 10 + uint64_t(name[digits] - L'0');
    }
    if (digits == 0 || value > 0xFFFFFFFFu)
        return false;
    *process_id = uint32_t(value);
    return true;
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
