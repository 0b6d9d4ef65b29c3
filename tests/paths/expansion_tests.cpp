// expand_spec: placeholders, letter case, braces, capacity, and the values
// that are made once per run and kept in the environment.
#include "paths_test_support.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "import_hooks.h"
#include "paths/paths.h"
#include "tests/cases/random_text_cases.h"

namespace {

// The text is filled in on failure as well, so a case can check what a failed expansion leaves in
// the buffer.
struct Expansion {
    bool ok;
    std::wstring text;
};

// Expands into a buffer with guard units after the capacity, which must
// still be there afterwards.
Expansion expand(const std::wstring &spec, uint64_t capacity = WIDE_PATH_UNITS)
{
    const size_t GUARD = 64;
    static wchar_t out[WIDE_PATH_UNITS + GUARD];
    // A larger capacity would move the guard units beyond the end of the static array.
    REQUIRE(capacity <= WIDE_PATH_UNITS);
    // The whole buffer is filled, not just the guard, so an output that was never terminated shows
    // up as a missing NUL below.
    wmemset(out, L'#', WIDE_PATH_UNITS + GUARD);
    bool ok = expand_spec(out, spec.c_str(), capacity);
    for (size_t i = capacity; i < capacity + GUARD; i++)
        REQUIRE_MESSAGE(out[i] == L'#', "written past the capacity at unit " << i);
    // The output must end inside its capacity even when the expansion fails. This also bounds the
    // read that turns the buffer into a string in the return statement.
    REQUIRE(std::find(out, out + capacity, L'\0') != out + capacity);
    return {ok, out};
}

const wchar_t *const RUN_VARIABLES[] = {L"TOLVEN_ONEFILE_RANDOM", L"TOLVEN_ONEFILE_TIME_US",
                                        L"TOLVEN_ONEFILE_START", L"TOLVEN_ONEFILE_PARENT"};

// Each case starts as a launcher does: none of the variables that the
// expansion reads is inherited.
struct CleanEnvironment {
    CleanEnvironment() { clear(); }
    // Clearing at the end as well keeps the values that a case made or set from reaching the next
    // one, also when a failed REQUIRE leaves the case early.
    ~CleanEnvironment() { clear(); }
    static void clear()
    {
        for (const wchar_t *name : RUN_VARIABLES) {
            // SetEnvironmentVariableW changes the process block alone. The run time keeps its own
            // copy, which runtime_copy reads, and a _wputenv of the name with nothing after the
            // equals sign removes the variable there too.
            SetEnvironmentVariableW(name, nullptr);
            _wputenv((std::wstring(name) + L"=").c_str());
        }
    }
};

std::wstring without_trailing_backslashes(std::wstring text)
{
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

std::wstring temp_path()
{
    wchar_t path[MAX_PATH + 1];
    DWORD got = GetTempPathW(MAX_PATH + 1, path);
    // On success GetTempPathW returns the length without the NUL. A result above MAX_PATH would be
    // the size it needs, with no usable path in the buffer.
    REQUIRE((got > 0 && got <= MAX_PATH));
    return path;
}

// The text counts only where ok is true; for the malformed specs it is not compared.
struct Row {
    std::wstring spec;
    bool ok;
    std::wstring text;
};

} // namespace

TEST_CASE("expand_spec: every placeholder, in any letter case, and malformed specs")
{
    CleanEnvironment clean;
    const std::wstring home = shell_folder(CSIDL_PROFILE);
    const std::wstring cache = shell_folder(CSIDL_LOCAL_APPDATA);
    const std::wstring temp = without_trailing_backslashes(temp_path());
    const std::wstring program = own_program_path();
    REQUIRE(program.size() > 4);
    REQUIRE(_wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0);
    const std::wstring program_base = program.substr(0, program.size() - 4);
    const std::wstring program_dir = own_directory();
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::wstring long_name(5000, L'A');

    REQUIRE(home != cache);
    REQUIRE(temp_path().back() == L'\\'); // so that the removal below is seen

    const std::vector<Row> rows = {
        {L"", true, L""},
        {L"plain\\text.txt", true, L"plain\\text.txt"},
        {L"{CACHE_DIR}\\Brisvane\\Runtime\\Quintell\\3.8.1", true,
         cache + L"\\Brisvane\\Runtime\\Quintell\\3.8.1"},
        {L"{TEMP}", true, temp},
        {L"{HOME}", true, home},
        {L"{CACHE_DIR}", true, cache},
        {L"{PROGRAM}", true, program},
        {L"{PROGRAM_BASE}", true, program_base},
        {L"{PROGRAM_DIR}", true, program_dir},
        {L"{PID}", true, pid},
        {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", true,
         L"Halvorn, LLC|Brisvane Quintell|3.8.1.0|3.8.1.0|3.8.1.0"},
        {L"{temp}|{home}|{cache_dir}|{program}|{program_base}|{program_dir}|{pid}", true,
         temp + L"|" + home + L"|" + cache + L"|" + program + L"|" + program_base + L"|" + program_dir +
             L"|" + pid},
        {L"{Company}|{pRODUCT}|{Version}|{File_Version}|{product_VERSION}", true,
         L"Halvorn, LLC|Brisvane Quintell|3.8.1.0|3.8.1.0|3.8.1.0"},
        {L"{temp}\\x", true, temp + L"\\x"},
        // Names match whole, and only ASCII letters fold.
        {L"{}", false, L""},
        {L"{USER}", false, L""},
        {L"{PROGRA}", false, L""},
        {L"{PROGRAMS}", false, L""},
        {L"{ TEMP}", false, L""},
        {L"{TIME\x7FUS}", false, L""},
        {L"{PRODUCT_VER\x017FION}", false, L""},
        {L"{T\x0131ME}", false, L""},
        // Braces: an unclosed name is dropped, a left brace restarts the name,
        // a right brace outside a name is a literal unit.
        {L"before{HOME", true, L"before"},
        {L"a\\{", true, L"a\\"},
        {L"{ABC{HOME}", true, home},
        {L"x}y{HOME}}", true, L"x}y" + home + L"}"},
        // A name longer than the 1,024-unit buffer never matches, and a
        // left brace after it still starts a fresh name.
        {L"{" + std::wstring(1023, L'A') + L"}", false, L""},
        {L"{" + long_name + L"}", false, L""},
        {L"{" + long_name + L"{HOME}", true, home},
        {L"{HOME" + long_name + L"}", false, L""},
    };
    for (const Row &row : rows) {
        CAPTURE(row.spec);
        Expansion got = expand(row.spec);
        CHECK(got.ok == row.ok);
        if (row.ok)
            CHECK(got.text == row.text);
    }
}

TEST_CASE("expand_spec: capacity counts the NUL, and system paths are never cut")
{
    CleanEnvironment clean;
    const std::wstring literal(100, L'a');
    const std::wstring temp_raw = temp_path();
    const std::wstring temp = without_trailing_backslashes(temp_raw);
    const std::wstring program = own_program_path();
    // The size of temp_raw includes the trailing backslash, while the expected text has none, so
    // the two differ by at least one unit.
    const uint64_t temp_units = temp_raw.size(), program_units = program.size();

    struct CapacityRow {
        std::wstring spec;
        uint64_t capacity;
        bool ok;
        std::wstring text; // on failure: what the output may hold at most
    };
    const std::vector<CapacityRow> rows = {
        {literal, 101, true, literal},
        {literal, 100, false, std::wstring(99, L'a')},
        {L"{COMPANY}", 13, true, L"Halvorn, LLC"},
        // GetTempPathW needs room for its trailing backslash, which is then
        // removed and gives its unit back.
        {L"{TEMP}", temp_units + 1, true, temp},
        {L"{TEMP}x", temp_units + 1, true, temp + L"x"},
        {L"{TEMP}", temp_units, false, L""},
        {L"x{TEMP}", temp_units + 1, false, L"x"},
        {L"{PROGRAM}", program_units + 1, true, program},
        {L"{PROGRAM}", program_units, false, L""},
        {L"x{PROGRAM}", program_units + 1, false, L"x"},
        {L"{PROGRAM_DIR}", program_units + 1, true, own_directory()},
        {L"{PROGRAM_DIR}", program_units, false, L""},
    };
    for (const CapacityRow &row : rows) {
        CAPTURE(row.spec);
        CAPTURE(row.capacity);
        Expansion got = expand(row.spec, row.capacity);
        // After a failure the output is compared with an equally long start of row.text. A shorter
        // or empty output passes, while one that is longer or differs in any unit does not.
        CHECK(got.ok == row.ok);
        if (row.ok)
            CHECK(got.text == row.text);
        else // a failed expansion leaves no cut or stray text behind
            CHECK(row.text.compare(0, got.text.size(), got.text) == 0);
    }
}

namespace {

// Set by a case before it expands, and read at each call of the fake below.
const wchar_t *fake_program_path; // null: the call fails

DWORD WINAPI fake_module_file_name(HMODULE, LPWSTR out, DWORD size)
{
    if (fake_program_path == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Follows the real call: a path that fits with its NUL returns its length. Otherwise the path
    // is cut to size - 1 units and terminated, and the return value is size itself, so a caller
    // can tell a cut path only by that value or by the last error.
    size_t length = wcslen(fake_program_path);
    if (length < size) {
        wcscpy(out, fake_program_path);
        return DWORD(length);
    }
    wmemcpy(out, fake_program_path, size - 1);
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

} // namespace

TEST_CASE("expand_spec: PROGRAM_BASE and PROGRAM_DIR shorten only the program path")
{
    CleanEnvironment clean;
    // The launcher library is linked into this executable, so its calls go through the same import
    // slot that the hook changes.
    ImportHook hook("kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void *>(fake_module_file_name));
    struct ProgramRow {
        const wchar_t *path;
        const wchar_t *spec;
        const wchar_t *text;
    };
    const wchar_t *const ALL = L"{PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}";
    // One .exe is removed, in any letter case, so app.exe.exe becomes app.exe and .eXe becomes
    // empty, while a path without that ending stays whole. PROGRAM_DIR cuts at the last backslash;
    // a path with none is returned unchanged, which is why Tool.exe gives Tool.exe. With
    // C:\Tool.exe the directory is C:\, and a spec that goes on with \cache gives C:\cache, not
    // C:\\cache.
    const ProgramRow rows[] = {
        {L"C:\\Apps\\Tool.EXE", ALL, L"C:\\Apps\\Tool.EXE|C:\\Apps\\Tool|C:\\Apps"},
        {L"C:\\Apps\\app.exe.exe", ALL, L"C:\\Apps\\app.exe.exe|C:\\Apps\\app.exe|C:\\Apps"},
        {L"Tool.exe", ALL, L"Tool.exe|Tool|Tool.exe"},
        {L".eXe", ALL, L".eXe||.eXe"},
        {L"exe", ALL, L"exe|exe|exe"},
        {L"C:\\Apps\\toolexe", ALL, L"C:\\Apps\\toolexe|C:\\Apps\\toolexe|C:\\Apps"},
        {L"C:\\a.exe\\tool", ALL, L"C:\\a.exe\\tool|C:\\a.exe\\tool|C:\\a.exe"},
        // A program in a drive root or a share's root keeps the root's
        // backslash, unless the spec goes on with a backslash of its own.
        {L"C:\\Tool.exe", ALL, L"C:\\Tool.exe|C:\\Tool|C:\\"},
        {L"C:\\Tool.exe", L"{PROGRAM_DIR}\\cache", L"C:\\cache"},
        {L"C:\\Tool.exe", L"{PROGRAM_DIR}cache", L"C:\\cache"},
        {L"\\\\srv\\share\\Tool.exe", L"{PROGRAM_DIR}", L"\\\\srv\\share\\"},
        {L"\\\\srv\\share\\dir\\Tool.exe", L"{PROGRAM_DIR}", L"\\\\srv\\share\\dir"},
        {L"\\\\srv\\Tool.exe", L"{PROGRAM_DIR}", L"\\\\srv"},
        // No trailing-backslash removal for these three.
        {L"C:\\Apps\\\\x.exe", ALL, L"C:\\Apps\\\\x.exe|C:\\Apps\\\\x|C:\\Apps\\"},
        // The cut looks at the program path alone, not at the text before it.
        {L"Tool.exe", L"a\\{PROGRAM_DIR}", L"a\\Tool.exe"},
        {L"exe", L"x.{PROGRAM_BASE}", L"x.exe"},
    };
    for (const ProgramRow &row : rows) {
        CAPTURE(std::wstring(row.path));
        fake_program_path = row.path;
        Expansion got = expand(row.spec);
        CHECK(got.ok);
        CHECK(got.text == row.text);
    }
    // With a null path the fake reports failure, and each of the three placeholders has to pass
    // that on.
    fake_program_path = nullptr;
    for (const wchar_t *spec : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"}) {
        CAPTURE(std::wstring(spec));
        CHECK_FALSE(expand(spec).ok);
    }
}

namespace {

const wchar_t *fake_folder; // null: the lookup fails
// Used only while fake_folder is null; a folder that is set always comes back with S_OK.
HRESULT fake_folder_result = S_OK;

HRESULT WINAPI fake_shell_folder(HWND, int, HANDLE, DWORD, LPWSTR path)
{
    if (fake_folder == nullptr) {
        path[0] = 0;
        return fake_folder_result;
    }
    wcscpy(path, fake_folder);
    return S_OK;
}

// A TMP of C:\, as GetTempPathW gives it back.
DWORD WINAPI root_temp_path(DWORD size, LPWSTR out)
{
    // A buffer that is too small gets the needed size with the NUL, 4, while success below returns
    // the length without it, 3. The two results differ in what they count, as with GetTempPathW.
    if (size < 4)
        return 4;
    wcscpy(out, L"C:\\");
    return 3;
}

DWORD WINAPI failing_temp_path(DWORD size, LPWSTR out)
{
    // The worst a failing call may do: leave rubbish in the buffer.
    for (DWORD i = 0; i + 1 < size && i < 8; i++)
        out[i] = L'?';
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

} // namespace

TEST_CASE("expand_spec: trailing backslashes go after TEMP, HOME and CACHE_DIR, from the whole output, "
          "except a root's")
{
    CleanEnvironment clean;
    ImportHook hook("shell32.dll", "SHGetFolderPathW", reinterpret_cast<void *>(fake_shell_folder));
    struct FolderRow {
        const wchar_t *folder;
        const wchar_t *spec;
        const wchar_t *text;
    };
    const FolderRow rows[] = {
        {L"C:\\P\\", L"{HOME}", L"C:\\P"},
        {L"C:\\P\\\\\\", L"{CACHE_DIR}\\x", L"C:\\P\\x"},
        {L"\\", L"a\\\\{HOME}", L"a"},
        {L"", L"a\\{CACHE_DIR}b", L"ab"},
        {L"\\\\", L"{HOME}", L""},
        {L"\\\\", L"\\{HOME}z", L"z"},
        {L"C:\\P", L"C:\\{HOME}\\", L"C:\\C:\\P\\"},
        // Roots keep their backslash: C: alone would name the drive's
        // current directory. A backslash that follows in the spec stands
        // for the root's own, so no second one appears.
        {L"C:\\", L"{HOME}", L"C:\\"},
        {L"D:\\\\\\", L"{CACHE_DIR}", L"D:\\"},
        {L"C:\\", L"{HOME}app", L"C:\\app"},
        {L"C:\\", L"{HOME}\\app", L"C:\\app"},
        {L"C:\\", L"x{HOME}", L"xC:"},
        {L"\\\\server\\share\\", L"{CACHE_DIR}", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\\\", L"{HOME}", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\", L"{HOME}\\x", L"\\\\server\\share\\x"},
        {L"\\\\server\\share\\dir\\", L"{HOME}", L"\\\\server\\share\\dir"},
        {L"\\\\server\\", L"{HOME}", L"\\\\server"},
    };
    for (const FolderRow &row : rows) {
        CAPTURE(std::wstring(row.folder));
        fake_folder = row.folder;
        Expansion got = expand(row.spec);
        CHECK(got.ok);
        CHECK(got.text == row.text);
    }
    fake_folder = nullptr;
    // S_FALSE passes a SUCCEEDED test although the folder does not exist, so only S_OK may count
    // as an answer.
    for (HRESULT result : {E_FAIL, S_FALSE}) {
        fake_folder_result = result;
        CHECK_FALSE(expand(L"{HOME}").ok);
        CHECK_FALSE(expand(L"{CACHE_DIR}").ok);
    }

    {
        // The inner scope ends this hook before the failing one is installed on the same slot.
        // Each hook puts back what it found, so they must not end out of order.
        ImportHook temp_hook("kernel32.dll", "GetTempPathW", reinterpret_cast<void *>(root_temp_path));
        CHECK(expand(L"{TEMP}").text == L"C:\\");
        CHECK(expand(L"{TEMP}\\app").text == L"C:\\app");
    }
    ImportHook temp_hook("kernel32.dll", "GetTempPathW", reinterpret_cast<void *>(failing_temp_path));
    Expansion got = expand(L"x{TEMP}");
    CHECK_FALSE(got.ok);
    // The fake leaves question marks and no NUL, so this holds only if the output is ended again
    // right after the x.
    CHECK(got.text == L"x");
}

TEST_CASE("expand_spec: PID comes from TOLVEN_ONEFILE_PARENT when that has a value")
{
    CleanEnvironment clean;
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    CHECK(expand(L"{PID}").text == pid);
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_PARENT", L"4711");
    CHECK(expand(L"p{PID}").text == L"p4711");
    // The value is taken over as text, not read as a number, so its leading zeros stay. A value
    // with anything but digits in it ends the process, which the stop case pid-not-digits covers.
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_PARENT", L"0012");
    CHECK(expand(L"{PID}").text == L"0012");
    // An empty value counts as absent, and the process's own id is used again.
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_PARENT", L"");
    CHECK(expand(L"{PID}").text == pid);
}

namespace {

// The time that the fake clock reports, in the 100-nanosecond units of a FILETIME.
int64_t fake_ticks;

void WINAPI fake_system_time(FILETIME *now)
{
    now->dwLowDateTime = DWORD(uint64_t(fake_ticks));
    now->dwHighDateTime = DWORD(uint64_t(fake_ticks) >> 32);
}

uint32_t wanted_start_state;

// Picks the counter so that the start state (process id, both halves of the
// counter and both halves of the counter's address, exclusive-or'ed) comes
// out as wanted_start_state.
BOOL WINAPI steering_performance_counter(LARGE_INTEGER *counter)
{
    uint64_t address = reinterpret_cast<uintptr_t>(counter);
    uint32_t high = 0x9E3779B9;
    uint32_t low = wanted_start_state ^ uint32_t(GetCurrentProcessId()) ^ high ^ uint32_t(address >> 32) ^
                   uint32_t(address);
    counter->QuadPart = int64_t(uint64_t(high) << 32 | low);
    return TRUE;
}

// Reads the copy that this program's own run time keeps, where process_variable reads the process
// block. An absent variable gives an empty string in both.
std::wstring runtime_copy(const wchar_t *name)
{
    const wchar_t *value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

} // namespace

TEST_CASE("expand_spec: TIME and TIME_US texts, made once and then taken from the environment")
{
    CleanEnvironment clean;
    ImportHook hook("kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void *>(fake_system_time));
    struct TimeRow {
        int64_t ticks;
        const wchar_t *time;
        const wchar_t *time_us;
    };
    // TIME is the tick count in decimal. TIME_US is the microsecond within the second, padded to
    // six digits: the ticks modulo 10,000,000, divided by 10. For 132000000000123456 that is
    // 123456 / 10 = 12345, so 012345; 9 ticks are less than one microsecond and give 000000.
    const TimeRow rows[] = {
        {132000000000000040, L"132000000000000040", L"000004"},
        {132000000009999999, L"132000000009999999", L"999999"},
        {132000000000123456, L"132000000000123456", L"012345"},
        {9, L"9", L"000000"},
    };
    for (const TimeRow &row : rows) {
        CAPTURE(row.ticks);
        // Without this, every row after the first would get the texts that the first one left in
        // the environment.
        CleanEnvironment::clear();
        fake_ticks = row.ticks;
        Expansion got = expand(L"{TIME}.{time_us}");
        CHECK(got.ok);
        CHECK(got.text == std::wstring(row.time) + L"." + row.time_us);
        CHECK(process_variable(L"TOLVEN_ONEFILE_START") == row.time);
        CHECK(process_variable(L"TOLVEN_ONEFILE_TIME_US") == row.time_us);
        // The value has to reach the run time's copy as well as the process block, since the two
        // are separate.
        CHECK(runtime_copy(L"TOLVEN_ONEFILE_TIME_US") == row.time_us);
        // A later expansion, at another time, gives the same texts.
        fake_ticks += 123456789;
        CHECK(expand(L"{TIME_US}{TIME}").text == std::wstring(row.time_us) + row.time);
    }
}

TEST_CASE("expand_spec: RANDOM is the xorshift text of the start state, kept in the environment")
{
    CleanEnvironment clean;
    {
        // The steering hook lasts for this block only; the checks after it run with the real
        // counter.
        ImportHook hook("kernel32.dll", "QueryPerformanceCounter",
                        reinterpret_cast<void *>(steering_performance_counter));
        for (const random_text_cases::RandomTextCase &row : random_text_cases::CASES) {
            CAPTURE(row.start_state);
            // The table holds narrow text, so each character is widened on its own, which is right
            // for ASCII.
            const std::wstring text(row.text, row.text + std::strlen(row.text));
            // A value kept from the row before would be returned again, and the new start state
            // would never be used.
            CleanEnvironment::clear();
            wanted_start_state = row.start_state;
            CHECK(expand(L"{RANDOM}").text == text);
            CHECK(process_variable(L"TOLVEN_ONEFILE_RANDOM") == text);
        }
    }

    CleanEnvironment::clear();
    Expansion got = expand(L"{RANDOM}\\{random}");
    REQUIRE(got.ok);
    // Two texts of 11 units and the backslash between them make 23.
    REQUIRE(got.text.size() == 23);
    const std::wstring first = got.text.substr(0, 11);
    CHECK(got.text == first + L"\\" + first);
    // The real counter makes the text differ from run to run, so only its alphabet can be checked:
    // letters, digits, hyphen and underscore.
    for (wchar_t unit : first)
        CHECK((std::iswalnum(unit) || unit == L'-' || unit == L'_'));
    CHECK(process_variable(L"TOLVEN_ONEFILE_RANDOM") == first);
    CHECK(runtime_copy(L"TOLVEN_ONEFILE_RANDOM") == first);
}

TEST_CASE("expand_spec: values found in the environment are used unchecked")
{
    CleanEnvironment clean;
    // None of the three values has the form that expand_spec would make itself, so finding them in
    // the output shows that they were neither checked nor replaced.
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_RANDOM", L"not base64 at all");
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_TIME_US", L"x");
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_START", L"-5");
    CHECK(expand(L"{RANDOM}|{TIME_US}|{TIME}").text == L"not base64 at all|x|-5");
    // An empty value reads as absent, so a fresh value is made.
    SetEnvironmentVariableW(L"TOLVEN_ONEFILE_RANDOM", L"");
    CHECK(expand(L"{RANDOM}").text.size() == 11);
}
