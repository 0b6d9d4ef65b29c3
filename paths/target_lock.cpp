// One launcher unpacks a target directory at a time: a named mutex per
// directory, which the system releases when its owner ends however it ends.
#include <windows.h>

#include "paths/paths.h"
#include "paths/texts.h"

const DWORD INTERRUPT_POLL_MS = 50;

void *lock_target_directory()
{
    static wchar_t folded[WIDE_PATH_UNITS];
    bounded_copy(folded, WIDE_PATH_UNITS, target_directory);
    // Windows names are compared without case; a fold that fails leaves
    // only the ASCII folding of the name maker.
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target_directory, -1, folded, WIDE_PATH_UNITS);
    wchar_t name[LOCK_NAME_UNITS];
    make_lock_name(folded, name);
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
            CloseHandle(lock);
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
    CloseHandle(lock);
}
