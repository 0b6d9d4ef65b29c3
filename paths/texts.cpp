#include "paths/texts.h"

#include <cstdio>

void make_random_text(uint32_t state, char out[12])
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    uint32_t x = state != 0 ? state : 1;
    unsigned char bytes[8];
    for (unsigned char &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    int n = 0;
    for (int i = 0; i < 8; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < 8)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < 8)
            group |= bytes[i + 2];
        int chars = i + 2 < 8 ? 4 : 3; // the last group holds two bytes
        for (int c = 0; c < chars; c++)
            out[n++] = alphabet[(group >> (18 - 6 * c)) & 63];
    }
    out[n] = 0;
}

void make_time_us_text(int64_t ticks, char out[8])
{
    long us = static_cast<long>((ticks / 10) % 1000000);
    std::snprintf(out, 8, "%06ld", us);
}
