// Build-time constants. The packer generates their definitions for each
// launcher it builds, as assembler: the texts, total_size, the fixed
// arguments and the first-start window's settings, and the payload and
// splash bytes placed in .rdata with .incbin.
#pragma once
#include <cstdint>

extern "C" const unsigned char payload_data[];
extern const uint64_t payload_total_size;
extern const wchar_t extraction_spec[];
extern const wchar_t company_text[];
extern const wchar_t product_text[];
extern const wchar_t version_text[];
// Arguments the child gets after argument 0 and before the launcher's own;
// {APP_DIR} in them stands for the target directory. An array of at least
// one element: a launcher built without any holds a single null.
extern const wchar_t *const fixed_arguments[];
extern const uint64_t fixed_argument_count;
// A slow first start shows its progress (launcher/feedback.h) unless this
// is 0 (built with --no-progress).
extern const uint32_t progress_enabled;
// The picture the progress window shows (--splash), already laid over the
// window's white: splash_width x splash_height pixels, rows bottom-up, four
// bytes B, G, R, 0 per pixel, ready for a 32-bit DIB. 0 x 0 without one.
extern const uint32_t splash_width;
extern const uint32_t splash_height;
extern "C" const unsigned char splash_pixels[];
// VERSION_FOLDER_* of paths/version_folders.h: whether the launcher marks
// its target directory in use and removes old versions' folders beside it
// (a default target directory), or neither (a given spec).
extern const uint64_t version_folder_flags;
