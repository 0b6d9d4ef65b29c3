// The placeholder names of path templates, in one table that the launcher's
// expansion and the packer's build-time check of a spec both read, so the
// two can never disagree on what a name means. No Windows header.
#pragma once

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

// A name of this many units or more matches nothing.
const unsigned NAME_UNITS = 1024;
