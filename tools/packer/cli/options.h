// Each command's options, declared once as data: the table drives the
// reading of the command line (unknown, given twice, takes no value, needs
// a value, required) and the usage synopsis at the top of the command's help.
#pragma once
#include <string>
#include <vector>

enum : unsigned {
    OPTION_REQUIRED = 1,   // the command cannot run without it
    OPTION_REPEATABLE = 2, // every value is kept, in order
};

struct OptionRule {
    const char *name;     // without the leading "--"
    const char *value;    // what it takes, as the synopsis names it ("DIR"); nullptr: a flag
    unsigned traits;      // OPTION_REQUIRED, OPTION_REPEATABLE
    const char *synopsis; // the synopsis' own words for it, "" when another row's words cover it; nullptr: the usual form
};

struct CommandRule {
    const char *name;
    const char *operands; // "FILE", "LAUNCHER DIR"; "" for none
    std::vector<OptionRule> options;
};

/*! find_command() : @return the command's rule, or nullptr for an unknown name. */
const CommandRule *find_command(const std::string &name);

/*! find_option() : @return the rule of --name in command, or nullptr. */
const OptionRule *find_option(const CommandRule &command, const std::string &name);

/*! command_synopsis() : "usage: NAME COMMAND ..." with every option in table
 *  order, wrapped at 80 columns under the first option. */
std::string command_synopsis(const CommandRule &command);
