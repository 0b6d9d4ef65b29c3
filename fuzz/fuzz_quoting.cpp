// Fuzz target: the child's command line. The input is a list of arguments
// (a zero byte ends each one; 0xFF and two more bytes give one UTF-16 unit);
// argument 0 stands for the launcher's module path. The command line built
// the way the launch builds it must either stop because it does not fit,
// exactly when it needs more than 32,767 units, or split back into the very
// arguments by both Windows rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "diagnostics/report.h"
#include "fuzz/native.h"

static Arguments decode_arguments(const uint8_t *data, size_t size)
{
    Arguments arguments(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else if (data[i] == 0xFF && i + 2 < size) {
            wchar_t unit = wchar_t(data[i + 1] | data[i + 2] << 8);
            if (unit != 0)
                arguments.back() += unit;
            i += 2;
        } else {
            arguments.back() += wchar_t(data[i]);
        }
    }
    return arguments;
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

static size_t quoted_length(const std::wstring &argument)
{
    if (argument.empty())
        return 2;
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument.size();
    size_t length = argument.size() + 2, backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'"')
            length += backslashes + 1;
        backslashes = unit == L'\\' ? backslashes + 1 : 0;
    }
    return length + backslashes;
}

static void show(const char *label, const std::wstring &text)
{
    std::fprintf(stderr, "%s (%zu units):", label, text.size());
    for (wchar_t unit : text)
        std::fprintf(stderr, " %04x", unsigned(unit));
    std::fprintf(stderr, "\n");
}

[[noreturn]] static void fail(const char *what, const Arguments &arguments)
{
    std::fprintf(stderr, "quoting invariant broken: %s\n", what);
    for (const std::wstring &argument : arguments)
        show("argument", argument);
    show("command line", command_line_buffer);
    std::abort();
}

static void build_command_line(const Arguments *arguments)
{
    command_line_clear();
    for (size_t i = 0; i < arguments->size(); i++) {
        if (i >= 1)
            command_line_append_separator();
        append_quoted_argument((*arguments)[i].c_str());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Arguments arguments = decode_arguments(data, size);
    make_module_path_like(&arguments[0]);
    size_t needed = arguments.size() - 1;
    for (const std::wstring &argument : arguments)
        needed += quoted_length(argument);

    bool stopped = ends_in_stop([&arguments] { build_command_line(&arguments); });
    if (std::wmemchr(command_line_buffer, 0, COMMAND_LINE_UNITS) == nullptr)
        fail("the buffer lost its NUL", arguments);
    if (stopped) {
        if (needed < COMMAND_LINE_UNITS)
            fail("stopped although the command line fits", arguments);
        return 0;
    }
    if (needed >= COMMAND_LINE_UNITS)
        fail("a command line longer than the buffer did not stop", arguments);
    if (std::wcslen(command_line_buffer) != needed)
        fail("unexpected command line length", arguments);
    if (split_like_crt(command_line_buffer) != arguments)
        fail("the run time's splitting gives other arguments", arguments);
    if (split_like_shell(command_line_buffer) != arguments)
        fail("CommandLineToArgvW's splitting gives other arguments", arguments);
    return 0;
}
