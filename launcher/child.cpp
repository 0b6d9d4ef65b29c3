// Starting the child, tying it to the launcher, and waiting for it.
#include "launcher/child.h"

#include "diagnostics/report.h"
#include "diagnostics/timing.h"
#include "image/constants.h"
#include "paths/paths.h"

// The child's process handle, shared with console_control_handler. Only the
// main thread stores and closes it, under child_lock, so the handler never
// uses a closed handle and the main thread's wait never outlives it.
static HANDLE child_handle;
static bool child_has_ended;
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

// The child's arguments are the build's fixed ones, then the launcher's own
// text after its program name, unchanged: re-quoting split arguments is
// exact only for a child that splits by the same rule, and turns text a
// caller quoted into commands for one that reads its line otherwise.
static void build_command_line()
{
    if (module_name[0] == 0) {
        DWORD got = GetModuleFileNameW(nullptr, module_name, WIDE_PATH_UNITS);
        // A result equal to the buffer size means the path was cut.
        if (got == 0 || got >= WIDE_PATH_UNITS)
            abnormal_stop();
    }
    build_child_command_line(module_name, launcher_constants.fixed_arguments,
                             size_t(launcher_constants.fixed_argument_count), target_directory,
                             GetCommandLineW());
}

/*! create_child_job() : @return a job whose last handle, closed when the
 *  launcher ends however it ends, kills the child; the child's own children
 *  break away from it silently. Null when the system refuses one. */
static HANDLE create_child_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Kept open until the process ends: closing it would kill the child.
static HANDLE child_job;

// Room for a list of one attribute (48 bytes on x64).
alignas(16) static unsigned char job_attribute_room[256];

/*! job_attribute_list() : @return a list that makes CreateProcessW create
 *  the child inside child_job; null where the system has no such attribute
 *  (before Windows 10) or there is no job. */
static LPPROC_THREAD_ATTRIBUTE_LIST job_attribute_list()
{
    if (child_job == nullptr)
        return nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(job_attribute_room);
    SIZE_T size = sizeof job_attribute_room;
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &child_job, sizeof child_job,
                                   nullptr, nullptr))
        return nullptr;
    return list;
}

const DWORD CHILD_CREATION_FLAGS = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;

// The longest program path every system starts (MAX_PATH, with the NUL).
const size_t STARTABLE_PATH_UNITS = 260;

/*! launch_error() : @return the error to report for a start of path that
 *  failed with code. A system that cannot start a program whose path is
 *  past 259 units (Wine 8, Windows without long paths) says "file not
 *  found", "invalid handle" or "invalid name" for a file that is there:
 *  then the path is too long (ERROR_FILENAME_EXCED_RANGE), which is what the
 *  user can change. */
static DWORD launch_error(const wchar_t *path, DWORD code)
{
    bool misleading = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                      code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_NAME;
    if (!misleading || wcslen(path) < STARTABLE_PATH_UNITS)
        return code;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return code;
    return ERROR_FILENAME_EXCED_RANGE;
}

/*! create_child() : creates the child suspended, inside child_job from its
 *  first moment where the system can: a child that joined the job only
 *  once CreateProcessW had returned stayed behind, suspended for ever, when
 *  the launcher was killed during that call. @return true when the child
 *  is in the job already. Ends in fatal_launch_failed when the child cannot
 *  be created at all. */
static bool create_child(const wchar_t *path, STARTUPINFOW *startup, PROCESS_INFORMATION *process)
{
    STARTUPINFOEXW extended;
    ZeroMemory(&extended, sizeof extended);
    extended.StartupInfo = *startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = job_attribute_list();
    if (extended.lpAttributeList != nullptr &&
        CreateProcessW(path, command_line_buffer, nullptr, nullptr, TRUE,
                       CHILD_CREATION_FLAGS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &extended.StartupInfo, process))
        return true;
    // Without the attribute, or refused with it (a job that may not hold the
    // child): a plain start, joined to the job afterwards where allowed.
    if (!CreateProcessW(path, command_line_buffer, nullptr, nullptr, TRUE, CHILD_CREATION_FLAGS, nullptr,
                        nullptr, startup, process))
        fatal_launch_failed(launch_error(path, GetLastError()));
    return false;
}

/*! start_child() : starts the child suspended, in the launcher's job where
 *  the system allows (a launcher inside a job that forbids it goes on
 *  without), and stores its handle before it runs. The lock is held from
 *  before the start to the store, so a console event in between waits for
 *  the handle instead of finding no child. Ends in fatal_launch_failed when
 *  the child cannot be started. */
static void start_child(const wchar_t *path, STARTUPINFOW *startup)
{
    if (child_job == nullptr)
        child_job = create_child_job();
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    lock_child();
    // The last safe point before the child: an event that came during the
    // start-up ends the launcher here rather than start a child it will
    // not wait for.
    if (interrupt_requested())
        interrupted_stop();
    TIMING_MARK(MARK_CREATE_PROCESS);
    bool in_job = create_child(path, startup, &process);
    if (!in_job && child_job != nullptr && !AssignProcessToJobObject(child_job, process.hProcess)) {
        CloseHandle(child_job); // best effort: an empty job of no use
        child_job = nullptr;
    }
    if (ResumeThread(process.hThread) == DWORD(-1)) {
        // A child that never runs would keep the launcher waiting for ever.
        DWORD code = GetLastError();
        TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
        fatal_launch_failed(code);
    }
    CloseHandle(process.hThread);
    child_handle = process.hProcess;
    unlock_child();
}

int run_child(const wchar_t *path, void (*once_started)())
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.cb = sizeof startup;
    build_command_line();
    start_child(path, &startup);
    if (once_started != nullptr)
        once_started();

    DWORD exit_code = 0;
    if (child_handle != nullptr) {
        WaitForSingleObject(child_handle, INFINITE);
        TIMING_MARK(MARK_CHILD_ENDED);
        lock_child();
        if (!GetExitCodeProcess(child_handle, &exit_code))
            exit_code = 1;
        CloseHandle(child_handle);
        child_handle = nullptr;
        child_has_ended = true;
        unlock_child();
    }
    return static_cast<int>(exit_code);
}

const DWORD CHILD_GRACE_MS = 5000;

/*! shut_down_child() : gives a running child the grace period, then
 *  terminates it with the code of a console interrupt. @return true when a
 *  child was running and has ended; false when there was none (or it could
 *  not be ended), which leaves the event to the default handling. */
static bool shut_down_child()
{
    lock_child();
    bool ended = false;
    if (child_handle != nullptr) {
        ended = WaitForSingleObject(child_handle, CHILD_GRACE_MS) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(child_handle, STATUS_CONTROL_C_EXIT);
            // Termination completes asynchronously; the main thread must
            // read the final exit code, not STILL_ACTIVE.
            ended = WaitForSingleObject(child_handle, CHILD_GRACE_MS) == WAIT_OBJECT_0;
        }
    }
    unlock_child();
    return ended;
}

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
    bool before_child = child_handle == nullptr && !child_has_ended;
    if (before_child)
        request_interrupt();
    unlock_child();
    // Before the child exists the main thread stops at its next safe point,
    // removing the file it is writing, and ends with the interrupt's code.
    if (!before_child && !shut_down_child())
        return FALSE;
    // The main thread, woken by the child's end, returns the child's exit
    // code as after a normal end; or it stops at its safe point.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // For close, log-off and shutdown the system ends the process as soon as
    // the handler returns, whatever it returns: stay here until the main
    // thread has ended the process with the child's code or the interrupt's.
    for (;;)
        Sleep(INFINITE);
}
