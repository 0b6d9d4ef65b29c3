// normalize_target_directory, join_target_path, and create_parent_directories
// with the table of known directories, observed through CreateDirectoryW.
#include "paths_test_support.h"

#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "import_hooks.h"
#include "paths/paths.h"

namespace {

decltype(&CreateDirectoryW) real_create_directory;
std::wstring directory_calls;

// Each CreateDirectoryW call as one line: "made X", "exists X" or "fails X".
BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    BOOL made = real_create_directory(path, attributes);
    DWORD error = GetLastError();
    directory_calls += made ? L"made " : error == ERROR_ALREADY_EXISTS ? L"exists " : L"fails ";
    directory_calls += path;
    directory_calls += L"\n";
    SetLastError(error);
    return made;
}

struct RecordDirectoryCalls {
    ImportHook hook{"kernel32.dll", "CreateDirectoryW", reinterpret_cast<void *>(recording_create_directory)};
    RecordDirectoryCalls()
    {
        real_create_directory = original_of<decltype(&CreateDirectoryW)>(hook);
        directory_calls.clear();
    }
};

// A directory of the test's own, empty at the start of the case.
std::wstring fresh_directory(const wchar_t *name)
{
    std::wstring path = own_directory() + L"\\" + name;
    std::filesystem::remove_all(path);
    REQUIRE(CreateDirectoryW(path.c_str(), nullptr));
    return path;
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring unused_drive()
{
    DWORD drives = GetLogicalDrives();
    for (int letter = 'Q'; letter <= 'Y'; letter++)
        if ((drives & (1u << (letter - 'A'))) == 0)
            return std::wstring(1, wchar_t(letter)) + L":";
    FAIL("no unused drive letter");
    return L"";
}

struct Join {
    bool ok;
    std::wstring text;
};

Join join(const std::wstring &target, const std::wstring &name)
{
    REQUIRE(target.size() < WIDE_PATH_UNITS);
    wcscpy(target_directory, target.c_str());
    std::vector<unsigned char> bytes;
    for (wchar_t unit : name) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    bytes.push_back(0xEE); // a unit beyond the name must not be read
    bytes.push_back(0xEE);
    static wchar_t out[WIDE_PATH_UNITS];
    bool ok = join_target_path(bytes.data(), uint32_t(name.size() * 2), out);
    return {ok, out};
}

} // namespace

TEST_CASE("join_target_path: target, one backslash, the name unchanged, within 4,096 units")
{
    struct JoinRow {
        std::wstring target, name;
        bool ok;
        std::wstring text;
    };
    const std::wstring l4000(4000, L't'), l4094(4094, L't');
    const std::vector<JoinRow> rows = {
        {L"C:\\t", L"a\\b.txt", true, L"C:\\t\\a\\b.txt"},
        {L"", L"x", true, L"\\x"},
        {L"C:\\t\\", L"x", true, L"C:\\t\\\\x"},
        {L"C:\\t", L"", true, L"C:\\t\\"},
        {L"C:\\t", L"a/B\\..\\\x00E9\x4E2D", true, L"C:\\t\\a/B\\..\\\x00E9\x4E2D"},
        // L + n + 2 = 4,096 fits exactly; 4,097 does not.
        {l4000, std::wstring(94, L'n'), true, l4000 + L"\\" + std::wstring(94, L'n')},
        {l4000, std::wstring(95, L'n'), false, L""},
        {l4094, L"", true, l4094 + L"\\"},
        {l4094, L"n", false, L""},
    };
    for (const JoinRow &row : rows) {
        CAPTURE(row.target.size());
        CAPTURE(row.name);
        Join got = join(row.target, row.name);
        CHECK(got.ok == row.ok);
        if (row.ok)
            CHECK(got.text == row.text);
    }

    // An odd byte count has no unit for its last byte.
    wcscpy(target_directory, L"C:\\t");
    static wchar_t out[WIDE_PATH_UNITS];
    CHECK(join_target_path(reinterpret_cast<const unsigned char *>("a\0b"), 3, out));
    CHECK(std::wstring(out) == L"C:\\t\\a");
}

TEST_CASE("normalize_target_directory resolves against the current directory")
{
    wchar_t saved[WIDE_PATH_UNITS];
    GetCurrentDirectoryW(WIDE_PATH_UNITS, saved);
    const std::wstring here = own_directory();
    REQUIRE(SetCurrentDirectoryW(here.c_str()));
    struct NormalRow {
        const wchar_t *target;
        std::wstring full;
    };
    const NormalRow rows[] = {
        {L"rel\\3.8.1", here + L"\\rel\\3.8.1"},
        {L"a\\.\\b\\..\\c", here + L"\\a\\c"},
        {L"C:\\x\\..\\y", L"C:\\y"},
    };
    for (const NormalRow &row : rows) {
        CAPTURE(std::wstring(row.target));
        wcscpy(target_directory, row.target);
        normalize_target_directory();
        CHECK(std::wstring(target_directory) == row.full);
    }
    SetCurrentDirectoryW(saved);
}

TEST_CASE("create_parent_directories: missing levels are made top down, each asked once")
{
    const std::wstring root = fresh_directory(L"dirs-levels");
    const std::wstring a = root + L"\\A", ab = a + L"\\B", abc = ab + L"\\C";
    RecordDirectoryCalls record;

    CHECK(create_parent_directories((abc + L"\\file.txt").c_str()));
    CHECK(directory_calls ==
          L"fails " + abc + L"\nfails " + ab + L"\nmade " + a + L"\nmade " + ab + L"\nmade " + abc + L"\n");
    CHECK(is_directory(abc));

    // Every level is known now.
    directory_calls.clear();
    CHECK(create_parent_directories((abc + L"\\other.txt").c_str()));
    CHECK(create_parent_directories((ab + L"\\file.txt").c_str()));
    CHECK(create_parent_directories((a + L"\\file.txt").c_str()));
    CHECK(directory_calls == L"");

    // The table compares exactly: another letter case is a new entry, which
    // the system reports as existing.
    const std::wstring other_case = root + L"\\a\\b";
    CHECK(create_parent_directories((other_case + L"\\x").c_str()));
    CHECK(directory_calls == L"exists " + other_case + L"\n");
    directory_calls.clear();
    CHECK(create_parent_directories((other_case + L"\\y").c_str()));
    CHECK(directory_calls == L"");

    // A file where the directory should be counts as present (and the file
    // below it then fails to open, reported by the extraction).
    const std::wstring file = root + L"\\plain-file";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    REQUIRE(handle != INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    directory_calls.clear();
    CHECK(create_parent_directories((file + L"\\inside").c_str()));
    CHECK(create_parent_directories((file + L"\\again").c_str()));
    CHECK(directory_calls == L"exists " + file + L"\n");
}

TEST_CASE("create_parent_directories: where the walk up ends")
{
    const std::wstring home = shell_folder(CSIDL_PROFILE);
    const std::wstring drive = unused_drive();
    wchar_t saved[WIDE_PATH_UNITS];
    GetCurrentDirectoryW(WIDE_PATH_UNITS, saved);
    REQUIRE(SetCurrentDirectoryW(fresh_directory(L"dirs-walk").c_str()));
    RecordDirectoryCalls record;
    struct WalkRow {
        std::wstring path;
        bool ok;
        std::wstring calls;
    };
    const std::vector<WalkRow> rows = {
        {L"file.txt", true, L""},
        {L"\\file.txt", true, L""},
        {L"C:\\file.txt", true, L""},          // a bare drive counts as present
        {drive + L"\\file.txt", true, L""},    // even one that does not exist
        {home + L"\\file.txt", true, L""},     // the home directory is known from the start
        {L"ab\\file.txt", true, L"made ab\n"}, // two units, but no drive
        {drive + L"\\a\\b\\f", false,
         L"fails " + drive + L"\\a\\b\nfails " + drive + L"\\a\nfails " + drive + L"\\a\nfails " + drive +
             L"\\a\\b\n"},
        // A relative name runs out of backslashes instead.
        {drive + L"a\\b\\f", false,
         L"fails " + drive + L"a\\b\nfails " + drive + L"a\nfails " + drive + L"a\nfails " + drive +
             L"a\\b\n"},
    };
    for (const WalkRow &row : rows) {
        CAPTURE(row.path);
        directory_calls.clear();
        CHECK(create_parent_directories(row.path.c_str()) == row.ok);
        CHECK(directory_calls == row.calls);
    }
    SetCurrentDirectoryW(saved);
}

void put_file(const std::wstring &path)
{
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(handle != INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

TEST_CASE("remove_made_tree: only what this run made, and above it only what is then empty")
{
    const std::wstring root = fresh_directory(L"dirs-remove");
    // Folders that were there before the run: the run finds them, never removes them.
    const std::wstring before = root + L"\\before", before_inside = before + L"\\inside";
    REQUIRE(CreateDirectoryW(before.c_str(), nullptr));
    REQUIRE(CreateDirectoryW(before_inside.c_str(), nullptr));
    put_file(before_inside + L"\\kept.txt");
    REQUIRE(create_parent_directories((before_inside + L"\\f").c_str()));
    remove_made_tree(before_inside.c_str());
    remove_made_tree(before.c_str());
    CHECK(is_directory(before_inside));
    CHECK(GetFileAttributesW((before_inside + L"\\kept.txt").c_str()) != INVALID_FILE_ATTRIBUTES);
    // Made below a folder that was there: the made levels go, files and all.
    const std::wstring made = before + L"\\a\\b";
    REQUIRE(create_parent_directories((made + L"\\c\\f").c_str()));
    put_file(made + L"\\c\\f");
    put_file(made + L"\\g");
    remove_made_tree(made.c_str());
    CHECK_FALSE(is_directory(before + L"\\a"));
    CHECK(is_directory(before));
    // Even when the folder that was there is empty once the made tree is gone.
    const std::wstring empty_before = root + L"\\empty before";
    REQUIRE(CreateDirectoryW(empty_before.c_str(), nullptr));
    REQUIRE(create_parent_directories((empty_before + L"\\m\\f").c_str()));
    remove_made_tree((empty_before + L"\\m").c_str());
    CHECK_FALSE(is_directory(empty_before + L"\\m"));
    CHECK(is_directory(empty_before));
    // A made folder above that another start put something into stays.
    REQUIRE(create_parent_directories((before + L"\\x\\y\\f").c_str()));
    put_file(before + L"\\x\\other start.txt");
    remove_made_tree((before + L"\\x\\y").c_str());
    CHECK_FALSE(is_directory(before + L"\\x\\y"));
    CHECK(is_directory(before + L"\\x"));
}

TEST_SUITE("fresh_process")
{
    // Needs a process of its own: the count of known directories is then the
    // home directory plus what this case adds.
    TEST_CASE("create_parent_directories: a full table of 1,024 still creates, but remembers no more")
    {
        const std::wstring root = fresh_directory(L"dirs-table");
        RecordDirectoryCalls record;
        auto directory = [&](int i) { return root + L"\\d" + std::to_wstring(i); };
        auto ask = [&](int i) {
            directory_calls.clear();
            CHECK(create_parent_directories((directory(i) + L"\\f").c_str()));
            return std::count(directory_calls.begin(), directory_calls.end(), L'\n');
        };
        // Entry 0 is the home directory, so 1,023 more fill the table.
        long made = 0;
        for (int i = 0; i < 1023; i++)
            made += ask(i);
        CHECK(made == 1023);
        CHECK(ask(0) == 0);
        CHECK(ask(1022) == 0);
        CHECK(ask(1023) == 1);
        CHECK(is_directory(directory(1023)));
        CHECK(ask(1023) == 1);
        CHECK(ask(1024) == 1);
        CHECK(ask(1024) == 1);
        CHECK(ask(500) == 0);
    }
}
