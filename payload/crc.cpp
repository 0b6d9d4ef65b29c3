// zlib's crc32 runs at about 2 GB/s, so a first start of a 107 MB
// application spends about 50 ms of its 400 on the CRC alone. Folding
// 64 bytes at a time with the carry-less multiply runs several times
// faster; the few bytes that do not fill a 16-byte block, and processors
// without the instruction, go to zlib.
//
// The folding: bytes are a polynomial over GF(2), bit 0 of the first byte
// its highest term, and a CRC register after a message is that polynomial
// times x^32 modulo P. A 16-byte block followed by F more bits weighs as
// much, modulo P, as its low 8 bytes times x^(F+32) mod P plus its high 8
// bytes times x^(F-32) mod P, laid into the last 16 bytes (the 32 is the
// register's width; the products have at most 96 bits). So four running
// 16-byte sums fold 64 bytes ahead per step, end folded into one 16 bytes
// ahead at a time, and zlib takes the last 16 bytes and the tail. The
// CRC's starting register joins as the first 4 bytes' XOR, as in any
// reflected CRC.
#include "payload/crc.h"

#include <zlib.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_CARRYLESS 1
#endif

static uint32_t crc32_zlib(uint32_t crc, const unsigned char *bytes, size_t length)
{
    while (length > 0) {
        uInt piece = length > 0x40000000u ? 0x40000000u : uInt(length);
        crc = uint32_t(crc32(crc, bytes, piece));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

#ifdef CRC_CARRYLESS

// x^e mod P, bit k standing for x^(32-k): e = 544 and 480 fold 64 bytes
// ahead, 160 and 96 fold 16 bytes ahead.
static const uint64_t FOLD_64_LOW = 0x154442bd4, FOLD_64_HIGH = 0x1c6e41596;
static const uint64_t FOLD_16_LOW = 0x1751997d0, FOLD_16_HIGH = 0x0ccaa009e;

__attribute__((target("pclmul,sse2"))) static inline __m128i fold(__m128i sum, __m128i constants)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(sum, constants, 0x00),
                         _mm_clmulepi64_si128(sum, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) static inline __m128i load(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// length >= 64.
__attribute__((target("pclmul,sse2"))) static uint32_t crc32_folded(uint32_t crc, const unsigned char *bytes,
                                                                    size_t length)
{
    const __m128i ahead_64 = _mm_set_epi64x(int64_t(FOLD_64_HIGH), int64_t(FOLD_64_LOW));
    const __m128i ahead_16 = _mm_set_epi64x(int64_t(FOLD_16_HIGH), int64_t(FOLD_16_LOW));
    __m128i s0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(int(~crc)));
    __m128i s1 = load(bytes + 16), s2 = load(bytes + 32), s3 = load(bytes + 48);
    bytes += 64;
    length -= 64;
    for (; length >= 64; bytes += 64, length -= 64) {
        s0 = _mm_xor_si128(fold(s0, ahead_64), load(bytes));
        s1 = _mm_xor_si128(fold(s1, ahead_64), load(bytes + 16));
        s2 = _mm_xor_si128(fold(s2, ahead_64), load(bytes + 32));
        s3 = _mm_xor_si128(fold(s3, ahead_64), load(bytes + 48));
    }
    __m128i sum = _mm_xor_si128(fold(s0, ahead_16), s1);
    sum = _mm_xor_si128(fold(sum, ahead_16), s2);
    sum = _mm_xor_si128(fold(sum, ahead_16), s3);
    for (; length >= 16; bytes += 16, length -= 16)
        sum = _mm_xor_si128(fold(sum, ahead_16), load(bytes));
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), sum);
    // The register now stands at 0 before these 16 bytes: zlib's crc32
    // starts from the complement of what it is given.
    uint32_t through_last = uint32_t(crc32(0xFFFFFFFFu, last, 16));
    return crc32_zlib(through_last, bytes, length);
}

static bool processor_has_carryless()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

// Asked once; a plain flag, as the launcher links no C++ run time for
// guarded statics.
static int carryless_state; // 0 not asked yet, 1 present, 2 absent

bool crc32_is_carryless()
{
    if (carryless_state == 0)
        carryless_state = processor_has_carryless() ? 1 : 2;
    return carryless_state == 1;
}

uint32_t crc32_update(uint32_t crc, const unsigned char *bytes, size_t length)
{
    if (length < 64 || !crc32_is_carryless())
        return crc32_zlib(crc, bytes, length);
    return crc32_folded(crc, bytes, length);
}

#else

bool crc32_is_carryless() { return false; }

uint32_t crc32_update(uint32_t crc, const unsigned char *bytes, size_t length)
{
    return crc32_zlib(crc, bytes, length);
}

#endif
