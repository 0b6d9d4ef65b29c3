// Pure text makers behind {RANDOM} and {TIME_US}; no Windows header.
#pragma once
#include <cstdint>

// Eight xorshift rounds from state (0 taken as 1), URL-safe Base64 of the low
// bytes, no padding: 11 characters and the NUL.
void make_random_text(uint32_t state, char out[12]);

// Microseconds within the second of a 100-ns tick count, as "%06ld".
void make_time_us_text(int64_t ticks, char out[8]);
