// The standard quoting, the inverse of CommandLineToArgvW, for the test
// programs that start others. Written apart from the launcher's own, so a
// fault there cannot hide itself in the tests.
#pragma once
#include <string>
#include <vector>

// Quotes only where needed; an empty argument becomes "".
inline void append_quoted(std::wstring *line, const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += argument;
        return;
    }
    *line += L'"';
    size_t backslashes = 0;
    for (wchar_t u : argument) {
        if (u == L'\\') {
            backslashes++;
            continue;
        }
        line->append(u == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += u;
    }
    line->append(2 * backslashes, L'\\');
    *line += L'"';
}

// The arguments joined by single blanks, each quoted.
inline std::wstring quoted_command_line(const std::vector<std::wstring> &arguments)
{
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); i++) {
        if (i > 0)
            line += L' ';
        append_quoted(&line, arguments[i]);
    }
    return line;
}
