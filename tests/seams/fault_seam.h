// Which to use, this seam or the import hooks (tests/paths/import_hooks.h):
// tests/README.md, "Faults the machine will not produce".
// Test builds only (LAUNCHER_TEST_SEAMS): the seam replaces rows of the call
// table (diagnostics/calls.h) that the extraction, the cache check, the lock
// and the removal code call through, so that those calls pass through it: it
// counts the calls of each function it watches and can fail a chosen one,
// for the failures that the machine will not produce on its own (a refused
// move, a full disk). Every other row keeps the system's function. The seam
// is reached only through the table (override_calls), so this header
// declares nothing.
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
// SetFileTime, CreateFileMappingW, DeleteFileW, FindFirstFileExW and
// ZSTD_createDCtx (which fails by returning null). A call is counted
// wherever in those files it is made: the lock's open of the target's
// parent folder is a CreateFileW call too. A list that cannot be read ends the process with exit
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
// and CreateFileMappingW the path of the handle; DeleteFileW its path;
// FindFirstFileExW the pattern it searches for.
//
// Each reading of the clock is logged too, as GetSystemTimeAsFileTime
// (which cannot be failed): the one behind {TIME} and {TIME_US}, and the
// one each stamp is made from.
//
// ONEFILE_PROCESS_ID: the process id that the extraction's temporary names
// ("<final>.tmp<pid>") carry, and that its sweep of leftovers takes for its
// own, instead of the launcher's: a test can then put something at the
// very name a start will write through. The process's real id, which the
// system hands out, cannot be known before the start.
//
// ONEFILE_CLOCK_START: a count of 100-ns ticks that the first reading of
// the clock gives instead of the time; every later reading gives the
// system's. In a start whose target directory holds {TIME} or {TIME_US}
// that is theirs: the expansion reads the clock before any stamp does. Starts given the same count read the
// clock within one tick, as two starts can on Windows, whose clock moves in
// steps of up to 15.6 ms.
#pragma once
