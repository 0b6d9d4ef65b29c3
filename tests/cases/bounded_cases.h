// The bounded copy, bounded append and widening rules at each limit, one row
// per case, shared by the Windows unit tests and the native sanitizer build:
// the side that fits and the side that must stop (abnormal_stop), with
// guard units after the capacity that no rule may touch. Pure code, no
// Windows header and no test framework.
#pragma once
#include <cstddef>
#include <cwchar>

#include "diagnostics/report.h"

namespace bounded_cases {

const wchar_t GUARD = 0xBEEF;
const size_t GUARD_UNITS = 4;

enum Rule { COPY, APPEND, APPEND_UNIT, APPEND_WIDENED };

struct BoundedCase {
    const char *what;
    Rule rule;
    size_t capacity;
    const wchar_t *initial;  // buffer content before (null: no NUL anywhere)
    const wchar_t *text;     // COPY and APPEND; APPEND_UNIT uses text[0]
    const char *narrow;      // APPEND_WIDENED
    const wchar_t *expected; // the buffer after; null: the rule must stop
};

inline const BoundedCase CASES[] = {
    // Texts that just fit.
    {"copy: text and NUL fill the buffer", COPY, 4, nullptr, L"abc", nullptr, L"abc"},
    {"copy: empty text into one unit", COPY, 1, nullptr, L"", nullptr, L""},
    {"copy: over a longer text", COPY, 8, L"abcdefg", L"xy", nullptr, L"xy"},
    {"append: result and NUL fill the buffer", APPEND, 5, L"ab", L"cd", nullptr, L"abcd"},
    {"append: empty text to a full buffer", APPEND, 5, L"abcd", L"", nullptr, L"abcd"},
    {"append: empty text, buffer of one unit", APPEND, 1, L"", L"", nullptr, L""},
    {"append: to an empty buffer", APPEND, 3, L"", L"xy", nullptr, L"xy"},
    {"append unit: last free unit", APPEND_UNIT, 5, L"abc", L"d", nullptr, L"abcd"},
    {"widened: digits fill the buffer", APPEND_WIDENED, 11, L"", nullptr, "4294967295", L"4294967295"},
    {"widened: after a text", APPEND_WIDENED, 8, L"id=", nullptr, "4711", L"id=4711"},
    {"widened: every printable ASCII byte", APPEND_WIDENED, 96, L"", nullptr,
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
     L" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},

    // One unit past each limit.
    {"copy: one unit too long", COPY, 4, nullptr, L"abcd", nullptr, nullptr},
    {"append: one unit too many", APPEND, 5, L"ab", L"cde", nullptr, nullptr},
    {"append unit: to a full buffer", APPEND_UNIT, 5, L"abcd", L"e", nullptr, nullptr},
    // The NUL lies just past the capacity, so the end cannot be found.
    {"append: no NUL within the capacity", APPEND, 4, L"abcd", L"", nullptr, nullptr},
    {"widened: one byte too many", APPEND_WIDENED, 4, L"", nullptr, "1234", nullptr},
};

// A buffer of capacity units followed by guard units; what lies past the
// capacity after the set-up is kept to compare with.
struct Guarded {
    wchar_t units[128 + GUARD_UNITS];
    size_t capacity;
    wchar_t past_capacity[GUARD_UNITS];
};

inline Guarded guarded(const BoundedCase &c)
{
    Guarded g;
    g.capacity = c.capacity;
    for (wchar_t &u : g.units)
        u = GUARD;
    for (size_t i = 0; i < c.capacity; i++)
        g.units[i] = L'#';
    if (c.initial != nullptr)
        for (size_t i = 0; i <= std::wcslen(c.initial); i++)
            g.units[i] = c.initial[i];
    for (size_t i = 0; i < GUARD_UNITS; i++)
        g.past_capacity[i] = g.units[c.capacity + i];
    return g;
}

inline bool guard_intact(const Guarded &g)
{
    for (size_t i = 0; i < GUARD_UNITS; i++)
        if (g.units[g.capacity + i] != g.past_capacity[i])
            return false;
    return true;
}

inline void apply(const BoundedCase &c, Guarded *g)
{
    switch (c.rule) {
    case COPY:
        bounded_copy(g->units, g->capacity, c.text);
        break;
    case APPEND:
        bounded_append(g->units, g->capacity, c.text);
        break;
    case APPEND_UNIT:
        bounded_append_unit(g->units, g->capacity, c.text[0]);
        break;
    case APPEND_WIDENED:
        bounded_append_widened(g->units, g->capacity, c.narrow);
        break;
    }
}

} // namespace bounded_cases
