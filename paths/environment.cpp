// Environment access. Reads use the process block; every change is also
// handed to each C run time in the process, whose own copy serves getenv.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "paths/paths.h"

static const wchar_t *const runtime_dll_names[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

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

// The assignment text is never released: run times may keep the pointer.
static void env_put_runtimes(const char *name, const wchar_t *value)
{
    wchar_t wide[64];
    widen_name(wide, 64, name);
    size_t name_length = wcslen(wide), value_length = wcslen(value);
    wchar_t *text = static_cast<wchar_t *>(
        std::malloc((name_length + value_length + 2) * sizeof(wchar_t)));
    if (text == nullptr)
        return; // the process block already holds the change; run times keep theirs
    std::memcpy(text, wide, name_length * sizeof(wchar_t));
    text[name_length] = L'=';
    std::memcpy(text + name_length + 1, value, (value_length + 1) * sizeof(wchar_t));
    _wputenv(text);
    for (const wchar_t *module_name : runtime_dll_names) {
        HMODULE module = GetModuleHandleW(module_name);
        if (module == nullptr)
            continue;
        auto put = reinterpret_cast<WputenvFunction>(
            reinterpret_cast<void *>(GetProcAddress(module, "_wputenv")));
        if (put != nullptr)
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
