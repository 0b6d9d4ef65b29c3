// Reading the packer's options: --name VALUE or --name=VALUE, and flags.
#pragma once
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    std::set<std::string> flags; // options that take no value, as given
    std::map<std::string, std::vector<std::string>> lists; // every value, in order
    bool help = false;
};

/*! usage_error() : prints the message and a pointer to --help. @return EXIT_USAGE. */
int usage_error(const std::string &message);

/*! parse_command_line() : --name VALUE or --name=VALUE for the options in
 *  known, the rest positional. @return EXIT_OK or EXIT_USAGE after a message. */
int parse_command_line(int argc, char **argv, const std::vector<std::string> &known, CommandLine *line);

/*! flag() : @return true when the flag (an option without a value, such as
 *  --json) was given. */
bool flag(const CommandLine &line, const char *name);

/*! option_list() : @return every value of a repeatable option, in order. */
std::vector<std::string> option_list(const CommandLine &line, const char *name);

/*! option() : @return the option's value, empty when it was not given. */
std::string option(const CommandLine &line, const char *name);

/*! read_level() : --level, default DEFAULT_LEVEL. @return EXIT_OK or EXIT_USAGE. */
int read_level(const CommandLine &line, int *level);

/*! require() : every named option present and no positional argument.
 *  @return EXIT_OK or EXIT_USAGE after a message. */
int require(const CommandLine &line, std::initializer_list<const char *> names, const char *command);
