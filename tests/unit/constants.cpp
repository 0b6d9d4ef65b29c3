// Build-time constants for the unit test program, which links the launcher
// library without a packed payload: an empty container and texts of its own.
#include "image/constants.h"

static const unsigned char empty_payload[16] = {0};
static const wchar_t *const no_arguments[] = {nullptr};

// clang-format off
extern "C" const LauncherConstants launcher_constants = {
    LAUNCHER_CONSTANTS_MAGIC, sizeof(LauncherConstants), empty_payload, sizeof empty_payload,
    L"{PROGRAM_DIR}\\unit-cache", L"Unit Company", L"Unit Product", L"9.8.7.6", no_arguments, 0,
    /* version_folder_flags */ 0, /* progress_enabled */ 1, /* no splash */ 0, 0, nullptr, 0};
// clang-format on
