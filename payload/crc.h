// The CRC-32 of the payload's entries (zlib's: reflected, polynomial
// 0x04C11DB7), at the speed of the processor's carry-less multiply where it
// has one. Pure code (no Windows header).
#pragma once
#include <cstddef>
#include <cstdint>

/*! crc32_update() : crc continued over length bytes at bytes, exactly as
 *  zlib's crc32(crc, bytes, length); 0 starts a CRC. */
uint32_t crc32_update(uint32_t crc, const unsigned char *bytes, size_t length);

/*! crc32_is_carryless() : @return true when crc32_update folds with the
 *  carry-less multiply (x86-64 with PCLMULQDQ), false when it is zlib's. */
bool crc32_is_carryless();
