// The packer's command line: payload, build, list, verify and help.
#include <cstring>
#include <map>

#include "host_support.h"
#include "launcher_builder.h"
#include "payload_listing.h"
#include "payload_writer.h"
#include "tree_verify.h"

// Reads one command from argv[1], sorts the arguments after it into named options and positional
// words, and hands them to the command's run function, whose return value becomes the exit code of
// the process. main() first looks up which options the command knows, because the parser refuses
// the others. Values stay plain text until a run function checks or converts them, and an absent
// option reads as an empty string. Requested help goes to stdout and ends with EXIT_OK, while a
// wrong command line found here ends in usage_error() before files are collected or a launcher is
// built.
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

// The two limits are typed out as numbers, while the collector compares against ENTRY_NAME_LIMIT
// and PAYLOAD_INDEX_LIMIT. A change to either constant needs this text changed by hand.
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

// The defaults quoted here are not read by the code: run_build() leaves a text field alone when
// its option is absent, so the value in effect is the one BuildOptions starts with. Keep the two
// in step.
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
    "usage: packer list FILE\n"
    "\n"
    "Shows a payload file or a launcher: for a launcher its constants (spec,\n"
    "company, product, version) and resources, then the payload's figures\n"
    "(total_size, index_size, data_size, entries, decompressed, frame_header,\n"
    "trailer) and one line per entry: flags, crc32, size, name. The data stream\n"
    "is decompressed to check every entry's size and CRC. A malformed input\n"
    "exits with 1 and a message naming the fault and its offset or entry.\n";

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

// Needs a key for each command in the OPTIONS table of main(). show_help() answers a name it
// cannot find here with a usage error, so a command added only there would refuse its own --help.
static const std::map<std::string, const char *> COMMAND_HELP = {
    {"payload", PAYLOAD_HELP}, {"build", BUILD_HELP}, {"list", LIST_HELP}, {"verify", VERIFY_HELP}};

// Option names are stored without their dashes. An option given an empty value is still present in
// the map, so options.count() can tell "--company=" from no --company at all, while option()
// returns an empty string for both.
struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool help = false;
};

// Returns the exit code so that a caller can print and leave in one return statement. Unlike
// fail(), it adds a second line that points to the help.
static int usage_error(const std::string &message)
{
    std::fprintf(stderr, "packer: error: %s\npacker: try 'packer --help'\n", message.c_str());
    return EXIT_USAGE;
}

/*! parse_command_line() : --name VALUE or --name=VALUE for the options in
 *  known, the rest positional. @return EXIT_OK or EXIT_USAGE after a message. */
static int parse_command_line(int argc, char **argv, const std::vector<std::string> &known, CommandLine *line)
{
    // argv[0] is the program and argv[1] the command, so the arguments to sort begin at 2.
    for (int i = 2; i < argc; i++) {
        std::string argument = argv[i];
        // Parsing goes on after a help flag, so a later unknown option is still an error. The flag
        // counts only where an option could start: in "--out --help" the second word is taken as
        // the value of --out.
        if (argument == "--help" || argument == "-h") {
            line->help = true;
            continue;
        }
        // Words with a single dash or none are positional. A file whose name begins with two
        // dashes can still be passed as "./--name".
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            line->positional.push_back(argument);
            continue;
        }
        // Only the first '=' separates, so a value may hold more of them. For "--level=7" equals
        // is 7, the name is the 5 characters from position 2, "level", and the value is "7".
        size_t equals = argument.find('=');
        std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        bool is_known = false;
        for (const std::string &option : known)
            is_known = is_known || option == name;
        if (!is_known)
            return usage_error("unknown option --" + name + " for '" + argv[1] + "'");
        // Tested before the value is stored, since the assignment below would silently replace the
        // first value with the second.
        if (line->options.count(name))
            return usage_error("option --" + name + " given twice");
        if (equals != std::string::npos)
            line->options[name] = argument.substr(equals + 1);
        else if (i + 1 < argc)
            line->options[name] = argv[++i];
        else
            return usage_error("option --" + name + " needs a value");
    }
    return EXIT_OK;
}

// Never fails: an absent option gives an empty string, which is also what an empty value gives.
// Code that must tell them apart asks options.count().
static std::string option(const CommandLine &line, const char *name)
{
    auto found = line.options.find(name);
    return found == line.options.end() ? "" : found->second;
}

// Sets *level to the default before looking at the text, so it holds a usable value when --level
// is absent or empty. On a usage error the caller must not go on with it.
static int read_level(const CommandLine &line, int *level)
{
    *level = DEFAULT_LEVEL;
    std::string text = option(line, "level");
    if (text.empty())
        return EXIT_OK;
    // strtol leaves end at the first character it did not use, so "19x" stops at 'x' and is
    // refused. The range is tested on the long, before the cast to int could cut it down.
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || !level_is_valid(value))
        return usage_error("--level must be a zstd level from 1 to 22 (or negative for the fast levels): '" +
                           text + "'");
    *level = int(value);
    return EXIT_OK;
}

// An option with an empty value counts as missing. Options are checked in the order of names, so
// the first one lacking is the one reported, and stray positional words are looked at only when
// all of them are there.
static int require(const CommandLine &line, std::initializer_list<const char *> names, const char *command)
{
    for (const char *name : names)
        if (option(line, name).empty())
            return usage_error(std::string(command) + " needs --" + name);
    if (!line.positional.empty())
        return usage_error(std::string("unexpected argument '") + line.positional[0] + "' for '" + command + "'");
    return EXIT_OK;
}

static int run_payload(const CommandLine &line)
{
    // Has no value until read_level() runs, which is skipped when a required option is missing.
    // The return below keeps it from being used in that case.
    int level;
    int code = require(line, {"app", "main", "out"}, "payload");
    if (code == EXIT_OK)
        code = read_level(line, &level);
    if (code != EXIT_OK)
        return code;
    // Taken before the folder is walked, so the seconds in the summary cover collecting as well as
    // writing.
    double started = monotonic_seconds();
    std::vector<PackedFile> files;
    code = collect_application(option(line, "app"), option(line, "main"), &files);
    if (code != EXIT_OK)
        return code;
    PackSummary summary;
    code = write_payload_file(&files, level, option(line, "out"), &summary);
    if (code == EXIT_OK)
        print_pack_summary("wrote", option(line, "out"), summary, seconds_since(started));
    return code;
}

static int run_build(const CommandLine &line)
{
    BuildOptions options;
    bool from_app = !option(line, "app").empty();
    bool from_payload = !option(line, "payload").empty();
    // Equal flags mean that both sources were given or neither, and each is refused. With
    // --payload, --main stays optional and is only passed along.
    if (from_app == from_payload)
        return usage_error("build needs either --app DIR --main REL or --payload FILE");
    int code = require(line, from_app ? std::initializer_list<const char *>{"app", "main", "out"}
                                      : std::initializer_list<const char *>{"payload", "out"},
                       "build");
    if (code == EXIT_OK)
        code = read_level(line, &options.level);
    if (code != EXIT_OK)
        return code;
    options.app_dir = option(line, "app");
    options.main_program = option(line, "main");
    options.payload = option(line, "payload");
    options.out = option(line, "out");
    const std::pair<const char *, std::string *> texts[] = {
        {"spec", &options.spec}, {"company", &options.company}, {"product", &options.product},
        {"version", &options.version}, {"copyright", &options.copyright}};
    for (const auto &[name, field] : texts)
        if (line.options.count(name))
            *field = option(line, name);
    // Unlike the texts above, these two are assigned in every case: an absent option hands
    // build_launcher() an empty string.
    options.icon = option(line, "icon");
    options.runtime = option(line, "runtime");
    return build_launcher(options);
}

// Serves both reading commands, told apart by how many positional words they take: 1 is list, 2 is
// verify. A further command with either count would need another way to choose.
static int run_listing(const CommandLine &line, size_t arguments, const char *command)
{
    if (line.positional.size() != arguments)
        return usage_error(std::string(command) + " needs " + (arguments == 1 ? "FILE" : "LAUNCHER DIR"));
    if (arguments == 1)
        return list_payload(line.positional[0]);
    return verify_tree(line.positional[0], line.positional[1]);
}

// An empty name selects the general help, which is how main() asks for it. The text goes to
// stdout, so it can be piped, while an unknown name is reported on stderr.
static int show_help(const std::string &command)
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

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command.empty())
        return usage_error("no command given");
    if (command == "--help" || command == "-h")
        return show_help("");
    // "packer help build" has argc 3, the most that is accepted.
    if (command == "help")
        return argc > 3 ? usage_error("help takes one command") : show_help(argc > 2 ? argv[2] : "");
    // The option names each command accepts. list and verify have empty lists, so whatever option
    // they are given is refused except the help flags, which the parser handles before it looks at
    // this table.
    static const std::map<std::string, std::vector<std::string>> OPTIONS = {
        {"payload", {"app", "main", "out", "level"}},
        {"build", {"app", "main", "payload", "out", "spec", "company", "product", "version", "icon", "copyright",
                   "level", "runtime"}},
        {"list", {}},
        {"verify", {}}};
    auto known = OPTIONS.find(command);
    if (known == OPTIONS.end())
        return usage_error("unknown command '" + command + "'");
    CommandLine line;
    int code = parse_command_line(argc, argv, known->second, &line);
    if (code != EXIT_OK)
        return code;
    // Comes before the run functions check for required options, so "packer build --help" works
    // without them.
    if (line.help)
        return show_help(command);
    if (command == "payload")
        return run_payload(line);
    if (command == "build")
        return run_build(line);
    // Only list and verify can reach this point, because the lookup above refused the names that
    // are not in OPTIONS.
    return run_listing(line, command == "list" ? 1 : 2, command.c_str());
}
