// The report operations: one line on one standard stream, then the exit.
// Lines are built here byte by byte rather than with "%ls", so that a wide
// unit above 0xFF ends the line exactly where the C locale's conversion would,
// whichever printf implementation the tool chain links.
#include "diagnostics/report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

static char line[3 * 32768 + 256];
static size_t line_length;
static bool line_cut;

static void line_start()
{
    line_length = 0;
    line_cut = false;
}

static void line_narrow(const char *text)
{
    for (; *text != 0 && !line_cut; text++)
        if (line_length < sizeof line)
            line[line_length++] = *text;
}

// A unit above 0xFF has no byte in the default locale: the line ends there,
// without anything that would have followed, the line end included.
static void line_wide(const wchar_t *text, size_t length)
{
    for (size_t i = 0; i < length && !line_cut; i++) {
        if (static_cast<unsigned>(text[i]) > 0xFF) {
            line_cut = true;
            return;
        }
        if (line_length < sizeof line)
            line[line_length++] = static_cast<char>(text[i]);
    }
}

static void line_decimal(uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
    line_narrow(digits);
}

// A failing write (no handle, closed pipe, full disk) changes nothing.
static void line_write(FILE *stream)
{
    std::fwrite(line, 1, line_length, stream);
    if (stream == stderr)
        std::fflush(stderr);
}

[[noreturn]] void abnormal_stop()
{
    // Ends at once: no stream is flushed and no exit-time processing runs.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        ExitProcess(3);
}

static void (*stop_cleanup)();

void set_stop_cleanup(void (*cleanup)()) { stop_cleanup = cleanup; }

// Taken before it runs, so that a stop inside the cleanup itself ends at once.
static void run_stop_cleanup()
{
    void (*cleanup)() = stop_cleanup;
    stop_cleanup = nullptr;
    if (cleanup != nullptr)
        cleanup();
}

static void (*failure_window)(const wchar_t *line);

void set_failure_window(void (*show)(const wchar_t *line)) { failure_window = show; }

static bool standard_error_is_usable()
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The line as it was written, each byte one unit (the bytes are the units
// of the wide texts that went into it), without the line end.
static void show_line_unless_read()
{
    static wchar_t shown[sizeof line + 1];
    if (failure_window == nullptr || standard_error_is_usable())
        return;
    size_t length = line_length;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        length--;
    for (size_t i = 0; i < length; i++)
        shown[i] = wchar_t(static_cast<unsigned char>(line[i]));
    shown[length] = 0;
    failure_window(shown);
}

// The reports' end: exit code 2 after whatever the start must undo.
[[noreturn]] static void reported_exit()
{
    run_stop_cleanup();
    show_line_unless_read();
    std::exit(2);
}

static volatile LONG interrupt_flag;

void request_interrupt() { InterlockedExchange(&interrupt_flag, 1); }

bool interrupt_requested() { return interrupt_flag != 0; }

[[noreturn]] void interrupted_stop()
{
    run_stop_cleanup();
    // As abnormal_stop: the handler thread may be waiting for this very end.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    for (;;)
        ExitProcess(STATUS_CONTROL_C_EXIT);
}

[[noreturn]] void fatal_error(const char *message)
{
    line_start();
    line_narrow(message);
    line_narrow("\n");
    line_write(stdout);
    reported_exit();
}

static void line_decimal_64(uint64_t value)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    line_narrow(digits);
}

/*! line_system_error() : "[Error N] text" with the system's text for code,
 *  its line end stripped. */
static void line_system_error(uint32_t code)
{
    wchar_t *text = nullptr;
    DWORD got = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                   FORMAT_MESSAGE_FROM_SYSTEM,
                               nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    line_narrow("[Error ");
    line_decimal(code);
    line_narrow("] ");
    if (got == 0 || text == nullptr) {
        line_narrow("<unknown>");
    } else {
        size_t length = wcslen(text);
        while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n'))
            length--;
        line_wide(text, length);
    }
    // The system's buffer is not released: the process ends right after.
}

static void print_system_error(const char *message, uint32_t code)
{
    line_start();
    line_narrow(message);
    line_narrow(" (");
    line_system_error(code);
    line_narrow(")\n");
    line_write(stderr);
}

[[noreturn]] void fatal_error_with_code(const char *message, uint32_t code)
{
    print_system_error(message, code);
    reported_exit();
}

[[noreturn]] void fatal_open_for_writing(const wchar_t *path)
{
    line_start();
    line_narrow("Error, failed to open '");
    line_wide(path, wcslen(path));
    line_narrow("' for writing.\n");
    line_write(stderr);
    reported_exit();
}

static void line_open_for_writing(const wchar_t *path)
{
    line_start();
    line_narrow("Error, failed to open '");
    line_wide(path, wcslen(path));
    line_narrow("' for writing. (");
}

[[noreturn]] void fatal_open_for_writing_blocked(const wchar_t *path, const wchar_t *obstacle)
{
    line_open_for_writing(path);
    line_narrow("a file stands where a folder must be: '");
    line_wide(obstacle, wcslen(obstacle));
    line_narrow("')\n");
    line_write(stderr);
    reported_exit();
}

[[noreturn]] void fatal_open_for_writing_in_use(const wchar_t *path, uint32_t code)
{
    line_open_for_writing(path);
    line_system_error(code);
    line_narrow("; another program has the file open, likely a running copy of this application)\n");
    line_write(stderr);
    reported_exit();
}

[[noreturn]] void fatal_unpack_failed_disk_full(uint32_t code, const wchar_t *drive, uint64_t needed,
                                                uint64_t free_bytes)
{
    line_start();
    line_narrow("Error, couldn't unpack file to target path. (");
    line_system_error(code);
    line_narrow("; drive ");
    line_wide(drive, wcslen(drive));
    if (needed > free_bytes) {
        line_narrow(" needs ");
        line_decimal_64(needed - free_bytes);
        line_narrow(" bytes more for the rest of the tree (");
    } else {
        line_narrow(" is full for the rest of the tree (");
    }
    line_decimal_64(needed);
    line_narrow(" bytes, ");
    line_decimal_64(free_bytes);
    line_narrow(" free))\n");
    line_write(stderr);
    reported_exit();
}

[[noreturn]] void fatal_spec_expansion(const wchar_t *spec)
{
    line_start();
    line_narrow("Error, couldn't runtime expand spec '");
    line_wide(spec, wcslen(spec));
    line_narrow("'.\n");
    line_write(stderr);
    show_line_unless_read();
    abnormal_stop();
}

[[noreturn]] void fatal_decode_failed() { fatal_error("Error, couldn't decode attached data."); }
[[noreturn]] void fatal_header_not_found() { fatal_error("Error, couldn't find attached data header."); }
[[noreturn]] void fatal_out_of_memory() { fatal_error("Error, couldn't allocate memory."); }

[[noreturn]] void fatal_unpack_failed()
{
    DWORD code = GetLastError();
    fatal_error_with_code("Error, couldn't unpack file to target path.", code);
}

[[noreturn]] void fatal_launch_failed(uint32_t code)
{
    fatal_error_with_code("Error, couldn't launch child", code);
}
