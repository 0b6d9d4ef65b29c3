// The build-time constants that the packer would write, for a test
// executable that links the launcher library directly.
#include "image/constants.h"

static const unsigned char no_payload[] = {0};
static const wchar_t *const no_arguments[] = {nullptr};

// clang-format off
extern "C" const LauncherConstants launcher_constants = {
    LAUNCHER_CONSTANTS_MAGIC, sizeof(LauncherConstants), no_payload, 0,
    L"{CACHE_DIR}\\Brisvane\\Runtime\\Quintell\\3.8.1", L"Halvorn, LLC", L"Brisvane Quintell", L"3.8.1.0",
    no_arguments, 0,
    /* version_folder_flags */ 0, /* progress_enabled */ 1, /* no splash */ 0, 0, nullptr, 0};
// clang-format on
