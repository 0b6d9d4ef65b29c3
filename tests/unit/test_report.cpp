// The bounded copy, bounded append and widening rules at each limit: the
// side that fits here, the side that stops in a child process (a stop ends
// the process with exit code 3).
#include <doctest.h>

#include <cwchar>

#include "diagnostics/report.h"
#include "tests/unit/stop_case.h"

namespace {

const wchar_t GUARD = 0xBEEF;
const size_t GUARD_UNITS = 4;

// A buffer of capacity units followed by guard units that no rule may touch.
struct Guarded {
    wchar_t units[128 + GUARD_UNITS];
    size_t capacity;
};

Guarded guarded(size_t capacity, const wchar_t *initial)
{
    Guarded g;
    g.capacity = capacity;
    for (wchar_t &u : g.units)
        u = GUARD;
    for (size_t i = 0; i < capacity; i++)
        g.units[i] = L'#';
    if (initial != nullptr)
        for (size_t i = 0; i <= std::wcslen(initial); i++)
            g.units[i] = initial[i];
    return g;
}

bool guard_intact(const Guarded &g)
{
    for (size_t i = g.capacity; i < g.capacity + GUARD_UNITS; i++)
        if (g.units[i] != GUARD)
            return false;
    return true;
}

enum Rule { COPY, APPEND, APPEND_UNIT, APPEND_WIDENED };

struct FitCase {
    const char *what;
    Rule rule;
    size_t capacity;
    const wchar_t *initial; // buffer content before (null: no NUL anywhere)
    const wchar_t *text;    // COPY and APPEND; APPEND_UNIT uses text[0]
    const char *narrow;     // APPEND_WIDENED
    const wchar_t *expected;
};

const FitCase FIT_CASES[] = {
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
};

void apply(const FitCase &c, Guarded *g)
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

} // namespace

TEST_CASE("bounded rules: texts that just fit")
{
    for (const FitCase &c : FIT_CASES) {
        INFO(doctest::String(c.what));
        Guarded g = guarded(c.capacity, c.initial);
        apply(c, &g);
        CHECK(std::wcscmp(g.units, c.expected) == 0);
        CHECK(guard_intact(g));
    }
}

// One unit past each limit: every case must end in abnormal_stop.
STOP_CASE(copy_one_unit_too_long)
{
    Guarded g = guarded(4, nullptr);
    bounded_copy(g.units, g.capacity, L"abcd");
}

STOP_CASE(append_one_unit_too_many)
{
    Guarded g = guarded(5, L"ab");
    bounded_append(g.units, g.capacity, L"cde");
}

STOP_CASE(append_unit_to_full_buffer)
{
    Guarded g = guarded(5, L"abcd");
    bounded_append_unit(g.units, g.capacity, L'e');
}

STOP_CASE(append_without_nul_in_capacity)
{
    Guarded g = guarded(4, L"abcd"); // the NUL lies just past the capacity
    bounded_append(g.units, g.capacity, L"");
}

STOP_CASE(widened_one_byte_too_many)
{
    Guarded g = guarded(4, L"");
    bounded_append_widened(g.units, g.capacity, "1234");
}

STOP_CASE(copy_that_fits)
{
    Guarded g = guarded(4, nullptr);
    bounded_copy(g.units, g.capacity, L"abc");
}

TEST_CASE("bounded rules: one unit too many stops with exit code 3")
{
    const char *const stopping[] = {"copy_one_unit_too_long", "append_one_unit_too_many",
                                    "append_unit_to_full_buffer", "append_without_nul_in_capacity",
                                    "widened_one_byte_too_many"};
    for (const char *name : stopping) {
        INFO(doctest::String(name));
        CHECK(stop_case_exit_code(name) == 3);
    }
    // The child mechanism itself: a case that fits returns normally.
    CHECK(stop_case_exit_code("copy_that_fits") == 0);
}
