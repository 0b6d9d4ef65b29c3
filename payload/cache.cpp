// Cache validation: is every entry's file in place with its size and stamp?
#include <windows.h>

#include "diagnostics/calls.h"
#include "paths/paths.h"
#include "payload/payload.h"
#include "payload/tree_rules.h"

// Path of the first index entry, filled by cache_is_complete once that entry's file is accepted,
// and only while still empty.
wchar_t child_path[WIDE_PATH_UNITS];

bool cache_is_complete(const PayloadView *view)
{
    if (view->index_size == 0)
        return false;
    static wchar_t path[WIDE_PATH_UNITS];
    IndexWalk walk = index_walk_start(view);
    IndexEntry entry;
    ContainerFault fault;
    bool first = true;
    while ((fault = index_walk_next(&walk, &entry)) == CONTAINER_OK) {
        if (!join_target_path(entry.name, entry.name_units * 2, path))
            return false;
        if (cache_entry_fault(&entry) != CACHE_ACCEPTED)
            return false;
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        FileFacts file{};
        file.found = CALL(GetFileAttributesExW)(path, GetFileExInfoStandard, &attributes) != 0;
        if (file.found) {
            file.not_a_file = (attributes.dwFileAttributes &
                               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
            file.size = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
            file.last_write_ticks = uint64_t(attributes.ftLastWriteTime.dwHighDateTime) << 32 |
                                    attributes.ftLastWriteTime.dwLowDateTime;
        }
        if (cache_file_fault(&entry, &file) != CACHE_ACCEPTED)
            return false;
        if (first && child_path[0] == 0)
            bounded_copy(child_path, WIDE_PATH_UNITS, path);
        first = false;
    }
    return fault == INDEX_DONE;
}
