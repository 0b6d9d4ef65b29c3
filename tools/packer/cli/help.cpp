// The help texts of every command: the packer's manual on the command line.
#include "cli/help.h"

#include <cstdio>
#include <map>

#include "cli/command_line.h"
#include "common/messages.h"

// Adjacent literals join into one string, so each line carries its own \n, the last one included,
// because fputs adds none. The text is never used as a format, which is why the % in 'ratio R%'
// stands single; passing it to printf would make that a conversion. The exit codes and stream
// rules are plain text that scripts may rely on, so a change in behaviour has to be made here by
// hand.
static const char GENERAL_HELP[] =
    "usage: packer <command> [options]\n"
    "\n"
    "Packs an application folder into a single-file Windows launcher.\n"
    "\n"
    "commands:\n"
    "  payload   write the payload container of an application folder\n"
    "  build     build a launcher executable around an application or a payload\n"
    "  list      show what a payload file or a launcher holds\n"
    "  verify    check an unpacked tree against a launcher's payload\n"
    "  help      show the help of a command (also: packer COMMAND --help)\n"
    "\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  input refused: missing, malformed or not packable\n"
    "  2  usage error: unknown command or option, missing or bad option value\n"
    "  3  toolchain or file-system failure (compiler, linker, disk)\n"
    "  4  verify only: the tree is not one the launcher accepts as it is\n"
    "\n"
    "streams: list and verify write their report to stdout. Everything else goes\n"
    "to stderr: errors as 'packer: error: ...', warnings as 'packer: warning: ...',\n"
    "the progress bar (only when stderr is a terminal) and the one-line summary\n"
    "that payload and build print when they are done:\n"
    "  packer: wrote 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "  packer: built 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "Outputs are written under a temporary name and renamed when complete, and\n"
    "the same inputs always give byte-identical outputs.\n";

// The limits and the default level are typed in as digits, not taken from constants: read_level
// uses DEFAULT_LEVEL, and changing that does not change this text. 268435456 bytes is 256 MiB.
// Backslashes are doubled for the compiler, so the reader sees a single one between the quotes.
static const char PAYLOAD_HELP[] =
    "usage: packer payload --app DIR --main REL --out FILE [--level N]\n"
    "\n"
    "Writes the payload container: header, index (the main program first, then\n"
    "every other file under DIR in name order), one zstd frame and trailer.\n"
    "\n"
    "  --app DIR    the application folder\n"
    "  --main REL   the main program, relative to DIR ('/' or '\\' separators)\n"
    "  --out FILE   the payload file to write\n"
    "  --level N    zstd compression level, default 19\n"
    "\n"
    "Refused (exit 1, nothing written): a missing folder or main program,\n"
    "symbolic links, FIFOs, sockets and devices, names Windows cannot hold or\n"
    "that differ only in letter case, names over 4095 UTF-16 units, and an index\n"
    "over 268435456 bytes.\n";

// The parentheses with a bar mean that one of the two inputs is needed, square brackets mark what
// may be left out, and the dots after --arg mean it may be repeated. The brace rule described for
// --arg is enforced by check_fixed_arguments, which accepts {APP_DIR} in any letter case, so the
// two should change together.
static const char BUILD_HELP[] =
    "usage: packer build (--app DIR --main REL | --payload FILE) --out FILE.exe\n"
    "                    [--spec TEXT] [--company TEXT] [--product TEXT]\n"
    "                    [--version A.B.C.D] [--icon FILE] [--copyright TEXT]\n"
    "                    [--level N] [--runtime DIR] [--arg TEXT]...\n"
    "\n"
    "Builds a launcher: packs DIR (or embeds FILE as it is, unchecked), generates\n"
    "the constants, compiles the resources and links with the mingw-w64 toolchain.\n"
    "\n"
    "  --spec TEXT       extraction spec, default {CACHE_DIR}\\Brisvane\\Runtime\\Quintell\\3.8.1\n"
    "  --company TEXT    default 'Halvorn, LLC'\n"
    "  --product TEXT    default 'Brisvane Quintell'\n"
    "  --version A.B.C.D default 3.8.1.0\n"
    "  --icon FILE       .ico or PNG; default the project's own artwork\n"
    "  --copyright TEXT  default 'Copyright (C) ' and the company\n"
    "  --main REL        with --payload: names the program for OriginalFilename\n"
    "                    (default: the payload's first entry, else app.exe)\n"
    "  --runtime DIR     folder with liblauncher.a and libzstd.a; default\n"
    "                    $ONEFILE_RUNTIME, else the build's own runtime\n"
    "  --arg TEXT        a fixed argument the main program gets before the\n"
    "                    user's (repeatable, in order); {APP_DIR} in it is the\n"
    "                    unpacked folder at run time, any other brace is refused\n"
    "\n"
    "The toolchain is $ONEFILE_MINGW_PREFIX-g++ and -windres (default prefix\n"
    "x86_64-w64-mingw32). A failing toolchain step exits with 3.\n";

// The file is an operand, not an option. That matters to require(), which refuses positional
// arguments when a command's operands text is empty.
static const char LIST_HELP[] =
    "usage: packer list FILE\n"
    "\n"
    "Shows a payload file or a launcher: for a launcher its constants (spec,\n"
    "company, product, version) and resources, then the payload's figures\n"
    "(total_size, index_size, data_size, entries, decompressed, frame_header,\n"
    "trailer) and one line per entry: flags, crc32, size, name. The data stream\n"
    "is decompressed to check every entry's size and CRC. A malformed input\n"
    "exits with 1 and a message naming the fault and its offset or entry.\n";

// The words before the colons are a format that scripts can match, so renaming one changes the
// interface. A tree that fails the check exits with 4 and not 1, which the general help keeps for
// refused input, so a caller can tell a bad tree from an unreadable launcher. Extra files are
// listed but do not change the result.
static const char VERIFY_HELP[] =
    "usage: packer verify LAUNCHER DIR\n"
    "\n"
    "Checks the unpacked tree DIR against the payload of LAUNCHER (a launcher\n"
    "or a payload file). One line per file on stdout: 'ok: NAME' or one line\n"
    "per fault, 'missing:', 'not-a-file:', 'wrong-size:', 'wrong-content:',\n"
    "'wrong-stamp:', 'never-accepted:' or 'refused:' and the name, then\n"
    "'extra: NAME' for files no entry names, and a summary line 'verify: ...'.\n"
    "Exit 0 when every file is in place with its size, content and CRC stamp\n"
    "(extra files are allowed: the launcher ignores them), 4 when not. A DIR\n"
    "that does not exist is a tree with every file missing.\n";

// Keyed by std::string so that find compares the text; const char pointers as keys would compare
// addresses. The values point at the static arrays above, so no help text is copied. A new command
// needs an entry here, or show_help treats its name as unknown.
static const std::map<std::string, const char *> COMMAND_HELP = {
    {"payload", PAYLOAD_HELP}, {"build", BUILD_HELP}, {"list", LIST_HELP}, {"verify", VERIFY_HELP}};

// Help that was asked for goes to stdout and returns success, so it can be piped to a pager; an
// unknown name goes through usage_error, to stderr and with EXIT_USAGE.
int show_help(const std::string &command)
{
    // An empty name stands for the general help, so callers need no separate function for it.
    if (command.empty()) {
        std::fputs(GENERAL_HELP, stdout);
        return EXIT_OK;
    }
    // The match is exact and case-sensitive: build is found, Build is not.
    auto found = COMMAND_HELP.find(command);
    if (found == COMMAND_HELP.end())
        return usage_error("no command '" + command + "'");
    std::fputs(found->second, stdout);
    return EXIT_OK;
}
