// The entries' CRC against zlib's crc32, the definition the packer writes
// into the index: every length around the folding's block sizes (16 and 64
// bytes) at every alignment, several starting values, and a long buffer
// taken in uneven pieces. Shared by the Windows unit tests and the native
// sanitizer build.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "payload/crc.h"

namespace crc_cases {

inline std::vector<unsigned char> pseudo_random_bytes(size_t count, uint32_t seed)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

inline uint32_t zlib_crc(uint32_t crc, const unsigned char *bytes, size_t length)
{
    return uint32_t(crc32(crc, bytes, uInt(length)));
}

/*! first_mismatch() : "" when crc32_update agrees with zlib on every case,
 *  or the first case where it does not. */
inline std::string first_mismatch()
{
    const std::vector<unsigned char> data = pseudo_random_bytes((4u << 20) + 77, 20261220);
    const uint32_t starts[] = {0, 1, 0xFFFFFFFFu, 0x12345678u};
    for (uint32_t start : starts)
        for (size_t offset = 0; offset < 16; offset++)
            for (size_t length = 0; length <= 300; length++)
                if (crc32_update(start, data.data() + offset, length) !=
                    zlib_crc(start, data.data() + offset, length))
                    return "start " + std::to_string(start) + ", offset " + std::to_string(offset) +
                           ", length " + std::to_string(length);
    // Uniform bytes: a fold that drops a term shows on zeros or ones alone.
    for (unsigned char fill : {0x00, 0xFF}) {
        const std::vector<unsigned char> same(100000, fill);
        if (crc32_update(0, same.data(), same.size()) != zlib_crc(0, same.data(), same.size()))
            return "100000 bytes of " + std::to_string(fill);
    }
    // The whole buffer at once, and continued over pieces of every size
    // class, as the extraction feeds a file window by window.
    const uint32_t whole = zlib_crc(0, data.data(), data.size());
    if (crc32_update(0, data.data(), data.size()) != whole)
        return "the whole buffer at once";
    uint32_t crc = 0;
    size_t at = 0, step = 0;
    const size_t pieces[] = {1, 63, 64, 65, 131072, 15, 16, 17, 4096, 100003};
    while (at < data.size()) {
        size_t take = pieces[step++ % (sizeof pieces / sizeof pieces[0])];
        if (take > data.size() - at)
            take = data.size() - at;
        crc = crc32_update(crc, data.data() + at, take);
        at += take;
    }
    if (crc != whole)
        return "the buffer in pieces";
    return "";
}

} // namespace crc_cases
