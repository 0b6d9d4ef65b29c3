/*
 * Turns one filled-in record into the closing report, and only reads it: the caller has to set
 * every figure beforehand. print_build_summary picks one of two renderers, so a run gives either
 * text or JSON. Both branch on the same two facts, whether the command is a build and whether an
 * application was packed. The text form drops what does not apply, while the JSON form keeps the
 * key and writes null for figures of packing that a ready-made payload cannot supply.
 */
#include "building/build_summary.h"

#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/app_tree.h"

// Compares the characters, not the pointers, so command must point to a terminated string.
static bool is_build(const BuildSummary &summary)
{
    return std::strcmp(summary.command, "build") == 0;
}

static void print_text(const BuildSummary &s)
{
    // Quiet silences the text form only; print_json never looks at the verbosity.
    if (verbosity() == VERBOSITY_QUIET)
        return;
    std::string out = quoted(s.output);
    if (s.packed) {
        // A percentage here, a fraction in the JSON: 250 bytes out of 1000 print as 25.0% and are
        // written as 0.25. With no input bytes the text shows 0.0 instead of dividing by zero.
        double ratio = s.bytes_in ? 100.0 * double(s.bytes_out) / double(s.bytes_in) : 0.0;
        std::fprintf(stderr, "%s: %s %s: %zu files, %llu bytes in, %llu bytes out, ratio %.1f%%, %.2f s\n",
                     program_name(), is_build(s) ? "built" : "wrote", out.c_str(), s.files,
                     (unsigned long long)s.bytes_in, (unsigned long long)s.bytes_out, ratio, s.seconds);
    } else {
        std::fprintf(stderr, "%s: built %s: payload %s, %llu bytes, %llu bytes out, %.2f s\n", program_name(),
                     out.c_str(), quoted(s.payload).c_str(), (unsigned long long)s.payload_bytes,
                     (unsigned long long)s.bytes_out, s.seconds);
    }
    // A non-empty text starts with a two-character separator, so it can be appended to the exclude
    // line as it is; where it stands alone, the + 2 below skips that separator.
    std::string folders = empty_folders_text(s.empty_folders);
    if (!is_build(s)) {
        if (s.excludes_given)
            std::fprintf(stderr, "%s: %zu files left out by --exclude%s\n", program_name(), s.excluded_files,
                         folders.c_str());
        else if (!folders.empty())
            std::fprintf(stderr, "%s: %s\n", program_name(), folders.c_str() + 2);
        return;
    }
    // A packed build states the count even when it is 0, whereas the payload command does so only
    // when excludes_given is set.
    std::string excluded =
        s.packed ? "; " + std::to_string(s.excluded_files) + " files left out by --exclude" + folders : "";
    // The string joined for the spec rule is a temporary that lives until this call ends, so its
    // c_str() must not be moved into a variable before it.
    std::fprintf(stderr, "%s: unpacks into %s (%s)%s%s\n", program_name(), printable(s.spec).c_str(),
                 printable(s.target.with_variables).c_str(), s.spec_rule.empty() ? "" : (", the " + s.spec_rule).c_str(),
                 excluded.c_str());
    std::fprintf(stderr, "%s: %s\n", program_name(), s.identity_line.c_str());
}

// A figure of what was packed: null for a launcher built around a payload.
static void packed_member(JsonWriter *json, const BuildSummary &s, const char *key, uint64_t value)
{
    // The key is written in both cases, so a reader finds the same fields whether or not anything
    // was packed.
    json_key(json, key);
    if (s.packed)
        json_number(json, value);
    else
        json_null(json);
}

static void print_json(const BuildSummary &s)
{
    // Given to fs::absolute so that a failure does not throw; the path then comes back empty.
    std::error_code ec;
    JsonWriter json;
    json_begin_object(&json);
    json_member(&json, "format", 1);
    json_member(&json, "command", s.command);
    json_member(&json, "output", fs::absolute(s.output, ec).string());
    packed_member(&json, s, "files", s.files);
    packed_member(&json, s, "bytes_in", s.bytes_in);
    json_member(&json, "bytes_out", s.bytes_out);
    json_key(&json, "ratio");
    if (s.packed && s.bytes_in > 0)
        json_real(&json, double(s.bytes_out) / double(s.bytes_in));
    else
        json_null(&json);
    json_key(&json, "seconds");
    json_real(&json, s.seconds);
    json_member(&json, "main", s.main);
    json_key(&json, "level");
    // Written as a signed number because zstd's fast levels are negative.
    if (s.packed)
        json_signed(&json, s.level);
    else
        json_null(&json);
    packed_member(&json, s, "excluded_files", s.excluded_files);
    packed_member(&json, s, "empty_folders", s.empty_folders);
    // For the payload command the document ends without these keys; they are absent, not null.
    if (is_build(s)) {
        json_key(&json, "payload");
        if (s.packed)
            json_null(&json);
        else
            json_string(&json, fs::absolute(s.payload, ec).string());
        json_member(&json, "payload_bytes", s.payload_bytes);
        json_key(&json, "target_directory");
        json_begin_object(&json);
        json_member(&json, "spec", s.spec);
        json_member(&json, "with_variables", s.target.with_variables);
        json_member(&json, "typical", s.target.typical);
        json_member_bool(&json, "same_every_start", s.target.same_every_start);
        json_member_bool(&json, "follows_launcher", s.target.follows_launcher);
        json_end_object(&json);
        json_member_or_null(&json, "company", s.company);
        json_member(&json, "product", s.product);
        json_member(&json, "version", s.version);
        json_member(&json, "subsystem", s.subsystem);
        // A nested object, so subsystem, company, product and version can appear again as keys
        // without clashing with the values above.
        json_key(&json, "from");
        json_begin_object(&json);
        json_member(&json, "subsystem", s.subsystem_from);
        json_member(&json, "company", s.company_from);
        json_member(&json, "product", s.product_from);
        json_member(&json, "version", s.version_from);
        json_end_object(&json);
    }
    json_end_object(&json);
    // Nothing reaches stdout until the whole document is finished.
    std::fputs(json_finish(&json).c_str(), stdout);
}

void print_build_summary(const BuildSummary &summary, bool json)
{
    if (json)
        print_json(summary);
    else
        print_text(summary);
}
