// Build-time constants: one record, launcher_constants, that the launcher
// template reserves (image/template_constants.cpp) and the packer fills in
// for each launcher it writes. The record sits at the start of the image's
// section PAYLOAD_SECTION, after every section the launcher's code refers
// to, so the packer can grow it without moving any code or data; the texts,
// the payload and the splash picture follow the record in the same section.
#pragma once
#include <cstdint>

// The one list of the constants, in the record's order. Each line is
//   TEXT(name)            a NUL-terminated UTF-16 text
//   TEXTS(name, count)    an array of count such texts (null when count is 0)
//   BYTES(name, size)     size bytes (null when size is 0)
//   NUMBER(name)          an unsigned 64-bit number
// A new constant is one line at the end here and one value in the packer's
// writer (tools/packer/building/launcher_constants.cpp); `packer list`
// reads the record of an older launcher as the prefix it is.
#define LAUNCHER_CONSTANTS(TEXT, TEXTS, BYTES, NUMBER)                                                       \
    BYTES(payload_data, payload_total_size)                                                                  \
    TEXT(extraction_spec)                                                                                    \
    TEXT(company_text)                                                                                       \
    TEXT(product_text)                                                                                       \
    TEXT(version_text)                                                                                       \
    /* Arguments the child gets after argument 0 and before the launcher's */                                \
    /* own; {APP_DIR} in them stands for the target directory. */                                            \
    TEXTS(fixed_arguments, fixed_argument_count)                                                             \
    /* VERSION_FOLDER_* of paths/version_folders.h: whether the launcher */                                  \
    /* marks its target directory in use and removes old versions' */                                        \
    /* folders beside it (a default target directory), or neither. */                                        \
    NUMBER(version_folder_flags)                                                                             \
    /* A slow first start shows its progress (launcher/feedback.h) unless */                                 \
    /* this is 0 (built with --no-progress). */                                                              \
    NUMBER(progress_enabled)                                                                                 \
    /* The picture the progress window shows (--splash), already laid over */                                \
    /* the window's white: splash_width x splash_height pixels, rows */                                      \
    /* bottom-up, four bytes B, G, R, 0 per pixel, ready for a 32-bit DIB; */                                \
    /* 0 x 0 and no bytes without one. */                                                                    \
    NUMBER(splash_width)                                                                                     \
    NUMBER(splash_height)                                                                                    \
    BYTES(splash_pixels, splash_pixels_size)

#define PAYLOAD_SECTION ".payload"

// 15 bytes and the record's version: what `packer list` looks for. Version
// 4 is this record; 1 to 3 were address tables of launchers linked before.
#define LAUNCHER_CONSTANTS_MAGIC                                                                             \
    {                                                                                                        \
        'o', 'n', 'e', 'f', 'i', 'l', 'e', '-', 'l', 'o', 'c', 'a', 't', 'o', 'r', 4                         \
    }

#define LAUNCHER_CONSTANT_TEXT(name) const wchar_t *name;
#define LAUNCHER_CONSTANT_TEXTS(name, count)                                                                 \
    const wchar_t *const *name;                                                                              \
    uint64_t count;
#define LAUNCHER_CONSTANT_BYTES(name, size)                                                                  \
    const unsigned char *name;                                                                               \
    uint64_t size;
#define LAUNCHER_CONSTANT_NUMBER(name) uint64_t name;

struct LauncherConstants {
    unsigned char magic[16];
    uint64_t record_size; // sizeof(LauncherConstants) of the launcher that holds it
    LAUNCHER_CONSTANTS(LAUNCHER_CONSTANT_TEXT, LAUNCHER_CONSTANT_TEXTS, LAUNCHER_CONSTANT_BYTES,
                       LAUNCHER_CONSTANT_NUMBER)
};

extern "C" const LauncherConstants launcher_constants;
