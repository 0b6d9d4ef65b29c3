// The child's command line and the quoting rule that builds it. No Windows
// header: the rule also builds natively for the fuzzers.
#pragma once
#include <cstddef>

// The system takes a command line of at most 32,767 units with its NUL
// (Wine cuts a longer one without an error): what does not fit is refused.
const size_t COMMAND_LINE_UNITS = 32767;
extern wchar_t command_line_buffer[COMMAND_LINE_UNITS];

// The command line is built only through these: they keep track of its end.
void command_line_clear();
void command_line_append_separator();

/*! append_quoted_argument() : appends one argument to command_line_buffer so
 *  that the standard Windows splitting gives it back unchanged; stops when
 *  the command line would not fit. */
void append_quoted_argument(const wchar_t *argument);

/*! command_line_after_program_name() : @return where argument 0 of line
 *  ends by the C run time's rule (quotes switch quoting on and off, no
 *  backslash rule; the first blank or tab outside quotes ends it, and is
 *  part of what follows). What follows is empty or starts with that unit. */
const wchar_t *command_line_after_program_name(const wchar_t *line);

/*! build_child_command_line() : fills command_line_buffer with program
 *  (quoted), each fixed argument with {APP_DIR} replaced by app_dir (the
 *  replacement always inside quotes, see quoting.cpp), then launcher_line
 *  after its program name, unit for unit. Stops when the line would not fit. */
void build_child_command_line(const wchar_t *program, const wchar_t *const *fixed, size_t fixed_count,
                              const wchar_t *app_dir, const wchar_t *launcher_line);
