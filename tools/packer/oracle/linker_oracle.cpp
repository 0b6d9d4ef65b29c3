// The tests' linker oracle: the packer built with this file makes each
// launcher the way launchers were made before the image writer, with
// mingw-w64's resource compiler, assembler and linker, from the same
// constants and resources and the runtime the templates were linked from.
// The tests compare the two images byte for byte; users never get this
// build (it is not installed).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "launcher_link.h"

#include "building/launcher_image.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/text.h"
#include "image/constants.h"
#include "resources/icons.h"
#include "resources/resources.h"

static std::string tool_prefix()
{
    const char *prefix = std::getenv("ONEFILE_MINGW_PREFIX");
    return prefix != nullptr && *prefix != 0 ? prefix : "x86_64-w64-mingw32";
}

/*! assembler_string() : a path as a GNU as string literal. */
static std::string assembler_string(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(char(c));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", unsigned(c));
            out += escape;
        }
    }
    return out + "\"";
}

static std::string label(uint64_t id) { return ".L_constant_" + std::to_string(id); }

/*! constants_source() : the pieces as assembler: the linker places them and
 *  writes the base relocations of their pointers itself. */
static std::string constants_source(const std::vector<ConstantPiece> &pieces)
{
    std::string out = "    .section " PAYLOAD_SECTION ",\"dr\"\n    .globl launcher_constants\n";
    bool named = false;
    for (const ConstantPiece &piece : pieces) {
        switch (piece.kind) {
        case ConstantPiece::ALIGN:
            out += "    .balign " + std::to_string(piece.value) + "\n";
            break;
        case ConstantPiece::LABEL:
            out += label(piece.value) + ":\n";
            break;
        case ConstantPiece::BYTES:
            for (size_t i = 0; i < piece.bytes.size(); i++)
                out += (i % 16 == 0 ? "    .byte " : ", ") + std::to_string(unsigned(piece.bytes[i])) +
                       (i % 16 == 15 || i + 1 == piece.bytes.size() ? "\n" : "");
            break;
        case ConstantPiece::POINTER:
            out += "    .quad " + (piece.value == 0 ? std::string("0") : label(piece.value)) + "\n";
            break;
        case ConstantPiece::FILE:
            out += "    .incbin " + assembler_string(piece.file.string()) + ", 0, " +
                   std::to_string(piece.value) + "\n";
            break;
        }
        if (!named && piece.kind == ConstantPiece::ALIGN) {
            out += "launcher_constants:\n";
            named = true;
        }
    }
    return out;
}

/*! rc_string() : text as a windres string expression that gives exactly its
 *  UTF-16 units, whatever code page windres assumes: printable ASCII in
 *  narrow literals, every other unit as a wide literal of its own, since
 *  windres reads the hex digits of an escape greedily. */
static std::string rc_string(const std::u16string &units)
{
    std::string out, narrow;
    auto append = [&out](const std::string &literal) { out += (out.empty() ? "" : " ") + literal; };
    for (char16_t unit : units) {
        if (unit >= 0x20 && unit < 0x7F) {
            // windres wants a doubled quote; it warns about \".
            narrow += unit == '"' ? "\"\"" : unit == '\\' ? "\\\\" : std::string(1, char(unit));
            continue;
        }
        if (!narrow.empty())
            append('"' + narrow + '"');
        narrow.clear();
        char wide[16];
        std::snprintf(wide, sizeof wide, "L\"\\x%04x\"", unsigned(unit));
        append(wide);
    }
    if (!narrow.empty() || out.empty())
        append('"' + narrow + '"');
    return out;
}

/*! resource_script() : the windres script for the resources, and the files
 *  it names beside it in dir. The manifest's type is the number 24
 *  (RT_MANIFEST): windres takes the name RT_MANIFEST for a text id. The ICON
 *  statement numbers the images 1, 2, ... in file order. No comment in the
 *  script: windres reads it without a preprocessor. */
static bool write_resource_script(const LauncherResources &resources, const fs::path &dir, std::string *error)
{
    const unsigned *v = resources.version;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u,%u,%u,%u", v[0], v[1], v[2], v[3]);
    std::string rc = "LANGUAGE 0, 0\n1 24 \"app.manifest\"\n1 VERSIONINFO\n";
    rc += std::string("FILEVERSION ") + numbers + "\nPRODUCTVERSION " + numbers + "\n";
    rc += "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x4\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
    rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"000004b0\"\n    BEGIN\n";
    for (const auto &[key, value] : resources.strings)
        rc += "      VALUE \"" + key + "\", " + rc_string(value) + "\n";
    rc += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0000, 0x04B0\n  "
          "END\nEND\n";
    rc += "1 ICON \"app.ico\"\n";
    std::vector<unsigned char> ico = ico_file(resources.icons);
    const std::pair<const char *, std::string> files[] = {{"app.manifest", resources.manifest},
                                                          {"app.ico", std::string(ico.begin(), ico.end())},
                                                          {"resources.rc", rc}};
    for (const auto &[name, contents] : files) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), std::streamsize(contents.size()));
        out.close();
        if (!out)
            return *error = "cannot write " + quoted(dir / name), false;
    }
    return true;
}

static int run_step(const char *step, const std::vector<std::string> &argv, const fs::path &cwd)
{
    std::string shown;
    for (const std::string &argument : argv)
        shown += (shown.empty() ? "" : " ") + argument;
    note(std::string(step) + ": " + shown);
    std::string error;
    int status = run_tool(argv, cwd, &error);
    if (status < 0)
        return fail(EXIT_FAILED, std::string(step) + " failed: " + error);
    if (status != 0)
        return fail(EXIT_FAILED, std::string(step) + " failed: " + argv[0] + " exited with status " +
                                     std::to_string(status));
    return EXIT_OK;
}

static int link_launcher_image(const LauncherParts &parts, const fs::path &out)
{
    std::string prefix = tool_prefix(), error;
    for (const char *tool : {"-windres", "-as", "-ld"}) {
        fs::path found;
        if (!find_tool(prefix + tool, &found))
            return fail(EXIT_FAILED, "tool chain not found: '" + prefix + tool + "'");
    }
    std::string source = constants_source(parts.constants);
    std::ofstream constants(parts.work / "constants.s", std::ios::binary | std::ios::trunc);
    constants.write(source.data(), std::streamsize(source.size()));
    constants.close();
    if (!constants || !write_resource_script(parts.resources, parts.work, &error))
        return fail(EXIT_FAILED, error.empty() ? "cannot write the constants' source" : error);
    // The script by its name in the folder windres runs in, and no C
    // preprocessor: the script needs none.
    int code = run_step("resource compilation",
                        {prefix + "-windres", "--preprocessor=/bin/cat", "--input-format=rc",
                         "--output-format=coff", "-i", "resources.rc", "-o", "resources.o"},
                        parts.work);
    if (code == EXIT_OK)
        code = run_step("assembling", {prefix + "-as", "-o", "constants.o", "constants.s"}, parts.work);
    if (code != EXIT_OK)
        return code;
    std::vector<std::string> command = {prefix + "-ld"};
    for (const char *argument : LAUNCHER_LINK_ARGUMENTS) {
        std::string text = argument;
        if (text == "<OBJECTS>") {
            command.push_back("constants.o");
            command.push_back("resources.o");
            continue;
        }
        for (const auto &[name, value] :
             {std::pair<std::string, std::string>{"<RUNTIME>", parts.runtime.string()},
              {"<SUBSYSTEM>", parts.subsystem},
              {"<OUTPUT>", fs::absolute(out).string()}}) {
            size_t at = text.find(name);
            if (at != std::string::npos)
                text.replace(at, name.size(), value);
        }
        command.push_back(text);
    }
    return run_step("linking", command, parts.work);
}

static const bool installed = (make_launcher_image = link_launcher_image, true);
