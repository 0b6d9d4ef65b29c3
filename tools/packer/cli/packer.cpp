// The packer's entry point: one command per run.
#include "building/runtime_folder.h"
#include "cli/command_line.h"
#include "cli/help.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/progress.h"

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
    return rule->run(line, *rule);
}
