// env_get, env_set, env_unset: the process block, and every loaded C run
// time's own copy.
#include "paths_test_support.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "import_hooks.h"
#include "paths/paths.h"

namespace {

std::wstring got_text(const wchar_t *value) { return value != nullptr ? value : L"(null)"; }

typedef wchar_t *(__cdecl *WgetenvFunction)(const wchar_t *);

// Reads a variable from the copy that one run-time DLL keeps.
std::wstring runtime_value(const wchar_t *module_name, const wchar_t *name)
{
    HMODULE module = GetModuleHandleW(module_name);
    REQUIRE(module != nullptr);
    auto get =
        reinterpret_cast<WgetenvFunction>(reinterpret_cast<void *>(GetProcAddress(module, "_wgetenv")));
    REQUIRE(reinterpret_cast<void *>(get) != nullptr);
    return got_text(get(name));
}

decltype(&GetModuleHandleW) real_module_handle;
std::wstring missing_modules_asked; // the names, each followed by a blank

// Under Wine, asking for a module that is not loaded searches the program's
// folder and system32 for it: milliseconds per name, more in a full folder.
HMODULE WINAPI recording_module_handle(LPCWSTR name)
{
    HMODULE module = real_module_handle(name);
    if (module == nullptr && name != nullptr)
        missing_modules_asked += std::wstring(name) + L" ";
    return module;
}

// The modules that one change asked GetModuleHandleW for while they were not loaded.
template <typename Change> std::wstring missing_modules_asked_by(Change change)
{
    ImportHook hook("kernel32.dll", "GetModuleHandleW", reinterpret_cast<void *>(recording_module_handle));
    real_module_handle = original_of<decltype(&GetModuleHandleW)>(hook);
    missing_modules_asked.clear();
    change();
    return missing_modules_asked;
}

BOOL WINAPI unreadable_module_list(HANDLE, HMODULE *, DWORD, DWORD *)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

} // namespace

TEST_CASE("env_get, env_set, env_unset: values round-trip, empty reads as absent")
{
    const char *const NAME = "PATHS_TEST_VARIABLE";
    env_unset(NAME);
    CHECK(got_text(env_get(NAME)) == L"(null)");
    env_unset(NAME); // removing what is not there changes nothing

    env_set(NAME, L"first value");
    wchar_t *first = env_get(NAME);
    CHECK(process_variable(L"PATHS_TEST_VARIABLE") == L"first value");
    env_set(NAME, L"second");
    wchar_t *second = env_get(NAME);
    CHECK(got_text(second) == L"second");
    CHECK(got_text(first) == L"first value"); // each result is a copy of its own
    std::free(first);
    std::free(second);

    env_set(NAME, L"");
    CHECK(got_text(env_get(NAME)) == L"(null)");
    SetEnvironmentVariableW(L"PATHS_TEST_VARIABLE", L"");
    CHECK(got_text(env_get(NAME)) == L"(null)");

    env_set(NAME, L"x");
    env_unset(NAME);
    CHECK(got_text(env_get(NAME)) == L"(null)");

    // The longest value the system keeps fits the reading buffer (Windows
    // keeps 32,767 units, Wine 32,766).
    const std::wstring longest(32767, L'v');
    env_set(NAME, longest.c_str());
    const std::wstring kept = process_variable(L"PATHS_TEST_VARIABLE");
    REQUIRE(kept.size() >= 32766);
    const bool read_whole = got_text(env_get(NAME)) == kept; // not printed: 32 K units
    CHECK(read_whole);
    env_unset(NAME);

    // 39 characters is the longest name (the 40th stops, see abnormal_stop).
    const char *const LONGEST_NAME = "N23456789012345678901234567890123456789";
    env_set(LONGEST_NAME, L"long name");
    CHECK(got_text(env_get(LONGEST_NAME)) == L"long name");
    env_unset(LONGEST_NAME);
    CHECK(got_text(env_get(LONGEST_NAME)) == L"(null)");
}

static const wchar_t *const RUNTIME_DLL_NAMES[] = {L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",
                                                   L"msvcr90.dll",  L"msvcr100.dll", L"msvcr110.dll",
                                                   L"msvcr120.dll"};

// Which run times are loaded differs: under Wine, shell32 brings ucrtbase.dll
// into every launcher, while on Windows it may be absent. The rule holds
// either way: each loaded one sees the change, and none is loaded by it.
static void check_runtimes_see(const wchar_t *name, const wchar_t *value,
                               const std::vector<bool> &loaded_before)
{
    for (size_t i = 0; i < loaded_before.size(); i++) {
        CAPTURE(std::wstring(RUNTIME_DLL_NAMES[i]));
        if (loaded_before[i])
            CHECK(runtime_value(RUNTIME_DLL_NAMES[i], name) == value);
        else
            CHECK(GetModuleHandleW(RUNTIME_DLL_NAMES[i]) == nullptr);
    }
    CHECK(got_text(_wgetenv(name)) == value); // the launcher's own run time
}

static std::vector<bool> loaded_runtimes()
{
    std::vector<bool> loaded;
    for (const wchar_t *module_name : RUNTIME_DLL_NAMES)
        loaded.push_back(GetModuleHandleW(module_name) != nullptr);
    return loaded;
}

TEST_CASE("env_set and env_unset reach the run times that are loaded and load none")
{
    const char *const NAME = "PATHS_TEST_RUNTIME";
    const wchar_t *const WIDE_NAME = L"PATHS_TEST_RUNTIME";
    REQUIRE(GetModuleHandleW(L"msvcrt.dll") != nullptr);
    REQUIRE(GetModuleHandleW(L"msvcr120.dll") == nullptr);
    std::vector<bool> loaded = loaded_runtimes();

    // Which run times are loaded is found without asking for any that is not.
    CHECK(missing_modules_asked_by([&] { env_set(NAME, L"one"); }) == std::wstring());
    check_runtimes_see(WIDE_NAME, L"one", loaded);
    CHECK(missing_modules_asked_by([&] { env_unset(NAME); }) == std::wstring());
    check_runtimes_see(WIDE_NAME, L"(null)", loaded);

    // The last of the list gets the change too, once it is loaded.
    REQUIRE(LoadLibraryW(L"msvcr120.dll") != nullptr);
    loaded = loaded_runtimes();
    CHECK(missing_modules_asked_by([&] { env_set(NAME, L"two"); }) == std::wstring());
    check_runtimes_see(WIDE_NAME, L"two", loaded);
    env_unset(NAME);
    check_runtimes_see(WIDE_NAME, L"(null)", loaded);

    // A module list that cannot be read leaves no loaded run time behind.
    {
        ImportHook hook("kernel32.dll", "K32EnumProcessModules",
                        reinterpret_cast<void *>(unreadable_module_list));
        env_set(NAME, L"three");
    }
    check_runtimes_see(WIDE_NAME, L"three", loaded);
    env_unset(NAME);
}
