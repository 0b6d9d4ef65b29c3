// The failure dialog and the first start's progress. The image imports
// neither USER32 nor GDI32: both are reached by name here, on a failure or
// on a first start that has taken half a second, so that a warm start never
// pays for them (a name lookup of a library that is not loaded searches the
// disk under Wine). SHELL32, which the image imports, has loaded both.
// The progress bar is drawn with GDI rather than taken from COMCTL32,
// which would be one more library to load on the slow path.
#include "launcher/feedback.h"

#include <windows.h>

#include "diagnostics/report.h"
#include "image/constants.h"
#include "payload/payload.h"

// Every window call, one row each, bound by name once.
// clang-format off
#define USER32_CALLS(X)                                                                                            \
    X(MessageBoxW) X(GetProcessWindowStation) X(GetUserObjectInformationW) X(RegisterClassExW) X(CreateWindowExW)  \
    X(DefWindowProcW) X(DestroyWindow) X(ShowWindow) X(UpdateWindow) X(PeekMessageW) X(DispatchMessageW)          \
    X(MsgWaitForMultipleObjects) X(SetTimer) X(InvalidateRect) X(BeginPaint) X(EndPaint) X(FillRect) X(DrawTextW) \
    X(DrawIconEx) X(LoadImageW) X(GetSystemMetrics) X(AdjustWindowRectEx) X(SystemParametersInfoW)                \
    X(SetForegroundWindow)
#define GDI32_CALLS(X)                                                                                             \
    X(GetStockObject) X(SelectObject) X(SetBkMode) X(SetTextColor) X(CreateSolidBrush) X(SetDIBitsToDevice)
// clang-format on

static struct {
#define DECLARE_CALL(name) decltype(&::name) name;
    USER32_CALLS(DECLARE_CALL) GDI32_CALLS(DECLARE_CALL)
#undef DECLARE_CALL
} win;

static HMODULE loaded_library(const wchar_t *name)
{
    HMODULE module = GetModuleHandleW(name);
    return module != nullptr ? module : LoadLibraryW(name);
}

/*! bind_window_calls() : @return true when every row of the table is
 *  bound; tried once. */
static bool bind_window_calls()
{
    static int bound; // 0 not tried, 1 bound, -1 not to be had
    if (bound != 0)
        return bound > 0;
    HMODULE user32 = loaded_library(L"user32.dll");
    HMODULE gdi32 = loaded_library(L"gdi32.dll");
    bool ok = user32 != nullptr && gdi32 != nullptr;
#define BIND_CALL(module, name)                                                                              \
    ok = ok && (win.name = reinterpret_cast<decltype(win.name)>(                                             \
                    reinterpret_cast<void *>(GetProcAddress(module, #name)))) != nullptr;
#define BIND_USER32(name) BIND_CALL(user32, name)
#define BIND_GDI32(name) BIND_CALL(gdi32, name)
    // clang-format off
    USER32_CALLS(BIND_USER32) GDI32_CALLS(BIND_GDI32)
#undef BIND_GDI32
#undef BIND_USER32
#undef BIND_CALL
    bound = ok ? 1 : -1;
    // clang-format on
    return ok;
}

// The launcher's own image, as loaded (no search: the process's own module).
static const unsigned char *own_image()
{
    return reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
}

// The packer links one runtime both ways: the image's header tells which.
static bool launcher_is_windowed()
{
    const unsigned char *image = own_image();
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    const IMAGE_NT_HEADERS *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// A service's window station is not visible: a window there waits for a
// person who is not there. A station that cannot be asked counts as one.
static bool station_is_interactive()
{
    HWINSTA station = win.GetProcessWindowStation();
    USEROBJECTFLAGS flags;
    DWORD needed;
    return station != nullptr &&
           win.GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

void show_failure_dialog(const wchar_t *line)
{
    if (!launcher_is_windowed())
        return;
    end_first_start_feedback();
    if (!bind_window_calls() || !station_is_interactive())
        return;
    // Without a display the box is never shown and the call returns at once.
    win.MessageBoxW(nullptr, line, launcher_constants.product_text, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// ---- The first start's progress ---------------------------------------------

const DWORD SLOW_START_MS = 500;
// How long the end of the extraction waits for the window to close: a
// window thread that hangs (a display that does not answer) must not keep
// the child from starting.
const DWORD CLOSE_WAIT_MS = 5000;
const UINT_PTR REDRAW_TIMER = 1;
const UINT REDRAW_MS = 50;

static HANDLE watch_thread;
static HANDLE extraction_ended; // a manual-reset event
static PayloadView watched_view;

static uint64_t entries_total(const PayloadView *view)
{
    IndexWalk walk = index_walk_start(view);
    IndexEntry entry;
    uint64_t total = 0;
    while (index_walk_next(&walk, &entry) == CONTAINER_OK)
        total += entry.size;
    return total;
}

static bool has_ended(DWORD wait_ms)
{
    return WaitForSingleObject(extraction_ended, wait_ms) != WAIT_TIMEOUT;
}

static void write_console(HANDLE console, const wchar_t *text)
{
    DWORD written;
    WriteConsoleW(console, text, DWORD(wcslen(text)), &written, nullptr); // best effort: only a notice
}

static DWORD WINAPI console_notice_thread(void *)
{
    if (has_ended(SLOW_START_MS))
        return 0;
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    write_console(console, L"Preparing ");
    write_console(console, launcher_constants.product_text);
    write_console(console, L" for its first start\r\n");
    return 0;
}

// The window's layout, in pixels of its client area.
const int MARGIN = 16;
const int ICON_SIZE = 32;
const int MIN_CLIENT_WIDTH = 420;
const int BAR_HEIGHT = 18;
const COLORREF BAR_FRAME = RGB(160, 160, 160);
const COLORREF BAR_EMPTY = RGB(230, 230, 230);
const COLORREF BAR_FILLED = RGB(0, 120, 215);

static struct {
    uint64_t total;
    int client_width;
    int splash_width, splash_height; // 0 x 0: no picture
    int splash_left, splash_top;     // below it: the icon and the text, then the bar
    RECT text, bar;
    int filled; // pixels of the bar drawn as done
    HICON icon;
    HBRUSH frame, empty, done;
} shown;

static int filled_pixels()
{
    int inside = shown.bar.right - shown.bar.left - 2;
    uint64_t done = extraction_progress();
    if (shown.total == 0 || done >= shown.total)
        return inside;
    return int(double(done) / double(shown.total) * inside);
}

static void paint_progress(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = win.BeginPaint(window, &paint);
    if (shown.splash_width != 0) {
        BITMAPINFO info;
        ZeroMemory(&info, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = shown.splash_width;
        info.bmiHeader.biHeight = shown.splash_height; // rows bottom-up
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        win.SetDIBitsToDevice(dc, shown.splash_left, shown.splash_top, DWORD(shown.splash_width),
                              DWORD(shown.splash_height), 0, 0, 0, UINT(shown.splash_height),
                              launcher_constants.splash_pixels, &info, DIB_RGB_COLORS);
    }
    if (shown.icon != nullptr)
        win.DrawIconEx(dc, MARGIN, shown.text.top, shown.icon, ICON_SIZE, ICON_SIZE, 0, nullptr, DI_NORMAL);
    static wchar_t words[WIDE_PATH_UNITS + 64];
    words[0] = 0;
    bounded_append(words, sizeof words / sizeof words[0], L"Preparing ");
    bounded_append(words, sizeof words / sizeof words[0], launcher_constants.product_text);
    bounded_append(words, sizeof words / sizeof words[0], L" for its first start");
    HGDIOBJ old_font = win.SelectObject(dc, win.GetStockObject(DEFAULT_GUI_FONT));
    win.SetBkMode(dc, TRANSPARENT);
    win.SetTextColor(dc, RGB(0, 0, 0));
    RECT text = shown.text;
    win.DrawTextW(dc, words, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    win.SelectObject(dc, old_font);
    shown.filled = filled_pixels();
    RECT part = shown.bar;
    win.FillRect(dc, &part, shown.frame);
    part = {part.left + 1, part.top + 1, part.right - 1, part.bottom - 1};
    RECT rest = part;
    part.right = part.left + shown.filled;
    rest.left = part.right;
    win.FillRect(dc, &part, shown.done);
    win.FillRect(dc, &rest, shown.empty);
    win.EndPaint(window, &paint);
}

static LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_TIMER:
        if (filled_pixels() != shown.filled)
            win.InvalidateRect(window, &shown.bar, FALSE);
        return 0;
    case WM_PAINT:
        paint_progress(window);
        return 0;
    case WM_CLOSE:
        // As a Ctrl-C: the extraction stops at its next safe point, removes
        // the file it is writing and the launcher ends without a child.
        request_interrupt();
        return 0;
    default:
        return win.DefWindowProcW(window, message, w, l);
    }
}

/*! splash_fits() : whether the splash picture's bytes hold all of its
 *  pixels, so that drawing it reads only them. */
static bool splash_fits()
{
    const LauncherConstants &c = launcher_constants;
    return c.splash_width != 0 && c.splash_height != 0 && c.splash_pixels != nullptr &&
           c.splash_pixels_size / 4 / c.splash_width >= c.splash_height;
}

static void lay_out(int *client_height)
{
    bool splash = splash_fits();
    shown.splash_width = splash ? int(launcher_constants.splash_width) : 0;
    shown.splash_height = splash ? int(launcher_constants.splash_height) : 0;
    int splash_w = shown.splash_width, splash_h = shown.splash_height;
    shown.client_width = splash_w > MIN_CLIENT_WIDTH ? splash_w : MIN_CLIENT_WIDTH;
    shown.splash_left = (shown.client_width - splash_w) / 2;
    shown.splash_top = 0;
    int top = splash_h > 0 ? splash_h + MARGIN : MARGIN;
    shown.text = {MARGIN + ICON_SIZE + MARGIN / 2, top, shown.client_width - MARGIN, top + ICON_SIZE};
    int bar_top = top + ICON_SIZE + MARGIN / 2;
    shown.bar = {MARGIN, bar_top, shown.client_width - MARGIN, bar_top + BAR_HEIGHT};
    *client_height = bar_top + BAR_HEIGHT + MARGIN;
}

/*! make_progress_window() : @return the progress window, registered,
 *  placed in the middle of the work area and not yet shown; null when it
 *  cannot be made. */
static HWND make_progress_window()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The icon group the packer writes is resource 1.
    shown.icon = static_cast<HICON>(
        win.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ICON_SIZE, ICON_SIZE, LR_DEFAULTCOLOR));
    WNDCLASSEXW type;
    ZeroMemory(&type, sizeof type);
    type.cbSize = sizeof type;
    type.lpfnWndProc = progress_window_procedure;
    type.hInstance = instance;
    type.hIcon = shown.icon;
    type.hIconSm = static_cast<HICON>(win.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     win.GetSystemMetrics(SM_CXSMICON),
                                                     win.GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    type.hbrBackground = static_cast<HBRUSH>(win.GetStockObject(WHITE_BRUSH));
    type.lpszClassName = L"OnefileFirstStart";
    if (win.RegisterClassExW(&type) == 0)
        return nullptr;
    shown.frame = win.CreateSolidBrush(BAR_FRAME);
    shown.empty = win.CreateSolidBrush(BAR_EMPTY);
    shown.done = win.CreateSolidBrush(BAR_FILLED);
    int client_height;
    lay_out(&client_height);
    const DWORD style = WS_CAPTION | WS_SYSMENU;
    RECT frame = {0, 0, shown.client_width, client_height};
    win.AdjustWindowRectEx(&frame, style, FALSE, 0);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT area = {0, 0, win.GetSystemMetrics(SM_CXSCREEN), win.GetSystemMetrics(SM_CYSCREEN)};
    win.SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0); // best effort: else the whole screen
    int left = area.left + (area.right - area.left - width) / 2;
    int top = area.top + (area.bottom - area.top - height) / 2;
    return win.CreateWindowExW(0, type.lpszClassName, launcher_constants.product_text, style, left, top,
                               width, height, nullptr, nullptr, instance, nullptr);
}

static DWORD WINAPI progress_window_thread(void *)
{
    if (has_ended(SLOW_START_MS) || !bind_window_calls() || !station_is_interactive())
        return 0;
    shown.total = entries_total(&watched_view);
    HWND window = make_progress_window();
    if (window == nullptr)
        return 0;
    win.SetTimer(window, REDRAW_TIMER, REDRAW_MS, nullptr);
    // The extraction may have ended while the window was being made.
    if (!has_ended(0)) {
        win.ShowWindow(window, SW_SHOWNORMAL);
        win.UpdateWindow(window);
        win.SetForegroundWindow(window);
    }
    while (win.MsgWaitForMultipleObjects(1, &extraction_ended, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (win.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            win.DispatchMessageW(&message);
    }
    win.DestroyWindow(window);
    return 0;
}

static bool standard_error_is_console()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

void begin_first_start_feedback(const PayloadView *view)
{
    if (launcher_constants.progress_enabled == 0)
        return;
    bool windowed = launcher_is_windowed();
    // A pipe or a file is a tool's: its output stays as it was.
    if (!windowed && !standard_error_is_console())
        return;
    watched_view = *view;
    extraction_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (extraction_ended == nullptr)
        return; // best effort: the extraction matters more
    watch_thread = CreateThread(nullptr, 0, windowed ? progress_window_thread : console_notice_thread,
                                nullptr, 0, nullptr);
    if (watch_thread == nullptr) {
        CloseHandle(extraction_ended);
        extraction_ended = nullptr;
    }
}

void end_first_start_feedback()
{
    if (watch_thread == nullptr)
        return;
    SetEvent(extraction_ended);
    // A thread still running after the wait keeps its event.
    if (WaitForSingleObject(watch_thread, CLOSE_WAIT_MS) == WAIT_OBJECT_0)
        CloseHandle(extraction_ended);
    CloseHandle(watch_thread);
    watch_thread = nullptr;
}
