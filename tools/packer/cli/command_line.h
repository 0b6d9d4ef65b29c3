// Reading the packer's options: --name VALUE or --name=VALUE, and flags.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"

struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    std::set<std::string> flags; // options that take no value, as given
    std::map<std::string, std::vector<std::string>> lists; // every value, in order
    bool help = false;
    bool quiet = false;   // --quiet or -q, anywhere on the line
    bool verbose = false; // --verbose or -v, anywhere on the line
};

/*! global_flag() : reads --quiet/-q or --verbose/-v into line. @return false
 *  for any other argument. */
bool global_flag(const std::string &argument, CommandLine *line);

/*! usage_error() : prints the message and a pointer to --help. @return EXIT_USAGE. */
int usage_error(const std::string &message);

/*! parse_command_line() : --name VALUE or --name=VALUE for the options of
 *  command's table (flags take no value, only repeatable ones may come
 *  twice), the global flags, the rest positional. @return EXIT_OK or
 *  EXIT_USAGE after a message. */
int parse_command_line(int argc, char **argv, const CommandRule &command, CommandLine *line);

/*! flag() : @return true when the flag (an option without a value, such as
 *  --json) was given. */
bool flag(const CommandLine &line, const char *name);

/*! option_list() : @return every value of a repeatable option, in order. */
std::vector<std::string> option_list(const CommandLine &line, const char *name);

/*! option() : @return the option's value, empty when it was not given. */
std::string option(const CommandLine &line, const char *name);

/*! read_level() : --level, default DEFAULT_LEVEL. @return EXIT_OK or EXIT_USAGE. */
int read_level(const CommandLine &line, int *level);

/*! read_threads() : --threads, handed to the payload writer (default one
 *  per core). @return EXIT_OK or EXIT_USAGE. */
int read_threads(const CommandLine &line);

/*! require() : every option the table marks required is present, and no
 *  positional argument for a command that takes none. @return EXIT_OK or
 *  EXIT_USAGE after a message. */
int require(const CommandLine &line, const CommandRule &command);
