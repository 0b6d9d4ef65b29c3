// The many-file cold-start floor: the least work per file that unpacking
// through a temporary name needs, for a tree whose bytes zstd.exe has already
// decoded into one file. For each line of LIST ("<size> TAB <name>", UTF-8,
// names relative with backslashes, in the payload's order) it makes the
// directories not made yet, creates "<final>.tmp<pid>", writes the file's
// bytes in one call, stamps the last-write time and moves it over the final
// path through that handle, and closes it. No CRC, no check of what is there.
// At the end it writes to standard error the time its steps took in all,
// "span_<step> <microseconds>" a line, as the launcher's timing build sums
// the same steps.
//   unpack_floor.exe LIST BYTES TARGET
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

static wchar_t final_path[4096];
static wchar_t temporary_path[4096];
alignas(8) static unsigned char rename_room[sizeof(FILE_RENAME_INFO) + 4096 * sizeof(wchar_t)];
static FILE_RENAME_INFO *const rename_info = reinterpret_cast<FILE_RENAME_INFO *>(rename_room);
static wchar_t made[4096]; // the directory of the previous file, all levels made

enum Span { SPAN_DIRECTORIES, SPAN_CREATE, SPAN_WRITE, SPAN_STAMP, SPAN_CLOSE, SPAN_MOVE, SPAN_COUNT };
static const char *const SPAN_NAMES[SPAN_COUNT] = {"directories", "create", "write",
                                                   "stamp",       "close",  "move"};
static long long span_ticks[SPAN_COUNT];

static long long now_ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

static void span_end(Span span, long long started) { span_ticks[span] += now_ticks() - started; }

static const unsigned char *map_whole(const wchar_t *path, uint64_t *size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER length;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &length))
        ExitProcess(10);
    *size = uint64_t(length.QuadPart);
    if (*size == 0)
        return nullptr;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr)
        ExitProcess(11);
    return static_cast<const unsigned char *>(view);
}

// Makes the levels of dir below the longest prefix it shares with the
// directory made last: the list is in path order, so that is all it lacks.
static void make_directories(const wchar_t *dir)
{
    size_t common = 0;
    while (made[common] != 0 && made[common] == dir[common])
        common++;
    bool whole_level =
        (made[common] == 0 || made[common] == L'\\') && (dir[common] == 0 || dir[common] == L'\\');
    if (!whole_level) // the last level they share is the one before the parting unit
        do
            common--;
        while (common > 0 && dir[common] != L'\\');
    static wchar_t level[4096];
    for (size_t at = common; dir[at] != 0;) {
        at++;
        if (dir[at] == L'\\' || dir[at] == 0) {
            wmemcpy(level, dir, at);
            level[at] = 0;
            CreateDirectoryW(level, nullptr);
        }
    }
    wcscpy(made, dir);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4)
        return 2;
    uint64_t list_size, bytes_size;
    const unsigned char *list = map_whole(argv[1], &list_size);
    const unsigned char *bytes = map_whole(argv[2], &bytes_size);
    const wchar_t *target = argv[3];
    CreateDirectoryW(target, nullptr);
    wcscpy(made, target);
    wchar_t pid_text[32];
    _snwprintf(pid_text, 32, L".tmp%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    size_t target_units = wcslen(target);
    uint64_t offset = 0;
    for (uint64_t at = 0; at < list_size;) {
        uint64_t size = 0;
        while (list[at] != '\t')
            size = size * 10 + (list[at++] - '0');
        uint64_t name_start = ++at;
        while (at < list_size && list[at] != '\n')
            at++;
        wmemcpy(final_path, target, target_units);
        final_path[target_units] = L'\\';
        int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char *>(list + name_start),
                                        int(at - name_start), final_path + target_units + 1, 4000);
        final_path[target_units + 1 + units] = 0;
        at++;
        wchar_t *slash = wcsrchr(final_path, L'\\');
        *slash = 0;
        long long started = now_ticks();
        if (wcscmp(final_path, made) != 0)
            make_directories(final_path);
        span_end(SPAN_DIRECTORIES, started);
        *slash = L'\\';
        wcscpy(temporary_path, final_path);
        wcscat(temporary_path, pid_text);
        started = now_ticks();
        HANDLE file = CreateFileW(temporary_path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        span_end(SPAN_CREATE, started);
        DWORD written;
        started = now_ticks();
        if (size > 0 && !WriteFile(file, bytes + offset, DWORD(size), &written, nullptr))
            return 4;
        span_end(SPAN_WRITE, started);
        offset += size;
        FILETIME now;
        started = now_ticks();
        GetSystemTimeAsFileTime(&now);
        SetFileTime(file, nullptr, nullptr, &now);
        span_end(SPAN_STAMP, started);
        // The move through the writing handle, as the launcher makes it.
        started = now_ticks();
        size_t final_units = wcslen(final_path);
        rename_info->ReplaceIfExists = TRUE;
        rename_info->RootDirectory = nullptr;
        rename_info->FileNameLength = DWORD(final_units * sizeof(wchar_t));
        wmemcpy(rename_info->FileName, final_path, final_units + 1);
        if (!SetFileInformationByHandle(file, FileRenameInfo, rename_info,
                                        DWORD(sizeof(FILE_RENAME_INFO) + final_units * sizeof(wchar_t))))
            return 5;
        span_end(SPAN_MOVE, started);
        started = now_ticks();
        CloseHandle(file);
        span_end(SPAN_CLOSE, started);
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int span = 0; span < SPAN_COUNT; span++)
        std::fprintf(stderr, "span_%s %lld\n", SPAN_NAMES[span],
                     span_ticks[span] * 1000000 / frequency.QuadPart);
    return offset == bytes_size ? 0 : 6;
}
