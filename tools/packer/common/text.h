// Text conversion between UTF-8, UTF-16 and file-system paths.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

/*! utf8_to_utf16() : strict decoding (no overlong forms, surrogates or values
 *  above U+10FFFF). @return false on malformed input. */
bool utf8_to_utf16(const std::string &text, std::u16string *out);

/*! utf8_or_escaped() : text with every byte that is not part of valid
 *  UTF-8 written as the escape "\\xe9", so that a file name in any
 *  encoding can be shown and stands in a JSON string. */
std::string utf8_or_escaped(const std::string &text);

/*! utf16_to_utf8() : @return the text in UTF-8; a lone surrogate is written
 *  as the escape "\u{d800}" so that listings show what is really stored. */
std::string utf16_to_utf8(const std::u16string &text);

/*! path_to_utf16() : the path's text as UTF-16 with backslash separators.
 *  @return false when the file system's name is not valid UTF-8. */
bool path_to_utf16(const fs::path &path, std::u16string *out);

/*! utf16_to_path() : a payload name (backslash separators) as a relative path. */
fs::path utf16_to_path(const std::u16string &name);

/*! printable() : UTF-8 text with its control characters escaped ("\\n",
 *  "\\t", "\\x01", and DEL as "\\x7f"), so a name in a message can never
 *  break its line or move the terminal's cursor. */
std::string printable(const std::string &text);

/*! quoted() : the path as UTF-8 in single quotes, control characters
 *  escaped as printable() does, for messages. */
std::string quoted(const fs::path &path);

/*! parse_u64() : decimal digits only. @return false on anything else or overflow. */
bool parse_u64(const std::string &text, uint64_t *value);
