// The {RANDOM} texts of known start states, shared by the Windows expansion
// tests (through expand_spec) and the native sanitizer build (through
// make_random_text), so the goldens are written once.
#pragma once
#include <cstdint>

namespace random_text_cases {

struct RandomTextCase {
    uint32_t start_state;
    const char *text;
};

inline const RandomTextCase CASES[] = {
    {1, "IQHFT9HQGrI"},
    {0, "IQHFT9HQGrI"}, // a state of 0 would stay 0 forever: taken as 1
    {48, "U_V8Zjed-3w"},
    {0xFFFFFFFF, "H_9D2pHssPs"},
};

} // namespace random_text_cases
