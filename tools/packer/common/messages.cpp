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
