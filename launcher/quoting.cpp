// The quoting rule for the child's command line: the inverse of the
// splitting of CommandLineToArgvW and of the Microsoft C run time. Pure
// logic, so it also builds natively for fuzzing.
#include "launcher/quoting.h"

#include "diagnostics/report.h"

wchar_t command_line_buffer[COMMAND_LINE_UNITS];

// Where the text's NUL stands: kept so that a unit costs the same at the end
// of a 32,767-unit line as at its start.
static size_t command_line_end;

static void append_unit(wchar_t unit)
{
    bounded_append_at(command_line_buffer, COMMAND_LINE_UNITS, &command_line_end, unit);
}

void command_line_clear()
{
    command_line_buffer[0] = 0;
    command_line_end = 0;
}

void command_line_append_separator() { append_unit(L' '); }

static void append_backslashes(size_t count)
{
    for (size_t i = 0; i < count; i++)
        append_unit(L'\\');
}

static bool needs_quotes(const wchar_t *argument)
{
    for (const wchar_t *u = argument; *u != 0; u++)
        if (*u == L' ' || *u == L'\t' || *u == L'\n' || *u == L'\v' || *u == L'"')
            return true;
    return false;
}

void append_quoted_argument(const wchar_t *argument)
{
    // An empty argument is written as "" so the child still sees it and the
    // arguments after it keep their places.
    if (argument[0] == 0) {
        append_unit(L'"');
        append_unit(L'"');
        return;
    }
    if (!needs_quotes(argument)) {
        for (const wchar_t *u = argument; *u != 0; u++)
            append_unit(*u);
        return;
    }
    append_unit(L'"');
    const wchar_t *u = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*u == L'\\') {
            backslashes++;
            u++;
        }
        if (*u == 0) {
            append_backslashes(2 * backslashes);
            append_unit(L'"');
            return;
        }
        if (*u == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_unit(*u);
        u++;
    }
}
