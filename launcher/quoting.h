// The child's command line and the quoting rule that builds it. No Windows
// header: the rule also builds natively for the fuzzers.
#pragma once
#include <cstddef>

const size_t COMMAND_LINE_UNITS = 32768;
extern wchar_t command_line_buffer[COMMAND_LINE_UNITS];

// The command line is built only through these: they keep track of its end.
void command_line_clear();
void command_line_append_separator();

/*! append_quoted_argument() : appends one argument to command_line_buffer so
 *  that the standard Windows splitting gives it back unchanged; stops when
 *  the command line would not fit. */
void append_quoted_argument(const wchar_t *argument);
