// The pure units of the launcher, built natively under AddressSanitizer and
// UBSan: the container reader's acceptance table, the quoting rule, the
// bounded-buffer limits and the run-constant texts. Native wchar_t is 32 bits
// wide; the code under test only ever stores UTF-16 values in it.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/report.h"
#include "fuzz/native.h"
#include "paths/texts.h"
#include "payload/container.h"
#include "payload/tree_rules.h"

typedef std::vector<unsigned char> Bytes;

static void put_le(Bytes *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

static void put_string(Bytes *out, size_t units, bool terminated = true)
{
    for (size_t i = 0; i < units; i++)
        put_le(out, 'a' + i % 26, 2);
    if (terminated)
        put_le(out, 0, 2);
}

// One index entry: the fixed fields, a name of name_units units and, when
// flags ask for it, a second string of second_units units.
static Bytes entry(uint32_t flags, size_t name_units = 3, size_t second_units = 2)
{
    Bytes out;
    put_le(&out, flags, 4);
    put_le(&out, 0x9E9BCC90, 4);
    put_le(&out, 567, 8);
    put_string(&out, name_units);
    if (flags & ENTRY_SECOND_STRING)
        put_string(&out, second_units);
    return out;
}

static Bytes join(std::vector<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A payload whose header announces exactly the index given and an empty
// data stream.
static Bytes payload_of(const Bytes &index)
{
    Bytes out;
    put_le(&out, index.size(), 8);
    put_le(&out, 0, 8);
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

enum Walk { WALK_COMPLETE, WALK_MALFORMED };

// The walk both walkers of the launcher make.
static Walk walk(const Bytes &payload, int *entries)
{
    PayloadView view;
    REQUIRE(payload_check_header(payload.data(), payload.size(), &view));
    *entries = 0;
    const unsigned char *cursor = view.index_start;
    for (;;) {
        IndexEntry entry;
        if (!payload_read_entry(&view, cursor, &entry))
            return WALK_MALFORMED;
        ++*entries;
        cursor = entry.next;
        if (entry.flags & ENTRY_LAST)
            return cursor == view.index_end ? WALK_COMPLETE : WALK_MALFORMED;
    }
}

TEST_CASE("the header checks accept and refuse at their exact limits")
{
    struct Row {
        const char *name;
        uint64_t total_size, index_size, data_size;
        bool accepted;
    } rows[] = {
        {"15 bytes", 15, 0, 0, false},
        {"16 bytes, empty index", 16, 0, 0, true},
        {"index fills the payload", 16 + 40, 40, 0, true},
        {"index one byte larger", 16 + 40, 41, 0, false},
        {"index at its limit", 16 + 0x10000000ull, 0x10000000ull, 0, true},
        {"index one over its limit", 16 + 0x20000000ull, 0x10000001ull, 0, false},
        {"bytes after the data stream", 16 + 40 + 12, 0, 40, true},
        {"data stream one byte too long", 16 + 40, 0, 41, false},
        {"sizes that wrap around", 16 + 40, 8, ~uint64_t(0) - 7, false},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        Bytes header;
        put_le(&header, row.index_size, 8);
        put_le(&header, row.data_size, 8);
        // Only the 16 header bytes are read, so a large total_size needs no
        // buffer of that size.
        PayloadView view{};
        CHECK(payload_check_header(header.data(), row.total_size, &view) == row.accepted);
        if (row.accepted) {
            CHECK(view.index_start == header.data() + 16);
            CHECK(view.index_end == view.index_start + row.index_size);
        }
    }
}

TEST_CASE("the index walk accepts and refuses entries as the format says")
{
    const uint32_t LAST = ENTRY_LAST, SECOND = ENTRY_SECOND_STRING;
    Bytes unterminated = entry(LAST, 0);
    put_string(&unterminated, 3, false);
    Bytes odd_byte_before_end = unterminated;
    odd_byte_before_end.push_back(0);
    struct Row {
        const char *name;
        Bytes index;
        Walk walk;
        int entries;
    } rows[] = {
        {"one last entry", entry(LAST), WALK_COMPLETE, 1},
        {"flags 1 is ignored, 5 is last", join({entry(1), entry(5)}), WALK_COMPLETE, 2},
        {"flags 8 is malformed", entry(8 | LAST), WALK_MALFORMED, 0},
        {"name of 4,095 units", entry(LAST, 4095), WALK_COMPLETE, 1},
        {"name of 4,096 units", entry(LAST, 4096), WALK_MALFORMED, 0},
        {"empty name", entry(LAST, 0), WALK_MALFORMED, 0},
        {"name without NUL before the index end", unterminated, WALK_MALFORMED, 0},
        {"name NUL cut by the index end", odd_byte_before_end, WALK_MALFORMED, 0},
        {"second string of 4,095 units", entry(LAST | SECOND, 3, 4095), WALK_COMPLETE, 1},
        {"second string of 4,096 units", entry(LAST | SECOND, 3, 4096), WALK_MALFORMED, 0},
        {"empty second string", entry(LAST | SECOND, 3, 0), WALK_MALFORMED, 0},
        {"last entry ends 2 bytes early", join({entry(LAST), Bytes(2)}), WALK_MALFORMED, 1},
        {"entries fill the index without a last one", join({entry(0), entry(0)}), WALK_MALFORMED, 2},
        {"an entry starts 15 bytes before the end", join({entry(0), Bytes(15, 1)}), WALK_MALFORMED, 1},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        int entries = -1;
        CHECK(walk(payload_of(row.index), &entries) == row.walk);
        CHECK(entries == row.entries);
    }
}

TEST_CASE("an entry's fields are read unaligned and little-endian")
{
    // The worked example: "graphics\warning.png", 58 bytes; put at an odd
    // offset so no field is aligned.
    const char *name = "graphics\\warning.png";
    Bytes index;
    put_le(&index, ENTRY_LAST, 4);
    put_le(&index, 0x9E9BCC90, 4);
    put_le(&index, 567, 8);
    for (const char *c = name; *c != 0; c++)
        put_le(&index, static_cast<unsigned char>(*c), 2);
    put_le(&index, 0, 2);
    REQUIRE(index.size() == 58);
    Bytes shifted(1);
    Bytes payload = payload_of(index);
    shifted.insert(shifted.end(), payload.begin(), payload.end());

    PayloadView view;
    REQUIRE(payload_check_header(shifted.data() + 1, payload.size(), &view));
    IndexEntry entry;
    REQUIRE(payload_read_entry(&view, view.index_start, &entry));
    CHECK(entry.flags == ENTRY_LAST);
    CHECK(entry.crc32 == 0x9E9BCC90u);
    CHECK(entry.size == 567);
    CHECK(entry.name_units == 20);
    CHECK(entry.name == view.index_start + 16);
    CHECK(entry.next == view.index_end);
    CHECK(entry.second_string == nullptr);
}

static std::wstring command_line_of(const Arguments &arguments)
{
    command_line_clear();
    for (size_t i = 0; i < arguments.size(); i++) {
        if (i >= 1)
            command_line_append_separator();
        append_quoted_argument(arguments[i].c_str());
    }
    return command_line_buffer;
}

TEST_CASE("the quoting rule writes each argument so both splitters give it back")
{
    struct Row {
        const wchar_t *argument, *written;
    } rows[] = {
        {L"plain", L"plain"},
        {L"a b", L"\"a b\""},
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"dir with blank\\", L"\"dir with blank\\\\\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\\\\\"", L"\"\\\\\\\\\\\"\""},
        {L"\"", L"\"\\\"\""},
        // Deliberate: an empty argument is written as "" so that the child
        // still receives it and the arguments after it keep their places.
        {L"", L"\"\""},
    };
    for (const Row &row : rows) {
        CAPTURE(std::string(row.written, row.written + std::wcslen(row.written)));
        const Arguments arguments = {L"C:\\Program Files\\app.exe", row.argument, L"next"};
        std::wstring expected = std::wstring(L"\"C:\\Program Files\\app.exe\" ") + row.written + L" next";
        CHECK(command_line_of(arguments) == expected);
        CHECK(split_like_crt(command_line_buffer) == arguments);
        CHECK(split_like_shell(command_line_buffer) == arguments);
    }
}

TEST_CASE("a command line of 32,766 units fits; one unit more stops")
{
    // Module path "m", a blank, and one argument: quoted, so the quoting
    // appends unit by unit right up to the limit.
    for (size_t extra : {0, 1}) {
        CAPTURE(extra);
        // m, blank, opening quote, 16,380 quotes as \", two x, closing quote.
        std::wstring quotes((32766 - 6) / 2, L'"');
        std::wstring argument = quotes + std::wstring(2 + extra, L'x');
        const Arguments arguments = {L"m", argument};
        bool stopped = ends_in_stop([&arguments] { command_line_of(arguments); });
        CHECK(stopped == (extra == 1));
        size_t length = std::wcslen(command_line_buffer);
        CHECK(length <= COMMAND_LINE_UNITS - 1);
        if (!stopped) {
            CHECK(length == 32766);
            CHECK(split_like_crt(command_line_buffer) == arguments);
        }
    }
}

TEST_CASE("the launcher's own arguments start where the run time's program name ends")
{
    struct Row {
        const wchar_t *line, *rest;
    } rows[] = {
        {L"l.exe -- a", L" -- a"},
        {L"\"C:\\Program Files\\l.exe\" a", L" a"},
        {L"l.exe\t\ta  b ", L"\t\ta  b "},
        // Quotes switch quoting on and off; text glued to them is still the
        // program name, so no extra argument appears.
        {L"\"l.exe\"x -- a", L" -- a"},
        {L"a\"b c\"d -- x", L" -- x"},
        {L"\"unterminated -- a", L""},
        {L"l.exe", L""},
        {L"l.exe ", L" "},
        {L"", L""},
        {L" lead", L" lead"},
        // No backslash rule in the program name.
        {L"\"a\\\" b", L" b"},
    };
    for (const Row &row : rows) {
        CAPTURE(std::string(row.line, row.line + std::wcslen(row.line)));
        CHECK(std::wcscmp(command_line_after_program_name(row.line), row.rest) == 0);
    }
}

TEST_CASE("the child's command line: module path, fixed arguments, then the launcher's own text unchanged")
{
    const wchar_t *const fixed[] = {L"{APP_DIR}\\app.js", L"--flag", L"say \"hi\"", L"{app_dir}", L""};
    struct Row {
        size_t fixed_count;
        const wchar_t *launcher_line, *built;
    } rows[] = {
        {0, L"l.exe", L"\"C:\\Program Files\\app.exe\""},
        {0, L"\"l.exe\"x  \"a\"\"b\" c", L"\"C:\\Program Files\\app.exe\"  \"a\"\"b\" c"},
        {2, L"l.exe", L"\"C:\\Program Files\\app.exe\" \"C:\\my app\\app.js\" --flag"},
        {5, L"l.exe\tx", L"\"C:\\Program Files\\app.exe\" \"C:\\my app\\app.js\" --flag \"say \\\"hi\\\"\" "
                         L"\"C:\\my app\" \"\"\tx"},
    };
    for (const Row &row : rows) {
        CAPTURE(row.fixed_count);
        build_child_command_line(L"C:\\Program Files\\app.exe", fixed, row.fixed_count, L"C:\\my app",
                                 row.launcher_line);
        CHECK(std::wstring(command_line_buffer) == row.built);
    }

    // The launcher's own text counts against the limit like any other.
    for (size_t extra : {0, 1}) {
        CAPTURE(extra);
        std::wstring line = L"l " + std::wstring(32766 - 2 + extra, L'x');
        bool stopped =
            ends_in_stop([&line] { build_child_command_line(L"m", nullptr, 0, L"", line.c_str()); });
        CHECK(stopped == (extra == 1));
        if (!stopped)
            CHECK(std::wcslen(command_line_buffer) == 32766);
    }
}

TEST_CASE("the expanded {APP_DIR} always stands inside quotes, and the run time's split gives the text back")
{
    struct Row {
        const wchar_t *fixed, *app_dir, *written, *expanded;
    } rows[] = {
        {L"{APP_DIR}\\run.cmd", L"C:\\a&b", L"\"C:\\a&b\\run.cmd\"", L"C:\\a&b\\run.cmd"},
        // Text before it stays bare: cmd.exe then sees a line after /c that
        // does not begin with a quote.
        {L"@{APP_DIR}\\run.cmd", L"C:\\a^b", L"@\"C:\\a^b\\run.cmd\"", L"@C:\\a^b\\run.cmd"},
        {L"--require={APP_DIR}\\p.js", L"C:\\x (2)", L"--require=\"C:\\x (2)\\p.js\"", L"--require=C:\\x (2)\\p.js"},
        // Backslashes before the opening quote are doubled.
        {L"x\\{APP_DIR}", L"C:\\d", L"x\\\\\"C:\\d\"", L"x\\C:\\d"},
        {L"{APP_DIR}", L"C:\\", L"\"C:\\\\\"", L"C:\\"},
        {L"{app_dir};{APP_DIR}\\lib", L"C:\\d", L"\"C:\\d;C:\\d\\lib\"", L"C:\\d;C:\\d\\lib"},
        // Text before it that needs quotes itself: the whole argument quoted.
        {L"a b{APP_DIR}", L"C:\\d", L"\"a bC:\\d\"", L"a bC:\\d"},
        {L"say \"{APP_DIR}\"", L"C:\\d", L"\"say \\\"C:\\d\\\"\"", L"say \"C:\\d\""},
        // Without {APP_DIR}: the standard rule, as the build wrote it.
        {L"a&b", L"C:\\d", L"a&b", L"a&b"},
    };
    for (const Row &row : rows) {
        CAPTURE(std::string(row.written, row.written + std::wcslen(row.written)));
        const wchar_t *const fixed[] = {row.fixed, L"next"};
        build_child_command_line(L"m", fixed, 2, row.app_dir, L"l.exe");
        CHECK(std::wstring(command_line_buffer) == std::wstring(L"m ") + row.written + L" next");
        const Arguments wanted = {L"m", row.expanded, L"next"};
        CHECK(split_like_crt(command_line_buffer) == wanted);
        CHECK(split_like_shell(command_line_buffer) == wanted);
    }
}

TEST_CASE("bounded copy and append stop exactly where the text would not fit")
{
    const size_t N = 8;
    wchar_t buffer[N + 1];
    buffer[N] = L'#'; // a guard unit just past the capacity

    CHECK_FALSE(ends_in_stop([&] { bounded_copy(buffer, N, L"1234567"); }));
    CHECK(std::wcscmp(buffer, L"1234567") == 0);
    CHECK(ends_in_stop([&] { bounded_copy(buffer, N, L"12345678"); }));

    // Appending an empty text to a full buffer needs only the NUL's room.
    bounded_copy(buffer, N, L"1234567");
    CHECK_FALSE(ends_in_stop([&] { bounded_append(buffer, N, L""); }));
    CHECK(ends_in_stop([&] { bounded_append_unit(buffer, N, L'8'); }));

    bounded_copy(buffer, N, L"12345");
    CHECK_FALSE(ends_in_stop([&] { bounded_append(buffer, N, L"67"); }));
    CHECK(std::wcscmp(buffer, L"1234567") == 0);
    bounded_copy(buffer, N, L"12345");
    CHECK(ends_in_stop([&] { bounded_append(buffer, N, L"678"); }));

    // No NUL within the capacity: the current end cannot be found.
    for (size_t i = 0; i < N; i++)
        buffer[i] = L'x';
    CHECK(ends_in_stop([&] { bounded_append(buffer, N, L""); }));
    CHECK(buffer[N] == L'#');

    buffer[0] = 0;
    CHECK_FALSE(ends_in_stop([&] { bounded_append_widened(buffer, N, "PID 42"); }));
    CHECK(std::wcscmp(buffer, L"PID 42") == 0);
    CHECK(buffer[N] == L'#');
}

TEST_CASE("the run-constant texts")
{
    char random[12];
    make_random_text(1, random);
    CHECK(std::string(random) == "IQHFT9HQGrI");
    make_random_text(0, random); // a state of 0 would stay 0 forever
    CHECK(std::string(random) == "IQHFT9HQGrI");

    char time_us[8];
    struct Row {
        int64_t ticks;
        const char *text;
    } rows[] = {{40, "000004"}, {0, "000000"}, {9999999, "999999"}, {10000000 * 1000LL + 1234560, "123456"}};
    for (const Row &row : rows) {
        make_time_us_text(row.ticks, time_us);
        CHECK(std::string(time_us) == row.text);
    }
}

TEST_CASE("what a spec's placeholders say about its target directory")
{
    struct Row {
        const wchar_t *spec;
        bool new_each_run, starts_with_folder;
    };
    const Row rows[] = {
        {L"{CACHE_DIR}\\Acme\\Tool\\{VERSION}", false, true},
        {L"{temp}\\x", false, true},
        {L"{PROGRAM_DIR}\\cache", false, true},
        {L"{PROGRAM}", false, true},
        {L"{TEMP}\\{PID}", true, true},
        {L"{HOME}\\{random}\\x", true, true},
        {L"C:\\x\\{TIME_US}", true, false},
        {L"{TIME}", true, false},
        {L"rel\\{VERSION}", false, false},
        {L"{COMPANY}\\{TEMP}", false, false}, // a folder later in the spec makes nothing absolute
        {L"{ABC{PID}", true, false},          // a left brace starts the name afresh
        {L"{PID", false, false},              // never closed: dropped, as the expansion drops it
        {L"{PIDX}\\{TIMES}", false, false},
        {L"", false, false},
    };
    for (const Row &row : rows) {
        CAPTURE(std::wstring(row.spec));
        CHECK(spec_names_a_new_folder_each_run(row.spec) == row.new_each_run);
        CHECK(spec_starts_with_folder(row.spec) == row.starts_with_folder);
    }
}

TEST_CASE("absolute paths are a drive's or a share's")
{
    CHECK(path_is_absolute(L"C:\\Users"));
    CHECK(path_is_absolute(L"z:\\"));
    CHECK(path_is_absolute(L"\\\\server\\share"));
    CHECK(path_is_absolute(L"\\\\?\\C:\\x"));
    CHECK_FALSE(path_is_absolute(L"rel"));
    CHECK_FALSE(path_is_absolute(L"C:rel"));
    CHECK_FALSE(path_is_absolute(L"\\rel"));
    CHECK_FALSE(path_is_absolute(L""));
}

TEST_CASE("the lock name of a target directory")
{
    wchar_t a[LOCK_NAME_UNITS], b[LOCK_NAME_UNITS], c[LOCK_NAME_UNITS];
    make_lock_name(L"C:\\Users\\ann\\AppData\\Local\\Acme", a);
    make_lock_name(L"c:\\users\\ANN\\appdata\\local\\acme", b);
    make_lock_name(L"C:\\Users\\ann\\AppData\\Local\\Acme2", c);
    CHECK(std::wstring(a) == std::wstring(b)); // names compared without case name one folder
    CHECK(std::wstring(a) != std::wstring(c));
    std::wstring name = a;
    CHECK(name.size() == LOCK_NAME_UNITS - 3);
    CHECK(name.rfind(L"Local\\onefile-unpack-", 0) == 0);
    CHECK(name.find(L'\\', 6) == std::wstring::npos); // the namespace's is the only backslash
}

TEST_CASE("a temporary file's name gives its writer's process id")
{
    struct Row {
        const wchar_t *name;
        bool is_temporary;
        uint32_t pid;
    };
    const Row rows[] = {
        {L"app.dll.tmp4242", true, 4242},
        {L"APP.DLL.TMP7", true, 7},
        {L"app.dll.tmp4294967295", true, 4294967295u},
        {L"app.dll.tmp4294967296", false, 0}, // past 32 bits
        {L"app.dll.tmp04294967295", false, 0}, // 11 digits
        {L"app.dll.tmp", false, 0},
        {L"app.dll.tmp12x", false, 0},
        {L"app.dll.tmp12.old", false, 0},
        {L"app.dl.tmp12", false, 0},
        {L"app.dllx.tmp12", false, 0},
        {L"app.dll", false, 0},
    };
    for (const Row &row : rows) {
        CAPTURE(std::wstring(row.name));
        uint32_t pid = 0;
        CHECK(temporary_process_id(row.name, L"app.dll", &pid) == row.is_temporary);
        if (row.is_temporary)
            CHECK(pid == row.pid);
    }
}
