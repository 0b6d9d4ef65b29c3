// The launcher's resources as a windres script: the manifest, the version
// information and the icon group, every one language neutral.
#include "resources/resources.h"

#include "common/text.h"
#include "resources/icons.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

// One line, no XML declaration: Windows reads it as UTF-8 either way.
static const char MANIFEST[] =
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
    "<assemblyIdentity type=\"win32\" name=\"Mini\" version=\"1.0.0.0\"/>"
    "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
    "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>"
    "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
    "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
    "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    "</application></compatibility>"
    "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
    "</windowsSettings></application>"
    "<dependency><dependentAssembly>"
    "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
    " processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
    "</dependentAssembly></dependency>"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    "</requestedPrivileges></security></trustInfo>"
    "</assembly>";

static bool set_error(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

/*! parse_version() : splits "A.B.C.D" into four numbers of 0..65535.
 *  @return false when text is not exactly that. */
static bool parse_version(const std::string &text, unsigned parts[4])
{
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.'))
            return false;
        size_t digits = 0;
        unsigned long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + unsigned(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 65535)
            return false;
        parts[i] = unsigned(value);
    }
    return at == text.size();
}

// Adds a literal to a windres string expression; adjacent literals join.
static void append_literal(std::string *expression, const std::string &literal)
{
    if (!expression->empty())
        *expression += ' ';
    *expression += literal;
}

/*! rc_string() : text as a windres string expression that gives exactly its
 *  UTF-16 units, whatever code page windres assumes: printable ASCII in
 *  narrow literals, every other unit as a wide literal of its own, since
 *  windres reads the hex digits of an escape greedily.
 *  @return false when text is not valid UTF-8 or holds a NUL. */
static bool rc_string(const std::string &text, std::string *out)
{
    std::u16string units;
    if (!utf8_to_utf16(text, &units) || units.find(u'\0') != std::u16string::npos)
        return false;
    out->clear();
    std::string narrow;
    for (char16_t unit : units) {
        if (unit >= 0x20 && unit < 0x7F) {
            // windres wants a doubled quote; it warns about \".
            narrow += unit == '"' ? "\"\"" : unit == '\\' ? "\\\\" : std::string(1, char(unit));
            continue;
        }
        if (!narrow.empty())
            append_literal(out, '"' + narrow + '"');
        narrow.clear();
        char wide[16];
        snprintf(wide, sizeof wide, "L\"\\x%04x\"", unsigned(unit));
        append_literal(out, wide);
    }
    if (!narrow.empty() || out->empty())
        append_literal(out, '"' + narrow + '"');
    return true;
}

static bool write_file(const std::filesystem::path &path, const void *data, size_t size, std::string *error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    out.close();
    if (!out)
        return set_error(error, "cannot write " + quoted(path));
    return true;
}

/*! version_script() : the VERSIONINFO statement for options and the parsed
 *  version. @return false with *error set when a text is not valid UTF-8. */
static bool version_script(const ResourceOptions &options, const unsigned v[4], std::string *script,
                           std::string *error)
{
    const std::pair<const char *, const std::string *> strings[] = {
        {"CompanyName", &options.company},
        {"ProductName", &options.product},
        {"FileDescription", &options.description},
        {"LegalCopyright", &options.copyright},
        {"ProductVersion", &options.version_text},
        {"FileVersion", &options.version_text},
        {"OriginalFilename", &options.original_filename},
        {"InternalName", &options.internal_name},
    };
    char numbers[64];
    snprintf(numbers, sizeof numbers, "%u,%u,%u,%u", v[0], v[1], v[2], v[3]);
    std::string s;
    s += "1 VERSIONINFO\n";
    s += std::string("FILEVERSION ") + numbers + "\n";
    s += std::string("PRODUCTVERSION ") + numbers + "\n";
    s += "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\n";
    s += "FILEOS 0x4\n";   // VOS__WINDOWS32
    s += "FILETYPE 0x1\n"; // VFT_APP
    s += "FILESUBTYPE 0x0\n";
    s += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"000004b0\"\n    BEGIN\n";
    for (const auto &entry : strings) {
        // A program without a company says nothing of one, nor of its rights.
        if (entry.second->empty() && (entry.second == &options.company || entry.second == &options.copyright))
            continue;
        std::string value;
        if (!rc_string(*entry.second, &value))
            return set_error(error, std::string(entry.first) + " is not valid UTF-8 text (or holds a NUL)");
        s += std::string("      VALUE \"") + entry.first + "\", " + value + "\n";
    }
    s += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n";
    s += "    VALUE \"Translation\", 0x0000, 0x04B0\n";
    s += "  END\nEND\n";
    *script = s;
    return true;
}

bool write_resources(const ResourceOptions &options, const std::filesystem::path &dir,
                     std::filesystem::path *script, std::string *error)
{
    unsigned version[4];
    if (!parse_version(options.version, version))
        return set_error(error, "version \"" + options.version +
                                    "\" is malformed: it must be four numbers of 0 to 65535 joined by dots, "
                                    "such as 1.2.0.0");
    std::string version_info;
    if (!version_script(options, version, &version_info, error))
        return false;
    std::vector<IconImage> icons;
    if (!make_icon_images(options.icon, &icons, error))
        return false;
    std::vector<unsigned char> ico = ico_file(icons);

    // windres looks for the files beside the script, wherever it is run from.
    // The manifest's type is written as the number 24 (RT_MANIFEST): windres
    // takes the name RT_MANIFEST for a text id. The ICON statement numbers the
    // images 1..10 in file order and copies each directory entry into the
    // group, exactly the layout wanted, so no hand-made RT_ICON and
    // RT_GROUP_ICON resources are needed.
    // No comment in the script: windres reads it without a preprocessor.
    std::string rc = "LANGUAGE 0, 0\n"
                     "1 24 \"app.manifest\"\n";
    rc += version_info;
    rc += "1 ICON \"app.ico\"\n";
    *script = dir / "resources.rc";
    return write_file(dir / "app.manifest", MANIFEST, sizeof MANIFEST - 1, error) &&
           write_file(dir / "app.ico", ico.data(), ico.size(), error) &&
           write_file(*script, rc.data(), rc.size(), error);
}
