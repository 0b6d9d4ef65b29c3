// The packer's entry point: one command per run.
#include <algorithm>
#include <cstdio>

#include "building/build_plan.h"
#include "building/launcher_builder.h"
#include "building/runtime_folder.h"
#include "cli/command_line.h"
#include "cli/help.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/progress.h"
#include "packing/exclude.h"
#include "packing/payload_writer.h"
#include "building/build_summary.h"
#include "reports/payload_listing.h"
#include "reports/tree_extract.h"
#include "reports/tree_verify.h"

/*! read_excludes() : --exclude patterns, then those of --exclude-from.
 *  @return EXIT_OK or EXIT_USAGE after a message. */
static int read_excludes(const CommandLine &line, std::vector<std::string> *patterns)
{
    *patterns = option_list(line, "exclude");
    for (const std::string &pattern : *patterns)
        if (pattern.empty())
            return usage_error("--exclude needs a pattern");
    std::string file = option(line, "exclude-from");
    std::string error;
    if (!file.empty() && !read_exclude_file(file, patterns, &error))
        return usage_error(error);
    // No packed name holds a backslash, so one in a pattern can only mean
    // a separator, as written on Windows.
    for (std::string &pattern : *patterns)
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
    return EXIT_OK;
}

static int run_payload(const CommandLine &line)
{
    int level;
    BuildOptions options;
    int code = require(line, *find_command("payload"));
    if (code == EXIT_OK)
        code = read_level(line, &level);
    if (code == EXIT_OK)
        code = read_excludes(line, &options.excludes);
    if (code != EXIT_OK)
        return code;
    double started = monotonic_seconds();
    options.app_dir = argument_path(option(line, "app"));
    options.main_program = option(line, "main");
    options.out = argument_path(option(line, "out"));
    BuildPlan plan;
    plan_payload(options, &plan);
    code = print_plan_findings(plan);
    if (code != EXIT_OK)
        return code;
    PackSummary summary;
    code = write_payload_file(&plan.files, level, argument_path(option(line, "out")), &summary);
    if (code != EXIT_OK)
        return code;
    BuildSummary report;
    report.output = argument_path(option(line, "out"));
    report.files = summary.files;
    report.bytes_in = summary.bytes_in;
    report.main = plan.files[0].source.filename().string();
    report.level = level;
    report.excludes_given = !options.excludes.empty();
    report.excluded_files = plan.collect.excluded_files;
    report.empty_folders = plan.collect.empty_folders;
    report.bytes_out = summary.bytes_out;
    report.seconds = seconds_since(started);
    print_build_summary(report, flag(line, "json"));
    return code;
}

static int run_build(const CommandLine &line)
{
    BuildOptions options;
    bool from_app = !option(line, "app").empty();
    bool from_payload = !option(line, "payload").empty();
    if (from_app == from_payload)
        return usage_error("build needs either --app DIR --main REL or --payload FILE");
    int code = EXIT_OK;
    for (const char *needed : {"app", "main"})
        if (from_app && option(line, needed).empty())
            code = code != EXIT_OK ? code : usage_error(std::string("build needs --") + needed);
    if (code == EXIT_OK)
        code = require(line, *find_command("build"));
    if (code == EXIT_OK)
        code = read_level(line, &options.level);
    if (code == EXIT_OK)
        code = read_excludes(line, &options.excludes);
    if (code != EXIT_OK)
        return code;
    if (from_payload && !options.excludes.empty())
        return usage_error("--exclude and --exclude-from apply to --app, not to --payload");
    options.dry_run = flag(line, "dry-run");
    options.json = flag(line, "json");
    options.relative_spec = flag(line, "relative-spec");
    options.unchecked = flag(line, "unchecked");
    options.spec_given = line.options.count("spec") != 0;
    options.company_given = line.options.count("company") != 0;
    options.product_given = line.options.count("product") != 0;
    options.version_given = line.options.count("version") != 0;
    options.description_given = line.options.count("description") != 0;
    options.keep_old_versions = flag(line, "keep-old-versions");
    options.identity_given = options.company_given || options.product_given || options.version_given;
    options.subsystem = option(line, "subsystem");
    if (line.options.count("subsystem") && options.subsystem != "windows" && options.subsystem != "console")
        return usage_error("--subsystem must be windows or console: '" + options.subsystem + "'");
    options.app_dir = argument_path(option(line, "app"));
    options.main_program = option(line, "main");
    options.payload = argument_path(option(line, "payload"));
    options.out = argument_path(option(line, "out"));
    const std::pair<const char *, std::string *> texts[] = {
        {"spec", &options.spec}, {"company", &options.company}, {"product", &options.product},
        {"version", &options.version}, {"copyright", &options.copyright},
        {"description", &options.description}};
    for (const auto &[name, field] : texts)
        if (line.options.count(name))
            *field = option(line, name);
    options.icon = argument_path(option(line, "icon"));
    options.progress = !flag(line, "no-progress");
    options.splash = argument_path(option(line, "splash"));
    options.runtime = argument_path(option(line, "runtime"));
    options.fixed_arguments = option_list(line, "arg");
    return build_launcher(options);
}

static int run_listing(const CommandLine &line, size_t arguments, const char *command)
{
    if (line.positional.size() != arguments)
        return usage_error(std::string(command) + " needs " + (arguments == 1 ? "FILE" : "LAUNCHER DIR"));
    if (arguments == 1)
        return list_payload(argument_path(line.positional[0]), flag(line, "json"));
    return verify_tree(argument_path(line.positional[0]), argument_path(line.positional[1]), {flag(line, "only-problems"), flag(line, "json")});
}

/*! apply_verbosity() : one of --quiet and --verbose at most. @return EXIT_OK
 *  or EXIT_USAGE after a message. */
static int apply_verbosity(const CommandLine &line)
{
    if (line.quiet && line.verbose)
        return usage_error("--quiet and --verbose exclude each other");
    set_verbosity(line.quiet ? VERBOSITY_QUIET : line.verbose ? VERBOSITY_VERBOSE : VERBOSITY_NORMAL);
    return EXIT_OK;
}

int main(int argc, char **argv)
{
    argv = utf8_arguments(argc, argv);
    set_program_name(argc > 0 ? argv[0] : nullptr);
    install_interrupt_cleanup();
    // Global flags before the command are moved out of the way, so that
    // argv[1] is the command as the option reader expects.
    CommandLine leading;
    int first = 1;
    while (first < argc && global_flag(argv[first], &leading))
        first++;
    if (first > 1) {
        argv[first - 1] = argv[0];
        argv += first - 1;
        argc -= first - 1;
    }
    std::string command = argc > 1 ? argv[1] : "";
    if (command.empty())
        return usage_error("no command given");
    if (command == "--help" || command == "-h")
        return show_help("");
    if (command == "--version")
        return argc > 2 ? usage_error("--version takes no argument") : show_versions();
    if (command == "help")
        return argc > 3 ? usage_error("help takes one command") : show_help(argc > 2 ? argv[2] : "");
    const CommandRule *rule = find_command(command);
    if (rule == nullptr)
        return usage_error("unknown command '" + command + "'");
    CommandLine line = leading;
    int code = parse_command_line(argc, argv, *rule, &line);
    if (code == EXIT_OK)
        code = apply_verbosity(line);
    if (code != EXIT_OK)
        return code;
    if (line.help)
        return show_help(command);
    code = read_threads(line);
    if (code != EXIT_OK)
        return code;
    if (command == "payload")
        return run_payload(line);
    if (command == "build")
        return run_build(line);
    if (command == "extract")
        return line.positional.size() == 2 ? extract_tree(argument_path(line.positional[0]), argument_path(line.positional[1]))
                                           : usage_error("extract needs LAUNCHER DIR");
    return run_listing(line, command == "list" ? 1 : 2, command.c_str());
}
