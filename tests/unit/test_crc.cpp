// The entries' CRC as the launcher's Windows build computes it: the shared
// cases against zlib.
#include <doctest.h>

#include "tests/cases/crc_cases.h"

TEST_CASE("crc32_update agrees with zlib's crc32")
{
    // The processors the tests run on have the instruction (Intel's since
    // 2010, AMD's since 2011); without it the cases would test zlib against
    // itself.
    CHECK(crc32_is_carryless());
    CHECK(doctest::String(crc_cases::first_mismatch().c_str()) == "");
}
