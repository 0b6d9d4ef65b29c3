#include "common/bytes.h"

#include <cstdio>

uint16_t read_u16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }

void put_u16(std::vector<unsigned char> *out, uint32_t value)
{
    out->push_back((unsigned char)value);
    out->push_back((unsigned char)(value >> 8));
}

void put_u32(std::vector<unsigned char> *out, uint32_t value)
{
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_u64(std::vector<unsigned char> *out, uint64_t value)
{
    put_u32(out, uint32_t(value));
    put_u32(out, uint32_t(value >> 32));
}

void put_wide(std::vector<unsigned char> *out, const std::u16string &text)
{
    for (char16_t unit : text)
        put_u16(out, unit);
    put_u16(out, 0);
}

void set_u16(std::vector<unsigned char> *out, size_t at, uint32_t value)
{
    (*out)[at] = (unsigned char)value;
    (*out)[at + 1] = (unsigned char)(value >> 8);
}

void set_u32(std::vector<unsigned char> *out, size_t at, uint32_t value)
{
    set_u16(out, at, value & 0xFFFF);
    set_u16(out, at + 2, value >> 16);
}

void set_u64(std::vector<unsigned char> *out, size_t at, uint64_t value)
{
    set_u32(out, at, uint32_t(value));
    set_u32(out, at + 4, uint32_t(value >> 32));
}

std::string hex(uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, (unsigned long long)value);
    return text;
}
