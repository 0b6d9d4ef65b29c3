// The help texts of every command: the packer's manual on the command line.
// Each command's text is the usage synopsis and the option list that its
// option rows make, framed by the command's own prose.
#include "cli/help.h"

#include <cstdio>
#include <map>

#include "cli/command_line.h"
#include "common/messages.h"
#include "diagnostics/report.h"
#include "packing/windows_names.h"
#include "payload/container.h"
#include "payload/tree_rules.h"

// The limits the help names, as the launcher and the packer's checks define them.
static const std::string FILE_UNITS = std::to_string(COMPONENT_UNIT_LIMIT - TEMPORARY_SUFFIX_LONGEST);
static const std::string FOLDER_UNITS = std::to_string(COMPONENT_UNIT_LIMIT);
static const std::string PATH_UNITS = std::to_string(ENTRY_NAME_LIMIT);
static const std::string INDEX_BYTES = std::to_string(PAYLOAD_INDEX_LIMIT);
static const std::string SPEC_UNITS = std::to_string(WIDE_PATH_UNITS - 1);

// A command's own prose, before and after the option list its rows make.
struct CommandHelp {
    std::string before, after;
};

// clang-format off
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
    "  extract   write a launcher's files into a new folder, to see what it ships\n"
    "  help      show the help of a command (also: packer COMMAND --help)\n"
    "\n"
    "options of every command, before or after it:\n"
    "  -q, --quiet     no progress bar and no summary line; errors and warnings stay\n"
    "  -v, --verbose   also the launcher runtime used\n"
    "  --version       (alone) the packer's version and its launcher runtime's\n"
    "\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  input refused: missing, malformed or not packable\n"
    "  2  usage error: unknown command or option, missing or bad option value\n"
    "  3  runtime or file-system failure (a missing template, a full disk)\n"
    "  4  verify only: the tree is not one the launcher accepts as it is\n"
    "  5  verify only: the launcher accepts the tree but would run a file\n"
    "     whose content differs from the payload\n"
    "  130, 143  interrupted by SIGINT or SIGTERM: temporary files removed\n"
    "\n"
    "streams: list and verify write their report to stdout. Everything else goes\n"
    "to stderr: errors as 'packer: error: ...', warnings as 'packer: warning: ...',\n"
    "the progress bar (only when stderr is a terminal) and the one-line summary\n"
    "that payload and build print when they are done:\n"
    "  packer: wrote 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "  packer: built 'OUT': N files, X bytes in, Y bytes out, ratio R%, S s\n"
    "Outputs are written under a temporary name and renamed when complete, and\n"
    "the same inputs always give byte-identical outputs.\n"
    "\n"
    "--json (payload, build, list, verify): one JSON document on stdout in\n"
    "place of the report or the summary line, its fields listed in the\n"
    "command's help. Each document carries \"format\": 1. Later versions only\n"
    "add fields; one that removed or changed a field would raise the format.\n";

static const CommandHelp PAYLOAD_HELP = {
    "\n"
    "Writes the payload container: header, index (the main program first, then\n"
    "every other file under DIR in name order), one zstd frame and trailer.\n"
    "\n", std::string(
    "\n"
    "Refused (exit 1, nothing written), every fault of the tree in one run: a\n"
    "missing folder or main program, a main program that is not a Windows\n"
    "executable (MZ and PE headers, PE32 or PE32+, not a DLL), symbolic links,\n"
    "FIFOs, sockets and devices, names Windows cannot hold (forbidden characters,\n"
    "a trailing dot or space, device names such as CON, NUL, AUX, COM1 or\n"
    "lpt9.log in any letter case and with any extension), names that differ\n"
    "only in letter case as Windows folds it (also beyond ASCII: 'Ä.txt' and\n"
    "'ä.txt'), a file name over ") + FILE_UNITS + " UTF-16 units (" + FOLDER_UNITS + " less the launcher's\n"
    "'.tmp4294967295') or a folder name over " + FOLDER_UNITS + ", a file named as the launcher\n"
    "names another's temporary file ('X.tmp5' beside 'x': a start would remove\n"
    "it as a leftover), paths over " + PATH_UNITS + " units, and an index over " + INDEX_BYTES + "\n"
    "bytes. A folder that cannot be read is named; exit 3.\n"
    "--out must lie in an existing folder, outside DIR (see build), and must not\n"
    "be an input (exit 2).\n"};

static const CommandHelp BUILD_HELP = {
    "\n"
    "Builds a launcher: checks every input first, then packs DIR (or embeds FILE\n"
    "as it is) and writes the launcher from the runtime's template for its\n"
    "subsystem, with the constants and the resources. No other program runs.\n"
    "\n", std::string(
    "\n"
    "The spec: literal text and placeholders ({CACHE_DIR}, {TEMP}, {HOME},\n"
    "{PROGRAM_DIR}, {PROGRAM_BASE}, {COMPANY}, {PRODUCT}, {VERSION}, {PID}, ...;\n"
    "see README). It is checked by the launcher's own expansion rules: an empty\n"
    "spec, an unclosed, nested or empty placeholder, an unknown name, a '}' that\n"
    "closes nothing, characters or device names Windows refuses (also in the\n"
    "inserted company, product and version), {PROGRAM} used as a folder, a spec\n"
    "longer than the launcher's ") + SPEC_UNITS + "-unit path buffer, and a relative spec\n"
    "without --relative-spec are refused with their position (exit 2).\n"
    "Without --spec the target directory is <application folder>\\<version>-<hash>,\n"
    "the hash taken over the payload's bytes, so that two launchers with other\n"
    "payloads never share one and the same payload built again does; the\n"
    "application folder is\n"
    "  with --company or --product: {CACHE_DIR}\\<company>\\<product>, as the\n"
    "  options give them (no company part without --company, the launcher's\n"
    "  name without --product)\n"
    "  with neither: {CACHE_DIR}\\onefile\\<launcher name>-<hash of the launcher's\n"
    "  file name and every file name>, so that two tools that merely share a\n"
    "  name are not versions of one application.\n"
    "A launcher with such a folder marks it in use while it runs and, after a\n"
    "start that unpacked, removes the other version folders in its application\n"
    "folder that a launcher marked and no running launcher uses (never a\n"
    "folder without the mark, nor a link); --keep-old-versions turns that off.\n"
    "A dry run of DIR shows the payload's hash as ######## (known once packed).\n"
    "Characters Windows forbids, and braces, become '_' there, each name cut to 32\n"
    "characters. The summary and the\n"
    "dry run say which folder and which rule. A warning says when the main\n"
    "program's full path is likely to pass 259 units on a user's machine\n"
    "(assuming C:\\Users\\<20 characters>\\AppData\\Local for {CACHE_DIR}).\n"
    "\n"
    "--out must lie in an existing folder and must not be an input (the main\n"
    "program, --payload, --icon): exit 2, nothing touched. An --out inside DIR is\n"
    "refused too (exit 2), since every rebuild would pack the previous launcher,\n"
    "unless an --exclude pattern leaves it out.\n"
    "--payload FILE is read as the launcher reads it at every start (header and\n"
    "index); a file it would refuse is refused (exit 1).\n"
    "Ctrl-C (SIGINT) or SIGTERM removes every temporary file and folder and exits\n"
    "with 130 or 143.\n"};

static const CommandHelp LIST_HELP = {
    "\n"
    "Shows a payload file or a launcher, answers first:\n"
    "  unpacks_to: WHERE     for a launcher, its spec's target directory with\n"
    "                        environment variables and as a typical path (the\n"
    "                        spec itself when it fails the packer's check)\n"
    "  removes: WHAT         for a launcher, which folders besides its own it\n"
    "                        removes: with a default target directory the idle\n"
    "                        old versions beside it (unless built with\n"
    "                        --keep-old-versions), else none\n"
    "  starts: NAME          the main program, the payload's first entry\n"
    "  files: N              entries in the payload\n"
    "  bytes: X unpacked, Y compressed\n"
    "  runs: yes, ...        or 'runs: no, a first start fails: FAULT', or\n"
    "                        'runs: yes, but it writes outside its target\n"
    "                        directory' for names with '..', a drive, a stream\n"
    "                        or an empty part, which a launcher built with\n"
    "                        --unchecked writes wherever they lead\n"
    "  finding: ...          what the launcher runs with but never checks or\n"
    "                        reads: an entry with crc32 0, decompressed bytes\n"
    "                        no entry claims, input after the frame, bytes in\n"
    "                        place of the trailer, an empty index\n"
    "Then the details: for a launcher its constants (spec, company, product,\n"
    "version, subsystem, one 'arg:' line per fixed argument), payload_at and\n"
    "resources; the payload's figures (total_size,\n"
    "index_size, data_size, entries, decompressed, frame_header, trailer); one\n"
    "line per entry (flags, crc32, size, name with '\\' separators); and the\n"
    "'stream:' line. The data stream is decompressed as the launcher does it,\n"
    "with its window and its CRC check of every written file.\n"
    "\n"
    "Exit 0 when the launcher runs the payload, findings or not. Exit 1 for\n"
    "what makes a first start fail (a rejected header, a malformed index or\n"
    "entry, a second string, a stream that does not decode or ends too soon,\n"
    "content whose CRC-32 differs from its entry's), each named on stderr with\n"
    "its offset or entry, for a payload that writes outside its target\n"
    "directory (each such name a finding), and for a file that is not a payload\n"
    "or launcher.\n"
    "\n",
    "\n"
    "JSON fields (format 1): format 1, command\n"
    "\"list\", file, kind (\"launcher\" or \"payload\"), unpacks_to (null for a\n"
    "payload file; else spec and, when the spec passes the packer's check,\n"
    "with_variables, typical, same_every_start, follows_launcher), starts (the\n"
    "first entry's name, or null), files, bytes (unpacked),\n"
    "compressed_bytes, runs (true or false), errors and findings (texts),\n"
    "writes_outside (true or false),\n"
    "launcher (null for a payload file; else spec, company, product, version,\n"
    "subsystem (\"windows\" or \"console\"), marks_its_folder,\n"
    "removes_old_versions (true or false),\n"
    "fixed_arguments [text], payload_offset, payload_rva, version_strings {key: value}, resources [{type,\n"
    "name, language, size}]), payload (null when the header is rejected; else\n"
    "total_size, index_size, data_size, decompressed, tail_bytes, frame_header,\n"
    "trailer [0, length] or null), entries [{name, size, crc32, flags}].\n"};

static const CommandHelp VERIFY_HELP = {
    "\n"
    "Answers the launcher's own question about the unpacked tree DIR: would the\n"
    "next start of LAUNCHER (a launcher or a payload file) accept it as it is,\n"
    "or unpack again? Each file gets the first of the launcher's tests it fails,\n"
    "in the launcher's order, one line 'STATUS: NAME (detail)' on stdout:\n"
    "  refused          the entry carries a second string (never accepted), or\n"
    "                   its name leads outside the tree ('..', a drive, a\n"
    "                   stream, an empty part): never looked at\n"
    "  never-accepted   the entry's crc32 is 0: unpacked at every start\n"
    "  missing          no file there ('unreadable' when it cannot be looked at)\n"
    "  not-a-file       a folder (which makes the next start fail), a symbolic\n"
    "                   link or another non-regular file\n"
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
    "Names are shown as the payload stores them, with '\\' as the separator,\n"
    "and found in DIR in any letter case, as Windows finds them.\n"
    "\n",
    "\n"
    "exit codes:\n"
    "  0  the launcher accepts the tree and every file is intact\n"
    "  1  DIR is not a folder ('folder not found'), or LAUNCHER is unreadable\n"
    "  4  the next start would unpack again\n"
    "  5  the launcher accepts the tree but would run a file whose content\n"
    "     differs from the payload (size and stamp kept)\n"
    "\n"
    "JSON fields (format 1):\n"
    "  format 1, command \"verify\", launcher, folder (as given), verdict\n"
    "  (\"accepted\", \"unpacks-again\" or \"damaged\"), next_start_fails (true\n"
    "  when a folder stands where a file goes), exit_code, files, ok,\n"
    "  not_accepted, damaged, extra (counts), entries (in payload order, each\n"
    "  name, status, detail; with --only-problems only the files not ok),\n"
    "  extra_files (names; empty with --only-problems).\n"};

static const CommandHelp EXTRACT_HELP = {
    "\n"
    "Writes every file of LAUNCHER (a launcher or a payload file) into DIR on\n"
    "this machine, by its name ('\\' becomes '/'), with the content the\n"
    "launcher unpacks, checked against the index CRC as the launcher checks it;\n"
    "the CRC stamps of the launcher's own unpacking are not set. DIR must be new\n"
    "or an empty folder, no name may climb out of it ('..', a drive, an\n"
    "empty folder name), name a device (CON, nul.txt) or the file of another\n"
    "entry (the same name, or one in another letter case, which the launcher\n"
    "would write one over the other): all are checked before anything is\n"
    "written. Each file\n"
    "is written under a temporary name and renamed once complete. Then the\n"
    "summary line\n"
    "  packer: extracted 'LAUNCHER' into 'DIR': N files, X bytes\n"
    "\n"
    "exit codes:\n"
    "  0  every file written\n"
    "  1  LAUNCHER is unreadable, holds a payload the launcher would not unpack,\n"
    "     or a name refused above: nothing written; or its data stream\n"
    "     fails within a file: the files before it stay\n"
    "  2  DIR is not empty, or not a folder: nothing written\n"
    "  3  a file or folder cannot be written\n", ""};

// clang-format on

static const std::map<std::string, CommandHelp> COMMAND_HELP = {{"payload", PAYLOAD_HELP},
                                                                {"build", BUILD_HELP},
                                                                {"list", LIST_HELP},
                                                                {"verify", VERIFY_HELP},
                                                                {"extract", EXTRACT_HELP}};

int show_help(const std::string &command)
{
    if (command.empty()) {
        std::fputs(as_invoked(GENERAL_HELP).c_str(), stdout);
        return EXIT_OK;
    }
    const CommandRule *rule = find_command(command);
    if (rule == nullptr)
        return usage_error("no command '" + command + "'");
    // Every command of the table has its prose here: at() stops on one that has none.
    const CommandHelp &prose = COMMAND_HELP.at(rule->name);
    std::string text = command_synopsis(*rule) + prose.before + option_list_help(*rule) + prose.after;
    std::fputs(as_invoked(text).c_str(), stdout);
    return EXIT_OK;
}
