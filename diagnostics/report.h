// Report operations and the bounded-buffer rules every fixed buffer is filled by.
// Every fatal_* operation writes its one line and ends the process.
#pragma once
#include <cstddef>
#include <cstdint>

// Every path buffer of the launcher: 4,096 UTF-16 units with the NUL.
const unsigned WIDE_PATH_UNITS = 4096;

[[noreturn]] void abnormal_stop();
[[noreturn]] void fatal_error(const char *message);
void print_system_error(const char *message, uint32_t code);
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
