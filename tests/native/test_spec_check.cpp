// The packer's build-time spec check and Windows name rules, natively under
// the sanitizers: every spec the launcher would fail on, unpack somewhere
// unintended with, or silently shorten is refused with its position; the
// specs it expands are accepted; the description of the target folder.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <string>

#include "common/text.h"
#include "packing/spec_check.h"
#include "packing/windows_names.h"

// A failed conversion ends the test case at once through REQUIRE, so no check runs on a
// half-converted text.
static std::u16string u16(const std::string &text)
{
    std::u16string out;
    REQUIRE(utf8_to_utf16(text, &out));
    return out;
}

// The order is company, product, version, as the initializers in the next test case show by which
// placeholder reports them.
static const SpecValues VALUES = {u"Acme", u"Tool", u"1.2.0.0"};

TEST_CASE("check_spec: accepted specs and the first fault of every refused one, with its position")
{
    struct Row {
        const char *spec;
        // The same relative spec, "rel\{VERSION}", stands in the table twice: accepted when this
        // is true, refused when it is false.
        bool relative_allowed;
        // Positions count from 1 in the spec as written: in "{HOME}\a}b" the stray brace is the
        // ninth unit. A bad character is reported where it stands, a bad name such as "con.txt"
        // where its component begins. With a fragment, 0 means the fault belongs to the spec as a
        // whole.
        size_t position; // 0 with an empty fragment: accepted
        const char *fragment;
    } rows[] = {
        {"{CACHE_DIR}\\Acme\\Tool\\1.2", false, 0, ""},
        {"{cache_dir}\\{Company}\\{PRODUCT}\\{version}", false, 0, ""},
        {"{TEMP}\\x\\{PID}\\{RANDOM}\\{TIME}\\{TIME_US}", false, 0, ""},
        {"{PROGRAM_DIR}\\cache", false, 0, ""},
        {"{PROGRAM_BASE}", false, 0, ""},
        {"{PROGRAM}.d\\x", false, 0, ""},
        {"C:\\Apps\\x", false, 0, ""},
        {"D:/Apps/x", false, 0, ""},
        {"\\\\server\\share\\x", false, 0, ""},
        {"\\\\?\\C:\\long\\x", false, 0, ""},
        {"\\\\?\\C:\\a:b", false, 9, "does not allow"},
        {"{HOME}\\.\\a\\..\\b", false, 0, ""},
        {"rel\\{VERSION}", true, 0, ""},
        {"", false, 0, "the spec is empty"},
        {"{CACHE_DIR", false, 1, "never closed"},
        {"{CACHE_DIR}\\x\\{PID", false, 15, "never closed"},
        {"{ABC{HOME}", false, 5, "a '{' inside the placeholder opened at position 1"},
        {"{HOME}\\a}b", false, 9, "a '}' that closes no placeholder"},
        {"{HOME}\\{}", false, 8, "an empty placeholder"},
        {"{HOME}\\{USER}", false, 8, "unknown placeholder '{USER}'"},
        {"{HOME}\\{CACHE DIR}", false, 8, "unknown placeholder"},
        {"{HOME}\\a|b", false, 9, "does not allow"},
        {"{HOME}\\a:b", false, 9, "does not allow"},
        {"{HOME}\\a\x01z", false, 9, "\\x01"},
        {"{HOME}\\con.txt\\x", false, 8, "device name CON"},
        {"{HOME}\\Lpt9", false, 8, "device name LPT9"},
        {"{HOME}\\trailing.\\x", false, 8, "ends in a dot or a space"},
        {"rel\\{VERSION}", false, 0, "a relative spec"},
        {"\\Apps\\x", false, 0, "a relative spec"},
        {"C:Apps", false, 0, "a relative spec"},
        {"{COMPANY}\\x", false, 0, "a relative spec"},
        {"{PROGRAM}", false, 1, "launcher's own file"},
        {"{PROGRAM}\\x", false, 1, "launcher's own file"},
    };
    for (const Row &row : rows) {
        CAPTURE(std::string(row.spec));
        // No row expects 99, so a refusal that forgot to set the position cannot pass as one at 0.
        SpecFault fault{99, ""};
        bool ok = check_spec(u16(row.spec), VALUES, row.relative_allowed, &fault);
        // The empty fragment alone marks a row as accepted; its position is then not compared.
        CHECK(ok == (row.fragment[0] == 0));
        if (!ok) {
            CHECK(fault.position == row.position);
            CHECK(fault.problem.find(row.fragment) != std::string::npos);
        }
    }
}

TEST_CASE("check_spec: inserted values are checked, and the length against the launcher's path buffer")
{
    SpecFault fault;
    CHECK_FALSE(check_spec(u"{CACHE_DIR}\\{COMPANY}", {u"A<B", u"p", u"1"}, false, &fault));
    // The fault points at the placeholder's opening brace, unit 13 after the 11 of {CACHE_DIR} and
    // a backslash, since the '<' has no place in the spec itself.
    CHECK(fault.position == 13);
    CHECK(fault.problem.find("inserted by {COMPANY}") != std::string::npos);
    CHECK_FALSE(check_spec(u"{CACHE_DIR}\\{PRODUCT}", {u"c", u"aux", u"1"}, false, &fault));
    CHECK(fault.problem.find("device name AUX") != std::string::npos);

    // Fixed units plus the NUL must fit 4096 units; the folder values of the
    // user's machine only add to that.
    std::u16string fits = u"C:";
    // A backslash goes in at sizes 2, 202, 402 and so on, which keeps each component to 199 units
    // or fewer. Only the total length can then be at fault.
    while (fits.size() < 4095)
        fits += fits.size() % 200 == 2 ? u'\\' : u'a';
    CHECK(check_spec(fits, VALUES, false, &fault));
    CHECK_FALSE(check_spec(fits + u"a", VALUES, false, &fault));
    CHECK(fault.problem.find("4095 units") != std::string::npos);
    // {PID} counts as its longest text, ten digits.
    std::u16string with_pid = fits.substr(0, 4095 - 10 + 1) + u"{PID}";
    // 4,086 units plus ten digits make 4,096, one too many. As written the spec has only 4,091
    // units, so counting the placeholder's own text would wrongly accept it.
    CHECK_FALSE(check_spec(with_pid, VALUES, false, &fault));
    CHECK(check_spec(fits.substr(0, 4095 - 10) + u"{PID}", VALUES, false, &fault));
}

TEST_CASE("describe_spec_target: environment variables, a typical path and its assumed length")
{
    SpecTarget t = describe_spec_target(u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", VALUES, u"App.exe");
    CHECK(t.with_variables == "%LOCALAPPDATA%\\Acme\\Tool");
    CHECK(t.typical == "C:\\Users\\<user>\\AppData\\Local\\Acme\\Tool");
    CHECK(t.typical_units ==
          std::string("C:\\Users\\\\AppData\\Local\\Acme\\Tool").size() + TYPICAL_USER_UNITS);
    CHECK(t.same_every_start);
    CHECK_FALSE(t.follows_launcher);

    t = describe_spec_target(u"{PROGRAM_BASE}\\{PID}", VALUES, u"Tool.EXE");
    CHECK(t.with_variables == "<launcher's folder>\\Tool\\<process id>");
    CHECK(t.typical_units == std::string("C:\\Users\\\\Downloads\\Tool\\").size() + TYPICAL_USER_UNITS + 10);
    CHECK_FALSE(t.same_every_start);
    CHECK(t.follows_launcher);
}

TEST_CASE("Windows names: device names in any case and with any extension, folding beyond ASCII")
{
    for (const char *name : {"NUL", "con", "aux.dat", "COM1", "LPT9.log", "con.txt", "Prn.tar.gz",
                             "com\xc2\xb9", "LPT\xc2\xb3.x", "nul ", "AUX .txt"}) {
        CAPTURE(std::string(name));
        CHECK(component_problem(u16(name), true).find("device name") != std::string::npos);
    }
    for (const char *name : {"CON1", "COM0", "COM10", "console", "nul_", "xcon", "LPT", "com\xc2\xb4"}) {
        CAPTURE(std::string(name));
        CHECK(component_problem(u16(name), true).empty());
    }
    CHECK(folded_name(u16("\xc3\xa4.txt")) == folded_name(u16("\xc3\x84.TXT"))); // ä, Ä
    CHECK(folded_name(u16("\xce\xb1")) == folded_name(u16("\xce\x91")));         // α, Α
    CHECK(folded_name(u16("\xd0\xb6")) == folded_name(u16("\xd0\x96")));         // ж, Ж
    CHECK(folded_name(u16("\xc3\x9f")) == u16("\xc3\x9f")); // ß has no one-unit upper case
    CHECK(folded_name(u"a\xd834\xdd1e") == u"A\xd834\xdd1e");

    std::u16string name(241, u'x');
    CHECK(component_problem(name, true).empty());
    CHECK(component_problem(name + u'x', true).find(".tmp4294967295") != std::string::npos);
    CHECK(component_problem(std::u16string(255, u'x'), false).empty());
    CHECK_FALSE(component_problem(std::u16string(256, u'x'), false).empty());
}

TEST_CASE("printable: control characters in names are escaped, everything else kept")
{
    CHECK(printable("a\nb\tc\x01\x7f"
                    "\xc3\xa4") == "a\\nb\\tc\\x01\\x7f\xc3\xa4");
}
