#include "cli/options.h"

#include "cli/commands.h"
#include "common/messages.h"

static OptionRule text(const char *name, const char *value, TextOption Arguments::*to, unsigned traits,
                       const char *help)
{
    return {name, value, traits, to, nullptr, nullptr, help, nullptr};
}

static OptionRule list(const char *name, const char *value, std::vector<std::string> Arguments::*to,
                       const char *help)
{
    return {name, value, OPTION_REPEATABLE, nullptr, nullptr, to, help, nullptr};
}

static OptionRule flag(const char *name, bool Arguments::*to, const char *help)
{
    return {name, nullptr, 0, nullptr, to, nullptr, help, nullptr};
}

/*! in_synopsis() : @return row, written in the synopsis as words ("" when another row's words cover it). */
static OptionRule in_synopsis(OptionRule row, const char *words)
{
    row.synopsis = words;
    return row;
}

// clang-format off
static const std::vector<CommandRule> COMMANDS = {
    {"payload", "", run_payload, {
        text("app", "DIR", &Arguments::app, OPTION_REQUIRED, "the application folder"),
        text("main", "REL", &Arguments::main, OPTION_REQUIRED,
             "the main program, relative to DIR ('/' or '\\' separators)"),
        text("out", "FILE", &Arguments::out, OPTION_REQUIRED, "the payload file to write"),
        text("level", "N", &Arguments::level, 0, "zstd compression level, default 19"),
        text("threads", "N", &Arguments::threads, 0,
             "compression threads, default one per core; the output is\n"
             "the same for every N"),
        flag("json", &Arguments::json,
             "the summary as one JSON document on stdout instead of the\n"
             "line on stderr: format 1, command \"payload\", output\n"
             "(absolute), files, bytes_in, bytes_out, ratio (out / in),\n"
             "seconds, main (file name), level, excluded_files,\n"
             "empty_folders (folders left out for holding no file)"),
        list("exclude", "PATTERN", &Arguments::exclude, "leave files out, as for build (repeatable)"),
        text("exclude-from", "FILE", &Arguments::exclude_from, 0, "patterns from a file, as for build")}},
    {"build", "", run_build, {
        in_synopsis(text("app", "DIR", &Arguments::app, 0, "the application folder to pack"),
                    "(--app DIR --main REL | --payload FILE)"),
        in_synopsis(text("main", "REL", &Arguments::main, 0,
                         "the main program, relative to DIR; with --payload: names\n"
                         "the program for the summary (default: the payload's\n"
                         "first entry, else app.exe)"), ""),
        in_synopsis(text("payload", "FILE", &Arguments::payload, 0,
                         "a payload file to embed as it is, in place of --app"), ""),
        text("out", "FILE.exe", &Arguments::out, OPTION_REQUIRED, "the launcher to write"),
        in_synopsis(text("spec", "TEXT", &Arguments::spec, 0, "where the launcher unpacks (see below)"),
                    "[--spec TEXT [--relative-spec]]"),
        in_synopsis(flag("relative-spec", &Arguments::relative_spec,
                         "accept a spec that is relative: the launcher then unpacks\n"
                         "below whatever folder it is started from"), ""),
        text("company", "TEXT", &Arguments::company, 0, "default the main program's CompanyName, else none"),
        text("product", "TEXT", &Arguments::product, 0,
             "default the main program's ProductName, else the\n"
             "launcher's file name without .exe\n"
             "(with --arg the main program is a runtime, whose\n"
             "version information is not the application's: then\n"
             "no company, the launcher's name, 0.0.0.0)"),
        text("version", "A[.B[.C[.D]]][TEXT]", &Arguments::version, 0,
             "1 to 4 numbers of 0..65535 without leading zeros, missing\n"
             "ones 0 (1.2 is 1.2.0.0), optionally followed by text\n"
             "(1.2.3-beta: fixed version 1.2.3.0, the version strings\n"
             "and {VERSION} keep the text, which must make a folder\n"
             "name of at most 32 characters); default the main\n"
             "program's product version, else 0.0.0.0; else exit 2"),
        text("description", "TEXT", &Arguments::description, 0, "FileDescription; default the product"),
        text("icon", "FILE", &Arguments::icon, 0,
             ".ico or PNG; default the project's own artwork"),
        text("copyright", "TEXT", &Arguments::copyright, 0,
             "default the main program's LegalCopyright, else\n"
             "'Copyright (C) ' and the company, else none\n"
             "(OriginalFilename and InternalName name the launcher)"),
        text("level", "N", &Arguments::level, 0, "zstd compression level, default 19"),
        text("threads", "N", &Arguments::threads, 0,
             "compression threads, default one per core; the output is\n"
             "the same for every N"),
        text("runtime", "DIR", &Arguments::runtime, 0,
             "the launcher runtime: launcher-windows.exe and\n"
             "launcher-console.exe, the templates;\n"
             "default $ONEFILE_RUNTIME, else for an installed packer\n"
             "PREFIX/lib/onefile/runtime beside PREFIX/bin (and\n"
             "nothing else: a broken one is an error), for the\n"
             "packer of a build tree that tree's runtime"),
        list("exclude", "PATTERN", &Arguments::exclude,
             "leave out paths as .gitignore does (repeatable):\n"
             "no '/' but a final one: a name at any depth ('*.pdb',\n"
             "'build', 'cache/' for folders only); any other '/' (or\n"
             "'\\') anchors it at DIR ('bin/*.pdb', '/notes.txt');\n"
             "'*' and '?' stay in one folder, '**' spans folders\n"
             "('**/cache', 'build/**', 'a/**/b'); letter case counts.\n"
             "A pattern that leaves out nothing is warned of, by name"),
        text("exclude-from", "FILE", &Arguments::exclude_from, 0,
             "one pattern per line; empty lines and '#' lines skipped,\n"
             "blanks kept as part of the pattern"),
        list("arg", "TEXT", &Arguments::arg,
             "a fixed argument the main program gets before the\n"
             "user's (repeatable, in order); {APP_DIR} in it is the\n"
             "unpacked folder at run time, always in double quotes\n"
             "from where it begins to the argument's end; any other\n"
             "brace is refused. For cmd.exe: --arg /d --arg /c\n"
             "--arg '@{APP_DIR}\\run.cmd' (warned: /c '{APP_DIR}...')"),
        flag("keep-old-versions", &Arguments::keep_old_versions,
             "with the default target directory: remove no other\n"
             "version's folder (see below)"),
        text("subsystem", "windows|console", &Arguments::subsystem, 0,
             "windows or console; default the main program's own,\n"
             "so that a shell waits for a console program's launcher"),
        flag("no-progress", &Arguments::no_progress,
             "no word of a slow first start: by default a windowed\n"
             "launcher still unpacking after half a second shows a\n"
             "window with a progress bar, and a console one says so\n"
             "once on standard error when that is a console"),
        text("splash", "FILE.png", &Arguments::splash, 0,
             "a picture for that window, at most 800 x 600 pixels"),
        flag("dry-run", &Arguments::dry_run,
             "check everything and show, on stdout, what would be packed\n"
             "(payload order, sizes), every refusal and the target\n"
             "directory; writes nothing; exits as the build would"),
        flag("json", &Arguments::json,
             "one JSON document on stdout. With --dry-run the plan:\n"
             "format 1, dry_run, app, main, payload, out (null when\n"
             "not given), files [{name, size}], file_count, total_bytes,\n"
             "excluded_files, empty_folders (folders left out for\n"
             "holding no file), target_directory {spec, rule (null when\n"
             "--spec was given), with_variables, typical, typical_units,\n"
             "same_every_start, follows_launcher}, fixed_arguments\n"
             "[text], subsystem, subsystem_from, identity {company,\n"
             "company_from, product, product_from, version,\n"
             "version_from, version_text, description, copyright}\n"
             "(company and copyright null when none), warnings [text],\n"
             "refusals [{exit_code, message}], exit_code. Else the\n"
             "summary, in place of the line on stderr: format 1,\n"
             "command \"build\", output (absolute), files, bytes_in,\n"
             "bytes_out (the launcher's size), ratio (out / in),\n"
             "seconds, main (file name), level, excluded_files,\n"
             "empty_folders, payload (the --payload file, or null),\n"
             "payload_bytes, target_directory {spec, with_variables,\n"
             "typical, same_every_start, follows_launcher}, company\n"
             "(null when none), product, version, subsystem, from\n"
             "{subsystem, company, product, version}; files,\n"
             "bytes_in, ratio, level, excluded_files and\n"
             "empty_folders are null with --payload"),
        flag("unchecked", &Arguments::unchecked,
             "embed --spec and --payload even where the launcher would\n"
             "fail on them (for testing a launcher's own error paths)")}},
    {"list", "FILE", run_list, {
        flag("json", &Arguments::json,
             "print one JSON document instead (nothing on stdout when FILE\n"
             "cannot be read at all)")}},
    {"verify", "LAUNCHER DIR", run_verify, {
        flag("only-problems", &Arguments::only_problems, "leave out the 'ok' and 'extra' lines"),
        flag("json", &Arguments::json,
             "print one JSON document instead of the lines (below);\n"
             "nothing on stdout after an exit 1")}},
    {"extract", "LAUNCHER DIR", run_extract, {}},
};
// clang-format on

const std::vector<CommandRule> &commands() { return COMMANDS; }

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
    std::string words =
        std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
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
        // After "usage: packer build" (19 characters) the first two words bring the line to 74.
        // "[--spec TEXT [--relative-spec]]" would make it 106, so it starts a new line after 20
        // blanks. The second test fails only for the very first word, which stays beside the
        // command however long it is.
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

size_t operand_count(const CommandRule &command)
{
    size_t words = 0;
    for (const char *c = command.operands; *c != 0; c++)
        if (*c != ' ' && (c == command.operands || c[-1] == ' '))
            words++;
    return words;
}

std::string option_list_help(const CommandRule &command)
{
    const size_t COLUMN = 20;
    std::string out;
    for (const OptionRule &option : command.options) {
        std::string term =
            std::string("  --") + option.name + (option.value ? std::string(" ") + option.value : "");
        out += term;
        if (term.size() + 2 > COLUMN)
            out += "\n" + std::string(COLUMN, ' ');
        else
            out += std::string(COLUMN - term.size(), ' ');
        for (const char *c = option.help; *c != 0; c++) {
            out += *c;
            if (*c == '\n')
                out += std::string(COLUMN, ' ');
        }
        out += "\n";
    }
    return out;
}
