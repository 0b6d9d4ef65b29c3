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
#include "payload/stream.h"
#include "payload/tree_rules.h"
#include "payload/seams.h"

static wchar_t final_path[WIDE_PATH_UNITS];
static wchar_t temporary_path[WIDE_PATH_UNITS];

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

uint32_t file_crc32(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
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
    return stored_crc(crc);
}

static void make_temporary_path()
{
    static char suffix[TEMPORARY_SUFFIX_BUFFER];
    if (suffix[0] == 0)
        make_temporary_suffix(uint32_t(GetCurrentProcessId()), suffix);
    bounded_copy(temporary_path, WIDE_PATH_UNITS, final_path);
    bounded_append_widened(temporary_path, WIDE_PATH_UNITS, suffix);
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

/*! copy_entry_bytes() : hands the entry's size bytes on straight from the
 *  decoder's window, to file when it is not INVALID_HANDLE_VALUE: one
 *  WriteFile per piece of the window, no copy in between. @return the
 *  CRC-32 of the bytes (0 reported as 1), computed only when writing. */
static uint32_t copy_entry_bytes(PayloadStream *stream, uint64_t size, HANDLE file)
{
    bool writing = file != INVALID_HANDLE_VALUE;
    uint32_t crc = 0;
    for (uint64_t remaining = size; remaining > 0;) {
        const unsigned char *bytes;
        size_t take;
        if (stream_take(stream, remaining, &bytes, &take) != STREAM_OK)
            fatal_decode_failed();
        if (writing) {
            DWORD ignored;
            if (!WriteFile(file, bytes, DWORD(take), &ignored, nullptr))
                fail_write(file);
            crc = crc_of_bytes(crc, bytes, take);
        }
        remaining -= take;
    }
    return stored_crc(crc);
}

static void set_stamp(HANDLE file, uint32_t crc)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = stamp_time(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime, crc);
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

/*! write_entry() : writes the entry through its temporary file, stamped
 *  through the handle that wrote it (the move keeps the last-write time, so
 *  the file reaches its final path already stamped). @return false when the
 *  move was refused and the file another launcher left there was accepted
 *  instead: that one still needs its stamp. */
static bool write_entry(PayloadStream *stream, const IndexEntry *entry)
{
    make_temporary_path();
    HANDLE file = CreateFileW(temporary_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fatal_open_for_writing(temporary_path);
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
    if (MoveFileExW(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(temporary_path);
    // Another launcher may hold a complete copy there: accept it.
    if (entry->crc32 == 0 || file_crc32(final_path) != entry->crc32)
        fatal_open_for_writing(final_path);
    return false;
}

/*! needs_writing() : creates the directories above the final path and decides
 *  whether the entry's file must be written. A directory this run has just
 *  made holds nothing older than the run, so its files are not looked for:
 *  under Wine every name that is missing costs a listing of the folder. */
static bool needs_writing(const IndexEntry *entry)
{
    create_parent_directories(final_path); // a failure shows when the file is opened
    if (entry->crc32 == 0 || parent_directory_made(final_path))
        return true;
    return file_crc32(final_path) != entry->crc32;
}

void payload_extract(const PayloadView *view, const wchar_t *target_directory)
{
    (void)target_directory; // joins read the normalised target directory itself
    void *window = std::malloc(OUTPUT_WINDOW_BYTES);
    if (window == nullptr)
        fatal_out_of_memory();
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    if (decoder == nullptr)
        fatal_out_of_memory();
    PayloadStream stream = stream_start(decoder, view->index_end, view->data_size, window);

    IndexWalk walk = index_walk_start(view);
    IndexEntry entry;
    ContainerFault fault;
    while ((fault = index_walk_next(&walk, &entry)) == CONTAINER_OK) {
        if (!join_target_path(entry.name, entry.name_units * 2, final_path))
            fatal_header_not_found();
        if (child_path[0] == 0)
            bounded_copy(child_path, WIDE_PATH_UNITS, final_path);
        if (entry.flags & ENTRY_SECOND_STRING)
            fatal_header_not_found();
        bool stamped = false;
        if (needs_writing(&entry))
            stamped = write_entry(&stream, &entry);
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
