// The pure units of the launcher, built natively under AddressSanitizer and
// UBSan: the container reader's acceptance table, the quoting rule, the
// bounded-buffer limits, the run-constant texts and the entries' CRC; the
// container, bounded buffer, random-text and CRC tables are those the
// Windows tests run (tests/cases). Native wchar_t is 32 bits wide; the code under test only
// ever stores UTF-16 values in it.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/report.h"
#include "fuzz/native.h"
#include "paths/placeholders.h"
#include "paths/texts.h"
#include "payload/container.h"
#include "payload/tree_rules.h"
#include "tests/cases/bounded_cases.h"
#include "tests/cases/container_cases.h"
#include "tests/cases/crc_cases.h"
#include "tests/cases/random_text_cases.h"

typedef std::vector<unsigned char> Bytes;

static void put_le(Bytes *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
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

TEST_CASE("container acceptance rules")
{
    for (const container_cases::ContainerCase &c : container_cases::CASES) {
        CAPTURE(std::string(c.what));
        container_cases::ContainerResult result = container_cases::run_case(c);
        CHECK(result.outcome == c.expected);
        CHECK(result.entries_read == c.entries_read);
        CHECK(result.mismatch == "");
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
        {5, L"l.exe\tx",
         L"\"C:\\Program Files\\app.exe\" \"C:\\my app\\app.js\" --flag \"say \\\"hi\\\"\" "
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
        {L"--require={APP_DIR}\\p.js", L"C:\\x (2)", L"--require=\"C:\\x (2)\\p.js\"",
         L"--require=C:\\x (2)\\p.js"},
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
    for (const bounded_cases::BoundedCase &c : bounded_cases::CASES) {
        CAPTURE(std::string(c.what));
        bounded_cases::Guarded g = bounded_cases::guarded(c);
        bool stopped = ends_in_stop([&] { bounded_cases::apply(c, &g); });
        CHECK(stopped == (c.expected == nullptr));
        if (!stopped && c.expected != nullptr)
            CHECK(std::wcscmp(g.units, c.expected) == 0);
        CHECK(bounded_cases::guard_intact(g));
    }
}

TEST_CASE("the run-constant texts")
{
    for (const random_text_cases::RandomTextCase &row : random_text_cases::CASES) {
        CAPTURE(row.start_state);
        char random[12];
        make_random_text(row.start_state, random);
        CHECK(std::string(random) == row.text);
        // The packer's length check of a spec counts on this length.
        CHECK(std::strlen(random) == run_value_units(P_RANDOM));
    }

    char time_us[8];
    struct Row {
        int64_t ticks;
        const char *text;
    } rows[] = {{40, "000004"}, {0, "000000"}, {9999999, "999999"}, {10000000 * 1000LL + 1234560, "123456"}};
    for (const Row &row : rows) {
        make_time_us_text(row.ticks, time_us);
        CHECK(std::string(time_us) == row.text);
        CHECK(std::strlen(time_us) == run_value_units(P_TIME_US));
    }
}

TEST_CASE("what a spec's placeholders say about its target directory")
{
    struct Row {
        const wchar_t *spec;
        bool new_each_run, reads_the_clock, starts_with_folder;
    };
    const Row rows[] = {
        {L"{CACHE_DIR}\\Acme\\Tool\\{VERSION}", false, false, true},
        {L"{temp}\\x", false, false, true},
        {L"{PROGRAM_DIR}\\cache", false, false, true},
        {L"{PROGRAM}", false, false, true},
        {L"{TEMP}\\{PID}", true, false, true},
        {L"{HOME}\\{random}\\x", true, false, true},
        {L"C:\\x\\{TIME_US}", true, true, false},
        {L"{TIME}", true, true, false},
        {L"{TEMP}\\{pid}-{time}", true, true, true},
        {L"rel\\{VERSION}", false, false, false},
        {L"{COMPANY}\\{TEMP}", false, false, false}, // a folder later in the spec makes nothing absolute
        {L"{ABC{PID}", true, false, false},          // a left brace starts the name afresh
        {L"{ABC{TIME}", true, true, false},
        {L"{PID", false, false, false}, // never closed: dropped, as the expansion drops it
        {L"{PIDX}\\{TIMES}", false, false, false},
        {L"", false, false, false},
    };
    for (const Row &row : rows) {
        CAPTURE(std::wstring(row.spec));
        CHECK(spec_names_a_new_folder_each_run(row.spec) == row.new_each_run);
        CHECK(spec_reads_the_clock(row.spec) == row.reads_the_clock);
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
    make_lock_name(nullptr, L"C:\\Users\\ann\\AppData\\Local\\Acme", a);
    make_lock_name(nullptr, L"c:\\users\\ANN\\appdata\\local\\acme", b);
    make_lock_name(nullptr, L"C:\\Users\\ann\\AppData\\Local\\Acme2", c);
    CHECK(std::wstring(a) == std::wstring(b)); // names compared without case name one folder
    CHECK(std::wstring(a) != std::wstring(c));
    std::wstring name = a;
    CHECK(name.size() == LOCK_NAME_UNITS - 3);
    CHECK(name.rfind(L"Local\\onefile-unpack-", 0) == 0);
    CHECK(name.find(L'\\', 6) == std::wstring::npos); // the namespace's is the only backslash
    // From a folder's identity: the last name counts, and so does each part of the identity.
    const FolderIdentity folder = {0x43000000, 0x5243fd, 0}, other_volume = {0x5a000000, 0x5243fd, 0},
                         other_high = {0x43000000, 0x5243fd, 1};
    wchar_t d[LOCK_NAME_UNITS], e[LOCK_NAME_UNITS], f[LOCK_NAME_UNITS], g[LOCK_NAME_UNITS],
        h[LOCK_NAME_UNITS];
    make_lock_name(&folder, L"ACME", d);
    make_lock_name(&folder, L"acme", e);
    make_lock_name(&folder, L"ACME2", f);
    make_lock_name(&other_volume, L"ACME", g);
    make_lock_name(&other_high, L"ACME", h);
    CHECK(std::wstring(d) == std::wstring(e));
    for (const wchar_t *differs : {f, g, h, a})
        CHECK(std::wstring(d) != std::wstring(differs));
}

TEST_CASE("a target directory loses its trailing backslashes, but for a root's")
{
    const std::pair<const wchar_t *, const wchar_t *> rows[] = {
        {L"C:\\Apps\\pr\\12\\", L"C:\\Apps\\pr\\12"},
        {L"C:\\Apps\\\\\\", L"C:\\Apps"},
        {L"C:\\Apps", L"C:\\Apps"},
        {L"C:\\", L"C:\\"},
        {L"C:\\\\", L"C:\\"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\x\\", L"\\\\server\\share\\x"},
        {L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:\\x\\", L"\\\\?\\C:\\x"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\UNC\\server\\share\\x\\\\", L"\\\\?\\UNC\\server\\share\\x"},
        {L"", L""},
    };
    for (const auto &row : rows) {
        CAPTURE(std::wstring(row.first));
        CHECK(std::wstring(row.first, length_without_trailing_separators(row.first)) == row.second);
    }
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
        {L"app.dll.tmp4294967296", false, 0},  // past 32 bits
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

TEST_CASE("crc32_update agrees with zlib's crc32")
{
    CHECK(crc32_is_carryless());
    CHECK(crc_cases::first_mismatch() == "");
}
