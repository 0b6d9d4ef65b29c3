// Starting the child and waiting for it.
#include "launcher/child.h"

#include <shellapi.h>

#include "diagnostics/report.h"

// The child's process handle, shared with console_control_handler. Only the
// main thread closes it, under child_lock, so the handler never uses a
// closed handle and the main thread's wait never outlives it.
static HANDLE child_handle;
static CRITICAL_SECTION child_lock;
static INIT_ONCE child_lock_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK init_child_lock(PINIT_ONCE, PVOID, PVOID *)
{
    InitializeCriticalSection(&child_lock);
    return TRUE;
}

static void lock_child()
{
    InitOnceExecuteOnce(&child_lock_once, init_child_lock, nullptr, nullptr);
    EnterCriticalSection(&child_lock);
}

static void unlock_child() { LeaveCriticalSection(&child_lock); }

static wchar_t module_name[WIDE_PATH_UNITS];

static void build_command_line()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        abnormal_stop();
    command_line_clear();
    if (module_name[0] == 0) {
        DWORD got = GetModuleFileNameW(nullptr, module_name, WIDE_PATH_UNITS);
        // A result equal to the buffer size means the path was cut.
        if (got == 0 || got >= WIDE_PATH_UNITS)
            abnormal_stop();
    }
    arguments[0] = module_name;
    for (int i = 0; i < count; i++) {
        if (i >= 1)
            command_line_append_separator();
        append_quoted_argument(arguments[i]);
    }
    // The vector is kept until the process ends.
}

int run_child(const wchar_t *path)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.cb = sizeof startup;
    build_command_line();

    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(path, command_line_buffer, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process)) {
        DWORD code = GetLastError();
        fatal_launch_failed(code);
    }
    CloseHandle(process.hThread);
    lock_child();
    child_handle = process.hProcess;
    unlock_child();
    DWORD exit_code = 0;
    if (child_handle != nullptr) {
        WaitForSingleObject(child_handle, INFINITE);
        lock_child();
        if (!GetExitCodeProcess(child_handle, &exit_code))
            exit_code = 1;
        CloseHandle(child_handle);
        child_handle = nullptr;
        unlock_child();
    }
    return static_cast<int>(exit_code);
}

const DWORD CHILD_GRACE_MS = 5000;

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    lock_child();
    if (child_handle != nullptr) {
        if (WaitForSingleObject(child_handle, CHILD_GRACE_MS) != WAIT_OBJECT_0)
            TerminateProcess(child_handle, 0);
    }
    unlock_child();
    return FALSE;
}
