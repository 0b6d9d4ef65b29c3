// The help texts of every command: the packer's manual on the command line.
#include "cli/help.h"

#include <cstdio>
#include <map>

#include "cli/command_line.h"
#include "common/messages.h"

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
    "  4  verify only: the next start would unpack the tree again\n"
    "  5  verify only: the launcher accepts the tree but would run a file\n"
    "     whose content differs from the payload\n"
    "\n"
    "streams: list and verify write their report to stdout. Everything else goes\n"
    "to stderr: errors as 'packer: error: ...', warnings as 'packer: warning: ...',\n"
    "the progress bar (only when stderr is a terminal) and the one-line summary\n"
    "that payload and build print when they are done:\n"
    "  packer: wrote 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "  packer: built 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "Outputs are written under a temporary name and renamed when complete, and\n"
    "the same inputs always give byte-identical outputs.\n";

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

static const char BUILD_HELP[] =
    "usage: packer build (--app DIR --main REL | --payload FILE) --out FILE.exe\n"
    "                    [--spec TEXT] [--company TEXT] [--product TEXT]\n"
    "                    [--version A.B.C.D] [--icon FILE] [--copyright TEXT]\n"
    "                    [--level N] [--runtime DIR]\n"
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
    "\n"
    "The toolchain is $ONEFILE_MINGW_PREFIX-g++ and -windres (default prefix\n"
    "x86_64-w64-mingw32). A failing toolchain step exits with 3.\n";

static const char LIST_HELP[] =
    "usage: packer list FILE [--json]\n"
    "\n"
    "Shows a payload file or a launcher, answers first:\n"
    "  unpacks_to: WHERE     for a launcher, its spec's target directory with\n"
    "                        environment variables and as a typical path (the\n"
    "                        spec itself when it fails the packer's check)\n"
    "  starts: NAME          the main program, the payload's first entry\n"
    "  files: N              entries in the payload\n"
    "  bytes: X unpacked, Y compressed\n"
    "  runs: yes, ...        or 'runs: no, a first start fails: FAULT'\n"
    "  finding: ...          what the launcher runs with but never checks or\n"
    "                        reads: an entry with crc32 0, decompressed bytes\n"
    "                        no entry claims, input after the frame, bytes in\n"
    "                        place of the trailer, an empty index\n"
    "Then the details: for a launcher its constants (spec, company, product,\n"
    "version), payload_at and resources; the payload's figures (total_size,\n"
    "index_size, data_size, entries, decompressed, frame_header, trailer); one\n"
    "line per entry (flags, crc32, size, name with '\\' separators); and the\n"
    "'stream:' line. The data stream is decompressed as the launcher does it,\n"
    "with its window and its CRC check of every written file.\n"
    "\n"
    "Exit 0 when the launcher runs the payload, findings or not. Exit 1 for\n"
    "what makes a first start fail (a rejected header, a malformed index or\n"
    "entry, a second string, a stream that does not decode or ends too soon,\n"
    "content whose CRC-32 differs from its entry's), each named on stderr with\n"
    "its offset or entry, and for a file that is not a payload or launcher.\n"
    "\n"
    "  --json   print one JSON document instead (nothing on stdout when FILE\n"
    "           cannot be read at all)\n"
    "\n"
    "JSON fields (format 1; later formats only add fields): format 1, command\n"
    "\"list\", file, kind (\"launcher\" or \"payload\"), unpacks_to (null for a\n"
    "payload file; else spec and, when the spec passes the packer's check,\n"
    "with_variables, typical, same_every_start, follows_launcher), starts (the\n"
    "first entry's name, or null), files, bytes (unpacked),\n"
    "compressed_bytes, runs (true or false), errors and findings (texts),\n"
    "launcher (null for a payload file; else spec, company, product, version,\n"
    "payload_offset, payload_rva, version_strings {key: value}, resources [{type,\n"
    "name, language, size}]), payload (null when the header is rejected; else\n"
    "total_size, index_size, data_size, decompressed, tail_bytes, frame_header,\n"
    "trailer [0, length] or null), entries [{name, size, crc32, flags}].\n";

static const char VERIFY_HELP[] =
    "usage: packer verify LAUNCHER DIR [--only-problems] [--json]\n"
    "\n"
    "Answers the launcher's own question about the unpacked tree DIR: would the\n"
    "next start of LAUNCHER (a launcher or a payload file) accept it as it is,\n"
    "or unpack again? Each file gets the first of the launcher's tests it fails,\n"
    "in the launcher's order, one line 'STATUS: NAME (detail)' on stdout:\n"
    "  refused          the entry carries a second string (never accepted)\n"
    "  never-accepted   the entry's crc32 is 0: unpacked at every start\n"
    "  missing          no file there ('unreadable' when it cannot be looked at)\n"
    "  not-a-file       a folder, a symbolic link or another non-regular file\n"
    "  wrong-size       size differs from the entry's\n"
    "  wrong-stamp      the last-write time's tick within its second is not the\n"
    "                   entry's crc32 mod 10000000 (the launcher's CRC stamp)\n"
    "  ok               the launcher keeps the file as it is\n"
    "A file that passes every test is then read: 'wrong-content' when its CRC-32\n"
    "differs from the payload's. The launcher cannot see that (it checks sizes\n"
    "and stamps only): it keeps such a file and runs it damaged, unless another\n"
    "file makes it unpack again, which rewrites it. Then 'extra: NAME' for files\n"
    "no entry names (the launcher ignores them), and the summary line\n"
    "  verify: N files, A ok, B not ok, C extra: VERDICT\n"
    "Names are shown as the payload stores them, with '\\' as the separator.\n"
    "\n"
    "  --only-problems  leave out the 'ok' and 'extra' lines\n"
    "  --json           print one JSON document instead of the lines (below)\n"
    "\n"
    "exit codes:\n"
    "  0  the launcher accepts the tree and every file is intact\n"
    "  1  DIR is not a folder ('folder not found'), or LAUNCHER is unreadable\n"
    "  4  the next start would unpack again\n"
    "  5  the launcher accepts the tree but would run a file whose content\n"
    "     differs from the payload (size and stamp kept)\n"
    "\n"
    "JSON fields (format 1; later formats only add fields):\n"
    "  format 1, command \"verify\", launcher, folder (as given), verdict\n"
    "  (\"accepted\", \"unpacks-again\" or \"damaged\"), exit_code, files, ok,\n"
    "  not_accepted, damaged, extra (counts), entries (in payload order, each\n"
    "  name, status, detail; with --only-problems only the files not ok),\n"
    "  extra_files (names; empty with --only-problems).\n";

static const std::map<std::string, const char *> COMMAND_HELP = {
    {"payload", PAYLOAD_HELP}, {"build", BUILD_HELP}, {"list", LIST_HELP}, {"verify", VERIFY_HELP}};

int show_help(const std::string &command)
{
    if (command.empty()) {
        std::fputs(GENERAL_HELP, stdout);
        return EXIT_OK;
    }
    auto found = COMMAND_HELP.find(command);
    if (found == COMMAND_HELP.end())
        return usage_error("no command '" + command + "'");
    std::fputs(found->second, stdout);
    return EXIT_OK;
}
