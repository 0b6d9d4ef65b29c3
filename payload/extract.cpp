// Payload extraction: one sequential pass over the data stream with fixed
// buffers. Files are written to "<final>.tmp<pid>", checked against the
// index CRC, stamped, moved over the final path; never written in place.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <zlib.h>
#include <zstd.h>

#include "paths/paths.h"
#include "payload/payload.h"
#include "payload/seams.h"


const size_t OUTPUT_WINDOW_BYTES = 131072;
const size_t CHUNK_BYTES = 32768;
const uint64_t STAMP_MODULUS = 10000000;

static unsigned char chunk[CHUNK_BYTES];
static wchar_t final_path[WIDE_PATH_UNITS];
static wchar_t temporary_path[WIDE_PATH_UNITS];

struct Stream {
    ZSTD_DCtx *decoder;
    ZSTD_inBuffer input;
    ZSTD_outBuffer window; // between calls: size = valid bytes, pos = bytes handed out
};

static uint32_t crc_of_bytes(uint32_t crc, const unsigned char *bytes, uint64_t length)
{
    while (length > 0) {
        uInt piece = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uInt(length);
        crc = uint32_t(crc32(crc, bytes, piece));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

/*! crc_of_file() : @return the CRC-32 of the file at path (0 reported as 1);
 *  0 when it cannot be opened, sized or mapped, or when wanted_size is not
 *  null and the file is of another size: then it is never read. */
static uint32_t crc_of_file(const wchar_t *path, const uint64_t *wanted_size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || (wanted_size != nullptr && uint64_t(size.QuadPart) != *wanted_size)) {
        CloseHandle(file);
        return 0;
    }
    uint32_t crc = 0;
    if (size.QuadPart != 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            CloseHandle(file);
            return 0;
        }
        const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            CloseHandle(mapping);
            CloseHandle(file);
            return 0;
        }
        crc = crc_of_bytes(0, static_cast<const unsigned char *>(view), uint64_t(size.QuadPart));
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    CloseHandle(file);
    return crc != 0 ? crc : 1;
}

uint32_t file_crc32(const wchar_t *path) { return crc_of_file(path, nullptr); }

/*! holds_entry() : @return true when the file at path has the entry's size
 *  and CRC-32; never for an entry without a CRC. */
static bool holds_entry(const wchar_t *path, const IndexEntry *entry)
{
    return entry->crc32 != 0 && crc_of_file(path, &entry->size) == entry->crc32;
}

/*! fill_chunk() : copies the next n bytes of the decompressed stream into the
 *  chunk buffer; a decoder error or a stream that ends first is the decode error. */
static void fill_chunk(Stream *stream, size_t n)
{
    size_t filled = 0;
    bool window_filled = false;
    while (filled < n) {
        ZSTD_outBuffer *window = &stream->window;
        if (window->pos < window->size) {
            size_t take = window->size - window->pos;
            if (take > n - filled)
                take = n - filled;
            memcpy(chunk + filled, static_cast<unsigned char *>(window->dst) + window->pos, take);
            window->pos += take;
            filled += take;
            continue;
        }
        // The decoder holds its input one byte short of the end while output
        // is pending, so exhausted input and an empty window mean the end.
        if (stream->input.pos >= stream->input.size && !window_filled)
            fatal_decode_failed();
        window->pos = 0;
        window->size = OUTPUT_WINDOW_BYTES;
        size_t result = ZSTD_decompressStream(stream->decoder, window, &stream->input);
        window_filled = window->pos == OUTPUT_WINDOW_BYTES;
        if (ZSTD_isError(result))
            fatal_decode_failed();
        window->size = window->pos;
        window->pos = 0;
    }
}

static void make_temporary_path()
{
    static wchar_t pid_text[32];
    if (pid_text[0] == 0) {
        _snwprintf(pid_text, 32, L"tmp%lu", static_cast<unsigned long>(GetCurrentProcessId()));
        pid_text[31] = 0;
    }
    bounded_copy(temporary_path, WIDE_PATH_UNITS, final_path);
    bounded_append(temporary_path, WIDE_PATH_UNITS, L".");
    bounded_append(temporary_path, WIDE_PATH_UNITS, pid_text);
}

// A partial file is of no use to anyone and, on a full disk, every further
// start would leave one more: remove it before reporting.
[[noreturn]] static void fail_write(HANDLE file)
{
    DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileW(temporary_path); // best effort: the report matters more
    SetLastError(error);
    fatal_unpack_failed();
}

/*! stop_if_interrupted() : the extraction's safe point for a console
 *  event: the temporary file being written (when file is not
 *  INVALID_HANDLE_VALUE) is removed, then the launcher ends. */
static void stop_if_interrupted(HANDLE file)
{
    if (!interrupt_requested())
        return;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        DeleteFileW(temporary_path); // best effort: the stop matters more
    }
    interrupted_stop();
}

/*! copy_entry_bytes() : hands the entry's size bytes through the chunk buffer,
 *  to file when it is not INVALID_HANDLE_VALUE. @return the CRC-32 of the bytes
 *  (0 reported as 1), computed only when writing. */
static uint32_t copy_entry_bytes(Stream *stream, uint64_t size, HANDLE file)
{
    bool writing = file != INVALID_HANDLE_VALUE;
    uint32_t crc = 0;
    for (uint64_t remaining = size; remaining > 0;) {
        stop_if_interrupted(file);
        size_t n = remaining < CHUNK_BYTES ? size_t(remaining) : CHUNK_BYTES;
        fill_chunk(stream, n);
        if (writing) {
            DWORD ignored;
            if (!WriteFile(file, chunk, DWORD(n), &ignored, nullptr))
                fail_write(file);
            crc = crc_of_bytes(crc, chunk, n);
        }
        remaining -= n;
    }
    return crc != 0 ? crc : 1;
}

static void set_stamp(HANDLE file, uint32_t crc)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    ticks = ticks - ticks % STAMP_MODULUS + crc % STAMP_MODULUS;
    FILETIME stamp;
    stamp.dwLowDateTime = DWORD(ticks);
    stamp.dwHighDateTime = DWORD(ticks >> 32);
    SetFileTime(file, nullptr, nullptr, &stamp); // a file left unstamped is checked again next time
}

// A file whose stamp cannot be set keeps its time; the next start then
// simply checks it again.
static void stamp_file(const wchar_t *path, uint32_t crc)
{
    HANDLE file = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    set_stamp(file, crc);
    CloseHandle(file);
}

const DWORD PID_DIGITS_MAX = 10;
// A stamp lies up to a second before or after the moment it was set.
const uint64_t STAMP_SLACK_TICKS = 2 * STAMP_MODULUS;

static uint64_t ticks_of(const FILETIME &time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; }

/*! writer_has_ended() : @return true when no running process can have
 *  written a file last written at `written` under process id pid: none runs
 *  with that id, or the one that does was started after that time (the id
 *  was used again). A process that cannot be looked at counts as running. */
static bool writer_has_ended(DWORD pid, const FILETIME &written)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process has that id
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    FILETIME created, exited, kernel, user;
    if (!ended && GetProcessTimes(process, &created, &exited, &kernel, &user))
        ended = ticks_of(created) > ticks_of(written) + STAMP_SLACK_TICKS;
    CloseHandle(process);
    return ended;
}

/*! leftover_pid() : @return true and the process id when name is the file
 *  name of final_path, ".tmp" and a decimal process id. */
static bool leftover_pid(const wchar_t *name, size_t prefix_units, DWORD *pid)
{
    if (wcslen(name) <= prefix_units)
        return false;
    const wchar_t *file_name = wcsrchr(final_path, L'\\') + 1;
    // The search also matches short names: compare the long one in full.
    if (CompareStringOrdinal(name, int(prefix_units - 4), file_name, -1, TRUE) != CSTR_EQUAL ||
        CompareStringOrdinal(name + prefix_units - 4, 4, L".tmp", 4, TRUE) != CSTR_EQUAL)
        return false;
    uint64_t value = 0;
    const wchar_t *digits = name + prefix_units;
    size_t count = 0;
    for (; digits[count] != 0; count++) {
        if (digits[count] < L'0' || digits[count] > L'9' || count == PID_DIGITS_MAX)
            return false;
        value = value * 10 + uint64_t(digits[count] - L'0');
    }
    if (count == 0 || value > 0xFFFFFFFFu)
        return false;
    *pid = DWORD(value);
    return true;
}

/*! remove_dead_leftovers() : removes the entry's temporary files that
 *  launchers which no longer run left behind (killed part-way), so that
 *  they neither fill the disk nor stay for ever. Best effort. */
static void remove_dead_leftovers()
{
    static wchar_t leftover[WIDE_PATH_UNITS];
    bounded_copy(leftover, WIDE_PATH_UNITS, final_path);
    bounded_append(leftover, WIDE_PATH_UNITS, L".tmp*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(leftover, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    size_t folder_units = size_t(wcsrchr(final_path, L'\\') + 1 - final_path);
    size_t prefix_units = wcslen(final_path) - folder_units + 4;
    do {
        DWORD pid;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !leftover_pid(found.cFileName, prefix_units, &pid) || pid == GetCurrentProcessId() ||
            !writer_has_ended(pid, found.ftLastWriteTime))
            continue;
        leftover[folder_units] = 0;
        if (folder_units + wcslen(found.cFileName) + 1 > WIDE_PATH_UNITS)
            continue;
        bounded_append(leftover, WIDE_PATH_UNITS, found.cFileName);
        DeleteFileW(leftover); // best effort: one still in use stays
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Refusals that another process's open handle causes and that end when it
// closes it (a virus scanner, an indexer, a child still reading the file).
static bool is_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

const int MOVE_ATTEMPTS = 6;
const DWORD FIRST_MOVE_DELAY_MS = 10;

/*! move_into_place() : moves the temporary file over the final path,
 *  trying a refused move again a few times (waiting 10, 20, ... 160 ms).
 *  @return false when the move was refused and the file in place has the
 *  entry's content instead (another launcher or process put it there): the
 *  temporary file is then removed. Ends in fatal_open_for_writing with the
 *  final path when neither happens. */
static bool move_into_place(const IndexEntry *entry)
{
    DWORD delay = FIRST_MOVE_DELAY_MS;
    for (int attempt = 1;; attempt++) {
        if (MoveFileExW(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING))
            return true;
        DWORD error = GetLastError();
        bool accepted = holds_entry(final_path, entry);
        if (accepted || attempt == MOVE_ATTEMPTS || !is_refusal(error) || interrupt_requested()) {
            DeleteFileW(temporary_path);
            if (accepted)
                return false;
            stop_if_interrupted(INVALID_HANDLE_VALUE);
            fatal_open_for_writing(final_path);
        }
        Sleep(delay);
        delay *= 2;
    }
}

/*! fail_open() : reports a temporary file that cannot be created, naming
 *  what stands in the way where something does (a file where a folder
 *  goes, the target directory itself a file), else the temporary path. */
[[noreturn]] static void fail_open()
{
    static wchar_t obstacle[WIDE_PATH_UNITS];
    fatal_open_for_writing(find_obstacle(final_path, obstacle) ? obstacle : temporary_path);
}

/*! write_entry() : writes the entry through its temporary file, stamped
 *  through the handle that wrote it (the move keeps the last-write time, so
 *  the file reaches its final path already stamped). @return false when the
 *  move was refused and the file another launcher left there was accepted
 *  instead: that one still needs its stamp. */
static bool write_entry(Stream *stream, const IndexEntry *entry, bool folder_is_new)
{
    if (!folder_is_new)
        remove_dead_leftovers();
    make_temporary_path();
    HANDLE file = CreateFileW(temporary_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail_open();
    uint32_t crc = copy_entry_bytes(stream, entry->size, file);
    // The frame carries no checksum, so bytes that decode without error can
    // still be wrong: they never replace the file in place.
    if (entry->crc32 != 0 && crc != entry->crc32) {
        CloseHandle(file);
        DeleteFileW(temporary_path);
        fatal_decode_failed();
    }
    set_stamp(file, entry->crc32);
    CloseHandle(file);
    return move_into_place(entry);
}

/*! needs_writing() : creates the directories above the final path and decides
 *  whether the entry's file must be written; *folder_is_new tells whether
 *  this run has just made its folder. Such a folder holds nothing older
 *  than the run, so its files are not looked for: under Wine every name
 *  that is missing costs a listing of the folder. */
static bool needs_writing(const IndexEntry *entry, bool *folder_is_new)
{
    create_parent_directories(final_path); // a failure shows when the file is opened
    *folder_is_new = parent_directory_made(final_path);
    if (*folder_is_new)
        return true;
    return !holds_entry(final_path, entry);
}

void payload_extract(const PayloadView *view, const wchar_t *target_directory)
{
    (void)target_directory; // joins read the normalised target directory itself
    void *window = std::malloc(OUTPUT_WINDOW_BYTES);
    if (window == nullptr)
        fatal_out_of_memory();
    Stream stream;
    stream.decoder = ZSTD_createDCtx();
    if (stream.decoder == nullptr)
        fatal_out_of_memory();
    stream.input.src = view->index_end;
    stream.input.size = size_t(view->data_size);
    stream.input.pos = 0;
    stream.window.dst = window;
    stream.window.size = 0;
    stream.window.pos = 0;

    const unsigned char *cursor = view->index_start;
    while (view->index_size != 0) {
        stop_if_interrupted(INVALID_HANDLE_VALUE);
        IndexEntry entry;
        if (!payload_read_entry(view, cursor, &entry))
            fatal_header_not_found();
        if (!join_target_path(entry.name, entry.name_units * 2, final_path))
            fatal_header_not_found();
        if (child_path[0] == 0)
            bounded_copy(child_path, WIDE_PATH_UNITS, final_path);
        if (entry.flags & ENTRY_SECOND_STRING)
            fatal_header_not_found();
        bool stamped = false;
        bool folder_is_new;
        if (needs_writing(&entry, &folder_is_new))
            stamped = write_entry(&stream, &entry, folder_is_new);
        else
            copy_entry_bytes(&stream, entry.size, INVALID_HANDLE_VALUE);
        if (!stamped)
            stamp_file(final_path, entry.crc32);
        cursor = entry.next;
        if (entry.flags & ENTRY_LAST) {
            if (cursor != view->index_end)
                fatal_header_not_found();
            break;
        }
    }
    ZSTD_freeDCtx(stream.decoder);
    std::free(window);
}
