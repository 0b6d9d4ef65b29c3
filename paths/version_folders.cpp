// The mark of use on a version folder, and the removal of the idle version
// folders beside it (paths/version_folders.h has the scheme).
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "diagnostics/calls.h"
#include "paths/paths.h"
#include "paths/version_folders.h"

const DWORD MARK_POLL_MS = 10;
// A remover holds a mark only while it deletes one folder; a start gives up
// marking after this many refused opens rather than wait for ever.
const int MARK_ATTEMPTS = 200;
// How many folders beside its own one start looks at, so that a crowded
// application folder does not make the removal unbounded.
const int OLD_VERSION_LOOK_LIMIT = 64;

/*! join_name() : out = folder, a backslash and the ASCII name. @return
 *  false when it would not fit a wide path buffer. */
static bool join_name(const wchar_t *folder, const char *name, wchar_t *out)
{
    size_t length = wcslen(folder), name_length = strlen(name);
    if (length + 1 + name_length + 1 > WIDE_PATH_UNITS)
        return false;
    wmemcpy(out, folder, length);
    out[length] = L'\\';
    for (size_t i = 0; i <= name_length; i++)
        out[length + 1 + i] = wchar_t(static_cast<unsigned char>(name[i]));
    return true;
}

static HANDLE held_mark = INVALID_HANDLE_VALUE;

void hold_version_mark()
{
    static wchar_t mark[WIDE_PATH_UNITS];
    if (!join_name(target_directory, VERSION_MARK_NAME, mark))
        return; // too long for any file below it: the extraction reports that
    for (int attempt = 0; attempt < MARK_ATTEMPTS; attempt++) {
        // No FILE_SHARE_DELETE: no remover can delete the mark while a start
        // has it open (Windows and Wine refuse the delete), so the folder
        // stays. One deleted before this open is gone (a new one is made
        // here) or pending (the open is refused and tried again), so the
        // lock below is always on the file the folder holds.
        HANDLE handle = CALL(CreateFileW)(mark, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            // A remover took the folder away (ERROR_PATH_NOT_FOUND), or is
            // deleting the mark (Windows: pending delete, access denied).
            // The folders are made only when missing: a warm start finds its
            // folder, and making them first would cost it the lookups of
            // every folder above.
            if (error == ERROR_PATH_NOT_FOUND) {
                create_parent_directories(mark);
                CALL(CreateDirectoryW)(target_directory, nullptr); // one a remover took since it was known
                continue;
            }
            if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
                return; // best effort: the start runs unmarked
            Sleep(MARK_POLL_MS);
            continue;
        }
        OVERLAPPED at;
        ZeroMemory(&at, sizeof at);
        // Shared: any number of starts hold it at once; a remover's
        // exclusive lock makes it wait until that folder is gone.
        while (!CALL(LockFileEx)(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            if (GetLastError() != ERROR_LOCK_VIOLATION) {
                CALL(CloseHandle)(handle);
                return; // no locks here: the start runs unmarked
            }
            if (interrupt_requested())
                interrupted_stop();
            Sleep(MARK_POLL_MS);
        }
        held_mark = handle; // open, and the lock held, until the process ends or lets go
        return;
    }
}

void release_version_mark()
{
    if (held_mark == INVALID_HANDLE_VALUE)
        return;
    CALL(CloseHandle)(held_mark); // closing the last handle releases its lock
    held_mark = INVALID_HANDLE_VALUE;
}

/*! is_own_folder() : @return true when name is the target directory's
 *  last component, compared as Windows compares file names. */
static bool is_own_folder(const wchar_t *name, const wchar_t *own)
{
    return CompareStringOrdinal(name, -1, own, -1, TRUE) == CSTR_EQUAL;
}

/*! remove_if_idle() : removes folder when its mark is a plain file that no
 *  launcher holds. The exclusive lock is kept over the removal, so a start
 *  of that version waits and then unpacks it again. */
static void remove_if_idle(const wchar_t *folder)
{
    static wchar_t mark[WIDE_PATH_UNITS];
    if (!join_name(folder, VERSION_MARK_NAME, mark))
        return;
    DWORD attributes = CALL(GetFileAttributesW)(mark);
    // No mark: a folder no launcher made (a user's own) stays.
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return;
    HANDLE handle =
        CALL(CreateFileW)(mark, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    if (!CALL(LockFileEx)(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CALL(CloseHandle)(handle); // in use: a launcher of that version runs
        return;
    }
    // The mark goes with the rest; on Windows its delete completes when
    // the handle closes, and the folder can go only then. A start that
    // opened the mark meanwhile keeps it, and with it the folder.
    remove_tree_no_follow(folder);
    CALL(CloseHandle)(handle);
    remove_empty_folder_no_follow(folder); // best effort
}

void remove_old_versions()
{
    static wchar_t folder[WIDE_PATH_UNITS];
    const wchar_t *own = wcsrchr(target_directory, L'\\');
    size_t parent_length = own == nullptr ? 0 : size_t(own - target_directory);
    if (parent_length < 3 || parent_length + 3 > WIDE_PATH_UNITS)
        return; // a drive root is no application folder
    own++;
    wmemcpy(folder, target_directory, parent_length);
    wcscpy(folder + parent_length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = CALL(FindFirstFileExW)(folder, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int looked_at = 0;
    do {
        const wchar_t *name = found.cFileName;
        DWORD attributes = found.dwFileAttributes;
        // A link or junction beside the versions is never followed: what
        // it points to is not this application's.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        if ((name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) ||
            is_own_folder(name, own))
            continue;
        size_t name_length = wcslen(name);
        if (parent_length + 1 + name_length + 1 > WIDE_PATH_UNITS)
            continue;
        folder[parent_length] = L'\\';
        wmemcpy(folder + parent_length + 1, name, name_length + 1);
        remove_if_idle(folder);
    } while (++looked_at < OLD_VERSION_LOOK_LIMIT && CALL(FindNextFileW)(search, &found));
    CALL(FindClose)(search);
}
