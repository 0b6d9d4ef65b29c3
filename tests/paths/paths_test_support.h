// Shared by the paths tests: readable wide strings in failure messages, the
// system's own answers to compare with, and a way to run a case that must
// end the process.
#pragma once
#include <doctest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace doctest {
template <> struct StringMaker<std::wstring> {
    static String convert(const std::wstring &text)
    {
        std::string out = "L\"";
        for (wchar_t unit : text) {
            if (unit >= 0x20 && unit < 0x7F) {
                out += char(unit);
            } else {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\x%04X", unsigned(unit));
                out += escape;
            }
        }
        return (out + "\"").c_str();
    }
};
} // namespace doctest

std::wstring own_program_path();
std::wstring own_directory();
std::wstring shell_folder(int csidl);
std::wstring process_variable(const wchar_t *name); // empty when absent

// Runs this test program again with "--stop case" and the given extra
// environment variable (name=value, or empty for none).
// @return the exit code; output receives what the child wrote to standard
// output and standard error.
DWORD run_stop_case(const wchar_t *name, const wchar_t *assignment, std::string *output);
