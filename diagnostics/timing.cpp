// Timing build only: see diagnostics/timing.h.
#include "diagnostics/timing.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include <zstd.h>

#include "diagnostics/calls.h"

// Measures a start in two ways and reports both as one line of text. override_calls puts a timing
// wrapper into some rows of the call table, so calls made through those rows afterwards add their
// duration to a span's sum. timing_mark stores a wall-clock time per phase, and the last mark,
// MARK_CHILD_ENDED, has write_marks append marks and sums to the log. The static arrays start at
// zero and carry all state between these steps.
static uint64_t marks[MARK_COUNT];

// Time spent in the extraction's steps, each the calls of one or two rows
// of the call table, summed over a start.
enum TimingSpan {
    SPAN_DECODE,      // ZSTD_decompressStream
    SPAN_CREATE,      // CreateFileW
    SPAN_WRITE,       // WriteFile
    SPAN_STAMP,       // SetFileTime
    SPAN_CLOSE,       // CloseHandle
    SPAN_MOVE,        // SetFileInformationByHandle, MoveFileExW
    SPAN_DIRECTORIES, // CreateDirectoryW
    SPAN_COUNT
};

static long long span_ticks[SPAN_COUNT];
// Indexed by row, not by span, because two rows can share a span and each wrapper still needs its
// own function.
static void *system_functions[CALL_COUNT];

static long long performance_ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// A row's call timed: the system's function, its time added to span's sum.
template <LauncherCall row, TimingSpan span, typename Result, typename... Arguments>
static Result timed(Arguments... arguments)
{
    long long started = performance_ticks();
    Result result = reinterpret_cast<Result (*)(Arguments...)>(system_functions[row])(arguments...);
    span_ticks[span] += performance_ticks() - started;
    return result;
}

// The unnamed function pointer only lets the compiler deduce Result and Arguments, so the wrapper
// takes and returns what the row's function does.
template <LauncherCall row, TimingSpan span, typename Result, typename... Arguments>
static void time_row(CallRow *rows, Result (*)(Arguments...))
{
    // Saved before the row is overwritten. A second run on the same rows would save the wrapper
    // itself, which would then call itself without end.
    system_functions[row] = rows[row].function;
    rows[row].function = reinterpret_cast<void *>(&timed<row, span, Result, Arguments...>);
}

void override_calls(CallRow *rows)
{
    time_row<CALL_ZSTD_decompressStream, SPAN_DECODE>(rows, &ZSTD_decompressStream);
    time_row<CALL_CreateFileW, SPAN_CREATE>(rows, &CreateFileW);
    time_row<CALL_WriteFile, SPAN_WRITE>(rows, &WriteFile);
    time_row<CALL_SetFileTime, SPAN_STAMP>(rows, &SetFileTime);
    time_row<CALL_CloseHandle, SPAN_CLOSE>(rows, &CloseHandle);
    time_row<CALL_SetFileInformationByHandle, SPAN_MOVE>(rows, &SetFileInformationByHandle);
    time_row<CALL_MoveFileExW, SPAN_MOVE>(rows, &MoveFileExW);
    time_row<CALL_CreateDirectoryW, SPAN_DIRECTORIES>(rows, &CreateDirectoryW);
}

// The high half is widened before the shift, as a DWORD has only 32 bits: high 1 and low 5 give
// 4294967301.
static uint64_t ticks_of(FILETIME time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; }

// Everything after the child's end lies in the exit phase, which the
// benchmark measures from outside: the line is written only then.
static void write_marks()
{
    FILETIME creation, exit_time, kernel, user;
    uint64_t created = 0;
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user))
        created = ticks_of(creation);
    wchar_t path[1024];
    DWORD got = GetEnvironmentVariableW(L"ONEFILE_TIMING_LOG", path, 1024);
    // 0 means unset or empty; a value too long for the buffer returns the size it needs, which is
    // above 1024.
    if (got == 0 || got >= 1024)
        return;
    // Append access alone puts each write at the file's end, and write sharing lets several
    // processes log to it at once.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // In the order of TimingMark, which indexes it.
    static const char *const names[MARK_COUNT] = {"main",          "expanded",       "cache_checked",
                                                  "directory_set", "create_process", "child_ended"};
    char line[1024];
    int length = std::snprintf(line, sizeof line, "created %llu", static_cast<unsigned long long>(created));
    // snprintf returns the length the whole text needs even when it cuts it, so length can pass
    // the buffer's size. The check then ends the loop before the remaining size wraps around, and
    // the cut line is not written.
    for (int mark = 0; mark < MARK_COUNT && length > 0 && size_t(length) < sizeof line; mark++)
        length += std::snprintf(line + length, sizeof line - size_t(length), " %s %llu", names[mark],
                                static_cast<unsigned long long>(marks[mark]));
    static const char *const span_names[SPAN_COUNT] = {"decode", "create", "write",      "stamp",
                                                       "close",  "move",   "directories"};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Multiplied before dividing, to keep short spans: at 10,000,000 ticks a second, 25 ticks give
    // 2 microseconds, where dividing first would give 0.
    for (int span = 0; span < SPAN_COUNT && length > 0 && size_t(length) < sizeof line; span++)
        length += std::snprintf(line + length, sizeof line - size_t(length), " span_%s %lld",
                                span_names[span], span_ticks[span] * 1000000 / frequency.QuadPart);
    if (length > 0 && size_t(length) + 1 < sizeof line) {
        line[length++] = '\n';
        line[length] = 0;
    }
    DWORD written;
    if (length > 0 && size_t(length) < sizeof line)
        WriteFile(file, line, DWORD(length), &written, nullptr); // best effort: a lost line is a lost sample
    CloseHandle(file);
}

void timing_mark(TimingMark mark)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    // Stored before the check below, so the line includes the child's end too.
    marks[mark] = ticks_of(now);
    if (mark == MARK_CHILD_ENDED)
        write_marks();
}
