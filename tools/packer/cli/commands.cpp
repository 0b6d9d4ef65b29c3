// The packer's commands: each reads its options from the fields its rows
// fill and runs one subsystem.
#include "cli/commands.h"

#include <algorithm>

#include "building/build_plan.h"
#include "building/build_summary.h"
#include "building/launcher_builder.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/progress.h"
#include "packing/exclude.h"
#include "packing/payload_writer.h"
#include "reports/payload_listing.h"
#include "reports/tree_extract.h"
#include "reports/tree_verify.h"

/*! read_excludes() : --exclude patterns, then those of --exclude-from.
 *  @return EXIT_OK or EXIT_USAGE after a message. */
static int read_excludes(const CommandLine &line, std::vector<std::string> *patterns)
{
    *patterns = line.given.exclude;
    for (const std::string &pattern : *patterns)
        if (pattern.empty())
            return usage_error("--exclude needs a pattern");
    std::string file = line.given.exclude_from.value;
    std::string error;
    if (!file.empty() && !read_exclude_file(file, patterns, &error))
        return usage_error(error);
    // No packed name holds a backslash, so one in a pattern can only mean
    // a separator, as written on Windows.
    for (std::string &pattern : *patterns)
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
    return EXIT_OK;
}

/*! read_packing() : the operands, --level and the exclude patterns that
 *  payload and build share, in that order of checks. @return EXIT_OK or the
 *  first refusal's code. */
static int read_packing(const CommandLine &line, const CommandRule &command, BuildOptions *options)
{
    int code = require(line, command);
    if (code == EXIT_OK)
        code = read_level(line, &options->level);
    if (code == EXIT_OK)
        code = read_excludes(line, &options->excludes);
    return code;
}

int run_payload(const CommandLine &line, const CommandRule &command)
{
    const Arguments &given = line.given;
    BuildOptions options;
    int code = read_packing(line, command, &options);
    if (code != EXIT_OK)
        return code;
    double started = monotonic_seconds();
    options.app_dir = argument_path(given.app.value);
    options.main_program = given.main.value;
    options.out = argument_path(given.out.value);
    BuildPlan plan;
    plan_payload(options, &plan);
    code = print_plan_findings(plan);
    if (code != EXIT_OK)
        return code;
    code = write_payload_file(&plan.files, options.level, options.out, &plan.pack);
    if (code != EXIT_OK)
        return code;
    plan.output = options.out;
    plan.main = plan.files[0].source.filename().string();
    plan.bytes_out = plan.pack.bytes_out;
    plan.seconds = seconds_since(started);
    options.json = given.json;
    print_build_summary(options, plan);
    return code;
}

int run_build(const CommandLine &line, const CommandRule &command)
{
    const Arguments &given = line.given;
    BuildOptions options;
    bool from_app = !given.app.value.empty();
    bool from_payload = !given.payload.value.empty();
    if (from_app == from_payload)
        return usage_error("build needs either --app DIR --main REL or --payload FILE");
    if (from_app && given.main.value.empty())
        return usage_error("build needs --main");
    int code = read_packing(line, command, &options);
    if (code != EXIT_OK)
        return code;
    if (from_payload && !options.excludes.empty())
        return usage_error("--exclude and --exclude-from apply to --app, not to --payload");
    options.dry_run = given.dry_run;
    options.json = given.json;
    options.relative_spec = given.relative_spec;
    options.unchecked = given.unchecked;
    options.spec_given = given.spec.given;
    options.company_given = given.company.given;
    options.product_given = given.product.given;
    options.version_given = given.version.given;
    options.description_given = given.description.given;
    options.keep_old_versions = given.keep_old_versions;
    options.identity_given = options.company_given || options.product_given || options.version_given;
    options.subsystem = given.subsystem.value;
    if (given.subsystem.given && options.subsystem != "windows" && options.subsystem != "console")
        return usage_error("--subsystem must be windows or console: '" + options.subsystem + "'");
    options.app_dir = argument_path(given.app.value);
    options.main_program = given.main.value;
    options.payload = argument_path(given.payload.value);
    options.out = argument_path(given.out.value);
    options.spec = given.spec.value;
    options.company = given.company.value;
    options.product = given.product.value;
    options.version = given.version.value;
    options.copyright = given.copyright.value;
    options.description = given.description.value;
    options.icon = argument_path(given.icon.value);
    options.progress = !given.no_progress;
    options.splash = argument_path(given.splash.value);
    options.runtime = argument_path(given.runtime.value);
    options.fixed_arguments = given.arg;
    return build_launcher(options);
}

int run_list(const CommandLine &line, const CommandRule &command)
{
    int code = require(line, command);
    return code != EXIT_OK ? code : list_payload(argument_path(line.positional[0]), line.given.json);
}

int run_verify(const CommandLine &line, const CommandRule &command)
{
    int code = require(line, command);
    if (code != EXIT_OK)
        return code;
    return verify_tree(argument_path(line.positional[0]), argument_path(line.positional[1]),
                       {line.given.only_problems, line.given.json});
}

int run_extract(const CommandLine &line, const CommandRule &command)
{
    int code = require(line, command);
    return code != EXIT_OK
               ? code
               : extract_tree(argument_path(line.positional[0]), argument_path(line.positional[1]));
}
