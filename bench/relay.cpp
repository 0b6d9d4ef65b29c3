// The warm-start baseline: the least a program can do to run another one in
// its place. It starts the program named at build time with its own command
// line and standard handles, waits, and exits with the program's exit code.
// Like the launcher it is a static GUI-subsystem program, so the two differ
// only in what the launcher does before the start.
#include <windows.h>

#ifndef RELAY_CHILD
#error "RELAY_CHILD must name the program to start, as a wide string literal"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(RELAY_CHILD, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return 2;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
