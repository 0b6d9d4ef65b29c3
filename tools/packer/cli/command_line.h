// Reading the packer's options: --name VALUE or --name=VALUE.
#pragma once
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct CommandLine {
    std::map<std::string, std::string> options;
    // Options named in known with a trailing '*' may be given again and
    // again: every value, in order.
    std::map<std::string, std::vector<std::string>> repeated;
    std::vector<std::string> positional;
    bool help = false;
};

/*! usage_error() : prints the message and a pointer to --help. @return EXIT_USAGE. */
int usage_error(const std::string &message);

/*! parse_command_line() : --name VALUE or --name=VALUE for the options in
 *  known, the rest positional. @return EXIT_OK or EXIT_USAGE after a message. */
int parse_command_line(int argc, char **argv, const std::vector<std::string> &known, CommandLine *line);

/*! option() : @return the option's value, empty when it was not given. */
std::string option(const CommandLine &line, const char *name);

/*! read_level() : --level, default DEFAULT_LEVEL. @return EXIT_OK or EXIT_USAGE. */
int read_level(const CommandLine &line, int *level);

/*! require() : every named option present and no positional argument.
 *  @return EXIT_OK or EXIT_USAGE after a message. */
int require(const CommandLine &line, std::initializer_list<const char *> names, const char *command);
