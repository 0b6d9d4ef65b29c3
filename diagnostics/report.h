// Report operations and the bounded-buffer rules every fixed buffer is filled by.
// Every fatal_* operation writes its one line and ends the process:
//
//   operation               stream  exit  line
//   fatal_error             stdout  2     the message as given
//   fatal_decode_failed     stdout  2     "Error, couldn't decode attached data."
//   fatal_header_not_found  stdout  2     "Error, couldn't find attached data header."
//   fatal_out_of_memory     stdout  2     "Error, couldn't allocate memory."
//   fatal_error_with_code   stderr  2     the message, " ([Error N] " and the system's text, ")"
//   fatal_unpack_failed     stderr  2     "Error, couldn't unpack file to target path." and the last error
//   fatal_launch_failed     stderr  2     "Error, couldn't launch child" and the code given
//   fatal_open_for_writing  stderr  2     "Error, failed to open '<path>' for writing."
//   fatal_spec_expansion    stderr  3     "Error, couldn't runtime expand spec '<spec>'."
//   abnormal_stop           none    3     nothing, and nothing is flushed
//   interrupted_stop        none    STATUS_CONTROL_C_EXIT (0xC000013A)
//
// Fixed texts go to stdout, texts with a path or a system error code to
// stderr; a line ends before the first unit above U+00FF of a path or a
// system text. Exit 2 and interrupted_stop run the stop cleanup first
// (set_stop_cleanup); exit 3 ends at once.
#pragma once
#include <cstddef>
#include <cstdint>

// Every path buffer of the launcher: 4,096 UTF-16 units with the NUL.
const unsigned WIDE_PATH_UNITS = 4096;

[[noreturn]] void abnormal_stop();
[[noreturn]] void fatal_error(const char *message);
[[noreturn]] void fatal_error_with_code(const char *message, uint32_t code);
[[noreturn]] void fatal_open_for_writing(const wchar_t *path);
[[noreturn]] void fatal_spec_expansion(const wchar_t *spec);

[[noreturn]] void fatal_decode_failed();
[[noreturn]] void fatal_header_not_found();
[[noreturn]] void fatal_out_of_memory();
[[noreturn]] void fatal_unpack_failed();
[[noreturn]] void fatal_launch_failed(uint32_t code);

// The same lines with their cause after them, as the system-error line
// carries its code: a file where a folder must be (named), a file another
// program holds open, a full disk (the drive, what the tree still needs).
[[noreturn]] void fatal_open_for_writing_blocked(const wchar_t *path, const wchar_t *obstacle);
[[noreturn]] void fatal_open_for_writing_in_use(const wchar_t *path, uint32_t code);
[[noreturn]] void fatal_unpack_failed_disk_full(uint32_t code, const wchar_t *drive, uint64_t needed,
                                                uint64_t free_bytes);

// A console event before the child exists: the handler asks for a stop, and
// the main thread, at its next safe point, removes what it is writing and
// ends through interrupted_stop with STATUS_CONTROL_C_EXIT, the code of an
// interrupted process.
void request_interrupt();
bool interrupt_requested();
[[noreturn]] void interrupted_stop();

// What a start that ends before its child must not leave behind (the folder
// a per-run start made): run once by every report that ends the process
// with exit code 2 and by interrupted_stop, after the line and before the end.
void set_stop_cleanup(void (*cleanup)());

// Where a report's line also goes when nobody can read it on standard
// error (none, or not a valid handle: a start from a desktop shell): the
// show function gets the line as written, without its line end, after the
// stop cleanup and before the end with the report's exit code.
void set_failure_window(void (*show)(const wchar_t *line));

// Copies text with its NUL into a buffer of capacity units, or stops.
void bounded_copy(wchar_t *buffer, size_t capacity, const wchar_t *text);
// Appends text (or one unit) after the text already in buffer, or stops.
void bounded_append(wchar_t *buffer, size_t capacity, const wchar_t *text);
void bounded_append_unit(wchar_t *buffer, size_t capacity, wchar_t unit);
// The same rule for a writer that keeps the text's end (the index of its
// NUL) itself, so that a long text is not rescanned for every unit.
void bounded_append_at(wchar_t *buffer, size_t capacity, size_t *end, wchar_t unit);
// Appends an ASCII text, each byte widened to exactly one unit, or stops.
void bounded_append_widened(wchar_t *buffer, size_t capacity, const char *text);
