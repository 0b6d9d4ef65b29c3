// The warm-start baseline: the least a program can do to run another one in
// its place. It starts the program named at build time with its own command
// line and standard handles, waits, and exits with the program's exit code.
// Like the launcher it is a static program, built for the launcher's own
// subsystem (bench/measure.py build_relay), so the two differ
// only in what the launcher does before the start.
//
// Built with RELAY_SHELL32 it also makes the one SHELL32 call the launcher
// cannot do without (finding the local application-data folder), so that it
// loads what the launcher loads: the fair floor for the launcher's start.
#include <windows.h>
#ifdef RELAY_SHELL32
#include <shlobj.h>
#endif
// Built with LAUNCHER_TIMING (and diagnostics/timing.cpp) it marks the same
// phases as the launcher's timing build, for the breakdown of both starts.
#include "diagnostics/timing.h"

#ifndef RELAY_CHILD
#error "RELAY_CHILD must name the program to start, as a wide string literal"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    TIMING_MARK(MARK_MAIN);
#ifdef RELAY_SHELL32
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder) != S_OK)
        return 3;
#endif
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    TIMING_MARK(MARK_CREATE_PROCESS);
    if (!CreateProcessW(RELAY_CHILD, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 2;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    TIMING_MARK(MARK_CHILD_ENDED);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
