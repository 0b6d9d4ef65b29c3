// Build-time constants for the unit test program, which links the launcher
// library without a packed payload: an empty container and texts of its own.
#include "image/constants.h"

extern "C" const unsigned char payload_data[16] = {0};
const uint64_t payload_total_size = 16;
const wchar_t extraction_spec[] = L"{PROGRAM_DIR}\\unit-cache";
const wchar_t company_text[] = L"Unit Company";
const wchar_t product_text[] = L"Unit Product";
const wchar_t version_text[] = L"9.8.7.6";
const wchar_t *const fixed_arguments[] = {nullptr};
const uint64_t fixed_argument_count = 0;
const uint32_t progress_enabled = 1;
const uint32_t splash_width = 0;
const uint32_t splash_height = 0;
extern "C" const unsigned char splash_pixels[] = {0};
const uint64_t version_folder_flags = 0;
