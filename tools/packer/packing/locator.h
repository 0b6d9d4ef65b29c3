// The record that launchers linked before the constants record of
// image/constants.h carried in .rdata, so that `packer list` could find the
// payload and the constants; the launcher never read it. `list` still reads
// it. Layout (PE32+): 16 magic bytes, the last one the record's version,
// then 8-byte virtual addresses: payload_data, payload_total_size,
// extraction_spec, company_text, product_text, version_text, and from
// version 2 on fixed_arguments and fixed_argument_count, from version 3 on
// version_folder_flags. Version 4 is the constants record itself.
#pragma once
#include <cstddef>

inline const unsigned char LOCATOR_MAGIC[16] = {'o', 'n', 'e', 'f', 'i', 'l', 'e', '-',
                                                'l', 'o', 'c', 'a', 't', 'o', 'r', 3};
const size_t LOCATOR_SIZE = 16 + 9 * 8;
const size_t LOCATOR_V2_SIZE = 16 + 8 * 8;
const size_t LOCATOR_V1_SIZE = 16 + 6 * 8;
