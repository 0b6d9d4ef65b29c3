// The target directory, entry path joins and directory creation.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "diagnostics/calls.h"
#include "paths/paths.h"
#include "paths/texts.h"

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
    DWORD got = CALL(GetFullPathNameW)(target_directory, WIDE_PATH_UNITS, full, nullptr);
    if (got == 0 || got > WIDE_PATH_UNITS - 1)
        abnormal_stop();
    // One folder, one spelling: "pr\{PID}\" names the folder "pr\{PID}"
    // does, and the table of folders made, the lock's name and the joins
    // all compare text.
    full[length_without_trailing_separators(full)] = 0;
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
    bool made = CALL(CreateDirectoryW)(dir, nullptr) != 0;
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

/*! made_directory_of_length() : @return the made flag of the known
 *  directory that is the first length units of path; false when unknown. */
static bool made_directory_of_length(const wchar_t *path, size_t length)
{
    // The newest entries first: files come grouped by their directory.
    for (int32_t i = known_directories.count - 1; i >= 0; i--) {
        const wchar_t *dir = known_directories.entries[i];
        if (wcsncmp(dir, path, length) == 0 && dir[length] == 0)
            return known_directories.made[i];
    }
    return false;
}

bool target_directory_is_taken()
{
    static wchar_t inside[WIDE_PATH_UNITS];
    // Too long for a file below it: the extraction reports that.
    if (wcslen(target_directory) + 2 > WIDE_PATH_UNITS)
        return false;
    bounded_copy(inside, WIDE_PATH_UNITS, target_directory);
    bounded_append_unit(inside, WIDE_PATH_UNITS, L'\\');
    create_parent_directories(inside);
    // One that cannot be made is reported when the first file is opened.
    return !parent_directory_made(inside) &&
           CALL(GetFileAttributesW)(target_directory) != INVALID_FILE_ATTRIBUTES;
}

bool parent_directory_made(const wchar_t *path)
{
    size_t cut = wcslen(path);
    while (cut > 0 && path[cut - 1] != L'\\')
        cut--;
    if (cut <= 1)
        return false;
    return made_directory_of_length(path, cut - 1);
}

bool find_obstacle(const wchar_t *path, wchar_t *out)
{
    bounded_copy(out, WIDE_PATH_UNITS, path);
    // The nearest level that exists decides: a folder there means the path
    // is merely missing below it.
    for (size_t at = wcslen(out); at > 1;) {
        while (at > 1 && out[at - 1] != L'\\')
            at--;
        if (at <= 1)
            break;
        out[--at] = 0;
        DWORD attributes = CALL(GetFileAttributesW)(out);
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    return false;
}

void remove_made_tree(const wchar_t *dir)
{
    static wchar_t above[WIDE_PATH_UNITS];
    size_t length = wcslen(dir);
    if (!made_directory_of_length(dir, length) || !remove_tree_no_follow(dir))
        return;
    // The folders above that this run made go too ("{TEMP}\{PID}\app" made
    // the process id's folder), but only while empty: another start may
    // have put its own folder into one of them meanwhile.
    bounded_copy(above, WIDE_PATH_UNITS, dir);
    for (size_t cut = length; cut > 1;) {
        while (cut > 1 && above[cut - 1] != L'\\')
            cut--;
        if (cut <= 1 || !made_directory_of_length(above, --cut))
            return;
        above[cut] = 0;
        if (!remove_empty_folder_no_follow(above))
            return;
    }
}
