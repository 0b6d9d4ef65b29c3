// Reading the packer's options: --name VALUE or --name=VALUE, and flags.
#pragma once
#include <string>
#include <vector>

#include "cli/options.h"

struct CommandLine {
    Arguments given; // each option in the field its row binds
    std::vector<std::string> positional;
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

/*! read_level() : --level, default DEFAULT_LEVEL. @return EXIT_OK or EXIT_USAGE. */
int read_level(const CommandLine &line, int *level);

/*! read_threads() : --threads, handed to the payload writer (default one
 *  per core). @return EXIT_OK or EXIT_USAGE. */
int read_threads(const CommandLine &line);

/*! require() : every option the table marks required is present, and as
 *  many operands as the command takes. @return EXIT_OK or
 *  EXIT_USAGE after a message. */
int require(const CommandLine &line, const CommandRule &command);
