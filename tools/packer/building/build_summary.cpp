#include "building/build_summary.h"

#include <cstdio>
#include <cstring>

#include "common/json.h"

static void member(JsonWriter *json, const char *key, const std::string &text)
{
    json_key(json, key);
    json_string(json, text);
}

static void member(JsonWriter *json, const char *key, uint64_t value)
{
    json_key(json, key);
    json_number(json, value);
}

void print_build_summary_json(const BuildSummary &summary)
{
    bool build = std::strcmp(summary.command, "build") == 0;
    JsonWriter json;
    json_begin_object(&json);
    member(&json, "format", 1);
    member(&json, "command", summary.command);
    member(&json, "output", summary.output.string());
    json_key(&json, "files");
    if (summary.packed)
        json_number(&json, summary.files);
    else
        json_null(&json);
    json_key(&json, "bytes_in");
    if (summary.packed)
        json_number(&json, summary.bytes_in);
    else
        json_null(&json);
    member(&json, "bytes_out", summary.bytes_out);
    json_key(&json, "ratio");
    if (summary.packed && summary.bytes_in > 0)
        json_real(&json, double(summary.bytes_out) / double(summary.bytes_in));
    else
        json_null(&json);
    json_key(&json, "seconds");
    json_real(&json, summary.seconds);
    member(&json, "main", summary.main);
    json_key(&json, "level");
    if (summary.packed)
        json_signed(&json, summary.level);
    else
        json_null(&json);
    json_key(&json, "excluded_files");
    if (summary.packed)
        json_number(&json, summary.excluded_files);
    else
        json_null(&json);
    if (build) {
        json_key(&json, "payload");
        if (summary.packed)
            json_null(&json);
        else
            json_string(&json, summary.payload.string());
        member(&json, "payload_bytes", summary.payload_bytes);
        json_key(&json, "target_directory");
        json_begin_object(&json);
        member(&json, "spec", summary.spec);
        member(&json, "with_variables", summary.target->with_variables);
        member(&json, "typical", summary.target->typical);
        json_key(&json, "same_every_start");
        json_bool(&json, summary.target->same_every_start);
        json_key(&json, "follows_launcher");
        json_bool(&json, summary.target->follows_launcher);
        json_end_object(&json);
        json_key(&json, "company");
        if (summary.company.empty())
            json_null(&json);
        else
            json_string(&json, summary.company);
        member(&json, "product", summary.product);
        member(&json, "version", summary.version);
        member(&json, "subsystem", summary.subsystem);
        json_key(&json, "from");
        json_begin_object(&json);
        member(&json, "subsystem", summary.subsystem_from);
        member(&json, "company", summary.company_from);
        member(&json, "product", summary.product_from);
        member(&json, "version", summary.version_from);
        json_end_object(&json);
    }
    json_end_object(&json);
    std::fputs(json_finish(&json).c_str(), stdout);
}
