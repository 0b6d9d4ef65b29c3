// Writing one JSON document for --json: objects, arrays, strings, numbers.
// Values are written in the order they are given; keys are never sorted, so
// a report's fields stand in the order its documentation lists them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct JsonWriter {
    std::string text;
    std::vector<bool> has_items; // one per open object or array
    bool after_key = false;
};

void json_begin_object(JsonWriter *json);
void json_end_object(JsonWriter *json);
void json_begin_array(JsonWriter *json);
void json_end_array(JsonWriter *json);

/*! json_key() : the next member's name; the value call that follows completes it. */
void json_key(JsonWriter *json, const std::string &name);

/*! json_string() : text should be UTF-8; a byte that is not part of valid
 *  UTF-8 is written as the text "\\xe9" (utf8_or_escaped), control
 *  characters, quotes and backslashes are escaped, everything else is
 *  written as it is, so the document is always valid JSON. */
void json_string(JsonWriter *json, const std::string &text);
void json_number(JsonWriter *json, uint64_t value);
void json_signed(JsonWriter *json, int64_t value);
void json_real(JsonWriter *json, double value);
void json_null(JsonWriter *json);

// One member of the object being written: its key and its value.
void json_member(JsonWriter *json, const char *key, const std::string &text);
void json_member(JsonWriter *json, const char *key, uint64_t value);
void json_member_bool(JsonWriter *json, const char *key, bool value);
// A text member that is null when the text is empty.
void json_member_or_null(JsonWriter *json, const char *key, const std::string &text);
// An array of texts.
void json_member_texts(JsonWriter *json, const char *key, const std::vector<std::string> &texts);

/*! json_finish() : @return the document with a final newline; every object
 *  and array must have been closed. */
std::string json_finish(JsonWriter *json);
