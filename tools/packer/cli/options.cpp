#include "cli/options.h"

#include "common/messages.h"

static const CommandRule COMMANDS[] = {
    {"payload", "",
     {{"app", "DIR", OPTION_REQUIRED, nullptr},
      {"main", "REL", OPTION_REQUIRED, nullptr},
      {"out", "FILE", OPTION_REQUIRED, nullptr},
      {"level", "N", 0, nullptr},
      {"threads", "N", 0, nullptr},
      {"json", nullptr, 0, nullptr},
      {"exclude", "PATTERN", OPTION_REPEATABLE, nullptr},
      {"exclude-from", "FILE", 0, nullptr}}},
    {"build", "",
     {{"app", "DIR", 0, "(--app DIR --main REL | --payload FILE)"},
      {"main", "REL", 0, ""},
      {"payload", "FILE", 0, ""},
      {"out", "FILE.exe", OPTION_REQUIRED, nullptr},
      {"spec", "TEXT", 0, "[--spec TEXT [--relative-spec]]"},
      {"relative-spec", nullptr, 0, ""},
      {"company", "TEXT", 0, nullptr},
      {"product", "TEXT", 0, nullptr},
      {"version", "A[.B[.C[.D]]][TEXT]", 0, nullptr},
      {"description", "TEXT", 0, nullptr},
      {"icon", "FILE", 0, nullptr},
      {"copyright", "TEXT", 0, nullptr},
      {"level", "N", 0, nullptr},
      {"threads", "N", 0, nullptr},
      {"runtime", "DIR", 0, nullptr},
      {"exclude", "PATTERN", OPTION_REPEATABLE, nullptr},
      {"exclude-from", "FILE", 0, nullptr},
      {"arg", "TEXT", OPTION_REPEATABLE, nullptr},
      {"keep-old-versions", nullptr, 0, nullptr},
      {"subsystem", "windows|console", 0, nullptr},
      {"no-progress", nullptr, 0, nullptr},
      {"splash", "FILE.png", 0, nullptr},
      {"dry-run", nullptr, 0, nullptr},
      {"json", nullptr, 0, nullptr},
      {"unchecked", nullptr, 0, nullptr}}},
    {"list", "FILE", {{"json", nullptr, 0, nullptr}}},
    {"verify", "LAUNCHER DIR", {{"only-problems", nullptr, 0, nullptr}, {"json", nullptr, 0, nullptr}}},
    {"extract", "LAUNCHER DIR", {}},
};

const CommandRule *find_command(const std::string &name)
{
    for (const CommandRule &command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

const OptionRule *find_option(const CommandRule &command, const std::string &name)
{
    for (const OptionRule &option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

static std::string usual_form(const OptionRule &option)
{
    std::string words = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
    if (option.traits & OPTION_REQUIRED)
        return words;
    return "[" + words + "]" + (option.traits & OPTION_REPEATABLE ? "..." : "");
}

std::string command_synopsis(const CommandRule &command)
{
    const size_t WIDTH = 80;
    std::string first = std::string("usage: ") + program_name() + " " + command.name;
    std::vector<std::string> words;
    if (command.operands[0] != 0)
        words.push_back(command.operands);
    for (const OptionRule &option : command.options) {
        std::string form = option.synopsis != nullptr ? option.synopsis : usual_form(option);
        if (!form.empty())
            words.push_back(form);
    }
    std::string out = first, indent(first.size() + 1, ' ');
    size_t line_start = 0;
    for (const std::string &word : words) {
        if (out.size() - line_start + 1 + word.size() > WIDTH && out.size() - line_start > indent.size()) {
            out += "\n";
            line_start = out.size();
            out += indent + word;
        } else {
            out += " " + word;
        }
    }
    return out + "\n";
}
