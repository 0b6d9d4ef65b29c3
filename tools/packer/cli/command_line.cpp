// Reading the packer's options: --name VALUE or --name=VALUE.
#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>

#include "common/messages.h"
#include "packing/payload_writer.h"

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "%s: error: %s\n%s: try '%s --help'\n", program_name(), message.c_str(),
                 program_name(), program_name());
    return EXIT_USAGE;
}

bool global_flag(const std::string &argument, CommandLine *line)
{
    if (argument == "--quiet" || argument == "-q")
        line->quiet = true;
    else if (argument == "--verbose" || argument == "-v")
        line->verbose = true;
    else
        return false;
    return true;
}

int parse_command_line(int argc, char **argv, const CommandRule &command, CommandLine *line)
{
    for (int i = 2; i < argc; i++) {
        std::string argument = argv[i];
        if (global_flag(argument, line))
            continue;
        if (argument == "--help" || argument == "-h") {
            line->help = true;
            continue;
        }
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            line->positional.push_back(argument);
            continue;
        }
        size_t equals = argument.find('=');
        std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionRule *rule = find_option(command, name);
        if (rule == nullptr)
            return usage_error("unknown option --" + name + " for '" + command.name + "'");
        if ((rule->flag != nullptr && line->given.*rule->flag) ||
            (rule->text != nullptr && (line->given.*rule->text).given))
            return usage_error("option --" + name + " given twice");
        if (rule->flag != nullptr) {
            if (equals != std::string::npos)
                return usage_error("option --" + name + " takes no value");
            line->given.*rule->flag = true;
            continue;
        }
        if (equals == std::string::npos && i + 1 >= argc)
            return usage_error("option --" + name + " needs a value");
        std::string value = equals != std::string::npos ? argument.substr(equals + 1) : argv[++i];
        if (rule->list != nullptr)
            (line->given.*rule->list).push_back(value);
        else
            line->given.*rule->text = {value, true};
    }
    return EXIT_OK;
}

int read_level(const CommandLine &line, int *level)
{
    *level = DEFAULT_LEVEL;
    std::string text = line.given.level.value;
    if (text.empty())
        return EXIT_OK;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || !level_is_valid(value))
        return usage_error("--level must be a zstd level from 1 to 22 (or negative for the fast levels): '" +
                           text + "'");
    *level = int(value);
    return EXIT_OK;
}

int read_threads(const CommandLine &line)
{
    std::string text = line.given.threads.value;
    if (text.empty())
        return EXIT_OK;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    long limit = max_compression_threads();
    if (*end != 0 || value < 1 || value > limit)
        return usage_error("--threads must be a number from 1 to " + std::to_string(limit) + ": '" + text +
                           "'");
    set_compression_threads(int(value));
    return EXIT_OK;
}

int require(const CommandLine &line, const CommandRule &command)
{
    for (const OptionRule &rule : command.options)
        if ((rule.traits & OPTION_REQUIRED) && (line.given.*rule.text).value.empty())
            return usage_error(std::string(command.name) + " needs --" + rule.name);
    size_t operands = operand_count(command);
    if (operands == 0 && !line.positional.empty())
        return usage_error(std::string("unexpected argument '") + line.positional[0] + "' for '" +
                           command.name + "'");
    if (line.positional.size() != operands)
        return usage_error(std::string(command.name) + " needs " + command.operands);
    return EXIT_OK;
}
