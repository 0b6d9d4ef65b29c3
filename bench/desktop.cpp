// Holds Wine's desktop for the length of a benchmark. Without a display,
// Wine starts its desktop process for the first program that uses the
// window libraries (the launcher and the SHELL32 relays do) and ends it a
// second or two after the last such program has ended, so starts would
// find it there or not depending on how fast the previous one was, and
// each would pay for its start or overlap its exit. On Windows the desktop
// is always there; with this program running it is under Wine too.
//
// It makes a message-only window, which needs the desktop, and ends when
// its standard input reaches its end (the benchmark closes the pipe).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    if (CreateWindowExW(0, L"STATIC", L"bench desktop", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                        nullptr) == nullptr)
        return 2;
    char byte;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1) {
    }
    return 0;
}
