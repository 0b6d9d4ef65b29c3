// The launcher's resources as Windows reads them: the manifest, the version
// information and the icon group, every one language neutral, encoded into
// the resource section the packer writes.
#include "resources/resources.h"

#include "common/bytes.h"
#include "common/text.h"
#include "resources/icons.h"

#include <cstdint>
#include <cstdio>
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

bool make_resources(const ResourceOptions &options, LauncherResources *resources, std::string *error)
{
    if (!parse_version(options.version, resources->version))
        return set_error(error, "version \"" + options.version +
                                    "\" is malformed: it must be four numbers of 0 to 65535 joined by dots, "
                                    "such as 1.2.0.0");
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
    resources->strings.clear();
    for (const auto &entry : strings) {
        // A program without a company says nothing of one, nor of its rights.
        if (entry.second->empty() && (entry.second == &options.company || entry.second == &options.copyright))
            continue;
        std::u16string value;
        if (!utf8_to_utf16(*entry.second, &value) || value.find(u'\0') != std::u16string::npos)
            return set_error(error, std::string(entry.first) + " is not valid UTF-8 text (or holds a NUL)");
        resources->strings.emplace_back(entry.first, value);
    }
    resources->manifest = MANIFEST;
    return make_icon_images(options.icon, &resources->icons, error);
}

static void pad_to(std::vector<unsigned char> *out, size_t alignment)
{
    while (out->size() % alignment != 0)
        out->push_back(0);
}

/*! begin_node() : a version block's head: its length (filled in by
 *  end_node), the value's length, its type (1 text, 0 binary) and its key,
 *  padded to 4 bytes. @return where the block starts. */
static size_t begin_node(std::vector<unsigned char> *out, const char16_t *key, uint32_t value_length,
                         uint32_t type)
{
    pad_to(out, 4);
    size_t start = out->size();
    put_u16(out, 0);
    put_u16(out, value_length);
    put_u16(out, type);
    put_wide(out, key);
    pad_to(out, 4);
    return start;
}

static void end_node(std::vector<unsigned char> *out, size_t start)
{
    set_u16(out, start, uint32_t(out->size() - start));
}

std::vector<unsigned char> version_info(const LauncherResources &resources)
{
    std::vector<unsigned char> out;
    size_t root = begin_node(&out, u"VS_VERSION_INFO", 52, 0);
    const unsigned *v = resources.version;
    uint32_t high = v[0] << 16 | v[1], low = v[2] << 16 | v[3];
    // Signature, structure version 1.0, file and product version, flags
    // mask and flags, VOS__WINDOWS32, VFT_APP, subtype, date.
    for (uint32_t field : {0xFEEF04BDu, 0x10000u, high, low, high, low, 0x3Fu, 0u, 4u, 1u, 0u, 0u, 0u})
        put_u32(&out, field);
    size_t file_info = begin_node(&out, u"StringFileInfo", 0, 1);
    size_t table = begin_node(&out, u"000004b0", 0, 1);
    for (const auto &[key, value] : resources.strings) {
        std::u16string wide_key(key.begin(), key.end());
        size_t entry = begin_node(&out, wide_key.c_str(), uint32_t(value.size() + 1), 1);
        put_wide(&out, value);
        end_node(&out, entry);
    }
    end_node(&out, table);
    end_node(&out, file_info);
    size_t var_info = begin_node(&out, u"VarFileInfo", 0, 1);
    size_t translation = begin_node(&out, u"Translation", 4, 0);
    put_u16(&out, 0x0000); // language neutral
    put_u16(&out, 0x04B0); // UTF-16
    end_node(&out, translation);
    end_node(&out, var_info);
    end_node(&out, root);
    return out;
}

std::vector<unsigned char> icon_group(const std::vector<IconImage> &icons)
{
    std::vector<unsigned char> out;
    put_u16(&out, 0);
    put_u16(&out, 1); // icons, not cursors
    put_u16(&out, uint32_t(icons.size()));
    for (size_t i = 0; i < icons.size(); i++) {
        // A byte holds sizes up to 255; 0 stands for 256.
        out.push_back((unsigned char)(icons[i].size >= 256 ? 0 : icons[i].size));
        out.push_back((unsigned char)(icons[i].size >= 256 ? 0 : icons[i].size));
        out.push_back(0); // colour count: none, the images have no palette
        out.push_back(0);
        put_u16(&out, 1);  // planes
        put_u16(&out, 32); // bits per pixel
        put_u32(&out, uint32_t(icons[i].data.size()));
        put_u16(&out, uint32_t(i + 1));
    }
    return out;
}

namespace {
const uint32_t RT_ICON = 3, RT_GROUP_ICON = 14, RT_VERSION = 16, RT_MANIFEST = 24;
const uint32_t SUBDIRECTORY = 0x80000000u;

struct Resource {
    uint32_t type, name;
    std::vector<unsigned char> data;
};
} // namespace

/*! put_directory() : a resource directory table of count entries with ids,
 *  all of them numbered; the entries' targets are filled in later. */
static size_t put_directory(std::vector<unsigned char> *out, size_t count)
{
    size_t at = out->size();
    out->resize(at + 16 + 8 * count, 0);
    set_u16(out, at + 14, uint32_t(count));
    return at;
}

std::vector<unsigned char> resource_section(const LauncherResources &resources, uint32_t rva)
{
    std::vector<Resource> list;
    for (size_t i = 0; i < resources.icons.size(); i++)
        list.push_back({RT_ICON, uint32_t(i + 1), resources.icons[i].data});
    list.push_back({RT_GROUP_ICON, 1, icon_group(resources.icons)});
    list.push_back({RT_VERSION, 1, version_info(resources)});
    list.push_back(
        {RT_MANIFEST, 1, std::vector<unsigned char>(resources.manifest.begin(), resources.manifest.end())});

    // The tables depth first: the root, then for each type its table of
    // names followed by each name's table of languages. The list is in
    // ascending order of type and name already.
    std::vector<uint32_t> types;
    for (const Resource &resource : list)
        if (types.empty() || types.back() != resource.type)
            types.push_back(resource.type);
    std::vector<unsigned char> out;
    size_t root = put_directory(&out, types.size());
    std::vector<size_t> language_tables; // one per resource, in list order
    size_t next = 0;
    for (size_t t = 0; t < types.size(); t++) {
        size_t names = 0;
        while (next + names < list.size() && list[next + names].type == types[t])
            names++;
        size_t table = put_directory(&out, names);
        set_u32(&out, root + 16 + 8 * t, types[t]);
        set_u32(&out, root + 16 + 8 * t + 4, uint32_t(table) | SUBDIRECTORY);
        for (size_t n = 0; n < names; n++) {
            size_t languages = put_directory(&out, 1);
            set_u32(&out, table + 16 + 8 * n, list[next + n].name);
            set_u32(&out, table + 16 + 8 * n + 4, uint32_t(languages) | SUBDIRECTORY);
            language_tables.push_back(languages);
        }
        next += names;
    }
    // The data entries, then the data.
    std::vector<size_t> entries;
    for (size_t i = 0; i < list.size(); i++) {
        entries.push_back(out.size());
        set_u32(&out, language_tables[i] + 16, 0); // language neutral
        set_u32(&out, language_tables[i] + 20, uint32_t(out.size()));
        out.resize(out.size() + 16, 0);
    }
    for (size_t i = 0; i < list.size(); i++) {
        pad_to(&out, 8);
        set_u32(&out, entries[i], rva + uint32_t(out.size()));
        set_u32(&out, entries[i] + 4, uint32_t(list[i].data.size()));
        out.insert(out.end(), list[i].data.begin(), list[i].data.end());
    }
    pad_to(&out, 8);
    return out;
}
