// The paths unit tests run in-process under Wine. A case whose expected end
// is abnormal_stop runs in a second process of this program ("--stop NAME"),
// since it ends the process that runs it.
#define DOCTEST_CONFIG_IMPLEMENT
#include "paths_test_support.h"

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_hooks.h"
#include "paths/paths.h"

std::wstring own_program_path()
{
    wchar_t path[WIDE_PATH_UNITS];
    // No assertion here: the stop cases use this outside any test case.
    DWORD got = GetModuleFileNameW(nullptr, path, WIDE_PATH_UNITS);
    // A result equal to the buffer size means that the path was cut, so it counts as a failure and
    // gives an empty string.
    return got > 0 && got < WIDE_PATH_UNITS ? std::wstring(path) : std::wstring();
}

std::wstring own_directory()
{
    std::wstring path = own_program_path();
    // The last backslash is left out, even after a drive: C:\x.exe gives C:.
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring shell_folder(int csidl)
{
    wchar_t path[MAX_PATH];
    // Needs a running test case, because a REQUIRE that fails has to end one.
    REQUIRE(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK);
    return path;
}

std::wstring process_variable(const wchar_t *name)
{
    // Holds the longest value, 32,767 units, and its NUL. Being static, it also keeps 64 KB off
    // the stack.
    static wchar_t value[32768];
    DWORD got = GetEnvironmentVariableW(name, value, 32768);
    return got > 0 && got < 32768 ? std::wstring(value) : std::wstring();
}

DWORD run_stop_case(const wchar_t *name, const wchar_t *assignment, std::string *output)
{
    std::wstring assignment_name, assignment_value;
    if (assignment[0] != 0) {
        std::wstring text = assignment;
        size_t equals = text.find(L'=');
        assignment_name = text.substr(0, equals);
        assignment_value = text.substr(equals + 1);
        SetEnvironmentVariableW(assignment_name.c_str(), assignment_value.c_str());
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    REQUIRE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring command = L"\"" + own_program_path() + L"\" --stop " + name;
    PROCESS_INFORMATION process = {};
    BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    if (!assignment_name.empty())
        SetEnvironmentVariableW(assignment_name.c_str(), nullptr);
    REQUIRE(started);
    output->clear();
    char chunk[4096];
    DWORD got;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output->append(chunk, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

static HRESULT WINAPI failing_shell_folder(HWND, int, HANDLE, DWORD, LPWSTR path)
{
    path[0] = 0;
    return E_FAIL;
}

// Each case must end the process with abnormal_stop (exit code 3); a case
// that comes back returns 0, which the caller reports as the fault.
static int run_stop_case_here(const wchar_t *name)
{
    static wchar_t out[WIDE_PATH_UNITS];
    if (wcscmp(name, L"pid-not-digits") == 0) {
        expand_spec(out, L"{PID}", WIDE_PATH_UNITS);
    } else if (wcscmp(name, L"value-does-not-fit") == 0) {
        // The capacity is 12, the length of the text without its NUL, so it is one unit short.
        expand_spec(out, L"{COMPANY}", wcslen(L"Halvorn, LLC"));
    } else if (wcscmp(name, L"name-of-40") == 0) {
        env_set("N234567890123456789012345678901234567890", L"v");
    } else if (wcscmp(name, L"join-without-room") == 0) {
        // Fills the directory up to its last unit before the NUL, which leaves no room for a
        // separator or a name.
        wmemset(target_directory, L'a', WIDE_PATH_UNITS - 1);
        target_directory[WIDE_PATH_UNITS - 1] = 0;
        join_target_path(reinterpret_cast<const unsigned char *>("x\0"), 2, out);
    } else if (wcscmp(name, L"home-unavailable") == 0) {
        ImportHook hook("shell32.dll", "SHGetFolderPathW", reinterpret_cast<void *>(failing_shell_folder));
        // The directory exists; the first call must still stop for "{HOME}".
        create_parent_directories((own_directory() + L"\\file").c_str());
    } else {
        // An unknown name gets a code of its own, apart from 3 for the expected stop, 0 for a case
        // that came back and 99 for a failed hook.
        return 98;
    }
    return 0;
}

TEST_CASE("abnormal_stop: faults that end the process with exit code 3")
{
    struct StopRow {
        const wchar_t *name;
        const wchar_t *assignment;
        const char *output;
    };
    const StopRow rows[] = {
        {L"pid-not-digits", L"TOLVEN_ONEFILE_PARENT=47a1", ""},
        {L"value-does-not-fit", L"", ""},
        {L"name-of-40", L"", ""},
        {L"join-without-room", L"", ""},
        {L"home-unavailable", L"", "Error, couldn't runtime expand spec '{HOME}'.\r\n"},
    };
    for (const StopRow &row : rows) {
        CAPTURE(std::wstring(row.name));
        std::string output;
        CHECK(run_stop_case(row.name, row.assignment, &output) == 3);
        CHECK(output == row.output);
    }
}

int wmain(int argc, wchar_t **argv)
{
    // Handled before doctest is set up, so a child runs its one stop case and none of the tests.
    if (argc == 3 && wcscmp(argv[1], L"--stop") == 0)
        return run_stop_case_here(argv[2]);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++) {
        std::string argument;
        for (const wchar_t *u = argv[i]; *u != 0; u++)
            argument += char(*u);
        arguments.push_back(argument);
    }
    // The pointers are taken only once the list of strings is complete, because a growing vector
    // moves its strings and would leave earlier pointers dangling.
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(&argument[0]);
    doctest::Context context(int(pointers.size()), pointers.data());
    return context.run();
}
