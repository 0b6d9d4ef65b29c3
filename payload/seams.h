// Test builds route the extraction's file calls through a fault seam; the
// product build includes nothing here.
#pragma once
#ifdef LAUNCHER_TEST_SEAMS
#include "payload/fault_seam.h"
#endif
