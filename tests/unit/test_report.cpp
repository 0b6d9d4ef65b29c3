// The bounded copy, bounded append and widening rules at each limit, from
// the shared case list: the side that fits here, the side that stops in a
// child process (a stop ends the process with exit code 3).
#include <doctest.h>

#include <cwchar>

#include "tests/cases/bounded_cases.h"
#include "tests/unit/stop_case.h"

using namespace bounded_cases;

// Row number argument of the shared list: applies that row in this process.
STOP_CASE(bounded_row)
{
    Guarded g = guarded(CASES[argument]);
    apply(CASES[argument], &g);
}

TEST_CASE("bounded rules: texts that just fit")
{
    for (const BoundedCase &c : CASES) {
        if (c.expected == nullptr)
            continue;
        INFO(doctest::String(c.what));
        Guarded g = guarded(c);
        apply(c, &g);
        CHECK(std::wcscmp(g.units, c.expected) == 0);
        CHECK(guard_intact(g));
    }
}

TEST_CASE("bounded rules: one unit too many stops with exit code 3")
{
    // Every row in a child process of its own: the ones that fit return
    // normally there too, which shows the child mechanism itself.
    for (size_t i = 0; i < sizeof CASES / sizeof CASES[0]; i++) {
        INFO(doctest::String(CASES[i].what));
        CHECK(stop_case_exit_code("bounded_row", int(i)) == (CASES[i].expected == nullptr ? 3u : 0u));
    }
}
