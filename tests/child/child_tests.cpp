// Wine-side tests of the child launch: the console control handler against a
// real child process, and the launches that end the process.
//
// This program is its own child. ONEFILE_CHILD_ROLE in the environment,
// which a child inherits, tells a started copy what to be:
//   wait    a child that signals "started", waits for "release" (60 s at
//           most), signals "done" and exits with CHILD_RELEASED_CODE;
//   launch  calls run_child on ONEFILE_CHILD_PATH, its child in the role
//           ONEFILE_CHILD_NEXT_ROLE (default mark), first hooking the call
//           named by ONEFILE_CHILD_HOOK; with ONEFILE_CHILD_EVENT set, a
//           thread calls the console handler with that event code once the
//           child has signalled "started". So the cases which end the
//           process can be watched from outside;
//   spawn   starts a copy of itself in the role wait, waits until that one
//           has signalled "started", and exits with 0;
//   mark    a child that would show a launch that must not happen: it
//           creates the file ONEFILE_CHILD_MARK;
//   echo    copies standard input to standard output and writes one line
//           to standard error, to show whose handles it got;
//   short-path  writes GetShortPathNameW of ONEFILE_CHILD_PATH, for the
//           end-to-end tests to compare the launcher's directory with;
//   processes  writes the program path of every process the system has,
//           one a line, for the tests to tell a process from a Unix
//           process that Wine has stopped knowing.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "diagnostics/report.h"
#include "launcher/child.h"
#include "tests/paths/import_hooks.h"

const DWORD CHILD_RELEASED_CODE = 42;
const DWORD CHILD_NEVER_RELEASED_CODE = 41;
const DWORD CHILD_NEVER_STARTED_CODE = 44;

static std::wstring variable(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD got = GetEnvironmentVariableW(name, value, 32768);
    return got > 0 && got < 32768 ? std::wstring(value) : std::wstring();
}

static std::wstring own_program_path()
{
    wchar_t path[32768];
    DWORD got = GetModuleFileNameW(nullptr, path, 32768);
    return got > 0 && got < 32768 ? std::wstring(path) : std::wstring();
}

static std::wstring event_name(const std::wstring &tag, const wchar_t *which)
{
    return L"onefile-child-test-" + tag + L"-" + which;
}

// ---- The roles of a started copy -------------------------------------------

static int be_waiting_child()
{
    std::wstring tag = variable(L"ONEFILE_CHILD_TAG");
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(tag, L"started").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, event_name(tag, L"release").c_str());
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(tag, L"done").c_str());
    if (started == nullptr || release == nullptr || done == nullptr)
        return 40;
    SetEvent(started);
    if (WaitForSingleObject(release, 60000) != WAIT_OBJECT_0)
        return CHILD_NEVER_RELEASED_CODE;
    SetEvent(done);
    return CHILD_RELEASED_CODE;
}

// What GetModuleFileNameW does with a path longer than the buffer: it fills
// the buffer, cuts the text and returns the buffer size.
static DWORD WINAPI cut_module_path(HMODULE, LPWSTR buffer, DWORD size)
{
    for (DWORD i = 0; i + 1 < size; i++)
        buffer[i] = L'a';
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

static DWORD WINAPI raise_ctrl_c(void *)
{
    console_control_handler(CTRL_C_EVENT);
    return 0;
}

typedef BOOL(WINAPI *CreateProcessWType)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                         DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
static CreateProcessWType real_create_process;

// A console event that comes while CreateProcessW is still at work: the
// child exists, its handle is not yet back. The pause lets a handler that
// does not wait for the handle find the slot empty and return.
static BOOL WINAPI create_process_with_ctrl_c(LPCWSTR application, LPWSTR command_line,
                                              LPSECURITY_ATTRIBUTES process_attributes,
                                              LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                              DWORD flags, LPVOID environment, LPCWSTR directory,
                                              LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    BOOL created = real_create_process(application, command_line, process_attributes, thread_attributes,
                                       inherit, flags, environment, directory, startup, information);
    DWORD error = GetLastError();
    // The time of the event, for the test to measure the grace period from.
    std::string raised = "event at " + std::to_string(GetTickCount64()) + " ms\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), raised.data(), DWORD(raised.size()), &written, nullptr);
    HANDLE handler = CreateThread(nullptr, 0, raise_ctrl_c, nullptr, 0, nullptr);
    if (handler != nullptr)
        CloseHandle(handler);
    Sleep(300);
    SetLastError(error);
    return created;
}

// A system that refuses the launcher a job, or refuses to put the child in
// it (a launcher inside a job that forbids it).
static HANDLE WINAPI no_job(LPSECURITY_ATTRIBUTES, LPCWSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

static BOOL WINAPI refuse_assignment(HANDLE, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A job that may not hold the child: a start that asks for the child to be
// created inside it is refused; a plain one is made.
static BOOL WINAPI create_process_outside_jobs(LPCWSTR application, LPWSTR command_line,
                                               LPSECURITY_ATTRIBUTES process_attributes,
                                               LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                               DWORD flags, LPVOID environment, LPCWSTR directory,
                                               LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    if (flags & EXTENDED_STARTUPINFO_PRESENT) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real_create_process(application, command_line, process_attributes, thread_attributes, inherit,
                               flags, environment, directory, startup, information);
}

static DWORD console_event_code;

// Raises the console event once the child runs, and then does what Windows
// does after the handlers: an interrupt or break that no handler took, and
// any close, log-off or shutdown, end the process with the interrupt's code.
static DWORD WINAPI raise_event_when_started(void *)
{
    std::wstring tag = variable(L"ONEFILE_CHILD_TAG");
    HANDLE started = OpenEventW(SYNCHRONIZE, FALSE, event_name(tag, L"started").c_str());
    if (started == nullptr || WaitForSingleObject(started, 60000) != WAIT_OBJECT_0)
        ExitProcess(CHILD_NEVER_STARTED_CODE);
    BOOL handled = console_control_handler(console_event_code);
    if (!handled || (console_event_code != CTRL_C_EVENT && console_event_code != CTRL_BREAK_EVENT))
        ExitProcess(STATUS_CONTROL_C_EXIT);
    return 0;
}

static DWORD WINAPI raise_event_now(void *)
{
    console_control_handler(console_event_code);
    return 0;
}

static int be_launcher()
{
    static wchar_t path[32768];
    lstrcpynW(path, variable(L"ONEFILE_CHILD_PATH").c_str(), 32768);
    std::wstring hook = variable(L"ONEFILE_CHILD_HOOK");
    std::wstring next_role = variable(L"ONEFILE_CHILD_NEXT_ROLE");
    // By default the child, if one starts at all, only leaves its mark.
    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", next_role.empty() ? L"mark" : next_role.c_str());
    std::wstring event = variable(L"ONEFILE_CHILD_EVENT");
    if (!event.empty()) {
        console_event_code = DWORD(std::wcstoul(event.c_str(), nullptr, 10));
        HANDLE raiser = CreateThread(nullptr, 0, raise_event_when_started, nullptr, 0, nullptr);
        if (raiser == nullptr)
            return CHILD_NEVER_STARTED_CODE;
        CloseHandle(raiser);
    }
    if (hook == L"event-before-child") {
        // As an event during the unpacking: the handler has asked for the
        // stop (for close, log-off and shutdown it never returns) before
        // the launch begins.
        console_event_code =
            DWORD(std::wcstoul(variable(L"ONEFILE_CHILD_EVENT_BEFORE").c_str(), nullptr, 10));
        HANDLE raiser = CreateThread(nullptr, 0, raise_event_now, nullptr, 0, nullptr);
        if (raiser == nullptr)
            return CHILD_NEVER_STARTED_CODE;
        CloseHandle(raiser);
        for (int waited = 0; !interrupt_requested(); waited++) {
            if (waited == 10000)
                return CHILD_NEVER_STARTED_CODE;
            Sleep(1);
        }
        return run_child(path);
    }
    if (hook == L"GetModuleFileNameW") {
        ImportHook h("kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void *>(cut_module_path));
        return run_child(path);
    }
    if (hook == L"CreateJobObjectW") {
        ImportHook h("kernel32.dll", "CreateJobObjectW", reinterpret_cast<void *>(no_job));
        return run_child(path);
    }
    if (hook == L"AssignProcessToJobObject") {
        ImportHook h("kernel32.dll", "AssignProcessToJobObject", reinterpret_cast<void *>(refuse_assignment));
        ImportHook c("kernel32.dll", "CreateProcessW", reinterpret_cast<void *>(create_process_outside_jobs));
        real_create_process = original_of<CreateProcessWType>(c);
        return run_child(path);
    }
    if (hook == L"CreateProcessW") {
        ImportHook h("kernel32.dll", "CreateProcessW", reinterpret_cast<void *>(create_process_with_ctrl_c));
        real_create_process = original_of<CreateProcessWType>(h);
        return run_child(path);
    }
    return run_child(path);
}

static int be_spawner()
{
    std::wstring tag = variable(L"ONEFILE_CHILD_TAG");
    HANDLE started = OpenEventW(SYNCHRONIZE, FALSE, event_name(tag, L"started").c_str());
    if (started == nullptr)
        return 40;
    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", L"wait");
    std::wstring program = own_program_path();
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 43;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return WaitForSingleObject(started, 30000) == WAIT_OBJECT_0 ? 0 : int(CHILD_NEVER_STARTED_CODE);
}

static int be_mark()
{
    HANDLE file = CreateFileW(variable(L"ONEFILE_CHILD_MARK").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}

static int be_echo()
{
    char chunk[4096];
    DWORD got = 0, written = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) && got > 0)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chunk, got, &written, nullptr);
    const char line[] = "through stderr\n";
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
    return 0;
}

static int write_short_path()
{
    static wchar_t short_form[32768];
    DWORD got = GetShortPathNameW(variable(L"ONEFILE_CHILD_PATH").c_str(), short_form, 32768);
    if (got == 0 || got >= 32768)
        return 1;
    std::string text;
    for (DWORD i = 0; i < got; i++)
        text += short_form[i] < 0x80 ? char(short_form[i]) : '?';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    return 0;
}

static int write_processes()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    std::string text;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        static wchar_t image[32768];
        DWORD size = 32768;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        // A process that may not be opened still shows its name.
        if (process == nullptr || !QueryFullProcessImageNameW(process, 0, image, &size))
            wcscpy(image, entry.szExeFile);
        if (process != nullptr)
            CloseHandle(process);
        for (const wchar_t *u = image; *u != 0; u++)
            text += *u < 0x80 ? char(*u) : '?';
        text += '\n';
    }
    CloseHandle(snapshot);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    return 0;
}

// ---- A waiting child started through run_child ------------------------------

struct WaitingChild {
    HANDLE started, release, done;
    HANDLE thread;
    DWORD result;
};

static DWORD WINAPI run_child_thread(void *parameter)
{
    static wchar_t path[32768];
    lstrcpynW(path, own_program_path().c_str(), 32768);
    auto child = static_cast<WaitingChild *>(parameter);
    child->result = DWORD(run_child(path));
    return 0;
}

// Starts a waiting child through run_child on a thread of its own, as the
// launcher's main thread would, and returns once the child runs.
static void start_waiting_child(WaitingChild *child)
{
    static int serial;
    std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    child->started = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"started").c_str());
    child->release = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"release").c_str());
    child->done = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"done").c_str());
    REQUIRE(child->started != nullptr);
    REQUIRE(child->release != nullptr);
    REQUIRE(child->done != nullptr);
    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", L"wait");
    SetEnvironmentVariableW(L"ONEFILE_CHILD_TAG", tag.c_str());
    child->result = 0xBAD;
    child->thread = CreateThread(nullptr, 0, run_child_thread, child, 0, nullptr);
    REQUIRE(child->thread != nullptr);
    REQUIRE(WaitForSingleObject(child->started, 30000) == WAIT_OBJECT_0);
    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", nullptr);
    // run_child stores the handle right after CreateProcessW returns; a child
    // needs far longer than this to come up and signal, but leave no doubt.
    Sleep(50);
}

/*! finish_waiting_child() : releases the child if it still waits and
 *  @return what run_child returned for it. */
static DWORD finish_waiting_child(WaitingChild *child)
{
    SetEvent(child->release);
    REQUIRE(WaitForSingleObject(child->thread, 60000) == WAIT_OBJECT_0);
    CloseHandle(child->thread);
    CloseHandle(child->started);
    CloseHandle(child->release);
    CloseHandle(child->done);
    return child->result;
}

static bool has_signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

struct DelayedRelease {
    HANDLE after; // null: count the delay from now
    HANDLE event;
    DWORD delay_ms;
};

static DWORD WINAPI release_later(void *parameter)
{
    auto release = static_cast<DelayedRelease *>(parameter);
    if (release->after != nullptr)
        WaitForSingleObject(release->after, 60000);
    Sleep(release->delay_ms);
    SetEvent(release->event);
    return 0;
}

static double seconds_since(ULONGLONG start_ms) { return double(GetTickCount64() - start_ms) / 1000.0; }

TEST_CASE("an interrupt or break waits for a child that ends in time, leaves it alone, and is handled")
{
    for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        CAPTURE(event);
        WaitingChild child;
        start_waiting_child(&child);
        // The child ends 300 ms into the grace period, on its own.
        DelayedRelease later = {nullptr, child.release, 300};
        HANDLE releaser = CreateThread(nullptr, 0, release_later, &later, 0, nullptr);
        REQUIRE(releaser != nullptr);
        // Handled: the launcher is not ended by the default handling, so
        // it can end with the child's own code.
        CHECK(console_control_handler(event) == TRUE);
        // The handler came back only once the child had ended.
        CHECK(has_signalled(child.done));
        WaitForSingleObject(releaser, INFINITE);
        CloseHandle(releaser);
        CHECK(finish_waiting_child(&child) == CHILD_RELEASED_CODE);
    }
}

TEST_CASE("other event codes return at once and touch no child")
{
    WaitingChild child;
    start_waiting_child(&child);
    const DWORD other_events[] = {3, 4, 7, 8, 0x100, 0xFFFFFFFF};
    for (DWORD event : other_events) {
        CAPTURE(event);
        ULONGLONG start = GetTickCount64();
        CHECK(console_control_handler(event) == FALSE);
        CHECK(seconds_since(start) < 4.0);
        CHECK_FALSE(has_signalled(child.done));
    }
    // Still the same child, still waiting: it ends with its own code.
    CHECK(finish_waiting_child(&child) == CHILD_RELEASED_CODE);
}

TEST_CASE("a child still running after the grace period is terminated with the console interrupt's code")
{
    WaitingChild child;
    start_waiting_child(&child);
    ULONGLONG start = GetTickCount64();
    CHECK(console_control_handler(CTRL_C_EVENT) == TRUE);
    // Counted from the event: a busy machine can only make the grace period
    // of 5 s look longer.
    double waited = seconds_since(start);
    CHECK(waited >= 4.9);
    CHECK(waited < 30.0);
    CHECK_FALSE(has_signalled(child.done));
    // run_child returns the code TerminateProcess gave, not the child's own,
    // and never 0, which a caller would read as success.
    CHECK(finish_waiting_child(&child) == STATUS_CONTROL_C_EXIT);

    // run_child has closed and emptied the slot: a later event finds no
    // child and leaves the event to the default handling. Handle values are
    // reused, so a stale slot would now name one of these events, which
    // never signal, and the handler would wait on it.
    std::vector<HANDLE> reusers;
    for (int i = 0; i < 64; i++)
        reusers.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    start = GetTickCount64();
    CHECK(console_control_handler(CTRL_C_EVENT) == FALSE);
    CHECK(console_control_handler(CTRL_CLOSE_EVENT) == FALSE);
    CHECK(seconds_since(start) < 4.0);
    for (HANDLE event : reusers)
        CloseHandle(event);
}

// ---- Launches that end the process ------------------------------------------

struct Outcome {
    DWORD code;
    std::string out, err;
    bool child_started;
    ULONGLONG ended_at_ms; // GetTickCount64 once the copy had ended
};

static std::string read_whole(const std::wstring &path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

static HANDLE create_inheritable(const std::wstring &path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Setting {
    const wchar_t *name, *value;
};

// Runs a copy of this program in the launch role on child_path, with the
// given call hooked ("" for none) and the settings in its environment, and
// reports how it ended.
static Outcome launch_in_copy(const std::wstring &child_path, const wchar_t *hook,
                              std::vector<Setting> settings = {})
{
    wchar_t temp[MAX_PATH + 1];
    REQUIRE(GetTempPathW(MAX_PATH + 1, temp) != 0);
    static int serial;
    std::wstring base = std::wstring(temp) + L"onefile-child-test-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(++serial);
    std::wstring out_path = base + L".out", err_path = base + L".err", mark_path = base + L".mark";
    DeleteFileW(mark_path.c_str());

    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", L"launch");
    SetEnvironmentVariableW(L"ONEFILE_CHILD_PATH", child_path.c_str());
    SetEnvironmentVariableW(L"ONEFILE_CHILD_HOOK", hook);
    SetEnvironmentVariableW(L"ONEFILE_CHILD_MARK", mark_path.c_str());
    for (const Setting &setting : settings)
        SetEnvironmentVariableW(setting.name, setting.value);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = create_inheritable(out_path);
    startup.hStdError = create_inheritable(err_path);
    std::wstring program = own_program_path();
    std::wstring command_line = L"\"" + program + L"\"";
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    BOOL started = CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    SetEnvironmentVariableW(L"ONEFILE_CHILD_ROLE", nullptr);
    for (const Setting &setting : settings)
        SetEnvironmentVariableW(setting.name, nullptr);
    REQUIRE(started);
    CloseHandle(process.hThread);
    REQUIRE(WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0);
    Outcome outcome;
    outcome.ended_at_ms = GetTickCount64();
    outcome.code = 0xBAD;
    GetExitCodeProcess(process.hProcess, &outcome.code);
    CloseHandle(process.hProcess);
    outcome.out = read_whole(out_path);
    outcome.err = read_whole(err_path);
    outcome.child_started = GetFileAttributesW(mark_path.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
    DeleteFileW(mark_path.c_str());
    return outcome;
}

static bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

TEST_CASE(
    "a console event before the child exists ends the launcher with the interrupt's code, no child started")
{
    for (DWORD event :
         {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        CAPTURE(event);
        std::wstring code = std::to_wstring(event);
        Outcome outcome = launch_in_copy(own_program_path(), L"event-before-child",
                                         {{L"ONEFILE_CHILD_EVENT_BEFORE", code.c_str()}});
        CHECK(outcome.code == STATUS_CONTROL_C_EXIT);
        CHECK(outcome.out.empty());
        CHECK(outcome.err.empty());
        CHECK_FALSE(outcome.child_started);
    }
}

TEST_CASE("a child path that does not exist is reported with the system's code for a missing file")
{
    std::wstring program = own_program_path();
    std::wstring gone = program.substr(0, program.rfind(L'\\')) + L"\\no-such-program.exe";
    Outcome outcome = launch_in_copy(gone, L"");
    CHECK(outcome.code == 2);
    CHECK(outcome.out.empty());
    CAPTURE(outcome.err);
    CHECK(starts_with(outcome.err, "Error, couldn't launch child ([Error 2] "));
    CHECK(outcome.err.size() >= 3);
    CHECK(outcome.err.compare(outcome.err.size() - 3, 3, ")\r\n") == 0);
    CHECK_FALSE(outcome.child_started);
}

TEST_CASE("a cut module path stops before any child starts")
{
    Outcome outcome = launch_in_copy(own_program_path(), L"GetModuleFileNameW");
    CHECK(outcome.code == 3);
    CHECK(outcome.out.empty());
    CHECK(outcome.err.empty());
    CHECK_FALSE(outcome.child_started);
    // The same launch without a hook does start the child: the mark is real.
    outcome = launch_in_copy(own_program_path(), L"");
    CHECK(outcome.code == 0);
    CHECK(outcome.child_started);
}

TEST_CASE("a launcher that the system refuses a job starts its child all the same")
{
    for (const wchar_t *hook : {L"CreateJobObjectW", L"AssignProcessToJobObject"}) {
        CAPTURE(std::string(hook, hook + wcslen(hook)));
        Outcome outcome = launch_in_copy(own_program_path(), hook);
        CHECK(outcome.code == 0);
        CHECK(outcome.err.empty());
        CHECK(outcome.child_started);
    }
}

// Named events a waiting child of a launch copy signals through.
struct ChildEvents {
    std::wstring tag;
    HANDLE started, release, done;
    explicit ChildEvents(const wchar_t *what)
    {
        static int serial;
        tag = std::to_wstring(GetCurrentProcessId()) + L"-" + what + L"-" + std::to_wstring(++serial);
        started = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"started").c_str());
        release = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"release").c_str());
        done = CreateEventW(nullptr, TRUE, FALSE, event_name(tag, L"done").c_str());
        REQUIRE(started != nullptr);
        REQUIRE(release != nullptr);
        REQUIRE(done != nullptr);
    }
    ~ChildEvents()
    {
        SetEvent(release);
        CloseHandle(started);
        CloseHandle(release);
        CloseHandle(done);
    }
};

TEST_CASE("after any console event that ends it, the launcher ends with the child's exit code")
{
    // Close, log-off and shutdown end a process as soon as its handler
    // returns; the launcher's own exit code must still be the child's.
    struct Row {
        DWORD event;
        DWORD release_after_ms; // INFINITE: the child never ends by itself
        DWORD code;
    } rows[] = {
        {CTRL_C_EVENT, 300, CHILD_RELEASED_CODE},        {CTRL_BREAK_EVENT, 300, CHILD_RELEASED_CODE},
        {CTRL_CLOSE_EVENT, 300, CHILD_RELEASED_CODE},    {CTRL_LOGOFF_EVENT, 300, CHILD_RELEASED_CODE},
        {CTRL_SHUTDOWN_EVENT, 300, CHILD_RELEASED_CODE}, {CTRL_CLOSE_EVENT, INFINITE, STATUS_CONTROL_C_EXIT},
    };
    for (const Row &row : rows) {
        CAPTURE(row.event);
        CAPTURE(row.release_after_ms);
        ChildEvents child(L"event");
        DelayedRelease later = {child.started, child.release, row.release_after_ms};
        HANDLE releaser = nullptr;
        if (row.release_after_ms != INFINITE) {
            releaser = CreateThread(nullptr, 0, release_later, &later, 0, nullptr);
            REQUIRE(releaser != nullptr);
        }
        std::wstring event = std::to_wstring(row.event);
        ULONGLONG start = GetTickCount64();
        Outcome outcome = launch_in_copy(own_program_path(), L"",
                                         {{L"ONEFILE_CHILD_NEXT_ROLE", L"wait"},
                                          {L"ONEFILE_CHILD_TAG", child.tag.c_str()},
                                          {L"ONEFILE_CHILD_EVENT", event.c_str()}});
        CHECK(outcome.code == row.code);
        CHECK(has_signalled(child.started));
        CHECK(has_signalled(child.done) == (row.release_after_ms != INFINITE));
        CHECK(seconds_since(start) < 30.0);
        if (releaser != nullptr) {
            WaitForSingleObject(releaser, INFINITE);
            CloseHandle(releaser);
        }
    }
}

TEST_CASE("a console event while CreateProcessW runs waits for the child's handle and shuts the child down")
{
    // The child never ends by itself: only a handler that found it
    // terminates it, after the grace period, with the interrupt's code.
    ChildEvents child(L"during-start");
    Outcome outcome =
        launch_in_copy(own_program_path(), L"CreateProcessW",
                       {{L"ONEFILE_CHILD_NEXT_ROLE", L"wait"}, {L"ONEFILE_CHILD_TAG", child.tag.c_str()}});
    CHECK(outcome.code == STATUS_CONTROL_C_EXIT);
    CHECK(has_signalled(child.started));
    CHECK_FALSE(has_signalled(child.done));
    // From the event, which the copy raised after its start-up, however long
    // that took on a busy machine.
    unsigned long long raised_at_ms = 0;
    CAPTURE(outcome.out);
    REQUIRE(std::sscanf(outcome.out.c_str(), "event at %llu ms", &raised_at_ms) == 1);
    double waited = double(outcome.ended_at_ms - raised_at_ms) / 1000.0;
    CHECK(waited >= 4.9);
    CHECK(waited < 30.0);
}

TEST_CASE("a process the child starts is not tied to the launcher and outlives it")
{
    ChildEvents grandchild(L"grandchild");
    Outcome outcome = launch_in_copy(
        own_program_path(), L"",
        {{L"ONEFILE_CHILD_NEXT_ROLE", L"spawn"}, {L"ONEFILE_CHILD_TAG", grandchild.tag.c_str()}});
    // The launcher and its child have ended normally; the grandchild still
    // waits for its release, and then ends as it would anyway.
    CHECK(outcome.code == 0);
    REQUIRE(has_signalled(grandchild.started));
    Sleep(500);
    CHECK_FALSE(has_signalled(grandchild.done));
    SetEvent(grandchild.release);
    CHECK(WaitForSingleObject(grandchild.done, 30000) == WAIT_OBJECT_0);
}

int wmain(int argc, wchar_t **argv)
{
    std::wstring role = variable(L"ONEFILE_CHILD_ROLE");
    if (role == L"wait")
        return be_waiting_child();
    if (role == L"launch")
        return be_launcher();
    if (role == L"spawn")
        return be_spawner();
    if (role == L"mark")
        return be_mark();
    if (role == L"echo")
        return be_echo();
    if (role == L"short-path")
        return write_short_path();
    if (role == L"processes")
        return write_processes();
    std::vector<std::string> narrow;
    for (int i = 0; i < argc; i++) {
        std::string text;
        for (const wchar_t *u = argv[i]; *u != 0; u++)
            text += *u < 0x80 ? char(*u) : '?';
        narrow.push_back(text);
    }
    std::vector<const char *> pointers;
    for (const std::string &text : narrow)
        pointers.push_back(text.c_str());
    doctest::Context context(int(pointers.size()), pointers.data());
    return context.run();
}
