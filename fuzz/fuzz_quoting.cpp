// Fuzz target: the child's command line. The input is a list of arguments
// (a zero byte ends each one; 0xFF and two more bytes give one UTF-16 unit);
// argument 0 stands for the launcher's module path, the others for fixed
// arguments, in which {APP_DIR} may stand. A byte 0xFE ends the list: what
// follows it (with the same 0xFF escapes; zero bytes are dropped) is the
// launcher's own command line. The child's command line, built the way the
// launch builds it, must either stop because it does not fit, exactly when
// it needs more than 32,767 units, or give the child's C run time the module
// path, the fixed arguments and then exactly the launcher's own arguments
// 1..n; and with no line of the launcher's own, the module path and the
// fixed arguments must split back by both Windows rules. The target
// directory holds units cmd.exe would act on: when the fixed arguments hold
// none of them (nor a quote) themselves, every one in the line before the
// launcher's own text must stand inside quotes as cmd.exe counts them, and
// that text must begin outside quotes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "diagnostics/report.h"
#include "fuzz/native.h"

static const wchar_t APP_DIR[] = L"C:\\a&b (2)^|<>\\";
static const wchar_t CMD_UNITS[] = L"&()^|<>";

struct Input {
    Arguments arguments;
    std::wstring launcher_line;
};

static Input decode_input(const uint8_t *data, size_t size)
{
    Input input;
    input.arguments.resize(1);
    bool in_line = false;
    for (size_t i = 0; i < size; i++) {
        std::wstring *text = in_line ? &input.launcher_line : &input.arguments.back();
        if (data[i] == 0xFE && !in_line) {
            in_line = true;
        } else if (data[i] == 0) {
            if (!in_line)
                input.arguments.emplace_back();
        } else if (data[i] == 0xFF && i + 2 < size) {
            wchar_t unit = wchar_t(data[i + 1] | data[i + 2] << 8);
            if (unit != 0)
                *text += unit;
            i += 2;
        } else {
            *text += wchar_t(data[i]);
        }
    }
    return input;
}

// A module path has no quote and does not end in a backslash; the program
// name rules of both splitters rely on that.
static void make_module_path_like(std::wstring *path)
{
    std::wstring kept;
    for (wchar_t unit : *path)
        if (unit != L'"')
            kept += unit;
    if (kept.empty() || kept.back() == L'\\')
        kept += L'x';
    *path = kept;
}

static bool opens_app_dir(const std::wstring &text, size_t at)
{
    static const char NAME[] = "{APP_DIR}";
    for (size_t i = 0; NAME[i] != 0; i++) {
        if (at + i >= text.size())
            return false;
        wchar_t unit = text[at + i];
        if (unit >= L'a' && unit <= L'z')
            unit = wchar_t(unit - L'a' + L'A');
        if (unit != wchar_t(NAME[i]))
            return false;
    }
    return true;
}

static std::wstring expanded(const std::wstring &argument, size_t *first = nullptr)
{
    std::wstring out;
    if (first != nullptr)
        *first = std::wstring::npos;
    for (size_t i = 0; i < argument.size();) {
        if (opens_app_dir(argument, i)) {
            if (first != nullptr && *first == std::wstring::npos)
                *first = out.size();
            out += APP_DIR;
            i += 9;
        } else {
            out += argument[i++];
        }
    }
    return out;
}

static bool needs_quotes(const std::wstring &text)
{
    return text.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

// The length of text written inside quotes, both quotes included.
static size_t in_quotes_length(const std::wstring &text)
{
    size_t length = text.size() + 2, backslashes = 0;
    for (wchar_t unit : text) {
        if (unit == L'"')
            length += backslashes + 1;
        backslashes = unit == L'\\' ? backslashes + 1 : 0;
    }
    return length + backslashes;
}

static size_t quoted_length(const std::wstring &argument)
{
    if (argument.empty())
        return 2;
    return needs_quotes(argument) ? in_quotes_length(argument) : argument.size();
}

// A fixed argument: bare up to the first {APP_DIR} (its trailing
// backslashes doubled), quoted from there, unless that bare part needs
// quotes itself.
static size_t fixed_length(const std::wstring &argument)
{
    size_t first;
    std::wstring text = expanded(argument, &first);
    if (first == std::wstring::npos || needs_quotes(text.substr(0, first)))
        return quoted_length(text);
    size_t trailing = 0;
    while (trailing < first && text[first - 1 - trailing] == L'\\')
        trailing++;
    return first + trailing + in_quotes_length(text.substr(first));
}

/*! cmd_reads_safely() : @return true when every unit of CMD_UNITS in line
 *  from `from` to `to` stands inside quotes as cmd.exe counts them (every
 *  quote switches, backslashes mean nothing), and quoting is off at `to`. */
static bool cmd_reads_safely(const std::wstring &line, size_t from, size_t to)
{
    bool quoted = false;
    for (size_t i = from; i < to; i++) {
        if (line[i] == L'"')
            quoted = !quoted;
        else if (!quoted && std::wcschr(CMD_UNITS, line[i]) != nullptr)
            return false;
    }
    return !quoted;
}

static void show(const char *label, const std::wstring &text)
{
    std::fprintf(stderr, "%s (%zu units):", label, text.size());
    for (wchar_t unit : text)
        std::fprintf(stderr, " %04x", unsigned(unit));
    std::fprintf(stderr, "\n");
}

[[noreturn]] static void fail(const char *what, const Input &input)
{
    std::fprintf(stderr, "command line invariant broken: %s\n", what);
    for (const std::wstring &argument : input.arguments)
        show("argument", argument);
    show("launcher's line", input.launcher_line);
    show("command line", command_line_buffer);
    std::abort();
}

static void build(const Input *input)
{
    static std::vector<const wchar_t *> fixed;
    fixed.clear();
    for (size_t i = 1; i < input->arguments.size(); i++)
        fixed.push_back(input->arguments[i].c_str());
    build_child_command_line(input->arguments[0].c_str(), fixed.data(), fixed.size(), APP_DIR,
                             input->launcher_line.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input = decode_input(data, size);
    make_module_path_like(&input.arguments[0]);
    Arguments wanted = {input.arguments[0]};
    for (size_t i = 1; i < input.arguments.size(); i++)
        wanted.push_back(expanded(input.arguments[i]));
    const std::wstring &line = input.launcher_line;
    std::wstring rest = line.substr(crt_program_name_length(line.c_str()));
    size_t needed = wanted.size() - 1 + rest.size() + quoted_length(wanted[0]);
    bool fixed_plain = true;
    for (size_t i = 1; i < input.arguments.size(); i++) {
        needed += fixed_length(input.arguments[i]);
        if (input.arguments[i].find_first_of(CMD_UNITS) != std::wstring::npos ||
            input.arguments[i].find(L'"') != std::wstring::npos)
            fixed_plain = false;
    }

    bool stopped = ends_in_stop([&input] { build(&input); });
    if (std::wmemchr(command_line_buffer, 0, COMMAND_LINE_UNITS) == nullptr)
        fail("the buffer lost its NUL", input);
    if (stopped) {
        if (needed < COMMAND_LINE_UNITS)
            fail("stopped although the command line fits", input);
        return 0;
    }
    if (needed >= COMMAND_LINE_UNITS)
        fail("a command line longer than the buffer did not stop", input);
    std::wstring built = command_line_buffer;
    if (built.size() != needed)
        fail("unexpected command line length", input);
    if (built.compare(built.size() - rest.size(), rest.size(), rest) != 0)
        fail("the launcher's own arguments did not pass unchanged", input);
    Arguments theirs = split_like_crt(line.c_str());
    Arguments expected = wanted;
    expected.insert(expected.end(), theirs.begin() + 1, theirs.end());
    if (split_like_crt(built.c_str()) != expected)
        fail("the run time's splitting gives other arguments", input);
    if (rest.empty() && split_like_shell(built.c_str()) != wanted)
        fail("CommandLineToArgvW's splitting gives other arguments", input);
    if (fixed_plain && !cmd_reads_safely(built, quoted_length(wanted[0]), built.size() - rest.size()))
        fail("cmd.exe would read a unit of the target directory outside quotes", input);
    return 0;
}
