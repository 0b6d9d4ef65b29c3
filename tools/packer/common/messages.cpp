// Error and warning lines, the one voice of every packer command.
#include "common/messages.h"

#include <cstdio>

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "packer: error: %s\n", message.c_str());
    return code;
}

void warn(const std::string &message)
{
    std::fprintf(stderr, "packer: warning: %s\n", message.c_str());
}

static Verbosity current_verbosity = VERBOSITY_NORMAL;

void set_verbosity(Verbosity level)
{
    current_verbosity = level;
}

Verbosity verbosity()
{
    return current_verbosity;
}

void note(const std::string &message)
{
    if (current_verbosity >= VERBOSITY_VERBOSE)
        std::fprintf(stderr, "packer: %s\n", message.c_str());
}
