// The child's command line: the quoting rule (the inverse of the splitting
// of CommandLineToArgvW and of the Microsoft C run time) and the end of the
// program name by the run time's rule. Pure logic, so it also builds
// natively for fuzzing.
#include "launcher/quoting.h"

#include "diagnostics/report.h"
#include "paths/spec_tokens.h"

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

static bool is_quoting_unit(wchar_t unit)
{
    return unit == L' ' || unit == L'\t' || unit == L'\n' || unit == L'\v' || unit == L'"';
}

static bool needs_quotes(const wchar_t *argument)
{
    for (const wchar_t *u = argument; *u != 0; u++)
        if (is_quoting_unit(*u))
            return true;
    return false;
}

/*! append_in_quotes() : appends text as it stands inside quotes that are
 *  already open, then the closing quote: backslashes are doubled only before
 *  a double quote (which gets one more) and before the closing quote. */
static void append_in_quotes(const wchar_t *text)
{
    const wchar_t *u = text;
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
    append_in_quotes(argument);
}

/*! command_line_append_text() : appends text unit for unit, unchanged; stops
 *  when the command line would not fit. */
static void command_line_append_text(const wchar_t *text)
{
    for (const wchar_t *u = text; *u != 0; u++)
        append_unit(*u);
}

const wchar_t *command_line_after_program_name(const wchar_t *line)
{
    // The run time's own rule: quotes switch quoting on and off, and only a
    // blank or tab outside quotes ends the name. Ending it anywhere else
    // would hand the child text that the launcher's arguments do not hold.
    bool quoted = false;
    const wchar_t *p = line;
    for (; *p != 0; p++) {
        if (*p == L'"')
            quoted = !quoted;
        else if (!quoted && (*p == L' ' || *p == L'\t'))
            break;
    }
    return p;
}

static wchar_t expanded_argument[COMMAND_LINE_UNITS];

/*! expand_fixed_argument() : @return text with every {APP_DIR} replaced by
 *  app_dir, in a static buffer; every other unit, a brace too, stays as it
 *  is (the packer refuses any other brace). *first is where the first
 *  replacement starts, or -1 when there is none. Stops when it would not
 *  fit, and then neither would the command line. */
static const wchar_t *expand_fixed_argument(const wchar_t *text, const wchar_t *app_dir, ptrdiff_t *first)
{
    size_t end = 0;
    expanded_argument[0] = 0;
    *first = -1;
    for (const wchar_t *u = text; *u != 0;) {
        size_t placeholder = opens_app_dir(u);
        if (placeholder == 0) {
            bounded_append_at(expanded_argument, COMMAND_LINE_UNITS, &end, *u++);
            continue;
        }
        if (*first < 0)
            *first = ptrdiff_t(end);
        for (const wchar_t *a = app_dir; *a != 0; a++)
            bounded_append_at(expanded_argument, COMMAND_LINE_UNITS, &end, *a);
        u += placeholder;
    }
    return expanded_argument;
}

/*! append_fixed_argument() : appends a fixed argument with {APP_DIR}
 *  replaced. The target directory's folder names are outside input: a
 *  user's or a download folder may hold & ^ ( ) that a program reading its
 *  line as text (cmd.exe) would run, so they always stand inside quotes.
 *  The quote opens where the first {APP_DIR} begins and closes at the end
 *  of the argument; text before it stays bare (its backslashes doubled
 *  before the quote), so that '@{APP_DIR}\run.cmd' after cmd.exe's /c is a
 *  line that does not begin with a quote, which cmd.exe would strip. When
 *  that text itself needs quotes, the whole argument is quoted instead. The
 *  C run time's split gives the expanded text back either way. */
static void append_fixed_argument(const wchar_t *text, const wchar_t *app_dir)
{
    ptrdiff_t first;
    const wchar_t *expanded = expand_fixed_argument(text, app_dir, &first);
    if (first < 0) {
        append_quoted_argument(expanded);
        return;
    }
    for (ptrdiff_t i = 0; i < first; i++)
        if (is_quoting_unit(expanded[i])) {
            append_quoted_argument(expanded);
            return;
        }
    size_t backslashes = 0;
    for (ptrdiff_t i = 0; i < first; i++) {
        append_unit(expanded[i]);
        backslashes = expanded[i] == L'\\' ? backslashes + 1 : 0;
    }
    append_backslashes(backslashes);
    append_unit(L'"');
    append_in_quotes(expanded + first);
}

void build_child_command_line(const wchar_t *program, const wchar_t *const *fixed, size_t fixed_count,
                              const wchar_t *app_dir, const wchar_t *launcher_line)
{
    command_line_clear();
    append_quoted_argument(program);
    for (size_t i = 0; i < fixed_count; i++) {
        command_line_append_separator();
        append_fixed_argument(fixed[i], app_dir);
    }
    // What follows the program name is either nothing or starts with its
    // blank or tab, so it needs no separator of its own.
    command_line_append_text(command_line_after_program_name(launcher_line));
}
