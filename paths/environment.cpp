// Environment access. Reads use the process block; every change is also
// handed to each C run time in the process, whose own copy serves getenv.
#include <windows.h>
// The loader's module list from kernel32 itself (K32*), not from psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "paths/paths.h"

static const wchar_t *const runtime_dll_names[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};
const size_t RUNTIME_DLL_COUNT = sizeof runtime_dll_names / sizeof runtime_dll_names[0];
const DWORD MODULE_SLOTS = 1024;

static HMODULE loaded_modules[MODULE_SLOTS];
static wchar_t module_path[WIDE_PATH_UNITS];

typedef int(__cdecl *WputenvFunction)(const wchar_t *);

static void widen_name(wchar_t *buffer, size_t capacity, const char *name)
{
    buffer[0] = 0;
    bounded_append_widened(buffer, capacity, name);
}

static wchar_t *env_get_wide(const wchar_t *name)
{
    static wchar_t value[32768];
    value[0] = 0;
    DWORD got = GetEnvironmentVariableW(name, value, 32768);
    if (got == 0 || got >= 32768)
        return nullptr;
    size_t bytes = (size_t(got) + 1) * sizeof(wchar_t);
    wchar_t *copy = static_cast<wchar_t *>(std::malloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, value, bytes);
    return copy;
}

wchar_t *env_get(const char *name)
{
    wchar_t wide[40];
    widen_name(wide, 40, name);
    return env_get_wide(wide);
}

// The names of the list are ASCII, and the loader matches them in any case.
static bool same_module_name(const wchar_t *a, const wchar_t *b)
{
    for (;; a++, b++) {
        wchar_t x = *a >= L'A' && *a <= L'Z' ? wchar_t(*a + 32) : *a;
        wchar_t y = *b >= L'A' && *b <= L'Z' ? wchar_t(*b + 32) : *b;
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

/*! find_loaded_runtimes() : found[i] = the loaded module named
 *  runtime_dll_names[i], or null. Reads the loader's own list, since asking
 *  for a name that is not loaded makes Wine search the disk for it: the
 *  program's folder, which may hold thousands of files, then system32.
 *  When the list cannot be read whole, asks for each name instead. */
static void find_loaded_runtimes(HMODULE found[RUNTIME_DLL_COUNT])
{
    for (size_t i = 0; i < RUNTIME_DLL_COUNT; i++)
        found[i] = nullptr;
    DWORD needed = 0;
    bool whole = K32EnumProcessModules(GetCurrentProcess(), loaded_modules, sizeof loaded_modules, &needed) &&
                 needed <= sizeof loaded_modules;
    for (DWORD m = 0; whole && m < needed / sizeof(HMODULE); m++) {
        DWORD got = GetModuleFileNameW(loaded_modules[m], module_path, WIDE_PATH_UNITS);
        if (got == 0 || got >= WIDE_PATH_UNITS) {
            whole = false;
            break;
        }
        const wchar_t *base = module_path;
        for (const wchar_t *at = module_path; *at != 0; at++)
            if (*at == L'\\')
                base = at + 1;
        for (size_t i = 0; i < RUNTIME_DLL_COUNT; i++)
            if (found[i] == nullptr && same_module_name(base, runtime_dll_names[i]))
                found[i] = loaded_modules[m];
    }
    if (!whole)
        for (size_t i = 0; i < RUNTIME_DLL_COUNT; i++)
            found[i] = GetModuleHandleW(runtime_dll_names[i]);
}

// The assignment text is never released: run times may keep the pointer.
static void env_put_runtimes(const char *name, const wchar_t *value)
{
    wchar_t wide[64];
    widen_name(wide, 64, name);
    size_t name_length = wcslen(wide), value_length = wcslen(value);
    wchar_t *text = static_cast<wchar_t *>(std::malloc((name_length + value_length + 2) * sizeof(wchar_t)));
    if (text == nullptr)
        return; // the process block already holds the change; run times keep theirs
    std::memcpy(text, wide, name_length * sizeof(wchar_t));
    text[name_length] = L'=';
    std::memcpy(text + name_length + 1, value, (value_length + 1) * sizeof(wchar_t));
    _wputenv(text);
    // The launcher's own run time is one of the list (msvcrt.dll) and has
    // the text already: under Wine each _wputenv rebuilds that run time's
    // copies of the whole environment, about 20 us a call.
    const WputenvFunction own = &_wputenv;
    HMODULE found[RUNTIME_DLL_COUNT];
    find_loaded_runtimes(found);
    for (HMODULE module : found) {
        if (module == nullptr)
            continue;
        auto put =
            reinterpret_cast<WputenvFunction>(reinterpret_cast<void *>(GetProcAddress(module, "_wputenv")));
        if (put != nullptr && put != own)
            put(text);
    }
}

void env_set(const char *name, const wchar_t *value)
{
    wchar_t wide[40];
    widen_name(wide, 40, name);
    SetEnvironmentVariableW(wide, value);
    env_put_runtimes(name, value);
}

void env_unset(const char *name)
{
    wchar_t wide[40];
    widen_name(wide, 40, name);
    SetEnvironmentVariableW(wide, nullptr);
    env_put_runtimes(name, L"");
}
