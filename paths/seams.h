// Test builds read the clock of {TIME} and {TIME_US} through the fault
// seam (tests/seams/fault_seam.h), which can give two starts the same
// reading as one tick of a coarse clock does; the product build includes
// nothing here. Include after the Windows headers, so that only the call is
// renamed, never the declaration.
#pragma once
#ifdef LAUNCHER_TEST_SEAMS
#include "tests/seams/fault_seam.h"

#define GetSystemTimeAsFileTime seam_system_time
#endif
