// The demo application: a console program that reports how it was started,
// so that a launcher's tests can see exactly what reached the child.
//
// Every line is "key=value" (or "key absent"), ended by LF alone, written as
// UTF-8 straight to the standard output handle: msvcrt's wide output would
// cut a line at the first unit above 0xFF. Values are escaped so that any
// text survives the trip: '%' becomes %25, control units become %XX, and an
// unpaired surrogate becomes %uXXXX.
//
// Options, taken in order until an argument "--" (all further arguments are
// data): --exit N (decimal or 0x hex, any 32-bit value), --sleep MS,
// --ignore-ctrl-c, --print-env NAME, --write FILE TEXT.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

static const wchar_t *const REPORTED_VARIABLES[] = {
    L"TOLVEN_ONEFILE_PARENT", L"TOLVEN_ONEFILE_DIRECTORY", L"TOLVEN_ORIGINAL_ARGV0",
    L"TOLVEN_ONEFILE_START",  L"TOLVEN_ONEFILE_TIME_US",   L"TOLVEN_ONEFILE_RANDOM",
};

static char line[4 * 32768 + 256];
static size_t line_length;

static void put_byte(char byte)
{
    if (line_length < sizeof line)
        line[line_length++] = byte;
}

static void put_text(const char *text)
{
    for (; *text != 0; text++)
        put_byte(*text);
}

static void put_hex(unsigned value, int digits)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        put_byte(HEX[(value >> shift) & 0xF]);
}

static void put_decimal(uint64_t value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put_byte(digits[--count]);
}

static void put_code_point(uint32_t c)
{
    if (c < 0x80) {
        put_byte(char(c));
    } else if (c < 0x800) {
        put_byte(char(0xC0 | c >> 6));
        put_byte(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put_byte(char(0xE0 | c >> 12));
        put_byte(char(0x80 | (c >> 6 & 0x3F)));
        put_byte(char(0x80 | (c & 0x3F)));
    } else {
        put_byte(char(0xF0 | c >> 18));
        put_byte(char(0x80 | (c >> 12 & 0x3F)));
        put_byte(char(0x80 | (c >> 6 & 0x3F)));
        put_byte(char(0x80 | (c & 0x3F)));
    }
}

static bool is_high_surrogate(wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool is_low_surrogate(wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Writes text as UTF-8; with escape set, in the escaped form described above.
static void put_wide(const wchar_t *text, bool escape)
{
    for (size_t i = 0; text[i] != 0; i++) {
        wchar_t u = text[i];
        if (escape && (u == L'%' || u < 0x20 || u == 0x7F)) {
            put_byte('%');
            put_hex(u, 2);
        } else if (is_high_surrogate(u) && is_low_surrogate(text[i + 1])) {
            put_code_point(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            i++;
        } else if (escape && (is_high_surrogate(u) || is_low_surrogate(u))) {
            put_text("%u");
            put_hex(u, 4);
        } else {
            put_code_point(u);
        }
    }
}

static void put_escaped(const wchar_t *text) { put_wide(text, true); }

// Each line goes out in one write, so the console handler's line (written on
// a thread of its own, from a buffer of its own) never lands inside another.
static void end_line()
{
    put_byte('\n');
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, DWORD(line_length), &written, nullptr);
    line_length = 0;
}

static void report_text(const char *key, const wchar_t *value)
{
    put_text(key);
    put_byte('=');
    put_escaped(value);
    end_line();
}

static void report_indexed(const char *key, int index, const wchar_t *value)
{
    put_text(key);
    put_byte('[');
    put_decimal(uint64_t(index));
    put_text("]=");
    put_escaped(value);
    end_line();
}

static void report_variable(const wchar_t *name)
{
    static wchar_t value[32768];
    value[0] = 0;
    SetLastError(0);
    DWORD got = GetEnvironmentVariableW(name, value, 32768);
    put_text("env[");
    put_escaped(name);
    // An empty value also gives 0; only the error code tells it from absence.
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        put_text("] absent");
        end_line();
        return;
    }
    put_text("]=");
    put_escaped(got < 32768 ? value : L"");
    end_line();
}

static void report_start()
{
    put_text("argc=");
    put_decimal(uint64_t(__argc));
    end_line();
    for (int i = 0; i < __argc; i++)
        report_indexed("arg", i, __wargv[i]);

    const wchar_t *command_line = GetCommandLineW();
    report_text("cmdline", command_line);
    int count = 0;
    wchar_t **split = CommandLineToArgvW(command_line, &count);
    put_text("shell_argc=");
    put_decimal(uint64_t(split != nullptr ? count : 0));
    end_line();
    for (int i = 0; split != nullptr && i < count; i++)
        report_indexed("shell_arg", i, split[i]);

    for (const wchar_t *name : REPORTED_VARIABLES)
        report_variable(name);

    static wchar_t path[32768];
    DWORD got = GetModuleFileNameW(nullptr, path, 32768);
    report_text("exe", got != 0 ? path : L"");
    got = GetCurrentDirectoryW(32768, path);
    report_text("cwd", got != 0 && got < 32768 ? path : L"");
    put_text("pid=");
    put_decimal(GetCurrentProcessId());
    end_line();
}

static BOOL WINAPI keep_running(DWORD event)
{
    char text[] = "ctrl_event=?\n";
    text[11] = char('0' + (event < 10 ? event : 9));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(sizeof text - 1), &written, nullptr);
    return TRUE;
}

// N in decimal, or in hex after 0x; anything else counts as 0.
static uint32_t parse_number(const wchar_t *text)
{
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        return uint32_t(std::wcstoul(text + 2, nullptr, 16));
    return uint32_t(std::wcstoul(text, nullptr, 10));
}

static void write_file(const wchar_t *path, const wchar_t *text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        put_text("write_failed=");
        put_decimal(GetLastError());
        end_line();
        return;
    }
    put_wide(text, false);
    DWORD written = 0;
    WriteFile(file, line, DWORD(line_length), &written, nullptr);
    line_length = 0;
    CloseHandle(file);
}

static bool is(const wchar_t *argument, const wchar_t *option) { return std::wcscmp(argument, option) == 0; }

int wmain(int argc, wchar_t **argv)
{
    for (int i = 1; i < argc && !is(argv[i], L"--"); i++)
        if (is(argv[i], L"--ignore-ctrl-c"))
            SetConsoleCtrlHandler(keep_running, TRUE);
    report_start();

    uint32_t exit_code = 0;
    for (int i = 1; i < argc && !is(argv[i], L"--"); i++) {
        bool has_value = i + 1 < argc;
        if (is(argv[i], L"--exit") && has_value) {
            exit_code = parse_number(argv[++i]);
        } else if (is(argv[i], L"--sleep") && has_value) {
            Sleep(parse_number(argv[++i]));
        } else if (is(argv[i], L"--print-env") && has_value) {
            report_variable(argv[++i]);
        } else if (is(argv[i], L"--write") && i + 2 < argc) {
            write_file(argv[i + 1], argv[i + 2]);
            i += 2;
        }
    }
    put_text("end");
    end_line();
    ExitProcess(exit_code);
}
