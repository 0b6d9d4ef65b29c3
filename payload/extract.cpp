// Payload extraction: one sequential pass over the data stream with fixed
// buffers. Files are written to "<final>.tmp<pid>", checked against the
// index CRC, stamped, moved over the final path; never written in place.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <zstd.h>

#include "diagnostics/calls.h"
#include "paths/paths.h"
#include "payload/crc.h"
#include "payload/payload.h"
#include "payload/stream.h"
#include "payload/tree_rules.h"

static wchar_t final_path[WIDE_PATH_UNITS];
static wchar_t temporary_path[WIDE_PATH_UNITS];

// Written by the extraction only; an aligned 64-bit value is read whole.
static volatile uint64_t bytes_handed_out;

uint64_t extraction_progress() { return bytes_handed_out; }

/*! crc_of_file() : @return the CRC-32 of the file at path (0 reported as 1);
 *  0 when it cannot be opened, sized or mapped, or when wanted_size is not
 *  null and the file is of another size: then it is never read. */
static uint32_t crc_of_file(const wchar_t *path, const uint64_t *wanted_size)
{
    HANDLE file =
        CALL(CreateFileW)(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size;
    if (!CALL(GetFileSizeEx)(file, &size) ||
        (wanted_size != nullptr && uint64_t(size.QuadPart) != *wanted_size)) {
        CALL(CloseHandle)(file);
        return 0;
    }
    uint32_t crc = 0;
    if (size.QuadPart != 0) {
        HANDLE mapping = CALL(CreateFileMappingW)(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            CALL(CloseHandle)(file);
            return 0;
        }
        const void *view = CALL(MapViewOfFile)(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            CALL(CloseHandle)(mapping);
            CALL(CloseHandle)(file);
            return 0;
        }
        crc = crc32_update(0, static_cast<const unsigned char *>(view), size_t(size.QuadPart));
        CALL(UnmapViewOfFile)(view);
        CALL(CloseHandle)(mapping);
    }
    CALL(CloseHandle)(file);
    return stored_crc(crc);
}

/*! holds_entry() : @return true when the file at path has the entry's size
 *  and CRC-32; never for an entry without a CRC. */
static bool holds_entry(const wchar_t *path, const IndexEntry *entry)
{
    return entry->crc32 != 0 && crc_of_file(path, &entry->size) == entry->crc32;
}

static void make_temporary_path()
{
    static char suffix[TEMPORARY_SUFFIX_BUFFER];
    if (suffix[0] == 0)
        make_temporary_suffix(uint32_t(CALL(GetCurrentProcessId)()), suffix);
    bounded_copy(temporary_path, WIDE_PATH_UNITS, final_path);
    bounded_append_widened(temporary_path, WIDE_PATH_UNITS, suffix);
}

// The decompressed bytes the extraction has still to hand out, this
// entry's rest included: what the tree may still need on a full disk.
static uint64_t bytes_to_come;

/*! fail_disk_full() : the report of a full disk, naming the drive and
 *  what the rest of the tree needs; the plain report when the drive's
 *  figures cannot be read. */
[[noreturn]] static void fail_disk_full(DWORD error)
{
    static wchar_t drive[WIDE_PATH_UNITS];
    ULARGE_INTEGER free_bytes;
    if (CALL(GetVolumePathNameW)(target_directory, drive, WIDE_PATH_UNITS) &&
        CALL(GetDiskFreeSpaceExW)(drive, &free_bytes, nullptr, nullptr))
        fatal_unpack_failed_disk_full(error, drive, bytes_to_come, free_bytes.QuadPart);
    SetLastError(error);
    fatal_unpack_failed();
}

// A partial file is of no use to anyone and, on a full disk, every further
// start would leave one more: remove it before reporting.
[[noreturn]] static void fail_write(HANDLE file)
{
    DWORD error = GetLastError();
    CALL(CloseHandle)(file);
    CALL(DeleteFileW)(temporary_path); // best effort: the report matters more
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        fail_disk_full(error);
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
        CALL(CloseHandle)(file);
        CALL(DeleteFileW)(temporary_path); // best effort: the stop matters more
    }
    interrupted_stop();
}

/*! copy_entry_bytes() : hands the entry's size bytes on straight from the
 *  decoder's window, to file when it is not INVALID_HANDLE_VALUE: one
 *  WriteFile per piece of the window, no copy in between. @return the
 *  CRC-32 of the bytes (0 reported as 1), computed only when writing. */
static uint32_t copy_entry_bytes(PayloadStream *stream, uint64_t size, HANDLE file)
{
    bool writing = file != INVALID_HANDLE_VALUE;
    uint32_t crc = 0;
    for (uint64_t remaining = size; remaining > 0;) {
        stop_if_interrupted(file);
        const unsigned char *bytes;
        size_t take;
        if (stream_take(stream, remaining, &bytes, &take) != STREAM_OK)
            fatal_decode_failed();
        if (writing) {
            DWORD written = 0;
            if (!CALL(WriteFile)(file, bytes, DWORD(take), &written, nullptr))
                fail_write(file);
            // A nearly full disk can take part of a write and report success
            // (Wine does): only the count tells, and a cut file is a failure.
            if (written != DWORD(take)) {
                SetLastError(ERROR_DISK_FULL);
                fail_write(file);
            }
            crc = crc32_update(crc, bytes, take);
        }
        remaining -= take;
        bytes_handed_out = bytes_handed_out + take;
        bytes_to_come -= take < bytes_to_come ? take : bytes_to_come;
    }
    return stored_crc(crc);
}

static void set_stamp(HANDLE file, uint32_t crc)
{
    FILETIME now;
    CALL(GetSystemTimeAsFileTime)(&now);
    uint64_t ticks = stamp_time(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime, crc);
    FILETIME stamp;
    stamp.dwLowDateTime = DWORD(ticks);
    stamp.dwHighDateTime = DWORD(ticks >> 32);
    CALL(SetFileTime)(file, nullptr, nullptr, &stamp); // a file left unstamped is checked again next time
}

// A file whose stamp cannot be set keeps its time; the next start then
// simply checks it again.
static void stamp_file(const wchar_t *path, uint32_t crc)
{
    HANDLE file =
        CALL(CreateFileW)(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    set_stamp(file, crc);
    CALL(CloseHandle)(file);
}

// A stamp lies up to a second before or after the moment it was set.
const uint64_t STAMP_SLACK_TICKS = 2 * STAMP_MODULUS;

static uint64_t ticks_of(const FILETIME &time)
{
    return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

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
    CALL(CloseHandle)(process);
    return ended;
}

/*! folder_may_hold_leftovers() : @return false when the final path's folder
 *  holds no name with a temporary mark at all. One listing per folder:
 *  entries come grouped by folder, and under Wine every search lists the
 *  whole folder, so a search per entry would cost one listing per file. */
static bool folder_may_hold_leftovers(size_t folder_units)
{
    static wchar_t scanned[WIDE_PATH_UNITS];
    static bool found_any;
    if (wcsncmp(scanned, final_path, folder_units) == 0 && scanned[folder_units] == 0)
        return found_any;
    wmemcpy(scanned, final_path, folder_units);
    scanned[folder_units] = 0;
    static wchar_t pattern[WIDE_PATH_UNITS];
    bounded_copy(pattern, WIDE_PATH_UNITS, scanned);
    bounded_append_unit(pattern, WIDE_PATH_UNITS, L'*');
    bounded_append_widened(pattern, WIDE_PATH_UNITS, TEMPORARY_MARK);
    bounded_append_unit(pattern, WIDE_PATH_UNITS, L'*');
    WIN32_FIND_DATAW found;
    HANDLE search =
        CALL(FindFirstFileExW)(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    found_any = search != INVALID_HANDLE_VALUE;
    if (found_any)
        CALL(FindClose)(search);
    return found_any;
}

/*! is_payload_entry() : @return true when path is the final path of an
 *  entry of the payload, names compared without case as the file system
 *  compares them. Asked only of a name that reads as a leftover. */
static bool is_payload_entry(const PayloadView *view, const wchar_t *path)
{
    static wchar_t entry_path[WIDE_PATH_UNITS];
    IndexWalk walk = index_walk_start(view);
    IndexEntry entry;
    while (index_walk_next(&walk, &entry) == CONTAINER_OK)
        if (join_target_path(entry.name, entry.name_units * 2, entry_path) &&
            CompareStringOrdinal(entry_path, -1, path, -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

/*! remove_dead_leftovers() : removes the entry's temporary files that
 *  launchers which no longer run left behind (killed part-way), so that
 *  they neither fill the disk nor stay for ever; never a file of the
 *  payload itself that happens to be named so, and a link only as a link.
 *  Best effort. */
static void remove_dead_leftovers(const PayloadView *view)
{
    const wchar_t *file_name = wcsrchr(final_path, L'\\') + 1;
    size_t folder_units = size_t(file_name - final_path);
    if (!folder_may_hold_leftovers(folder_units))
        return;
    static wchar_t leftover[WIDE_PATH_UNITS];
    bounded_copy(leftover, WIDE_PATH_UNITS, final_path);
    bounded_append_widened(leftover, WIDE_PATH_UNITS, TEMPORARY_MARK);
    bounded_append_unit(leftover, WIDE_PATH_UNITS, L'*');
    WIN32_FIND_DATAW found;
    HANDLE search =
        CALL(FindFirstFileExW)(leftover, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // The search also matches short names: the long one must be the
        // entry's name and a process id.
        uint32_t pid;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !temporary_process_id(found.cFileName, file_name, &pid) || pid == CALL(GetCurrentProcessId)() ||
            !writer_has_ended(pid, found.ftLastWriteTime) ||
            folder_units + wcslen(found.cFileName) + 1 > WIDE_PATH_UNITS)
            continue;
        leftover[folder_units] = 0;
        bounded_append(leftover, WIDE_PATH_UNITS, found.cFileName);
        if (!is_payload_entry(view, leftover))
            delete_file_no_follow(leftover); // best effort: one still in use stays
    } while (CALL(FindNextFileW)(search, &found));
    CALL(FindClose)(search);
}

// Refusals that another process's open handle causes and that end when it
// closes it (a virus scanner, an indexer, a child still reading the file).
static bool is_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

const int MOVE_ATTEMPTS = 6;
const DWORD FIRST_MOVE_DELAY_MS = 10;

/*! move_once() : one attempt to move the temporary file over the final
 *  path: through *file, the handle that wrote it, while that is open (a
 *  move by name opens the file again and closes it once more, about 0.2 ms
 *  a file under Wine), else by name. A refused rename keeps the handle for
 *  the next attempt. Any other failure (a system or file system that does
 *  not rename through a handle, say) closes it and makes the move by name
 *  at once, so that it ends as a move by name would. On failure the
 *  system's error is left for GetLastError. */
static bool move_once(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE) {
        bool renamed = rename_through_handle(*file, final_path);
        DWORD error = GetLastError();
        if (!renamed && is_refusal(error))
            return false;
        CALL(CloseHandle)(*file);
        *file = INVALID_HANDLE_VALUE;
        if (renamed)
            return true;
    }
    return CALL(MoveFileExW)(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

/*! move_into_place() : moves the temporary file, open as file, over the
 *  final path and closes it, trying a refused move again a few times
 *  (waiting 10, 20, ... 160 ms). @return false when the move was refused
 *  and the file in place has the entry's content instead (another launcher
 *  or process put it there): the temporary file is then removed. Ends in
 *  fatal_open_for_writing with the final path when neither happens. */
static bool move_into_place(HANDLE file, const IndexEntry *entry)
{
    DWORD delay = FIRST_MOVE_DELAY_MS;
    for (int attempt = 1;; attempt++) {
        if (move_once(&file))
            return true;
        DWORD error = GetLastError();
        bool accepted = holds_entry(final_path, entry);
        if (accepted || attempt == MOVE_ATTEMPTS || !is_refusal(error) || interrupt_requested()) {
            if (file != INVALID_HANDLE_VALUE)
                CALL(CloseHandle)(file);
            CALL(DeleteFileW)(temporary_path);
            if (accepted)
                return false;
            stop_if_interrupted(INVALID_HANDLE_VALUE);
            // Refused all along by a file that is there: another program
            // holds it open, on Windows a running copy's program or library.
            DWORD attributes = CALL(GetFileAttributesW)(final_path);
            if (is_refusal(error) && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                fatal_open_for_writing_in_use(final_path, error);
            fatal_open_for_writing(final_path);
        }
        Sleep(delay);
        delay *= 2;
    }
}

/*! fail_open() : reports a temporary file that cannot be created, with
 *  what stands in the way where something does (a file where a folder
 *  goes, the target directory itself a file). */
[[noreturn]] static void fail_open()
{
    static wchar_t obstacle[WIDE_PATH_UNITS];
    if (find_obstacle(final_path, obstacle))
        fatal_open_for_writing_blocked(temporary_path, obstacle);
    fatal_open_for_writing(temporary_path);
}

/*! create_temporary_file() : @return a new, empty file at the temporary
 *  path, open for writing and for the move (DELETE); INVALID_HANDLE_VALUE
 *  when none can be made. Never through what stands at that name: a link
 *  planted there, or left by a process whose id is now ours, would have
 *  its target truncated and written, and under Wine moved into the tree.
 *  CREATE_NEW opens nothing that exists, a link included (Wine too, a
 *  dangling one as well); what is there is removed as itself, never
 *  followed, and the name made anew once. Something that reappears in
 *  between is not ours to write through: the create fails. */
static HANDLE create_temporary_file()
{
    HANDLE file = CALL(CreateFileW)(temporary_path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr,
                                    CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS ||
        !delete_file_no_follow(temporary_path))
        return file;
    return CALL(CreateFileW)(temporary_path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0,
                             nullptr);
}

/*! write_entry() : writes the entry through its temporary file, stamped
 *  through the handle that wrote it (the move keeps the last-write time, so
 *  the file reaches its final path already stamped). @return false when the
 *  move was refused and the file another launcher left there was accepted
 *  instead: that one still needs its stamp. */
static bool write_entry(const PayloadView *view, PayloadStream *stream, const IndexEntry *entry,
                        bool folder_is_new)
{
    if (!folder_is_new)
        remove_dead_leftovers(view);
    make_temporary_path();
    HANDLE file = create_temporary_file();
    if (file == INVALID_HANDLE_VALUE)
        fail_open();
    uint32_t crc = copy_entry_bytes(stream, entry->size, file);
    // The frame carries no checksum, so bytes that decode without error can
    // still be wrong: they never replace the file in place.
    if (entry->crc32 != 0 && crc != entry->crc32) {
        CALL(CloseHandle)(file);
        CALL(DeleteFileW)(temporary_path);
        fatal_decode_failed();
    }
    set_stamp(file, entry->crc32);
    return move_into_place(file, entry);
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

void payload_extract(const PayloadView *view)
{
    void *window = std::malloc(OUTPUT_WINDOW_BYTES);
    if (window == nullptr)
        fatal_out_of_memory();
    ZSTD_DCtx *decoder = CALL(ZSTD_createDCtx)();
    if (decoder == nullptr)
        fatal_out_of_memory();
    PayloadStream stream = stream_start(decoder, view->index_end, view->data_size, window);

    IndexWalk walk = index_walk_start(view);
    IndexEntry entry;
    ContainerFault fault;
    bytes_to_come = 0;
    for (IndexWalk sizes = walk; index_walk_next(&sizes, &entry) == CONTAINER_OK;)
        bytes_to_come += entry.size;
    for (;;) {
        stop_if_interrupted(INVALID_HANDLE_VALUE);
        if ((fault = index_walk_next(&walk, &entry)) != CONTAINER_OK)
            break;
        if (!join_target_path(entry.name, entry.name_units * 2, final_path))
            fatal_header_not_found();
        if (child_path[0] == 0)
            bounded_copy(child_path, WIDE_PATH_UNITS, final_path);
        if (entry.flags & ENTRY_SECOND_STRING)
            fatal_header_not_found();
        bool stamped = false;
        bool folder_is_new;
        if (needs_writing(&entry, &folder_is_new))
            stamped = write_entry(view, &stream, &entry, folder_is_new);
        else
            copy_entry_bytes(&stream, entry.size, INVALID_HANDLE_VALUE);
        if (!stamped)
            stamp_file(final_path, entry.crc32);
    }
    // A last entry that ends short of the index end has been written first.
    if (fault != INDEX_DONE)
        fatal_header_not_found();
    ZSTD_freeDCtx(decoder);
    std::free(window);
}
