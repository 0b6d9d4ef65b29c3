// unpack_holder FILE PROGRAM [ARGUMENT...]: keeps FILE open, without
// FILE_SHARE_DELETE, while PROGRAM runs with this process's standard
// handles, and ends with PROGRAM's exit code. Wine refuses to move another
// file over a path that any process holds open, so this is how a refused
// replacement of a final path is provoked for real.
#include <windows.h>

#include <cstdio>
#include <cwchar>

static wchar_t command_line[32768];

// Every argument is quoted; the tests pass no quotes or trailing backslashes.
static bool append_argument(const wchar_t *argument)
{
    size_t used = wcslen(command_line);
    int wrote = _snwprintf(command_line + used, 32768 - used, used == 0 ? L"\"%ls\"" : L" \"%ls\"", argument);
    return wrote >= 0 && size_t(wrote) < 32768 - used;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: unpack_holder FILE PROGRAM [ARGUMENT...]\n");
        return 120;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "unpack_holder: cannot open the file to hold (%lu)\n", GetLastError());
        return 121;
    }
    for (int i = 2; i < argc; i++)
        if (!append_argument(argv[i]))
            return 122;
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[2], command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "unpack_holder: cannot start the program (%lu)\n", GetLastError());
        return 123;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 124;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return int(code);
}
