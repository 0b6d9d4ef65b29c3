// The cache validation's attribute test, in-process on a stamped target
// directory: GetFileAttributesExW is hooked to add attribute bits to one
// entry's answer. Wine shows a link to a file as that file, so a reparse
// point at a file's path can only be shown this way.
#include <doctest.h>

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "paths/paths.h"
#include "payload/payload.h"
#include "tests/paths/import_hooks.h"

namespace {

typedef std::vector<unsigned char> Bytes;

struct CacheFile {
    const wchar_t *name;
    const char *content;
    uint32_t crc32; // any value: the validation compares it with the stamp only
};

// The order matters to the test: the first entry stands for the main program, whose path the rows
// expect in child_path. The second lies in a subfolder, so write_stamped_files must create lib
// before it.
const CacheFile FILES[] = {
    {L"main.exe", "the main program", 0x9E9BCC90u},
    {L"lib\\data.bin", "data", 0x00ABCDEFu},
};

// Appends the low bytes of value, lowest first: 0x9E9BCC90 with 4 bytes becomes 90 CC 9B 9E. bytes
// may be at most 8, since a shift by 64 is undefined.
void put_le(Bytes *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A payload whose index names FILES, with an empty data stream: the
// validation never reads the stream.
Bytes payload_of_files()
{
    Bytes index;
    for (size_t i = 0; i < sizeof FILES / sizeof FILES[0]; i++) {
        // Only the final entry carries ENTRY_LAST; with two files the flags are 0, then
        // ENTRY_LAST. An entry is flags, CRC, size, the name's UTF-16 units and a zero unit, so
        // main.exe takes 4 + 4 + 8 + 16 + 2 = 34 bytes.
        put_le(&index, i + 1 == sizeof FILES / sizeof FILES[0] ? uint32_t(ENTRY_LAST) : 0u, 4);
        put_le(&index, FILES[i].crc32, 4);
        put_le(&index, std::strlen(FILES[i].content), 8);
        for (const wchar_t *u = FILES[i].name; *u != 0; u++)
            put_le(&index, uint16_t(*u), 2);
        put_le(&index, 0, 2);
    }
    Bytes payload;
    // The index size can be written only once the index is complete, which is why the index is
    // built in a buffer of its own. The second number is the data stream's size, 0.
    put_le(&payload, index.size(), 8);
    put_le(&payload, 0, 8);
    payload.insert(payload.end(), index.begin(), index.end());
    return payload;
}

// Writes every file under dir with its content and its CRC stamp.
void write_stamped_files(const std::wstring &dir)
{
    // The results are not checked: a folder that exists already does no harm, and one that could
    // not be made shows when CreateFileW fails below.
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW((dir + L"\\lib").c_str(), nullptr);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts units of 100 ns, 10000000 to a second. Rounding down to a whole second
    // leaves the fraction free for the stamp.
    uint64_t second = (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000000 * 10000000;
    for (const CacheFile &file : FILES) {
        HANDLE h = CreateFileW((dir + L"\\" + file.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        DWORD written = 0;
        REQUIRE(WriteFile(h, file.content, DWORD(std::strlen(file.content)), &written, nullptr));
        // The CRC modulo 10000000 becomes the fraction of the second: 0x00ABCDEF is 11259375,
        // which gives 1259375 units, or 0.1259375 s.
        uint64_t ticks = second + file.crc32 % 10000000;
        FILETIME stamp = {DWORD(ticks), DWORD(ticks >> 32)};
        // Set after the write, because writing would move the last write time again. The creation
        // and access times stay as they are.
        REQUIRE(SetFileTime(h, nullptr, nullptr, &stamp));
        CloseHandle(h);
    }
}

typedef BOOL(WINAPI *GetFileAttributesExWType)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
// Must be set before the validation runs under the hook, as the replacement calls through it
// without a check.
GetFileAttributesExWType real_get_file_attributes;
const wchar_t *marked_name; // the file whose answer gets marked_bits
DWORD marked_bits;

BOOL WINAPI attributes_with_marked_bits(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    BOOL got = real_get_file_attributes(path, level, information);
    size_t length = std::wcslen(path), name_length = std::wcslen(marked_name);
    // The length test keeps the index before the name from wrapping below zero. The backslash
    // makes the match cover whole path parts, so a file named xmain.exe is not taken for main.exe.
    // The bits are added to a successful answer only.
    if (got && length > name_length && path[length - name_length - 1] == L'\\' &&
        std::wcscmp(path + length - name_length, marked_name) == 0)
        static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(information)->dwFileAttributes |= marked_bits;
    return got;
}

} // namespace

TEST_CASE(
    "cache validation: a directory or reparse point at a file's path fails it, other attribute bits do not")
{
    wchar_t temp[MAX_PATH + 1];
    REQUIRE(GetTempPathW(MAX_PATH + 1, temp) != 0);
    // GetTempPathW's result ends in a backslash, so the name is appended directly. The process id
    // keeps test programs running at the same time apart.
    std::wstring dir = std::wstring(temp) + L"onefile-unit-cache-" + std::to_wstring(GetCurrentProcessId());
    write_stamped_files(dir);
    bounded_copy(target_directory, WIDE_PATH_UNITS, dir.c_str());
    Bytes payload = payload_of_files();
    PayloadView view;
    REQUIRE(payload_check_header(payload.data(), payload.size(), &view));
    const std::wstring main_path = dir + L"\\main.exe";

    struct Row {
        const char *what;
        const wchar_t *name;
        DWORD bits;
        bool complete;
        bool child_path_set; // the first entry passed before any failure
    } rows[] = {
        {"plain files as written", L"main.exe", 0, true, true},
        {"read-only, hidden, archive", L"main.exe",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, true, true},
        {"first entry a reparse point", L"main.exe", FILE_ATTRIBUTE_REPARSE_POINT, false, false},
        {"first entry a directory", L"main.exe", FILE_ATTRIBUTE_DIRECTORY, false, false},
        {"later entry a reparse point", L"lib\\data.bin", FILE_ATTRIBUTE_REPARSE_POINT, false, true},
        {"later entry a directory and reparse point", L"lib\\data.bin",
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, true},
    };
    for (const Row &row : rows) {
        INFO(doctest::String(row.what));
        // Cleared for each row, so that a path left by the previous row cannot pass for one set by
        // this row.
        child_path[0] = 0;
        marked_name = row.name;
        marked_bits = row.bits;
        {
            // The block ends the hook's lifetime right after the one validation call, before the
            // results are compared.
            ImportHook hook("kernel32.dll", "GetFileAttributesExW",
                            reinterpret_cast<void *>(attributes_with_marked_bits));
            real_get_file_attributes = original_of<GetFileAttributesExWType>(hook);
            CHECK(cache_is_complete(&view) == row.complete);
        }
        CHECK(std::wstring(child_path) == (row.child_path_set ? main_path : std::wstring()));
    }
    child_path[0] = 0;
    // Files go first, then lib, then the directory itself, because RemoveDirectoryW removes empty
    // directories only.
    for (const CacheFile &file : FILES)
        DeleteFileW((dir + L"\\" + file.name).c_str());
    RemoveDirectoryW((dir + L"\\lib").c_str());
    RemoveDirectoryW(dir.c_str());
}
