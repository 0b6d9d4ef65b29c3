// The container reader's acceptance rules as the launcher's Windows build
// runs them: the shared case list, one row per case.
#include <doctest.h>

#include "tests/cases/container_cases.h"

TEST_CASE("container acceptance rules")
{
    for (const container_cases::ContainerCase &c : container_cases::CASES) {
        INFO(doctest::String(c.what));
        container_cases::ContainerResult result = container_cases::run_case(c);
        CHECK(result.outcome == c.expected);
        CHECK(result.entries_read == c.entries_read);
        CHECK(doctest::String(result.mismatch.c_str()) == "");
    }
}
