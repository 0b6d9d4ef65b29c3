// Exit codes and the error and warning lines of every packer command.
#pragma once
#include <string>

// Documented in `packer --help`; scripts rely on them.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_REFUSED = 1, // the input is missing, malformed or not packable
    EXIT_USAGE = 2,   // the command line is wrong
    EXIT_FAILED = 3,  // the runtime or the file system failed
    EXIT_DIFFERS = 4, // verify: the tree would not be accepted as it is
    EXIT_DAMAGED = 5, // verify: accepted, but a file's content differs from the payload
};

/*! set_program_name() : the name every line and help text starts with:
 *  argv[0]'s file name without its folder or ".exe", so the installed
 *  command speaks as what the user typed. */
void set_program_name(const char *argv0);
const char *program_name();

/*! as_invoked() : text with the word "packer" before a blank or a colon
 *  (a command or a message prefix) replaced by the program name. */
std::string as_invoked(const std::string &text);

/*! fail() : writes "<program>: error: <message>" to stderr. @return code. */
int fail(int code, const std::string &message);

/*! warn() : writes "<program>: warning: <message>" to stderr. */
void warn(const std::string &message);

// How much the packer says on stderr besides errors and warnings: --quiet
// drops the progress bar and the summary line, --verbose adds the runtime
// used.
enum Verbosity : int { VERBOSITY_QUIET = 0, VERBOSITY_NORMAL = 1, VERBOSITY_VERBOSE = 2 };

void set_verbosity(Verbosity level);
Verbosity verbosity();

/*! note() : writes "<program>: <message>" to stderr, only under --verbose. */
void note(const std::string &message);
