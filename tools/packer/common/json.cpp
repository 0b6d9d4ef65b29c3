#include "common/json.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "common/text.h"

// Every value starts here: a comma and a new line after an earlier item,
// indentation by depth, nothing after a key.
static void begin_value(JsonWriter *json)
{
    if (json->after_key) {
        json->after_key = false;
        return;
    }
    if (!json->has_items.empty()) {
        if (json->has_items.back())
            json->text += ',';
        json->has_items.back() = true;
        json->text += '\n';
        json->text.append(2 * json->has_items.size(), ' ');
    }
}

// begin_value runs before the push, so the bracket is laid out as an item of the enclosing
// container.
static void open_container(JsonWriter *json, char bracket)
{
    begin_value(json);
    json->text += bracket;
    json->has_items.push_back(false);
}

static void close_container(JsonWriter *json, char bracket)
{
    assert(!json->has_items.empty() && !json->after_key);
    bool had_items = json->has_items.back();
    json->has_items.pop_back();
    // An empty container stays on one line, as "{}" or "[]". Otherwise the bracket gets its own
    // line; the pop came first, so it is indented at the depth of its parent.
    if (had_items) {
        json->text += '\n';
        json->text.append(2 * json->has_items.size(), ' ');
    }
    json->text += bracket;
}

void json_begin_object(JsonWriter *json) { open_container(json, '{'); }
void json_end_object(JsonWriter *json) { close_container(json, '}'); }
void json_begin_array(JsonWriter *json) { open_container(json, '['); }
void json_end_array(JsonWriter *json) { close_container(json, ']'); }

static void append_escaped(std::string *out, const std::string &given)
{
    std::string text = utf8_or_escaped(given);
    *out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
        } else {
            *out += char(c);
        }
    }
    *out += '"';
}

void json_key(JsonWriter *json, const std::string &name)
{
    begin_value(json);
    append_escaped(&json->text, name);
    json->text += ": ";
    // Set only after begin_value has laid out the key itself; set earlier, it would suppress the
    // comma and the new line before the key.
    json->after_key = true;
}

void json_string(JsonWriter *json, const std::string &text)
{
    begin_value(json);
    append_escaped(&json->text, text);
}

void json_number(JsonWriter *json, uint64_t value)
{
    begin_value(json);
    json->text += std::to_string(value);
}

void json_signed(JsonWriter *json, int64_t value)
{
    begin_value(json);
    json->text += std::to_string(value);
}

void json_real(JsonWriter *json, double value)
{
    begin_value(json);
    if (!std::isfinite(value)) {
        json->text += "null"; // JSON has no infinity or NaN
        return;
    }
    char number[32];
    // Six significant digits: 0.25 stays "0.25", while 1234567 becomes "1.23457e+06".
    std::snprintf(number, sizeof number, "%.6g", value);
    json->text += number;
}

static void json_bool(JsonWriter *json, bool value)
{
    begin_value(json);
    json->text += value ? "true" : "false";
}

void json_null(JsonWriter *json)
{
    begin_value(json);
    json->text += "null";
}

std::string json_finish(JsonWriter *json)
{
    assert(json->has_items.empty() && !json->after_key);
    return json->text + "\n";
}

void json_member(JsonWriter *json, const char *key, const std::string &text)
{
    json_key(json, key);
    json_string(json, text);
}

void json_member(JsonWriter *json, const char *key, uint64_t value)
{
    json_key(json, key);
    json_number(json, value);
}

// Has a name of its own because a bool overload of json_member would also win for a string
// literal, whose pointer converts to bool before std::string is considered.
void json_member_bool(JsonWriter *json, const char *key, bool value)
{
    json_key(json, key);
    json_bool(json, value);
}

void json_member_or_null(JsonWriter *json, const char *key, const std::string &text)
{
    json_key(json, key);
    if (text.empty())
        json_null(json);
    else
        json_string(json, text);
}

void json_member_texts(JsonWriter *json, const char *key, const std::vector<std::string> &texts)
{
    json_key(json, key);
    json_begin_array(json);
    for (const std::string &text : texts)
        json_string(json, text);
    json_end_array(json);
}
