// Error and warning lines, the one voice of every packer command.
#include "common/messages.h"

#include <cstdio>
#include <cctype>
#include <cstring>

// Stays in use until set_program_name gets a name that is not empty.
static std::string invoked_name = "packer";

void set_program_name(const char *argv0)
{
    if (argv0 == nullptr)
        return;
    std::string name = argv0;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() > 4 &&
        (name.compare(name.size() - 4, 4, ".exe") == 0 || name.compare(name.size() - 4, 4, ".EXE") == 0))
        name.erase(name.size() - 4);
    if (!name.empty())
        invoked_name = name;
}

const char *program_name() { return invoked_name.c_str(); }

// Searches text and appends to out, so an invoked name that itself contains "packer" is not
// replaced again.
std::string as_invoked(const std::string &text)
{
    static const char WORD[] = "packer";
    const size_t length = sizeof WORD - 1;
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t found = text.find(WORD, at);
        if (found == std::string::npos)
            break;
        // "packer build" and "packer: error" change, while "mypacker build", "packers" and
        // "packer" at the very end stay. The cast is needed because isalnum is undefined for
        // negative values.
        bool starts_word = found == 0 || !std::isalnum((unsigned char)text[found - 1]);
        char after = found + length < text.size() ? text[found + length] : 0;
        out.append(text, at, found - at);
        out += starts_word && (after == ' ' || after == ':') ? invoked_name : std::string(WORD);
        at = found + length;
    }
    return out + text.substr(at);
}

// Handing the code back lets a caller print and leave in one statement, as in return
// fail(EXIT_FAILED, text).
int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "%s: error: %s\n", program_name(), message.c_str());
    return code;
}

void warn(const std::string &message)
{
    std::fprintf(stderr, "%s: warning: %s\n", program_name(), message.c_str());
}

static Verbosity current_verbosity = VERBOSITY_NORMAL;

void set_verbosity(Verbosity level) { current_verbosity = level; }

Verbosity verbosity() { return current_verbosity; }

void note(const std::string &message)
{
    if (current_verbosity >= VERBOSITY_VERBOSE)
        std::fprintf(stderr, "%s: %s\n", program_name(), message.c_str());
}
