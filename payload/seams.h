// Test builds route the extraction's file calls, its decoder creation and
// the process id its temporary names carry through the fault seam
// (tests/seams/fault_seam.h); the product build includes nothing here.
// Include after the Windows and zstd headers, so that only the calls are
// renamed, never the declarations.
#pragma once
#ifdef LAUNCHER_TEST_SEAMS
#include "tests/seams/fault_seam.h"

#define CreateFileW seam_create_file
#define WriteFile seam_write_file
#define MoveFileExW seam_move_file
#define SetFileInformationByHandle seam_set_file_information
#define SetFileTime seam_set_file_time
#define CreateFileMappingW seam_create_file_mapping
#define ZSTD_createDCtx seam_create_decoder
#define GetCurrentProcessId seam_process_id
#endif
