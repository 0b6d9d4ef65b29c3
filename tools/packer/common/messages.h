// Exit codes and the error and warning lines of every packer command.
#pragma once
#include <string>

// Documented in `packer --help`; scripts rely on them.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_REFUSED = 1, // the input is missing, malformed or not packable
    EXIT_USAGE = 2,   // the command line is wrong
    EXIT_FAILED = 3,  // the toolchain or the file system failed
    EXIT_DIFFERS = 4, // verify: the tree would not be accepted as it is
    EXIT_DAMAGED = 5, // verify: accepted, but a file's content differs from the payload
};

/*! fail() : writes "packer: error: <message>" to stderr. @return code. */
int fail(int code, const std::string &message);

/*! warn() : writes "packer: warning: <message>" to stderr. */
void warn(const std::string &message);
