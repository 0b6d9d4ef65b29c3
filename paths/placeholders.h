// The placeholder names of path templates and their classes, in one place
// that the launcher's expansion and the packer's build-time check of a spec
// both read, so the two can never disagree on what a name means or what it
// stands for. No Windows header.
#pragma once
#include <cstddef>

// clang-format off
enum Placeholder {
    P_TEMP, P_PROGRAM, P_PROGRAM_BASE, P_PROGRAM_DIR, P_PID, P_HOME, P_CACHE_DIR,
    P_COMPANY, P_PRODUCT, P_VERSION, P_FILE_VERSION, P_PRODUCT_VERSION,
    P_RANDOM, P_TIME_US, P_TIME, P_NONE,
};

inline const char *const placeholder_names[P_NONE] = {
    "TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID", "HOME", "CACHE_DIR",
    "COMPANY", "PRODUCT", "VERSION", "FILE_VERSION", "PRODUCT_VERSION",
    "RANDOM", "TIME_US", "TIME",
};
// clang-format on

// A name of this many units or more matches nothing.
const unsigned NAME_UNITS = 1024;

/*! placeholder_is_folder() : @return true for a placeholder that stands for
 *  a whole folder path ({TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM},
 *  {PROGRAM_BASE}, {PROGRAM_DIR}): a spec that begins with one is meant to
 *  be absolute, whatever that folder's value turns out to be. */
inline bool placeholder_is_folder(Placeholder p)
{
    return p == P_TEMP || p == P_HOME || p == P_CACHE_DIR || p == P_PROGRAM || p == P_PROGRAM_BASE ||
           p == P_PROGRAM_DIR;
}

/*! run_value_units() : @return the most units the value of a placeholder
 *  made anew at each start can have (a 32-bit process id, the 11 characters
 *  of {RANDOM}, a 64-bit tick count, six digits of microseconds); 0 for a
 *  placeholder whose value is the same at every start. A spec that holds a
 *  placeholder of a nonzero count names a new folder at each start. */
inline size_t run_value_units(Placeholder p)
{
    return p == P_PID ? 10 : p == P_RANDOM ? 11 : p == P_TIME ? 19 : p == P_TIME_US ? 6 : 0;
}

/*! placeholder_reads_the_clock() : @return true for {TIME} and {TIME_US},
 *  whose values two starts within one tick of the system clock share. */
inline bool placeholder_reads_the_clock(Placeholder p) { return p == P_TIME || p == P_TIME_US; }
