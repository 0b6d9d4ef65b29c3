// window_watch.exe: what a person at the screen sees of a program, for the
// tests of the launcher's windows (tests/window/).
//
//   window_watch.exe [--out FILE] [--err FILE] [--child-title TEXT]
//                    [--press-ok] [--close] [--pause] [--timeout MS]
//                    -- PROGRAM [ARG]...
//     starts PROGRAM as a desktop shell does, with no standard handles, or
//     with the files --out and --err as its standard output and error, and
//     watches the visible top-level windows until it ends. It writes, on
//     its standard output, one line per event:
//       window class=<class> title=<title> text=<static texts, '|' between>
//         a window of PROGRAM's process showed; with --press-ok a dialog
//         (class #32770) gets the OK button's command, with --close any
//         other window gets WM_CLOSE (its close button)
//       child-window launcher-windows=<N>
//         the window titled --child-title showed (any process), while N
//         windows of PROGRAM's process were visible; it then gets WM_CLOSE
//       exit=<code>            PROGRAM's exit code, the last line
//       timeout                PROGRAM was terminated after --timeout MS
//     With --pause it waits after each event line for a line on its
//     standard input (the test takes a screenshot meanwhile).
//
//   window_watch.exe --show-window TITLE
//     a windowed program: shows one window with that title and ends with
//     exit code 0 when it is closed (the child of the tests' launchers).
//   window_watch.exe --end
//     ends at once with exit code 0, writing nothing.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

static std::string utf8(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

static std::wstring window_text(HWND window)
{
    wchar_t text[4096];
    int got = GetWindowTextW(window, text, 4096);
    return std::wstring(text, size_t(got > 0 ? got : 0));
}

static std::wstring class_name(HWND window)
{
    wchar_t name[256];
    int got = GetClassNameW(window, name, 256);
    return std::wstring(name, size_t(got > 0 ? got : 0));
}

static BOOL CALLBACK add_static_text(HWND child, LPARAM texts)
{
    if (class_name(child) == L"Static") {
        std::wstring text = window_text(child);
        if (!text.empty()) {
            std::wstring *all = reinterpret_cast<std::wstring *>(texts);
            *all += (all->empty() ? L"" : L"|") + text;
        }
    }
    return TRUE;
}

static BOOL CALLBACK add_visible_window(HWND window, LPARAM windows)
{
    if (IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND> *>(windows)->push_back(window);
    return TRUE;
}

static LRESULT CALLBACK shown_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
}

static int show_window(const wchar_t *title)
{
    WNDCLASSW type = {};
    type.lpfnWndProc = shown_window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = L"WindowWatchChild";
    RegisterClassW(&type);
    // Under a heavy load Wine's X driver sometimes refuses a window for a
    // moment; a child that gave up at once would end its launcher with 2,
    // which reads as the launcher's own failure.
    HWND window = nullptr;
    for (int attempt = 0; attempt < 50 && window == nullptr; attempt++) {
        if (attempt > 0)
            Sleep(100);
        window = CreateWindowExW(0, type.lpszClassName, title, WS_OVERLAPPEDWINDOW, 40, 40, 320, 200, nullptr,
                                 nullptr, type.hInstance, nullptr);
    }
    if (window == nullptr)
        return 86; // no window after 5 s: a code no launcher gives
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

static std::wstring quoted_argument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

static HANDLE inheritable_file(const std::wstring &path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

static void wait_for_go(bool pause)
{
    char line[64];
    if (pause && std::fgets(line, sizeof line, stdin) == nullptr)
        return; // best effort: no screenshot to wait for
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"--show-window")
        return show_window(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"--end")
        return 0;
    std::wstring out_path, err_path, child_title;
    bool press_ok = false, close = false, pause = false;
    DWORD timeout_ms = 60000;
    int i = 1;
    for (; i < argc && std::wstring(argv[i]) != L"--"; i++) {
        std::wstring option = argv[i];
        if (option == L"--press-ok")
            press_ok = true;
        else if (option == L"--close")
            close = true;
        else if (option == L"--pause")
            pause = true;
        else if (i + 1 < argc && option == L"--out")
            out_path = argv[++i];
        else if (i + 1 < argc && option == L"--err")
            err_path = argv[++i];
        else if (i + 1 < argc && option == L"--child-title")
            child_title = argv[++i];
        else if (i + 1 < argc && option == L"--timeout")
            timeout_ms = DWORD(_wtoi(argv[++i]));
        else {
            std::fprintf(stderr, "window_watch: unknown option\n");
            return 99;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "window_watch: no program\n");
        return 99;
    }
    std::wstring command_line;
    for (int k = i + 1; k < argc; k++)
        command_line += (command_line.empty() ? L"" : L" ") + quoted_argument(argv[k]);

    // A desktop of its own: the one the shared wineserver's other programs
    // use may have been made without a display, and then no window of any
    // process on it is ever drawn. Under Wine a new desktop is made by the
    // first program on it, with that program's display.
    std::wstring desktop_name = L"window-watch-" + std::to_wstring(GetCurrentProcessId());
    // Given a size, Wine draws the desktop as one window of that size and
    // the windows on it with their frames, captions and icons, as Windows
    // does (an X server without a window manager draws no caption).
    HKEY desktops = nullptr;
    const wchar_t size[] = L"1024x768";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &desktops, nullptr) == ERROR_SUCCESS)
        RegSetValueExW(desktops, desktop_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(size),
                       sizeof size);
    HDESK desktop = CreateDesktopW(desktop_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop == nullptr || !SetThreadDesktop(desktop)) {
        std::fprintf(stderr, "window_watch: cannot make a desktop (%lu)\n", GetLastError());
        return 98;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = &desktop_name[0];
    startup.dwFlags = STARTF_USESTDHANDLES;
    bool handles = !out_path.empty() || !err_path.empty();
    if (!out_path.empty())
        startup.hStdOutput = inheritable_file(out_path);
    if (!err_path.empty())
        startup.hStdError = inheritable_file(err_path);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[i + 1], &command_line[0], nullptr, nullptr, handles,
                        handles ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "window_watch: cannot start the program (%lu)\n", GetLastError());
        return 98;
    }
    CloseHandle(process.hThread);

    std::vector<HWND> reported;
    bool child_seen = false;
    DWORD started = GetTickCount();
    for (;;) {
        bool ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
        std::vector<HWND> windows;
        EnumWindows(add_visible_window, reinterpret_cast<LPARAM>(&windows));
        int launcher_windows = 0;
        for (HWND window : windows) {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == process.dwProcessId)
                launcher_windows++;
        }
        for (HWND window : windows) {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            std::wstring title = window_text(window);
            if (pid == process.dwProcessId) {
                bool known = false;
                for (HWND seen : reported)
                    known = known || seen == window;
                if (known)
                    continue;
                reported.push_back(window);
                std::wstring texts;
                EnumChildWindows(window, add_static_text, reinterpret_cast<LPARAM>(&texts));
                say("window class=" + utf8(class_name(window)) + " title=" + utf8(title) +
                    " text=" + utf8(texts));
                wait_for_go(pause);
                bool dialog = class_name(window) == L"#32770";
                if (press_ok && dialog)
                    PostMessageW(window, WM_COMMAND, IDOK, 0);
                if (close && !dialog)
                    PostMessageW(window, WM_CLOSE, 0, 0);
            } else if (!child_seen && !child_title.empty() && title == child_title) {
                child_seen = true;
                say("child-window launcher-windows=" + std::to_string(launcher_windows));
                wait_for_go(pause);
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
        if (ended)
            break;
        if (GetTickCount() - started > timeout_ms) {
            TerminateProcess(process.hProcess, 1);
            say("timeout");
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    if (desktops != nullptr) {
        RegDeleteValueW(desktops, desktop_name.c_str());
        RegCloseKey(desktops);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    say("exit=" + std::to_string(code));
    return 0;
}
