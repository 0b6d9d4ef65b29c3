// Little-endian fields in byte buffers, as PE images, icons, resources and
// payloads store them. read_u32 and read_u64 are the launcher's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/container.h"

uint16_t read_u16(const unsigned char *p);

// Appending a field at the end of out.
void put_u16(std::vector<unsigned char> *out, uint32_t value);
void put_u32(std::vector<unsigned char> *out, uint32_t value);
void put_u64(std::vector<unsigned char> *out, uint64_t value);

/*! put_wide() : appends the text's UTF-16 units and a NUL unit. */
void put_wide(std::vector<unsigned char> *out, const std::u16string &text);

// Overwriting a field at offset at, which must lie in out.
void set_u16(std::vector<unsigned char> *out, size_t at, uint32_t value);
void set_u32(std::vector<unsigned char> *out, size_t at, uint32_t value);
void set_u64(std::vector<unsigned char> *out, size_t at, uint64_t value);

/*! hex() : "0x" and the value in lower-case hex, zero-padded to at least
 *  digits digits. */
std::string hex(uint64_t value, int digits = 0);
