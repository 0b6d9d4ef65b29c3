// The one table of the system and library calls that the extraction, the
// cache check, the target directory's lock and the removal code make on
// files, folders and the clock: each is called as CALL(Name)(...), never as
// Name(...).
//
// The shipped launcher has no table at all: CALL(Name) is Name, a direct
// call, so it pays nothing. The builds that must see or change those calls
// (LAUNCHER_CALL_TABLE: the test build's fault seam, tests/seams, and the
// timing build, diagnostics/timing.cpp) call through the table's rows
// instead, which start as the system's functions and which the build's
// override_calls() replaces, by name, before the first call.
//
// A call of one of these functions that does not go through its row would
// escape both builds: tests/unit/test_calls.py reads the table build's
// objects and fails on any such call, and on any new system call they make
// that is neither a row nor listed there as touching no file.
//
// No Windows header here: pure code (payload/stream.cpp) calls the decoder
// through its row and builds natively too.
#pragma once

// clang-format off
#define LAUNCHER_CALLS(ROW)                                                        \
    ROW(CreateFileW) ROW(WriteFile) ROW(CloseHandle) ROW(GetFileSizeEx)            \
    ROW(SetFileInformationByHandle) ROW(GetFileInformationByHandleEx)              \
    ROW(GetFinalPathNameByHandleW) ROW(SetFileTime) ROW(LockFileEx)                \
    ROW(MoveFileExW) ROW(DeleteFileW) ROW(GetFileAttributesW)                      \
    ROW(GetFileAttributesExW) ROW(CreateFileMappingW) ROW(MapViewOfFile)           \
    ROW(UnmapViewOfFile) ROW(FindFirstFileExW) ROW(FindNextFileW) ROW(FindClose)   \
    ROW(CreateDirectoryW) ROW(RemoveDirectoryW) ROW(GetFullPathNameW)              \
    ROW(GetVolumePathNameW) ROW(GetDiskFreeSpaceExW) ROW(GetSystemTimeAsFileTime)  \
    ROW(GetCurrentProcessId) ROW(ZSTD_createDCtx) ROW(ZSTD_decompressStream)
// clang-format on

#define LAUNCHER_CALL_INDEX(name) CALL_##name,
enum LauncherCall { LAUNCHER_CALLS(LAUNCHER_CALL_INDEX) CALL_COUNT };
#undef LAUNCHER_CALL_INDEX

#if defined(LAUNCHER_TEST_SEAMS) || defined(LAUNCHER_TIMING)
#define LAUNCHER_CALL_TABLE 1
#endif

#ifdef LAUNCHER_CALL_TABLE
struct CallRow {
    const char *name;
    void *function;
};

/*! call_rows() : @return the table, CALL_COUNT rows in LauncherCall order;
 *  the first use fills it with the system's functions and then hands it to
 *  override_calls(). */
CallRow *call_rows();

/*! replace_call() : points the row called name at function. @return the
 *  function it held, null when no row has that name. */
void *replace_call(CallRow *rows, const char *name, void *function);

/*! override_calls() : defined by the build that uses the table (the fault
 *  seam or the timing build); replaces the rows it watches. */
void override_calls(CallRow *rows);

#define CALL(name) (reinterpret_cast<decltype(&name)>(call_rows()[CALL_##name].function))
#else
#define CALL(name) name
#endif
