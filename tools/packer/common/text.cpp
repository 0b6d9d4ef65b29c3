// Text conversion between UTF-8, UTF-16 and file-system paths.
#include "common/text.h"

#include <cstdio>
#include <cstring>

/*! decode_utf8() : the code point that starts the n bytes at p, strictly
 *  (no overlong forms, surrogates or values above U+10FFFF). @return its
 *  length in bytes, or 0 when the bytes there are not UTF-8. */
static size_t decode_utf8(const unsigned char *p, size_t n, uint32_t *code_point)
{
    uint32_t c = p[0];
    // The high bits of the first byte give the length. A continuation byte (0x80 to 0xBF) or one
    // from 0xF8 up matches no pattern and yields 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || length > n)
        return 0;
    // Strips the length marker from the first byte. For E2 82 AC the mask is 0x0F, which leaves 2;
    // the loop then makes 0x82 and at last 0x20AC, the euro sign.
    if (length > 1)
        c &= 0x7F >> length;
    for (size_t k = 1; k < length; k++) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[k] & 0x3F);
    }
    static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // SMALLEST is indexed by length and holds the first code point that needs that many bytes, so
    // C0 80, a two-byte form of 0, is refused.
    if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code_point = c;
    return length;
}

bool utf8_to_utf16(const std::string &text, std::u16string *out)
{
    out->clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t length = decode_utf8(p + i, n - i, &c);
        // On malformed input out keeps the units decoded so far; callers must go by the result,
        // not by out being empty.
        if (length == 0)
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += length;
    }
    return true;
}

std::string utf8_or_escaped(const std::string &text)
{
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t length = decode_utf8(p + i, n - i, &c);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(p[i]));
            out += escape;
            // Only one byte is skipped, so decoding can pick up again at the very next one: E9
            // followed by "t" gives "\xe9t". Backslashes already in the text are not escaped, so
            // the result cannot be turned back into the original bytes.
            i++;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// Does not check c: the caller must keep surrogates out, as utf16_to_utf8() does by writing lone
// ones as escapes.
static void append_utf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3F)));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string utf16_to_utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(&out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low half was used up with the high one; without this step it would come round
            // again and be written as a lone surrogate.
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%04x}", unsigned(c));
            out += escape;
        } else {
            append_utf8(&out, c);
        }
    }
    return out;
}

std::string printable(const std::string &text)
{
    std::string out;
    // The unsigned type matters: as negative chars, the bytes of multi-byte UTF-8 characters would
    // pass for control characters and be escaped.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
            out += escape;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

bool parse_u64(const std::string &text, uint64_t *value)
{
    // The largest 64-bit value has 20 digits. Longer text is refused even when the extra digits
    // are leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would go unnoticed. After
        // 1844674407370955161 a final 5 still fits and gives UINT64_MAX, but a 6 lowers the limit
        // to ...160 and is refused.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}
