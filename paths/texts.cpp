#include "paths/texts.h"

#include "paths/placeholders.h"
#include "paths/spec_tokens.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

void make_random_text(uint32_t state, char out[12])
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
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
    // 12345678 ticks are 1234567 microseconds, of which 234567 lie within the second.
    long us = static_cast<long>((ticks / 10) % 1000000);
    std::snprintf(out, 8, "%06ld", us);
}

/*! spec_holds_one_of() : @return true when the spec holds a placeholder
 *  of the class wanted. */
static bool spec_holds_one_of(const wchar_t *spec, bool (*wanted)(Placeholder))
{
    SpecToken<wchar_t> token;
    for (const wchar_t *at = spec; (at = spec_next_token(spec, at, &token)) != nullptr;)
        if (token.kind == SPEC_PLACEHOLDER && wanted(token.p))
            return true;
    return false;
}

static bool made_each_run(Placeholder p) { return run_value_units(p) != 0; }

bool spec_names_a_new_folder_each_run(const wchar_t *spec) { return spec_holds_one_of(spec, made_each_run); }

bool spec_reads_the_clock(const wchar_t *spec)
{
    return spec_holds_one_of(spec, placeholder_reads_the_clock);
}

bool spec_starts_with_folder(const wchar_t *spec)
{
    SpecToken<wchar_t> token;
    return spec_next_token(spec, spec, &token) != nullptr && token.kind == SPEC_PLACEHOLDER &&
           placeholder_is_folder(token.p);
}

static wchar_t fold_ascii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

bool path_is_absolute(const wchar_t *path)
{
    wchar_t letter = fold_ascii(path[0]);
    // The tests stop at the first mismatch, so a path as short as C is not read past its NUL.
    if (letter >= L'A' && letter <= L'Z' && path[1] == L':' && path[2] == L'\\')
        return true;
    return path[0] == L'\\' && path[1] == L'\\';
}

/*! root_separator() : @return the index of the backslash that ends the
 *  root of path, or SIZE_MAX when it has none of its own. */
static size_t root_separator(const wchar_t *path)
{
    size_t names = 0; // where a share's server name begins
    if (path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\') {
        // A device path: a drive or "UNC\server\share" follows.
        if (path[4] != 0 && path[5] == L':' && path[6] == L'\\')
            return 6;
        if (fold_ascii(path[4]) != L'U' || fold_ascii(path[5]) != L'N' || fold_ascii(path[6]) != L'C' ||
            path[7] != L'\\')
            return SIZE_MAX;
        names = 8;
    } else if (path[0] != 0 && path[1] == L':' && path[2] == L'\\') {
        return 2;
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        names = 2;
    } else {
        return SIZE_MAX;
    }
    // The backslash after the share's name.
    int separators = 0;
    for (size_t i = names; path[i] != 0; i++)
        if (path[i] == L'\\' && ++separators == 2)
            return i;
    return SIZE_MAX;
}

size_t length_without_trailing_separators(const wchar_t *path)
{
    size_t length = 0;
    while (path[length] != 0)
        length++;
    size_t root = root_separator(path);
    while (length > 0 && path[length - 1] == L'\\' && length - 1 != root)
        length--;
    return length;
}

// FNV-1a: a collision would only make two directories wait for each other.
static uint64_t hash_byte(uint64_t hash, unsigned byte) { return (hash ^ (byte & 0xFF)) * 1099511628211ull; }

void make_lock_name(const FolderIdentity *parent, const wchar_t *folded, wchar_t out[LOCK_NAME_UNITS])
{
    uint64_t hash = 14695981039346656037ull;
    if (parent != nullptr) {
        // A name made from an identity never equals one made from a path:
        // 0x5C (the backslash) leads, and no full path begins with a lone one.
        hash = hash_byte(hash_byte(hash, 0x5C), 0);
        for (uint64_t word : {parent->volume, parent->file_id_low, parent->file_id_high})
            for (int shift = 0; shift < 64; shift += 8)
                hash = hash_byte(hash, unsigned(word >> shift));
    }
    for (const wchar_t *u = folded; *u != 0; u++) {
        unsigned unit = unsigned(fold_ascii(*u)) & 0xFFFF;
        hash = hash_byte(hash_byte(hash, unit), unit >> 8);
    }
    static const char prefix[] = "Local\\onefile-unpack-";
    size_t n = 0;
    for (; prefix[n] != 0; n++)
        out[n] = wchar_t(prefix[n]);
    for (int shift = 60; shift >= 0; shift -= 4)
        out[n++] = wchar_t("0123456789abcdef"[(hash >> shift) & 15]);
    out[n] = 0;
}
