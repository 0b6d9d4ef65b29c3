// The packer's entry point: one command per run.
#include <map>

#include "building/launcher_builder.h"
#include "cli/command_line.h"
#include "cli/help.h"
#include "common/messages.h"
#include "common/progress.h"
#include "packing/payload_writer.h"
#include "reports/payload_listing.h"
#include "reports/tree_verify.h"

static int run_payload(const CommandLine &line)
{
    int level;
    int code = require(line, {"app", "main", "out"}, "payload");
    if (code == EXIT_OK)
        code = read_level(line, &level);
    if (code != EXIT_OK)
        return code;
    double started = monotonic_seconds();
    std::vector<PackedFile> files;
    code = collect_application(option(line, "app"), option(line, "main"), &files);
    if (code != EXIT_OK)
        return code;
    PackSummary summary;
    code = write_payload_file(&files, level, option(line, "out"), &summary);
    if (code == EXIT_OK)
        print_pack_summary("wrote", option(line, "out"), summary, seconds_since(started));
    return code;
}

static int run_build(const CommandLine &line)
{
    BuildOptions options;
    bool from_app = !option(line, "app").empty();
    bool from_payload = !option(line, "payload").empty();
    if (from_app == from_payload)
        return usage_error("build needs either --app DIR --main REL or --payload FILE");
    int code = require(line, from_app ? std::initializer_list<const char *>{"app", "main", "out"}
                                      : std::initializer_list<const char *>{"payload", "out"},
                       "build");
    if (code == EXIT_OK)
        code = read_level(line, &options.level);
    if (code != EXIT_OK)
        return code;
    options.app_dir = option(line, "app");
    options.main_program = option(line, "main");
    options.payload = option(line, "payload");
    options.out = option(line, "out");
    const std::pair<const char *, std::string *> texts[] = {
        {"spec", &options.spec}, {"company", &options.company}, {"product", &options.product},
        {"version", &options.version}, {"copyright", &options.copyright}};
    for (const auto &[name, field] : texts)
        if (line.options.count(name))
            *field = option(line, name);
    options.icon = option(line, "icon");
    options.runtime = option(line, "runtime");
    auto fixed = line.repeated.find("arg");
    if (fixed != line.repeated.end())
        options.fixed_arguments = fixed->second;
    return build_launcher(options);
}

static int run_listing(const CommandLine &line, size_t arguments, const char *command)
{
    if (line.positional.size() != arguments)
        return usage_error(std::string(command) + " needs " + (arguments == 1 ? "FILE" : "LAUNCHER DIR"));
    if (arguments == 1)
        return list_payload(line.positional[0]);
    return verify_tree(line.positional[0], line.positional[1]);
}

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command.empty())
        return usage_error("no command given");
    if (command == "--help" || command == "-h")
        return show_help("");
    if (command == "help")
        return argc > 3 ? usage_error("help takes one command") : show_help(argc > 2 ? argv[2] : "");
    static const std::map<std::string, std::vector<std::string>> OPTIONS = {
        {"payload", {"app", "main", "out", "level"}},
        {"build", {"app", "main", "payload", "out", "spec", "company", "product", "version", "icon", "copyright",
                   "level", "runtime", "arg*"}},
        {"list", {}},
        {"verify", {}}};
    auto known = OPTIONS.find(command);
    if (known == OPTIONS.end())
        return usage_error("unknown command '" + command + "'");
    CommandLine line;
    int code = parse_command_line(argc, argv, known->second, &line);
    if (code != EXIT_OK)
        return code;
    if (line.help)
        return show_help(command);
    if (command == "payload")
        return run_payload(line);
    if (command == "build")
        return run_build(line);
    return run_listing(line, command == "list" ? 1 : 2, command.c_str());
}
