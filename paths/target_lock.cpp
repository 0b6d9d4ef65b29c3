// One launcher unpacks a target directory at a time: a named mutex per
// directory, which the system releases when its owner ends however it ends.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "diagnostics/calls.h"
#include "paths/paths.h"
#include "paths/texts.h"

const DWORD INTERRUPT_POLL_MS = 50;

/*! identity_of_parent() : makes the folder the target directory lies in
 *  (every start that gets this far then finds it, so all of them name the
 *  lock alike) and @return true with its identity and with *last_name
 *  pointing to the target's last name. False for a root, or a folder that
 *  cannot be made or opened or has no identity: the lock is then named
 *  from the path. */
static bool identity_of_parent(FolderIdentity *identity, const wchar_t **last_name)
{
    static wchar_t parent[WIDE_PATH_UNITS];
    const wchar_t *last = wcsrchr(target_directory, L'\\');
    if (last == nullptr || last == target_directory || last[1] == 0)
        return false;
    size_t units = size_t(last - target_directory);
    bounded_copy(parent, WIDE_PATH_UNITS, target_directory);
    parent[units] = 0;
    if (units == 2 && parent[1] == L':')
        bounded_append_unit(parent, WIDE_PATH_UNITS, L'\\'); // "C:" alone is a current directory
    // A failure leaves the lock named from the path.
    create_parent_directories(target_directory);
    HANDLE folder = CALL(CreateFileW)(parent, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    FILE_ID_INFO id;
    bool known = CALL(GetFileInformationByHandleEx)(folder, FileIdInfo, &id, sizeof id) != FALSE;
    CALL(CloseHandle)(folder);
    if (!known)
        return false;
    identity->volume = id.VolumeSerialNumber;
    uint64_t words[2];
    static_assert(sizeof words == sizeof id.FileId, "a file ID is 128 bits");
    memcpy(words, &id.FileId, sizeof words);
    identity->file_id_low = words[0];
    identity->file_id_high = words[1];
    *last_name = last + 1;
    return true;
}

void *lock_target_directory()
{
    static wchar_t folded[WIDE_PATH_UNITS];
    // The folder's identity names it whatever the path's spelling (another
    // drive that reaches it, a short name, another case); its last name,
    // which may not exist yet, is compared without case as Windows does.
    FolderIdentity parent;
    const wchar_t *name_text = target_directory;
    bool identified = identity_of_parent(&parent, &name_text);
    // A fold that fails leaves only the ASCII folding of the name maker.
    bounded_copy(folded, WIDE_PATH_UNITS, name_text);
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name_text, -1, folded, WIDE_PATH_UNITS);
    wchar_t name[LOCK_NAME_UNITS];
    make_lock_name(identified ? &parent : nullptr, folded, name);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr)
        return nullptr; // unlocked, each launcher's moves and checks still keep the tree whole
    for (;;) {
        // WAIT_ABANDONED: the owner was killed part-way; what it left is
        // checked again like any other tree.
        DWORD waited = WaitForSingleObject(lock, INTERRUPT_POLL_MS);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            return lock;
        if (waited != WAIT_TIMEOUT) {
            CALL(CloseHandle)(lock);
            return nullptr;
        }
        if (interrupt_requested())
            interrupted_stop();
    }
}

void unlock_target_directory(void *lock)
{
    if (lock == nullptr)
        return;
    ReleaseMutex(lock);
    CALL(CloseHandle)(lock);
}
