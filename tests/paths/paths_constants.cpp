// The build-time constants that the packer would generate, for a test
// executable that links the launcher library directly.
#include <cstdint>

#include "image/constants.h"

extern "C" const unsigned char payload_data[] = {0};
const uint64_t payload_total_size = 0;
const wchar_t extraction_spec[] = L"{CACHE_DIR}\\Brisvane\\Runtime\\Quintell\\3.8.1";
const wchar_t company_text[] = L"Halvorn, LLC";
const wchar_t product_text[] = L"Brisvane Quintell";
const wchar_t version_text[] = L"3.8.1.0";
const wchar_t *const fixed_arguments[] = {nullptr};
const uint64_t fixed_argument_count = 0;
const uint32_t progress_enabled = 1;
const uint32_t splash_width = 0;
const uint32_t splash_height = 0;
extern "C" const unsigned char splash_pixels[] = {0};
const uint64_t version_folder_flags = 0;
