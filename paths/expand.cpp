// Path template expansion: literal units and {NAME} placeholders.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "diagnostics/calls.h"
#include "image/constants.h"
#include "paths/paths.h"
#include "paths/spec_tokens.h"
#include "paths/texts.h"

/*! append_shell_folder() : appends the CSIDL folder's path at out (whose first
 *  unit is the current end of the expansion). @return false when the folder
 *  cannot be looked up; the output is then unchanged. */
static bool append_shell_folder(wchar_t *out, int folder, uint64_t remaining)
{
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return false;
    bounded_append(out, remaining, path);
    return true;
}

static void append_ascii(wchar_t *out, uint64_t remaining, const char *text)
{
    bounded_append_widened(out, remaining, text);
}

static void append_process_id(wchar_t *out, uint64_t remaining)
{
    char digits[128];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(CALL(GetCurrentProcessId)()));
    append_ascii(out, remaining, digits);
}

static int64_t current_ticks()
{
    FILETIME now;
    CALL(GetSystemTimeAsFileTime)(&now);
    return int64_t(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

void wait_for_the_clock()
{
    int64_t started = current_ticks();
    while (current_ticks() == started)
        Sleep(1);
}

static void make_run_value(Placeholder p, char text[32])
{
    if (p == P_TIME) {
        std::snprintf(text, 32, "%lld", static_cast<long long>(current_ticks()));
    } else if (p == P_TIME_US) {
        make_time_us_text(current_ticks(), text);
    } else {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        uint64_t counter = uint64_t(c.QuadPart);
        uint64_t address = reinterpret_cast<uintptr_t>(&c);
        uint32_t state = uint32_t(CALL(GetCurrentProcessId)()) ^ uint32_t(counter >> 32) ^ uint32_t(counter) ^
                         uint32_t(address >> 32) ^ uint32_t(address);
        make_random_text(state, text);
    }
}

// {RANDOM}, {TIME_US} and {TIME} are made once per run and kept in the
// environment, so every use and the child see the same value.
static void append_run_value(Placeholder p, wchar_t *out, uint64_t remaining)
{
    const char *variable = p == P_RANDOM    ? "TOLVEN_ONEFILE_RANDOM"
                           : p == P_TIME_US ? "TOLVEN_ONEFILE_TIME_US"
                                            : "TOLVEN_ONEFILE_START";
    wchar_t *value = env_get(variable);
    if (value == nullptr) {
        char text[32];
        make_run_value(p, text);
        static wchar_t wide[32];
        wide[0] = 0;
        append_ascii(wide, 32, text);
        env_set(variable, wide);
        value = wide;
    }
    bounded_append(out, remaining, value);
}

static void append_parent_pid(wchar_t *out, uint64_t remaining)
{
    wchar_t *value = env_get("TOLVEN_ONEFILE_PARENT");
    if (value == nullptr) {
        append_process_id(out, remaining);
        return;
    }
    // Outside input: anything but digits would change the path it names.
    for (const wchar_t *u = value; *u != 0; u++)
        if (!std::iswdigit(*u))
            abnormal_stop();
    bounded_append(out, remaining, value);
}

/*! temp_variable_is_relative() : @return true when the variable that
 *  GetTempPathW takes its folder from (TMP, else TEMP) holds a relative
 *  path: the system then makes it absolute against the current directory,
 *  and the application would unpack wherever the launcher was started. */
static bool temp_variable_is_relative()
{
    wchar_t *value = env_get("TMP");
    if (value == nullptr)
        value = env_get("TEMP");
    bool relative = value != nullptr && !path_is_absolute(value);
    std::free(value);
    return relative;
}

/*! append_system_path() : lets GetTempPathW or GetModuleFileNameW write at out.
 *  @return false when the call fails or the path does not fit, leaving out empty. */
static bool append_system_path(Placeholder p, wchar_t *out, uint64_t remaining)
{
    if (p == P_TEMP && temp_variable_is_relative())
        return false;
    DWORD room = remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(remaining);
    DWORD got = p == P_TEMP ? GetTempPathW(room, out) : GetModuleFileNameW(nullptr, out, room);
    if (got == 0 || got >= room) {
        out[0] = 0; // never leave a cut or unwritten path behind
        return false;
    }
    return true;
}

/*! is_root() : @return true when the length units of text are a drive root
 *  (C:\) or the root of a share (\\server\share\). Without its backslash a
 *  drive root names the drive's current directory instead. */
static bool is_root(const wchar_t *text, size_t length)
{
    if (length == 3)
        return text[1] == L':' && text[2] == L'\\';
    if (length < 6 || text[0] != L'\\' || text[1] != L'\\' || text[length - 1] != L'\\')
        return false;
    size_t i = 2;
    while (i < length - 1 && text[i] != L'\\')
        i++;
    if (i == 2 || i == length - 1)
        return false; // no server name, or no share after it
    size_t share = ++i;
    while (i < length - 1 && text[i] != L'\\')
        i++;
    return i == length - 1 && i > share;
}

/*! replace_placeholder() : writes the value of p at out, the end of the
 *  expansion, within remaining units. keep_root: a backslash that ends a
 *  root stays (the spec does not go on with one of its own). @return false
 *  when the value cannot be had. */
static bool replace_placeholder(Placeholder p, wchar_t *out, uint64_t remaining, bool keep_root)
{
    switch (p) {
    case P_TEMP:
    case P_PROGRAM:
        return append_system_path(p, out, remaining);
    case P_PROGRAM_BASE:
    case P_PROGRAM_DIR: {
        if (!expand_spec(out, L"{PROGRAM}", remaining))
            return false;
        size_t length = wcslen(out);
        if (p == P_PROGRAM_BASE) {
            out[program_base_length(out, length)] = 0;
        } else {
            for (size_t i = length; i > 0; i--)
                if (out[i - 1] == L'\\') {
                    out[keep_root && is_root(out, i) ? i : i - 1] = 0;
                    break;
                }
        }
        return true;
    }
    case P_PID:
        append_parent_pid(out, remaining);
        return true;
    case P_HOME:
        return append_shell_folder(out, CSIDL_PROFILE, remaining);
    case P_CACHE_DIR:
        return append_shell_folder(out, CSIDL_LOCAL_APPDATA, remaining);
    case P_COMPANY:
        bounded_append(out, remaining, launcher_constants.company_text);
        return true;
    case P_PRODUCT:
        bounded_append(out, remaining, launcher_constants.product_text);
        return true;
    case P_VERSION:
    case P_FILE_VERSION:
    case P_PRODUCT_VERSION:
        bounded_append(out, remaining, launcher_constants.version_text);
        return true;
    case P_RANDOM:
    case P_TIME_US:
    case P_TIME:
        append_run_value(p, out, remaining);
        return true;
    case P_NONE:
        break;
    }
    return false;
}

bool expand_spec(wchar_t *out, const wchar_t *spec, uint64_t capacity)
{
    out[0] = 0;
    uint64_t written = 0;
    SpecToken<wchar_t> token;
    for (const wchar_t *u = spec; (u = spec_next_token(spec, u, &token)) != nullptr;) {
        if (token.kind == SPEC_TEXT || token.kind == SPEC_STRAY_CLOSE) {
            for (size_t i = 0; i < token.length; i++) {
                if (capacity - written < 2)
                    return false;
                out[written++] = token.text[i];
                out[written] = 0;
            }
        } else if (token.kind == SPEC_PLACEHOLDER) {
            Placeholder p = token.p;
            // A backslash that follows in the spec stands for the root's own.
            bool keep_root = *u != L'\\';
            if (p == P_NONE || !replace_placeholder(p, out + written, capacity - written, keep_root))
                return false;
            written += wcslen(out + written);
            if (p == P_TEMP || p == P_HOME || p == P_CACHE_DIR)
                while (written > 0 && out[written - 1] == L'\\' && !(keep_root && is_root(out, written)))
                    out[--written] = 0;
        }
        // A '{' that another '{' or the spec's end cuts short is dropped with its name.
    }
    out[written] = 0;
    return true;
}
