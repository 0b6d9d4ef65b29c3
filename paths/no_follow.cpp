// Removing files and folders without following links: a link in a folder
// the launcher cleans up is removed as a link, or left, and what it points
// to is never touched.
//
// What the system does with links decides how. On Windows a handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT is the link itself and says so
// (FILE_ATTRIBUTE_REPARSE_POINT in its attribute tag), and deleting through
// it removes the link. Under Wine 8 that flag changes nothing: a Unix
// symbolic link to a file reads as a plain file (attributes 0x20, no
// reparse bit, in a listing and through a handle alike), and every handle
// on it, and so DeleteFileW, a delete through the handle and MoveFileExW,
// acts on the file it points to (the server keeps the resolved name). What
// gives such a link away is the handle's final path: it names the file
// pointed to, not the folder the link is in. What removes the link alone
// is a rename over it: the new name replaces the directory entry, which is
// the link, so a fresh empty file renamed over the link and then deleted
// through its own handle leaves nothing and touches no other file. A link
// to a folder shows the reparse bit in a listing (0x410) but not through a
// handle, and under Wine RemoveDirectoryW on it removes the folder it
// points to when that is empty; no call removes the link itself (a rename
// over it is refused), so such a link stays where it is.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "diagnostics/calls.h"
#include "paths/paths.h"

// A final path: "\\?\UNC\" and a path of the launcher's length.
const size_t FINAL_PATH_UNITS = WIDE_PATH_UNITS + 8;

static HANDLE open_no_follow(const wchar_t *path, DWORD access)
{
    return CALL(CreateFileW)(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
}

/*! final_path_of() : @return false when the handle's final path does not
 *  fit out (FINAL_PATH_UNITS) or cannot be had. */
static bool final_path_of(HANDLE handle, wchar_t *out)
{
    DWORD got = CALL(GetFinalPathNameByHandleW)(handle, out, DWORD(FINAL_PATH_UNITS), FILE_NAME_NORMALIZED);
    return got != 0 && got < FINAL_PATH_UNITS;
}

/*! is_the_entry_itself() : @return true when handle, opened on path, is the
 *  directory entry that path names: its final path is that of path's
 *  folder followed by path's last name. False for a link whose target the
 *  system opened instead (Wine), and whenever that cannot be told. */
static bool is_the_entry_itself(HANDLE handle, const wchar_t *path)
{
    static wchar_t folder[WIDE_PATH_UNITS];
    static wchar_t folder_final[FINAL_PATH_UNITS];
    static wchar_t entry_final[FINAL_PATH_UNITS];
    const wchar_t *last = wcsrchr(path, L'\\');
    if (last == nullptr || last == path || last[1] == 0 || !final_path_of(handle, entry_final))
        return false;
    size_t folder_units = size_t(last - path);
    // Files come grouped by folder: the folder's final path is asked once.
    if (wcsncmp(folder, path, folder_units) != 0 || folder[folder_units] != 0) {
        wmemcpy(folder, path, folder_units);
        folder[folder_units] = 0;
        folder_final[0] = 0;
        HANDLE folder_handle = CALL(CreateFileW)(folder, FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder_handle != INVALID_HANDLE_VALUE) {
            if (!final_path_of(folder_handle, folder_final))
                folder_final[0] = 0;
            CALL(CloseHandle)(folder_handle);
        }
    }
    size_t units = wcslen(folder_final);
    if (units == 0 || wcsncmp(entry_final, folder_final, units) != 0)
        return false;
    const wchar_t *rest = entry_final + units;
    if (folder_final[units - 1] != L'\\') { // a drive root ends in its backslash
        if (*rest != L'\\')
            return false;
        rest++;
    }
    return wcscmp(rest, last + 1) == 0;
}

static bool delete_through(HANDLE handle, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Through the handle: SetFileAttributesW by name would change what a
        // link points to.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
        // A failure here shows in the delete.
        CALL(SetFileInformationByHandle)(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return CALL(SetFileInformationByHandle)(handle, FileDispositionInfo, &disposition, sizeof disposition) !=
           FALSE;
}

// A rename's information with room for a whole path.
alignas(8) static unsigned char rename_room[sizeof(FILE_RENAME_INFO) + WIDE_PATH_UNITS * sizeof(wchar_t)];

bool rename_through_handle(void *file, const wchar_t *to)
{
    FILE_RENAME_INFO *rename_info = reinterpret_cast<FILE_RENAME_INFO *>(rename_room);
    size_t units = wcslen(to);
    rename_info->ReplaceIfExists = TRUE;
    rename_info->RootDirectory = nullptr;
    rename_info->FileNameLength = DWORD(units * sizeof(wchar_t));
    wmemcpy(rename_info->FileName, to, units + 1);
    return CALL(SetFileInformationByHandle)(file, FileRenameInfo, rename_info,
                                            DWORD(sizeof(FILE_RENAME_INFO) + units * sizeof(wchar_t))) !=
           FALSE;
}

/*! replace_and_delete() : renames a fresh empty file over path and deletes
 *  it through its handle: what path named, a link included, is gone, and
 *  nothing it pointed to is touched. The system refuses to rename over a
 *  folder or a folder link. @return true when it worked. */
static bool replace_and_delete(const wchar_t *path)
{
    static wchar_t scratch[WIDE_PATH_UNITS];
    static char suffix[32];
    if (wcslen(path) + 32 > WIDE_PATH_UNITS)
        return false;
    std::snprintf(suffix, sizeof suffix, ".del%lu", static_cast<unsigned long>(CALL(GetCurrentProcessId)()));
    bounded_copy(scratch, WIDE_PATH_UNITS, path);
    bounded_append_widened(scratch, WIDE_PATH_UNITS, suffix);
    // CREATE_NEW: never opens what is there already, a link least of all.
    HANDLE file = CALL(CreateFileW)(scratch, DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool renamed = rename_through_handle(file, path);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Ours, under either name: it goes whether the rename worked or not.
    CALL(SetFileInformationByHandle)(file, FileDispositionInfo, &disposition, sizeof disposition);
    CALL(CloseHandle)(file);
    return renamed;
}

bool delete_file_no_follow(const wchar_t *path)
{
    HANDLE handle = open_no_follow(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        // A link whose target is missing cannot be opened under Wine but
        // still stands there.
        return GetLastError() == ERROR_FILE_NOT_FOUND && replace_and_delete(path);
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    bool deleted = false;
    if (CALL(GetFileInformationByHandleEx)(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A reparse point opened as itself (Windows), or a plain file: the
        // handle is the entry. Anything else is a link the system followed.
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_the_entry_itself(handle, path)) {
            deleted = delete_through(handle, tag.FileAttributes);
        } else {
            CALL(CloseHandle)(handle);
            return replace_and_delete(path);
        }
    }
    CALL(CloseHandle)(handle);
    return deleted;
}

/*! folder_kind() : @return 1 for a folder that is a plain folder and the
 *  entry path names, 2 for a folder link that the handle shows as itself
 *  (Windows: a junction or folder link, which RemoveDirectoryW removes as
 *  a link), 0 for anything else: a file, a link the system followed, what
 *  cannot be opened. */
static int folder_kind(const wchar_t *path)
{
    HANDLE handle = open_no_follow(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    int kind = 0;
    if (CALL(GetFileInformationByHandleEx)(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = 2;
        else if (is_the_entry_itself(handle, path))
            kind = 1;
    }
    CALL(CloseHandle)(handle);
    return kind;
}

static wchar_t removal_path[WIDE_PATH_UNITS];

static bool remove_folder(size_t length, bool with_contents);

/*! remove_below() : removes what removal_path (a plain folder, its text
 *  ending at length) holds, depth first; leaves removal_path as it found it. */
static void remove_below(size_t length)
{
    if (length + 3 > WIDE_PATH_UNITS)
        return;
    removal_path[length] = L'\\';
    removal_path[length + 1] = L'*';
    removal_path[length + 2] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = CALL(FindFirstFileExW)(removal_path, FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
    removal_path[length] = 0;
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const wchar_t *name = found.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        size_t name_length = wcslen(name);
        if (length + 1 + name_length + 1 > WIDE_PATH_UNITS)
            continue;
        removal_path[length] = L'\\';
        wmemcpy(removal_path + length + 1, name, name_length + 1);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            delete_file_no_follow(removal_path); // best effort: what is in use stays
        else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            remove_folder(length + 1 + name_length, true);
        else if (folder_kind(removal_path) == 2)
            CALL(RemoveDirectoryW)(removal_path); // removes the link, not what it points to
        removal_path[length] = 0;
    } while (CALL(FindNextFileW)(search, &found));
    CALL(FindClose)(search);
}

/*! remove_folder() : removes the plain folder removal_path (length units),
 *  with what it holds when with_contents; a folder link is removed as a
 *  link where the system can, else left. @return true when it is gone. */
static bool remove_folder(size_t length, bool with_contents)
{
    int kind = folder_kind(removal_path);
    if (kind == 2)
        return CALL(RemoveDirectoryW)(removal_path) != FALSE;
    if (kind != 1)
        return false;
    if (with_contents)
        remove_below(length);
    return CALL(RemoveDirectoryW)(removal_path) != FALSE;
}

static bool remove_folder_at(const wchar_t *dir, bool with_contents)
{
    size_t length = wcslen(dir);
    if (length + 1 > WIDE_PATH_UNITS)
        return false;
    bounded_copy(removal_path, WIDE_PATH_UNITS, dir);
    return remove_folder(length, with_contents);
}

bool remove_tree_no_follow(const wchar_t *dir) { return remove_folder_at(dir, true); }

bool remove_empty_folder_no_follow(const wchar_t *dir) { return remove_folder_at(dir, false); }
