// stress_fanout --out-dir DIR ((--at MS | --when FILE) [--as PATH])... [--indexed-env NAME=VALUE]...
//               -- PROGRAM [ARGUMENT...]
//
// Starts one copy of PROGRAM for each --at or --when, in order, and waits
// for all of them. A copy of --at starts MS milliseconds after the first
// (so "--at 0" eight times starts eight copies together); a copy of --when
// starts as soon as FILE exists, or, should it never appear, once every
// copy before it has ended. Reports one line per copy on standard output:
//   <i> pid=<process id> exit=<exit code> started_us=<t> ended_us=<t> [when=met|missed]
// with times from the first start. Copy i gets DIR\<i>.out and DIR\<i>.err
// as its standard output and error and the NUL device as input, and for
// each --indexed-env the variable NAME set to VALUE followed by i (a log file
// of its own, say). --as makes the copy before it start PATH instead of
// PROGRAM, with the same arguments (launchers of other specs, say).
//
// Copies are created suspended and resumed at their time: creating a process
// under Wine takes tens of milliseconds, which would otherwise give the
// copies created first a head start, and delay a copy that waits for a file.
// Failures of the fan-out itself go to standard error with exit code 125.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/test_quoting.h"

const int FANOUT_FAILED = 125;
const int START_ATTEMPTS = 5;

struct Copy {
    DWORD at_ms = 0;
    std::wstring when;    // the file to wait for, or empty
    std::wstring program; // instead of PROGRAM, or empty
    bool when_met = false;
    PROCESS_INFORMATION process{};
    bool started = false, ended = false;
    int64_t started_us = 0, ended_us = 0;
    DWORD exit_code = 0;
};

[[noreturn]] static void fail(const char *what, DWORD error)
{
    std::fprintf(stderr, "stress_fanout: %s (error %lu)\n", what, error);
    std::fflush(stderr);
    ExitProcess(FANOUT_FAILED);
}

static int64_t now_us()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart / frequency.QuadPart * 1000000 +
           count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

static HANDLE open_inheritable(const std::wstring &path, bool for_writing)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open a standard handle file", GetLastError());
    return file;
}

static void create_suspended(Copy *copy, size_t index, const std::wstring &out_dir,
                             const std::vector<std::wstring> &indexed_env,
                             const std::vector<std::wstring> &program)
{
    for (const std::wstring &assignment : indexed_env) {
        size_t equals = assignment.find(L'=');
        std::wstring value = assignment.substr(equals + 1) + std::to_wstring(index);
        if (!SetEnvironmentVariableW(assignment.substr(0, equals).c_str(), value.c_str()))
            fail("cannot set a variable", GetLastError());
    }
    std::vector<std::wstring> arguments = program;
    if (!copy->program.empty())
        arguments[0] = copy->program;
    std::wstring line = quoted_command_line(arguments);
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(0);
    std::wstring base = out_dir + L"\\" + std::to_wstring(index);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open_inheritable(L"NUL", false);
    startup.hStdOutput = open_inheritable(base + L".out", true);
    startup.hStdError = open_inheritable(base + L".err", true);
    // Under load Wine sometimes loses a new process in its own start-up
    // (error 1359, none of its code ran): that start is made again.
    for (int attempt = 1;; attempt++) {
        if (CreateProcessW(arguments[0].c_str(), writable.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &copy->process))
            break;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == START_ATTEMPTS)
            fail("cannot start the program", error);
        Sleep(100 * DWORD(attempt));
        std::copy(line.begin(), line.end(), writable.begin()); // CreateProcessW may change it
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
}

/*! is_due() : @return whether copy k, whose predecessors have all started,
 *  is to start now; records whether a file it waits for was met. */
static bool is_due(std::vector<Copy> &copies, size_t k, int64_t first)
{
    Copy &copy = copies[k];
    if (copy.when.empty())
        return now_us() >= first + int64_t(copy.at_ms) * 1000;
    if (GetFileAttributesW(copy.when.c_str()) != INVALID_FILE_ATTRIBUTES) {
        copy.when_met = true;
        return true;
    }
    for (size_t j = 0; j < k; j++)
        if (!copies[j].ended)
            return false;
    return true;
}

int wmain(int argc, wchar_t **argv)
{
    std::wstring out_dir;
    std::vector<std::wstring> indexed_env;
    std::vector<Copy> copies;
    int i = 1;
    for (; i + 1 < argc && std::wstring(argv[i]) != L"--"; i += 2) {
        std::wstring option = argv[i];
        if (option == L"--out-dir") {
            out_dir = argv[i + 1];
        } else if (option == L"--at") {
            copies.emplace_back();
            copies.back().at_ms = DWORD(std::wcstoul(argv[i + 1], nullptr, 10));
        } else if (option == L"--when") {
            copies.emplace_back();
            copies.back().when = argv[i + 1];
        } else if (option == L"--as" && !copies.empty()) {
            copies.back().program = argv[i + 1];
        } else if (option == L"--indexed-env" &&
                   std::wstring(argv[i + 1]).find(L'=', 1) != std::wstring::npos) {
            indexed_env.push_back(argv[i + 1]);
        } else {
            fail("unknown option", 0);
        }
    }
    if (i >= argc || std::wstring(argv[i]) != L"--" || i + 1 >= argc || out_dir.empty() || copies.empty())
        fail("usage: stress_fanout --out-dir DIR ((--at MS | --when FILE) [--as PATH])... "
             "[--indexed-env NAME=VALUE]... -- PROGRAM [ARGUMENT...]",
             0);
    std::vector<std::wstring> program(argv + i + 1, argv + argc);

    for (size_t k = 0; k < copies.size(); k++)
        create_suspended(&copies[k], k, out_dir, indexed_env, program);
    int64_t first = now_us();
    size_t next = 0, ended = 0;
    while (ended < copies.size()) {
        if (next < copies.size() && is_due(copies, next, first)) {
            Copy &copy = copies[next++];
            copy.started_us = now_us() - first;
            ResumeThread(copy.process.hThread);
            CloseHandle(copy.process.hThread);
            copy.started = true;
            continue;
        }
        for (Copy &copy : copies)
            if (copy.started && !copy.ended &&
                WaitForSingleObject(copy.process.hProcess, 0) == WAIT_OBJECT_0) {
                copy.ended_us = now_us() - first;
                copy.ended = true;
                GetExitCodeProcess(copy.process.hProcess, &copy.exit_code);
                ended++;
            }
        Sleep(1);
    }
    for (size_t k = 0; k < copies.size(); k++) {
        const Copy &copy = copies[k];
        std::printf("%zu pid=%lu exit=%lu started_us=%lld ended_us=%lld%s\n", k, copy.process.dwProcessId,
                    copy.exit_code, static_cast<long long>(copy.started_us),
                    static_cast<long long>(copy.ended_us),
                    copy.when.empty() ? ""
                    : copy.when_met   ? " when=met"
                                      : " when=missed");
        CloseHandle(copy.process.hProcess);
    }
    std::fflush(stdout);
    return 0;
}
