// Which to use, this seam or the import hooks (tests/paths/import_hooks.h):
// tests/README.md, "Faults the machine will not produce".
// Test builds only (LAUNCHER_TEST_SEAMS): the extraction's file calls and its
// decoder creation pass through these functions, which count the calls of
// each function and can fail a chosen one, for the failures that the machine
// will not produce on its own (a refused move, a full disk).
//
// ONEFILE_FAULT: a list of faults separated by commas, each
//   <function>:<n>:<error>   the n-th call (from 1; "*" for every call) of
//                            the function fails with that system error code
//   WriteFile:<n>:short      the n-th WriteFile writes only half of its
//                            bytes and returns TRUE with that count, as
//                            Wine's does on a nearly full disk
// for instance "SetFileInformationByHandle:2:5,SetFileTime:*:5". The
// functions are CreateFileW, WriteFile, MoveFileExW,
// SetFileInformationByHandle (the move through the written file's handle),
// SetFileTime, CreateFileMappingW and ZSTD_createDCtx (which fails by
// returning null). A list that cannot be read ends the process with exit
// code 97 and a line on standard error.
//
// ONEFILE_SEAM_LOG: a file that gets one UTF-8 line per start and per call,
// appended as it happens so that it survives every kind of exit:
//   start TAB <process id>
//   <function> TAB <n> TAB <outcome> [TAB <detail>]...
// outcome is "ok", "error <code>" (the system's own failure) or
// "fault <code>" (injected; "fault 0" for a short write). Details: CreateFileW gives read, write or
// attributes (its access) and the path; WriteFile the path of the handle and
// the byte count; MoveFileExW both paths; SetFileInformationByHandle the
// path of the handle and the new name (empty unless a rename); SetFileTime
// and CreateFileMappingW the path of the handle.
//
// Each reading of the clock behind {TIME} and {TIME_US} is logged too, as
// GetSystemTimeAsFileTime (which cannot be failed).
//
// ONEFILE_PROCESS_ID: the process id that the extraction's temporary names
// ("<final>.tmp<pid>") carry, and that its sweep of leftovers takes for its
// own, instead of the launcher's: a test can then put something at the
// very name a start will write through. The process's real id, which the
// system hands out, cannot be known before the start.
//
// ONEFILE_CLOCK_START: a count of 100-ns ticks that the first reading of
// the clock behind {TIME} and {TIME_US} gives instead of the time; every
// later reading gives the system's. Starts given the same count read the
// clock within one tick, as two starts can on Windows, whose clock moves in
// steps of up to 15.6 ms.
#pragma once
#include <windows.h>

#include <zstd.h>

HANDLE seam_create_file(const wchar_t *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *security,
                        DWORD disposition, DWORD flags, HANDLE template_file);
BOOL seam_write_file(HANDLE file, const void *bytes, DWORD count, DWORD *written, OVERLAPPED *overlapped);
BOOL seam_move_file(const wchar_t *from, const wchar_t *to, DWORD flags);
BOOL seam_set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void *information, DWORD size);
void seam_system_time(FILETIME *now);
BOOL seam_set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *access, const FILETIME *write);
HANDLE seam_create_file_mapping(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protection, DWORD size_high,
                                DWORD size_low, const wchar_t *name);
ZSTD_DCtx *seam_create_decoder();
DWORD seam_process_id();
