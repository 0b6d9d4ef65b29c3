// The unit test program. Under -municode the entry point is wmain; a child
// started with --stop-case NAME ARGUMENT runs one case that is expected to
// stop.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/unit/stop_case.h"

static StopCase *stop_cases;

StopCaseRegistration::StopCaseRegistration(StopCase *stop_case)
{
    stop_case->next = stop_cases;
    stop_cases = stop_case;
}

int run_stop_case(const wchar_t *name, int argument)
{
    for (StopCase *c = stop_cases; c != nullptr; c = c->next) {
        std::wstring wide(c->name, c->name + std::strlen(c->name));
        if (wide == name) {
            c->run(argument);
            return 0;
        }
    }
    return 99;
}

uint32_t stop_case_exit_code(const char *name, int argument)
{
    wchar_t program[MAX_PATH * 4];
    DWORD got = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    REQUIRE(got != 0);
    std::wstring command_line = L"unit_tests --stop-case ";
    command_line.append(name, name + std::strlen(name));
    command_line += L" " + std::to_wstring(argument);
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(0);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    REQUIRE(CreateProcessW(program, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process));
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && std::wcscmp(argv[1], L"--stop-case") == 0)
        return run_stop_case(argv[2], int(std::wcstol(argv[3], nullptr, 10)));
    // A case that stops the whole program by mistake (exit code 3) ends it
    // without a summary; unbuffered, the output shows how far it got (run
    // with -s to see every assertion).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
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
    doctest::Context context(argc, pointers.data());
    return context.run();
}
