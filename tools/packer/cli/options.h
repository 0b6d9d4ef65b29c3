// Each command's options, declared once as data: a row names its option,
// binds the field of Arguments that the command line fills and carries its
// help line. The table drives the reading of the command line (unknown,
// given twice, takes no value, needs a value, required, the operand count),
// the usage synopsis and the option list of the command's help, and binds
// each command to the function that runs it.
#pragma once
#include <string>
#include <vector>

enum : unsigned {
    OPTION_REQUIRED = 1,   // the command cannot run without it
    OPTION_REPEATABLE = 2, // every value is kept, in order
};

struct TextOption {
    std::string value;  // empty when not given
    bool given = false; // given on the command line, even as ""
};

// Every value an option can give, one field per option.
struct Arguments {
    TextOption app, main, out, payload, level, threads, spec, company, product, version, description, icon,
        copyright, runtime, exclude_from, subsystem, splash;
    std::vector<std::string> exclude, arg;
    bool json = false, relative_spec = false, keep_old_versions = false, no_progress = false, dry_run = false,
         unchecked = false, only_problems = false;
};

// Exactly one of text, flag and list is set: the row's destination.
struct OptionRule {
    const char *name;                          // without the leading "--"
    const char *value;                         // what it takes ("DIR"); nullptr: a flag
    unsigned traits;                           // OPTION_REQUIRED, OPTION_REPEATABLE
    TextOption Arguments::*text;               // an option with one value
    bool Arguments::*flag;                     // an option without a value
    std::vector<std::string> Arguments::*list; // a repeatable option: every value, in order
    const char *help;                          // its help line; '\n' continues it below
    const char *synopsis; // the synopsis' own words for it, "" when another row's words cover it; nullptr:
                          // the usual form
};

struct CommandLine;
struct CommandRule;
typedef int (*CommandHandler)(const CommandLine &line, const CommandRule &command);

struct CommandRule {
    const char *name;
    const char *operands; // "FILE", "LAUNCHER DIR"; "" for none
    CommandHandler run;
    std::vector<OptionRule> options;
};

/*! commands() : @return every command's rule, in the order the help names them. */
const std::vector<CommandRule> &commands();

/*! find_command() : @return the command's rule, or nullptr for an unknown name. */
const CommandRule *find_command(const std::string &name);

/*! find_option() : @return the rule of --name in command, or nullptr. */
const OptionRule *find_option(const CommandRule &command, const std::string &name);

/*! operand_count() : @return how many operands the command takes (the words of its operands). */
size_t operand_count(const CommandRule &command);

/*! command_synopsis() : "usage: NAME COMMAND ..." with every option in table
 *  order, wrapped at 80 columns under the first option. */
std::string command_synopsis(const CommandRule &command);

/*! option_list_help() : one entry per row, "  --name VALUE" and its help line
 *  at column 20 (below the name when the name is longer); "" without rows. */
std::string option_list_help(const CommandRule &command);
