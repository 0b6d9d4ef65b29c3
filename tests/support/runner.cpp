// The Windows-side test harness: starts one program with chosen standard
// handles, environment, directory and command line, and reports what a Unix
// parent under Wine cannot see (the exact 32-bit exit code, the peak working
// set, the time taken).
//
// runner.exe [--out FILE] [--err FILE] [--in FILE] [--cwd DIR]
//            [--set NAME=VALUE]... [--unset NAME]... [--cmdline-file F]
//            [--ctrl-c-after MS] [--kill-after MS] [--timeout MS]
//            [--options-file F] -- PROGRAM [ARGS...]
//
// --options-file reads further options (and possibly "--", PROGRAM and
// ARGS) from F, NUL-separated and UTF-8, as if they stood in its place: text
// that passes through Wine's conversion of a Unix command line may lose
// characters, text read from a file does not. UTF-8 here means the
// generalised form that also encodes unpaired surrogates, so any UTF-16 text
// comes through unit for unit.
//
// A start that Wine loses in its own start-up (CreateProcessW error 1359,
// ERROR_INTERNAL_ERROR, under heavy load) is made again, up to 5 times.
//
// Output on standard output, one "key=value" line each: pid, exit,
// peak_working_set, elapsed_us, and ctrl_c_sent / ctrl_c_at_us, killed,
// timed_out when those options are given. Failures of the runner itself go to
// standard error with exit code 125.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "test_quoting.h"

const DWORD RUNNER_FAILED = 125;
const DWORD KILLED_EXIT_CODE = 0xDEAD;
const int START_ATTEMPTS = 5;

struct Options {
    std::wstring out_path, err_path, in_path, cwd, cmdline_file;
    std::vector<std::wstring> env_changes; // "NAME=VALUE" sets, "NAME" unsets
    DWORD ctrl_c_after = INFINITE;
    DWORD kill_after = INFINITE;
    DWORD timeout = INFINITE;
    std::vector<std::wstring> program; // PROGRAM and ARGS
};

[[noreturn]] static void fail(const char *format, ...)
{
    std::fputs("runner: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    ExitProcess(RUNNER_FAILED);
}

static std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t u : text)
        out += u < 0x80 ? char(u) : '?';
    return out;
}

/*! decode_utf8() : @return the UTF-16 units of bytes read as UTF-8, where
 *  encoded surrogates stand for themselves; stops the runner on bytes that
 *  are not of that form. */
static std::wstring decode_utf8(const std::string &bytes)
{
    std::wstring out;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || b >= 0xF8 || i + size_t(extra) >= bytes.size())
            fail("options file: bad UTF-8 at byte %zu", i);
        uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        for (int k = 1; k <= extra; k++) {
            unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                fail("options file: bad UTF-8 at byte %zu", i + k);
            c = c << 6 | (next & 0x3F);
        }
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += wchar_t(0xD800 + (c >> 10));
            out += wchar_t(0xDC00 + (c & 0x3FF));
        } else {
            out += wchar_t(c);
        }
    }
    return out;
}

static std::string read_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        fail("cannot open %s (error %lu)", narrow(path).c_str(), error);
    }
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

static std::vector<std::wstring> read_options_file(const std::wstring &path)
{
    std::string bytes = read_file(path);
    std::vector<std::wstring> items;
    // NUL separates items, so text after the last NUL is one more item, even
    // when it is empty (a last argument "").
    size_t start = 0;
    while (!bytes.empty() && start <= bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        items.push_back(decode_utf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return items;
}

static DWORD parse_ms(const std::wstring &text)
{
    wchar_t *end = nullptr;
    unsigned long value = std::wcstoul(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value >= INFINITE)
        fail("bad number of milliseconds: %s", narrow(text).c_str());
    return DWORD(value);
}

static void parse_options(std::vector<std::wstring> items, Options *options)
{
    for (size_t i = 0; i < items.size(); i++) {
        const std::wstring &item = items[i];
        if (item == L"--") {
            options->program.assign(items.begin() + long(i) + 1, items.end());
            return;
        }
        if (i + 1 >= items.size())
            fail("option %s needs a value", narrow(item).c_str());
        const std::wstring &value = items[++i];
        if (item == L"--out")
            options->out_path = value;
        else if (item == L"--err")
            options->err_path = value;
        else if (item == L"--in")
            options->in_path = value;
        else if (item == L"--cwd")
            options->cwd = value;
        else if (item == L"--set" && value.find(L'=', 1) != std::wstring::npos)
            options->env_changes.push_back(value);
        else if (item == L"--unset" && value.find(L'=') == std::wstring::npos)
            options->env_changes.push_back(value);
        else if (item == L"--cmdline-file")
            options->cmdline_file = value;
        else if (item == L"--ctrl-c-after")
            options->ctrl_c_after = parse_ms(value);
        else if (item == L"--kill-after")
            options->kill_after = parse_ms(value);
        else if (item == L"--timeout")
            options->timeout = parse_ms(value);
        else if (item == L"--options-file") {
            std::vector<std::wstring> more = read_options_file(value);
            items.insert(items.begin() + long(i) + 1, more.begin(), more.end());
        } else
            fail("unknown option %s", narrow(item).c_str());
    }
    fail("no \"--\" before the program");
}

static std::wstring build_command_line(const Options &options)
{
    if (!options.cmdline_file.empty())
        return decode_utf8(read_file(options.cmdline_file));
    return quoted_command_line(options.program);
}

static HANDLE open_inheritable(const std::wstring &path, bool for_writing)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const wchar_t *name = path.empty() ? L"NUL" : path.c_str();
    HANDLE handle = for_writing ? CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                : CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        fail("cannot open %s (error %lu)", narrow(name).c_str(), error);
    }
    return handle;
}

static void apply_environment(const Options &options)
{
    for (const std::wstring &change : options.env_changes) {
        size_t equals = change.find(L'=', 1);
        if (equals == std::wstring::npos)
            SetEnvironmentVariableW(change.c_str(), nullptr);
        else
            SetEnvironmentVariableW(change.substr(0, equals).c_str(), change.c_str() + equals + 1);
    }
}

static BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Under Wine a process whose standard handles are pipes has no console to
// send events through: take a console of our own, keep our handles, and
// ignore the event ourselves. The child, started without creation flags,
// shares that console.
static void prepare_console_events()
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole())
        fail("AllocConsole failed (error %lu)", GetLastError());
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
}

// Our own standard handles must not reach the child: a grandchild that kept
// the pipe to our parent open would keep that parent waiting.
static void keep_own_handles_private()
{
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD id : which) {
        HANDLE handle = GetStdHandle(id);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0); // best effort: consoles refuse
    }
}

static int64_t now_us()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return int64_t(count.QuadPart / frequency.QuadPart * 1000000 +
                   count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

static void report(const char *key, uint64_t value)
{
    std::printf("%s=%llu\n", key, static_cast<unsigned long long>(value));
}

static uint64_t peak_working_set;

// Wine reports no memory counters once a process has ended (Windows still
// does), so the peak is sampled while the process runs and once after.
static void sample_peak_working_set(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS memory;
    ZeroMemory(&memory, sizeof memory);
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(process, &memory, sizeof memory) &&
        memory.PeakWorkingSetSize > peak_working_set)
        peak_working_set = memory.PeakWorkingSetSize;
}

/*! wait_until() : waits for the process until deadline_us (or forever, when
 *  it is negative), sampling its memory counters. @return true when it ended. */
static bool wait_until(HANDLE process, int64_t deadline_us)
{
    const DWORD SAMPLE_MS = 5;
    for (;;) {
        sample_peak_working_set(process);
        DWORD ms = SAMPLE_MS;
        if (deadline_us >= 0) {
            int64_t left = deadline_us - now_us();
            if (left <= 0)
                return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            if (left < int64_t(SAMPLE_MS) * 1000)
                ms = DWORD((left + 999) / 1000);
        }
        if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0)
            return true;
    }
}

int wmain(int argc, wchar_t **argv)
{
    Options options;
    parse_options(std::vector<std::wstring>(argv + 1, argv + argc), &options);
    if (options.program.empty())
        fail("no program given");

    if (options.ctrl_c_after != INFINITE)
        prepare_console_events();
    keep_own_handles_private();
    apply_environment(options);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open_inheritable(options.in_path, false);
    startup.hStdOutput = open_inheritable(options.out_path, true);
    startup.hStdError = open_inheritable(options.err_path, true);

    std::wstring command_line = build_command_line(options);
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(0);
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    int64_t started = 0;
    for (int attempt = 1;; attempt++) {
        started = now_us();
        if (CreateProcessW(options.program[0].c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &process))
            break;
        DWORD error = GetLastError();
        // Under load Wine sometimes loses a new process in its own start-up
        // (none of its code ran): that start is made again, a few times.
        if (error != ERROR_INTERNAL_ERROR || attempt == START_ATTEMPTS)
            fail("cannot start %s (error %lu)", narrow(options.program[0]).c_str(), error);
        Sleep(100 * DWORD(attempt));
        std::copy(command_line.begin(), command_line.end(), writable.begin()); // CreateProcessW may change it
    }
    CloseHandle(process.hThread);
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    report("pid", process.dwProcessId);

    auto deadline = [&](DWORD ms) { return ms == INFINITE ? int64_t(-1) : started + int64_t(ms) * 1000; };
    if (options.ctrl_c_after != INFINITE) {
        bool ended = wait_until(process.hProcess, deadline(options.ctrl_c_after));
        // Taken before the event goes out, so that no handler can have seen
        // it earlier: a time measured from here is never too short.
        int64_t sent_at = now_us();
        bool sent = !ended && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        report("ctrl_c_sent", sent ? 1 : 0);
        if (sent)
            report("ctrl_c_at_us", uint64_t(sent_at - started));
    }
    if (options.kill_after != INFINITE) {
        bool ended = wait_until(process.hProcess, deadline(options.kill_after));
        bool killed = !ended && TerminateProcess(process.hProcess, KILLED_EXIT_CODE);
        report("killed", killed ? 1 : 0);
    }
    if (!wait_until(process.hProcess, deadline(options.timeout))) {
        TerminateProcess(process.hProcess, KILLED_EXIT_CODE);
        WaitForSingleObject(process.hProcess, INFINITE);
        report("timed_out", 1);
    }
    int64_t elapsed = now_us() - started;

    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.hProcess, &exit_code))
        fail("GetExitCodeProcess failed (error %lu)", GetLastError());
    sample_peak_working_set(process.hProcess);
    report("exit", exit_code);
    report("peak_working_set", peak_working_set);
    report("elapsed_us", uint64_t(elapsed));
    CloseHandle(process.hProcess);
    std::fflush(stdout);
    return 0;
}
