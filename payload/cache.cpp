// Cache validation: is every entry's file in place with its size and stamp?
#include <windows.h>

#include "paths/paths.h"
#include "payload/payload.h"

wchar_t child_path[WIDE_PATH_UNITS];

const uint64_t STAMP_MODULUS = 10000000;

bool cache_is_complete(const PayloadView *view, const wchar_t *target_directory)
{
    (void)target_directory; // joins read the normalised target directory itself
    if (view->index_size == 0)
        return false;
    static wchar_t path[WIDE_PATH_UNITS];
    const unsigned char *cursor = view->index_start;
    bool first = true;
    for (;;) {
        IndexEntry entry;
        if (!payload_read_entry(view, cursor, &entry))
            return false;
        if (!join_target_path(entry.name, entry.name_units * 2, path))
            return false;
        if (entry.flags & ENTRY_SECOND_STRING)
            return false;
        if (entry.crc32 == 0)
            return false;
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes))
            return false;
        if (attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        uint64_t size = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
        if (size != entry.size)
            return false;
        uint64_t written = uint64_t(attributes.ftLastWriteTime.dwHighDateTime) << 32 |
                           attributes.ftLastWriteTime.dwLowDateTime;
        if (written % STAMP_MODULUS != entry.crc32 % STAMP_MODULUS)
            return false;
        if (first && child_path[0] == 0)
            bounded_copy(child_path, WIDE_PATH_UNITS, path);
        cursor = entry.next;
        if (entry.flags & ENTRY_LAST)
            return cursor == view->index_end;
        first = false;
    }
}
