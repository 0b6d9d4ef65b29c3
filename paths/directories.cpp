// The target directory, entry path joins and directory creation.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "paths/paths.h"

wchar_t target_directory[WIDE_PATH_UNITS];

const int32_t KNOWN_DIRECTORY_LIMIT = 1024;

// Directories found present or created this run, so each is asked of the
// system once. Entry 0 is the home directory. made[i] is true when this run
// created entries[i]: nothing in it can predate the run.
static struct {
    int32_t count;
    wchar_t *entries[KNOWN_DIRECTORY_LIMIT];
    bool made[KNOWN_DIRECTORY_LIMIT];
} known_directories;

void normalize_target_directory()
{
    static wchar_t full[WIDE_PATH_UNITS];
    DWORD got = GetFullPathNameW(target_directory, WIDE_PATH_UNITS, full, nullptr);
    if (got == 0 || got > WIDE_PATH_UNITS - 1)
        abnormal_stop();
    bounded_copy(target_directory, WIDE_PATH_UNITS, full);
}

bool join_target_path(const unsigned char *name, uint32_t name_bytes, wchar_t *out)
{
    uint32_t n = name_bytes / 2;
    out[0] = 0;
    bounded_copy(out, WIDE_PATH_UNITS, target_directory);
    size_t length = wcslen(out);
    bounded_append_unit(out, WIDE_PATH_UNITS, L'\\');
    if (uint64_t(length) + 1 + n + 1 > WIDE_PATH_UNITS)
        return false;
    wchar_t *p = out + length + 1;
    for (uint32_t i = 0; i < n; i++)
        p[i] = wchar_t(name[2 * i] | name[2 * i + 1] << 8);
    p[n] = 0;
    return true;
}

static wchar_t *heap_copy(const wchar_t *text)
{
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t *copy = static_cast<wchar_t *>(std::malloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, text, bytes);
    return copy;
}

static void remember_directory(const wchar_t *dir, bool made)
{
    if (known_directories.count >= KNOWN_DIRECTORY_LIMIT)
        return; // a full table only costs later calls a system call
    wchar_t *copy = heap_copy(dir);
    if (copy == nullptr)
        return;
    known_directories.made[known_directories.count] = made;
    known_directories.entries[known_directories.count++] = copy;
}

/*! ensure_directory() : @return true when dir is present now or counts as
 *  present (in the table, a bare drive, or a name that already exists). */
static bool ensure_directory(const wchar_t *dir)
{
    if (known_directories.count == 0) {
        static wchar_t home[WIDE_PATH_UNITS];
        if (!expand_spec(home, L"{HOME}", WIDE_PATH_UNITS))
            fatal_spec_expansion(L"{HOME}");
        remember_directory(home, false);
    }
    // The newest first: files come grouped by their directory.
    for (int32_t i = known_directories.count - 1; i >= 0; i--)
        if (wcscmp(known_directories.entries[i], dir) == 0)
            return true;
    if (dir[0] != 0 && dir[1] == L':' && dir[2] == 0)
        return true;
    // A file of that name also gives ERROR_ALREADY_EXISTS; opening the file
    // below it then fails and is reported there.
    bool made = CreateDirectoryW(dir, nullptr) != 0;
    bool present = made || GetLastError() == ERROR_ALREADY_EXISTS;
    if (present)
        remember_directory(dir, made);
    return present;
}

// Walks up while a level is missing, then retries the levels top down: the
// recursive definition (cut at the last separator; if that directory is not
// present, make the level above, then try once more) run over one buffer, so
// that a path of two thousand levels needs no deep stack.
bool create_parent_directories(const wchar_t *path)
{
    static wchar_t copy[WIDE_PATH_UNITS];
    static uint16_t failed_cuts[WIDE_PATH_UNITS];
    bounded_copy(copy, WIDE_PATH_UNITS, path);
    int levels = 0;
    int top_cut = -1;
    for (;;) {
        size_t at = wcslen(copy);
        while (at > 1 && copy[at - 1] != L'\\')
            at--; // a separator in the first unit is never taken
        if (at <= 1)
            break;
        copy[at - 1] = 0;
        if (ensure_directory(copy)) {
            top_cut = int(at - 1);
            break;
        }
        failed_cuts[levels++] = uint16_t(at - 1);
    }
    bool present = true;
    int pending = top_cut;
    while (levels > 0) {
        levels--;
        if (pending >= 0)
            copy[pending] = L'\\';
        present = ensure_directory(copy);
        pending = failed_cuts[levels];
    }
    return present;
}

bool parent_directory_made(const wchar_t *path)
{
    size_t cut = wcslen(path);
    while (cut > 0 && path[cut - 1] != L'\\')
        cut--;
    if (cut <= 1)
        return false;
    cut--;
    // The newest entries first: files come grouped by their directory.
    for (int32_t i = known_directories.count - 1; i >= 0; i--) {
        const wchar_t *dir = known_directories.entries[i];
        if (wcsncmp(dir, path, cut) == 0 && dir[cut] == 0)
            return known_directories.made[i];
    }
    return false;
}
