// The fault seam of the test build: counts, logs and, when asked, fails the
// extraction's file calls (see fault_seam.h for its variables). Never
// part of the product build.
#include "tests/seams/fault_seam.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include <zstd.h>

#include "diagnostics/calls.h"

enum SeamFunction {
    SEAM_CREATE_FILE,
    SEAM_WRITE_FILE,
    SEAM_MOVE_FILE,
    SEAM_RENAME_FILE,
    SEAM_SET_FILE_TIME,
    SEAM_CREATE_FILE_MAPPING,
    SEAM_CREATE_DECODER,
    SEAM_DELETE_FILE,
    SEAM_FIND_FIRST_FILE,
    SEAM_SYSTEM_TIME, // logged, never failed
    SEAM_FUNCTIONS
};

static const char *const SEAM_NAMES[SEAM_FUNCTIONS] = {
    "CreateFileW",      "WriteFile",
    "MoveFileExW",      "SetFileInformationByHandle",
    "SetFileTime",      "CreateFileMappingW",
    "ZSTD_createDCtx",  "DeleteFileW",
    "FindFirstFileExW", "GetSystemTimeAsFileTime",
};

const int FAULT_LIMIT = 32;
// Zero is free for this meaning because counting starts at 1 and parse_fault refuses a call number
// of 0.
const uint32_t EVERY_CALL = 0;
const int KNOWN_HANDLES = 16;
const size_t PATH_UNITS = 4096;
const int BAD_FAULT_LIST_EXIT = 97;

struct Fault {
    int function;
    uint32_t call; // EVERY_CALL or the ordinal from 1
    DWORD error;
    bool short_write; // WriteFile only: succeeds with half the bytes written
};

// The paths behind the handles the seam opened, so that a log line for a
// handle can name its file. A handle value the system reuses is overwritten.
struct KnownHandle {
    HANDLE handle;
    wchar_t path[PATH_UNITS];
};

// Static storage starts zeroed: ready is false, the counters are 0 and unused table slots hold a
// null handle, which path_of relies on.
static struct {
    bool ready;
    Fault faults[FAULT_LIMIT];
    int fault_count;
    uint32_t calls[SEAM_FUNCTIONS];
    HANDLE log;
    KnownHandle handles[KNOWN_HANDLES];
    int next_handle_slot;
} seam;

[[noreturn]] static void stop_seam(const char *format, const char *text)
{
    char line[1200];
    int length = std::snprintf(line, sizeof line, format, text);
    DWORD ignored;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length), &ignored, nullptr);
    ExitProcess(BAD_FAULT_LIST_EXIT);
}

[[noreturn]] static void reject_fault_list(const char *list)
{
    stop_seam("fault seam: cannot read ONEFILE_FAULT '%s'\r\n", list);
}

// The name is followed by ':' and not by a terminator, so the lengths are compared first; a mere
// prefix such as "CreateFile" therefore does not match "CreateFileW".
static int function_named(const char *name, size_t length)
{
    for (int f = 0; f < SEAM_FUNCTIONS; f++)
        if (std::strlen(SEAM_NAMES[f]) == length && std::strncmp(SEAM_NAMES[f], name, length) == 0)
            return f;
    return -1;
}

/*! parse_fault() : reads "<function>:<n>:<error>" from item (length bytes).
 *  @return false when the item is not of that form. */
static bool parse_fault(const char *item, size_t length, Fault *fault)
{
    char text[256];
    if (length == 0 || length >= sizeof text)
        return false;
    std::memcpy(text, item, length);
    text[length] = 0;
    char *first = std::strchr(text, ':');
    char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr)
        return false;
    fault->function = function_named(text, size_t(first - text));
    if (fault->function < 0 || fault->function == SEAM_SYSTEM_TIME)
        return false;
    char *end = nullptr;
    if (std::strncmp(first + 1, "*:", 2) == 0) {
        fault->call = EVERY_CALL;
    } else {
        unsigned long call = std::strtoul(first + 1, &end, 10);
        if (end != second || call == 0)
            return false;
        fault->call = uint32_t(call);
    }
    fault->short_write = std::strcmp(second + 1, "short") == 0;
    if (fault->short_write)
        return fault->function == SEAM_WRITE_FILE;
    fault->error = DWORD(std::strtoul(second + 1, &end, 0));
    return end != second + 1 && *end == 0;
}

static void read_fault_list()
{
    char list[1024];
    DWORD got = GetEnvironmentVariableA("ONEFILE_FAULT", list, sizeof list);
    if (got == 0)
        return;
    // When the buffer is too small the call returns the size needed and leaves no usable text in
    // list, hence the fixed words in the message. Up to 1023 characters fit.
    if (got >= sizeof list)
        reject_fault_list("(too long)");
    for (const char *item = list; *item != 0;) {
        const char *end = std::strchr(item, ',');
        size_t length = end != nullptr ? size_t(end - item) : std::strlen(item);
        // The limit is tested first, so that a 33rd item never has its address taken for
        // parse_fault to write to. An empty item, as between two commas, is refused; a single
        // comma at the very end is accepted, since the loop then stands on the terminator.
        if (seam.fault_count == FAULT_LIMIT || !parse_fault(item, length, &seam.faults[seam.fault_count]))
            reject_fault_list(list);
        seam.fault_count++;
        item += length + (end != nullptr ? 1 : 0);
    }
}

static void open_log()
{
    wchar_t path[PATH_UNITS];
    DWORD got = GetEnvironmentVariableW(L"ONEFILE_SEAM_LOG", path, PATH_UNITS);
    if (got == 0 || got >= PATH_UNITS)
        return;
    // Append access without general write access puts each write at the current end of the file,
    // and the sharing flags let several processes hold the same log open. OPEN_ALWAYS keeps the
    // lines of earlier starts. If the open fails, the handle is INVALID_HANDLE_VALUE and logging
    // stays off.
    seam.log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static void set_up()
{
    if (seam.ready)
        return;
    seam.ready = true;
    // Must come before open_log, which returns early without touching the field when no log is
    // wanted. The zero from static storage would pass for an open log.
    seam.log = INVALID_HANDLE_VALUE;
    read_fault_list();
    open_log();
}

// Reads the fault list and writes the log's start line before wWinMain, so
// that a bad list stops every start and even a start that makes no seam call
// leaves its line.
__attribute__((constructor)) static void announce_start()
{
    set_up();
    if (seam.log == INVALID_HANDLE_VALUE)
        return;
    char line[64];
    int length =
        std::snprintf(line, sizeof line, "start\t%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD ignored;
    WriteFile(seam.log, line, DWORD(length), &ignored, nullptr);
}

/*! fault_of_call() : counts one call of function, sets *ordinal to its number.
 *  @return the fault this call is to have, null when none. */
static const Fault *fault_of_call(int function, uint32_t *ordinal)
{
    set_up();
    *ordinal = ++seam.calls[function];
    for (int i = 0; i < seam.fault_count; i++) {
        const Fault &fault = seam.faults[i];
        if (fault.function == function && (fault.call == EVERY_CALL || fault.call == *ordinal))
            return &fault;
    }
    return nullptr;
}

/*! count_call() : fault_of_call() for a fault that is a failure. @return
 *  true and sets *error when this call is to fail. */
static bool count_call(int function, uint32_t *ordinal, DWORD *error)
{
    const Fault *fault = fault_of_call(function, ordinal);
    if (fault == nullptr)
        return false;
    *error = fault->error;
    return true;
}

static void remember_handle(HANDLE handle, const wchar_t *path)
{
    int slot = -1;
    for (int i = 0; i < KNOWN_HANDLES; i++)
        if (seam.handles[i].handle == handle)
            slot = i;
    // A handle value already in the table keeps its slot, so that no value stands there twice. A
    // new one takes the next slot in turn: after slot 15 comes slot 0, whose old entry is lost and
    // is then logged as "?".
    if (slot < 0) {
        slot = seam.next_handle_slot;
        seam.next_handle_slot = (slot + 1) % KNOWN_HANDLES;
    }
    seam.handles[slot].handle = handle;
    lstrcpynW(seam.handles[slot].path, path, int(PATH_UNITS));
}

static const wchar_t *path_of(HANDLE handle)
{
    // The null test keeps a null handle from matching an unused slot. The result points into the
    // table and changes when its slot is overwritten.
    for (int i = 0; i < KNOWN_HANDLES; i++)
        if (seam.handles[i].handle == handle && handle != nullptr)
            return seam.handles[i].path;
    return L"?";
}

// One log line: the function, the call's number, its outcome and up to two
// wide details and one narrow one. The caller's last error survives it.
static void log_call(int function, uint32_t ordinal, const char *outcome, DWORD code, const char *detail,
                     const wchar_t *first, const wchar_t *second)
{
    if (seam.log == INVALID_HANDLE_VALUE)
        return;
    DWORD saved = GetLastError();
    static char line[4 * 2 * PATH_UNITS + 256];
    int length = std::snprintf(line, 256, "%s\t%lu\t%s", SEAM_NAMES[function],
                               static_cast<unsigned long>(ordinal), outcome);
    if (code != 0 || std::strcmp(outcome, "ok") != 0)
        length += std::snprintf(line + length, 32, " %lu", static_cast<unsigned long>(code));
    if (detail != nullptr)
        length += std::snprintf(line + length, 64, "\t%s", detail);
    for (const wchar_t *text : {first, second}) {
        if (text == nullptr)
            continue;
        line[length++] = '\t';
        int room = int(sizeof line) - length - 2;
        int got = WideCharToMultiByte(CP_UTF8, 0, text, -1, line + length, room, nullptr, nullptr);
        length += got > 0 ? got - 1 : 0;
    }
    line[length++] = '\n';
    DWORD ignored;
    WriteFile(seam.log, line, DWORD(length), &ignored, nullptr);
    SetLastError(saved);
}

static void log_outcome(int function, uint32_t ordinal, bool succeeded, const char *detail,
                        const wchar_t *first, const wchar_t *second = nullptr)
{
    DWORD code = succeeded ? 0 : GetLastError();
    log_call(function, ordinal, succeeded ? "ok" : "error", code, detail, first, second);
}

static void log_fault(int function, uint32_t ordinal, DWORD error, const char *detail, const wchar_t *first,
                      const wchar_t *second = nullptr)
{
    log_call(function, ordinal, "fault", error, detail, first, second);
    // Has to follow log_call, which puts back the error it found; the caller then reads the
    // injected code from GetLastError.
    SetLastError(error);
}

static const char *access_name(DWORD access)
{
    // Write is tested first, so a file opened for both reading and writing is logged as "write".
    if (access & GENERIC_WRITE)
        return "write";
    if (access & GENERIC_READ)
        return "read";
    if (access & FILE_WRITE_ATTRIBUTES)
        return "attributes";
    return "other";
}

static HANDLE seam_create_file(const wchar_t *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *security,
                               DWORD disposition, DWORD flags, HANDLE template_file)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_CREATE_FILE, &ordinal, &error)) {
        log_fault(SEAM_CREATE_FILE, ordinal, error, access_name(access), path);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(path, access, share, security, disposition, flags, template_file);
    if (file != INVALID_HANDLE_VALUE)
        remember_handle(file, path);
    log_outcome(SEAM_CREATE_FILE, ordinal, file != INVALID_HANDLE_VALUE, access_name(access), path);
    return file;
}

static BOOL seam_write_file(HANDLE file, const void *bytes, DWORD count, DWORD *written,
                            OVERLAPPED *overlapped)
{
    uint32_t ordinal;
    char detail[32];
    std::snprintf(detail, sizeof detail, "%lu", static_cast<unsigned long>(count));
    const Fault *fault = fault_of_call(SEAM_WRITE_FILE, &ordinal);
    if (fault != nullptr && !fault->short_write) {
        log_fault(SEAM_WRITE_FILE, ordinal, fault->error, detail, path_of(file));
        return FALSE;
    }
    if (fault != nullptr) {
        // What a nearly full disk does under Wine: success, and only the
        // count tells that the rest was not written.
        BOOL done = WriteFile(file, bytes, count / 2, written, overlapped);
        log_call(SEAM_WRITE_FILE, ordinal, "fault", 0, detail, path_of(file), nullptr);
        return done;
    }
    BOOL done = WriteFile(file, bytes, count, written, overlapped);
    log_outcome(SEAM_WRITE_FILE, ordinal, done, detail, path_of(file));
    return done;
}

static BOOL seam_move_file(const wchar_t *from, const wchar_t *to, DWORD flags)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_MOVE_FILE, &ordinal, &error)) {
        log_fault(SEAM_MOVE_FILE, ordinal, error, nullptr, from, to);
        return FALSE;
    }
    BOOL done = MoveFileExW(from, to, flags);
    log_outcome(SEAM_MOVE_FILE, ordinal, done, nullptr, from, to);
    return done;
}

static BOOL seam_set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void *information,
                                      DWORD size)
{
    uint32_t ordinal;
    DWORD error;
    static wchar_t to[PATH_UNITS];
    to[0] = 0;
    if (kind == FileRenameInfo) {
        const FILE_RENAME_INFO *rename = static_cast<const FILE_RENAME_INFO *>(information);
        size_t units = rename->FileNameLength / sizeof(wchar_t);
        if (units >= PATH_UNITS)
            units = PATH_UNITS - 1;
        wmemcpy(to, rename->FileName, units);
        to[units] = 0;
    }
    if (count_call(SEAM_RENAME_FILE, &ordinal, &error)) {
        log_fault(SEAM_RENAME_FILE, ordinal, error, nullptr, path_of(file), to);
        return FALSE;
    }
    static wchar_t from[PATH_UNITS];
    wcsncpy(from, path_of(file), PATH_UNITS - 1);
    BOOL done = SetFileInformationByHandle(file, kind, information, size);
    DWORD outcome = GetLastError();
    if (done && kind == FileRenameInfo)
        remember_handle(file, to);
    SetLastError(outcome);
    log_outcome(SEAM_RENAME_FILE, ordinal, done, nullptr, from, to);
    SetLastError(outcome);
    return done;
}

static void seam_system_time(FILETIME *now)
{
    // Only the first reading: the starts that share it must see the clock
    // move on afterwards, as a real one does.
    static bool first_read = true;
    uint32_t ordinal;
    fault_of_call(SEAM_SYSTEM_TIME, &ordinal);
    log_call(SEAM_SYSTEM_TIME, ordinal, "ok", 0, nullptr, nullptr, nullptr);
    GetSystemTimeAsFileTime(now);
    wchar_t text[32];
    DWORD got = GetEnvironmentVariableW(L"ONEFILE_CLOCK_START", text, 32);
    if (!first_read || got == 0 || got >= 32)
        return;
    first_read = false;
    uint64_t ticks = std::wcstoull(text, nullptr, 10);
    now->dwLowDateTime = DWORD(ticks);
    now->dwHighDateTime = DWORD(ticks >> 32);
}

static BOOL seam_set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *access,
                               const FILETIME *write)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_SET_FILE_TIME, &ordinal, &error)) {
        log_fault(SEAM_SET_FILE_TIME, ordinal, error, nullptr, path_of(file));
        return FALSE;
    }
    BOOL done = SetFileTime(file, creation, access, write);
    log_outcome(SEAM_SET_FILE_TIME, ordinal, done, nullptr, path_of(file));
    return done;
}

static HANDLE seam_create_file_mapping(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protection,
                                       DWORD size_high, DWORD size_low, const wchar_t *name)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_CREATE_FILE_MAPPING, &ordinal, &error)) {
        log_fault(SEAM_CREATE_FILE_MAPPING, ordinal, error, nullptr, path_of(file));
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingW(file, security, protection, size_high, size_low, name);
    log_outcome(SEAM_CREATE_FILE_MAPPING, ordinal, mapping != nullptr, nullptr, path_of(file));
    return mapping;
}

static ZSTD_DCtx *seam_create_decoder()
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_CREATE_DECODER, &ordinal, &error)) {
        log_call(SEAM_CREATE_DECODER, ordinal, "fault", error, nullptr, nullptr, nullptr);
        return nullptr;
    }
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    log_call(SEAM_CREATE_DECODER, ordinal, decoder != nullptr ? "ok" : "error", 0, nullptr, nullptr, nullptr);
    return decoder;
}

static BOOL seam_delete_file(const wchar_t *path)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_DELETE_FILE, &ordinal, &error)) {
        log_fault(SEAM_DELETE_FILE, ordinal, error, nullptr, path);
        return FALSE;
    }
    BOOL done = DeleteFileW(path);
    log_outcome(SEAM_DELETE_FILE, ordinal, done, nullptr, path);
    return done;
}

static HANDLE seam_find_first_file(const wchar_t *pattern, FINDEX_INFO_LEVELS level, void *found,
                                   FINDEX_SEARCH_OPS search, void *filter, DWORD flags)
{
    uint32_t ordinal;
    DWORD error;
    if (count_call(SEAM_FIND_FIRST_FILE, &ordinal, &error)) {
        log_fault(SEAM_FIND_FIRST_FILE, ordinal, error, nullptr, pattern);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE search_handle = FindFirstFileExW(pattern, level, found, search, filter, flags);
    log_outcome(SEAM_FIND_FIRST_FILE, ordinal, search_handle != INVALID_HANDLE_VALUE, nullptr, pattern);
    return search_handle;
}

static DWORD seam_process_id()
{
    wchar_t text[16];
    DWORD got = GetEnvironmentVariableW(L"ONEFILE_PROCESS_ID", text, 16);
    if (got == 0 || got >= 16)
        return GetCurrentProcessId();
    return DWORD(std::wcstoul(text, nullptr, 10));
}

// The rows the seam watches; every other row keeps the system's function.
void override_calls(CallRow *rows)
{
    struct Watched {
        int function;
        void *replacement;
    };
    const Watched watched[] = {
        {SEAM_CREATE_FILE, reinterpret_cast<void *>(&seam_create_file)},
        {SEAM_WRITE_FILE, reinterpret_cast<void *>(&seam_write_file)},
        {SEAM_MOVE_FILE, reinterpret_cast<void *>(&seam_move_file)},
        {SEAM_RENAME_FILE, reinterpret_cast<void *>(&seam_set_file_information)},
        {SEAM_SET_FILE_TIME, reinterpret_cast<void *>(&seam_set_file_time)},
        {SEAM_CREATE_FILE_MAPPING, reinterpret_cast<void *>(&seam_create_file_mapping)},
        {SEAM_CREATE_DECODER, reinterpret_cast<void *>(&seam_create_decoder)},
        {SEAM_DELETE_FILE, reinterpret_cast<void *>(&seam_delete_file)},
        {SEAM_FIND_FIRST_FILE, reinterpret_cast<void *>(&seam_find_first_file)},
        {SEAM_SYSTEM_TIME, reinterpret_cast<void *>(&seam_system_time)},
    };
    for (const Watched &w : watched)
        if (replace_call(rows, SEAM_NAMES[w.function], w.replacement) == nullptr)
            stop_seam("fault seam: the call table has no row %s\r\n", SEAM_NAMES[w.function]);
    if (replace_call(rows, "GetCurrentProcessId", reinterpret_cast<void *>(&seam_process_id)) == nullptr)
        stop_seam("fault seam: the call table has no row %s\r\n", "GetCurrentProcessId");
}
