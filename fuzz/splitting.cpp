// The two splitting rules of Windows, written from their documented
// behaviour, as the oracle the quoting rule is checked against. Both treat
// only blank and tab as separators, and both read the program name (the
// first argument) without any backslash rule.
#include "fuzz/native.h"

static bool is_separator(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

static const wchar_t *skip_separators(const wchar_t *p)
{
    while (is_separator(*p))
        p++;
    return p;
}

size_t crt_program_name_length(const wchar_t *line)
{
    const wchar_t *p = line;
    bool quoted = false;
    while (*p != 0 && (quoted || !is_separator(*p))) {
        if (*p == L'"')
            quoted = !quoted;
        p++;
    }
    return size_t(p - line);
}

Arguments split_like_crt(const wchar_t *p)
{
    Arguments arguments;
    // The program name: quotes switch quoting on and off and are dropped.
    std::wstring name;
    for (const wchar_t *end = p + crt_program_name_length(p); p < end; p++)
        if (*p != L'"')
            name += *p;
    arguments.push_back(name);
    bool quoted = false;
    for (;;) {
        p = skip_separators(p);
        if (*p == 0)
            return arguments;
        std::wstring argument;
        for (;;) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                backslashes++;
                p++;
            }
            bool copy = true;
            if (*p == L'"') {
                if (backslashes % 2 == 0) {
                    if (quoted && p[1] == L'"')
                        p++; // "" inside quotes: one literal quote
                    else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, L'\\');
            if (*p == 0 || (!quoted && is_separator(*p)))
                break;
            if (copy)
                argument += *p;
            p++;
        }
        arguments.push_back(argument);
    }
}

Arguments split_like_shell(const wchar_t *p)
{
    Arguments arguments;
    // The program name: up to the next quote when it starts with one, else
    // up to the first separator.
    std::wstring name;
    if (*p == L'"') {
        for (p++; *p != 0 && *p != L'"'; p++)
            name += *p;
        if (*p == L'"')
            p++;
    } else {
        for (; *p != 0 && !is_separator(*p); p++)
            name += *p;
    }
    arguments.push_back(name);
    p = skip_separators(p);
    if (*p == 0)
        return arguments;
    std::wstring argument;
    int quotes = 0; // 1 inside quotes; 2 and 3 only while counting a run of quotes
    size_t backslashes = 0;
    while (*p != 0) {
        if (is_separator(*p) && quotes == 0) {
            arguments.push_back(argument);
            argument.clear();
            backslashes = 0;
            p = skip_separators(p);
            if (*p == 0)
                return arguments;
        } else if (*p == L'\\') {
            argument += L'\\';
            backslashes++;
            p++;
        } else if (*p == L'"') {
            if (backslashes % 2 == 0) {
                argument.resize(argument.size() - backslashes / 2);
                quotes++;
            } else {
                argument.resize(argument.size() - backslashes / 2 - 1);
                argument += L'"';
            }
            backslashes = 0;
            for (p++; *p == L'"'; p++) {
                if (++quotes == 3) {
                    argument += L'"';
                    quotes = 0;
                }
            }
            if (quotes == 2)
                quotes = 0;
        } else {
            argument += *p;
            backslashes = 0;
            p++;
        }
    }
    arguments.push_back(argument);
    return arguments;
}
