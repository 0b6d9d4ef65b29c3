#include "building/build_summary.h"

#include <cstdio>
#include <cstring>

#include "building/build_plan.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/app_tree.h"

static bool is_build(const BuildPlan &summary) { return std::strcmp(summary.command, "build") == 0; }

static void print_text(const BuildOptions &options, const BuildPlan &s)
{
    if (verbosity() == VERBOSITY_QUIET)
        return;
    std::string out = quoted(s.output);
    bool packed = options.payload.empty();
    if (packed) {
        double ratio = s.pack.bytes_in ? 100.0 * double(s.bytes_out) / double(s.pack.bytes_in) : 0.0;
        std::fprintf(stderr, "%s: %s %s: %zu files, %llu bytes in, %llu bytes out, ratio %.1f%%, %.2f s\n",
                     program_name(), is_build(s) ? "built" : "wrote", out.c_str(), s.pack.files,
                     (unsigned long long)s.pack.bytes_in, (unsigned long long)s.bytes_out, ratio, s.seconds);
    } else {
        std::fprintf(stderr, "%s: built %s: payload %s, %llu bytes, %llu bytes out, %.2f s\n", program_name(),
                     out.c_str(), quoted(options.payload).c_str(), (unsigned long long)s.payload_bytes,
                     (unsigned long long)s.bytes_out, s.seconds);
    }
    std::string folders = empty_folders_text(s.collect.empty_folders);
    if (!is_build(s)) {
        if (!options.excludes.empty())
            std::fprintf(stderr, "%s: %zu files left out by --exclude%s\n", program_name(),
                         s.collect.excluded_files, folders.c_str());
        else if (!folders.empty())
            std::fprintf(stderr, "%s: %s\n", program_name(), folders.c_str() + 2);
        return;
    }
    std::string excluded =
        packed ? "; " + std::to_string(s.collect.excluded_files) + " files left out by --exclude" + folders
               : "";
    std::fprintf(stderr, "%s: unpacks into %s (%s)%s%s\n", program_name(), printable(s.spec).c_str(),
                 printable(s.target.with_variables).c_str(),
                 s.spec_rule.empty() ? "" : (", the " + s.spec_rule).c_str(), excluded.c_str());
    std::fprintf(stderr, "%s: %s\n", program_name(), identity_line(s).c_str());
}

// A figure of what was packed: null for a launcher built around a payload.
static void packed_member(JsonWriter *json, bool packed, const char *key, uint64_t value)
{
    json_key(json, key);
    if (packed)
        json_number(json, value);
    else
        json_null(json);
}

static void print_json(const BuildOptions &options, const BuildPlan &s)
{
    std::error_code ec;
    bool packed = options.payload.empty();
    JsonWriter json;
    json_begin_object(&json);
    json_member(&json, "format", 1);
    json_member(&json, "command", s.command);
    json_member(&json, "output", fs::absolute(s.output, ec).string());
    packed_member(&json, packed, "files", s.pack.files);
    packed_member(&json, packed, "bytes_in", s.pack.bytes_in);
    json_member(&json, "bytes_out", s.bytes_out);
    json_key(&json, "ratio");
    if (packed && s.pack.bytes_in > 0)
        json_real(&json, double(s.bytes_out) / double(s.pack.bytes_in));
    else
        json_null(&json);
    json_key(&json, "seconds");
    json_real(&json, s.seconds);
    json_member(&json, "main", s.main);
    json_key(&json, "level");
    if (packed)
        json_signed(&json, options.level);
    else
        json_null(&json);
    packed_member(&json, packed, "excluded_files", s.collect.excluded_files);
    packed_member(&json, packed, "empty_folders", s.collect.empty_folders);
    if (is_build(s)) {
        json_key(&json, "payload");
        if (packed)
            json_null(&json);
        else
            json_string(&json, fs::absolute(options.payload, ec).string());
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
        json_key(&json, "from");
        json_begin_object(&json);
        json_member(&json, "subsystem", s.subsystem_from);
        json_member(&json, "company", s.company_from);
        json_member(&json, "product", s.product_from);
        json_member(&json, "version", s.version_from);
        json_end_object(&json);
    }
    json_end_object(&json);
    std::fputs(json_finish(&json).c_str(), stdout);
}

void print_build_summary(const BuildOptions &options, const BuildPlan &plan)
{
    if (options.json)
        print_json(options, plan);
    else
        print_text(options, plan);
}
