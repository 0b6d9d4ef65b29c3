// Reading the application's executables at build time. A DLL that neither
// the folder nor Windows provides makes the program fail before its first
// line runs, with nothing but an exit code: say so when the launcher is built.
#include "building/app_images.h"

#include <algorithm>
#include <set>

#include <zstd.h>

#include "common/text.h"
#include "reports/pe_reader.h"
#include "reports/version_resource.h"

// DLLs that every Windows 10 and 11 installation carries in System32 and
// that programs import by name. A DLL missing here is at worst warned about
// without need; redistributable run times (vcruntime140.dll, msvcp140.dll,
// the MinGW and MSYS ones, d3dx9_*.dll, xinput1_3.dll) are not on it.
// clang-format off
static const char *const SYSTEM_DLLS[] = {
    "activeds.dll", "advapi32.dll", "authz.dll", "avicap32.dll", "avifil32.dll", "avrt.dll", "bcrypt.dll",
    "bcryptprimitives.dll", "cabinet.dll", "cfgmgr32.dll", "cldapi.dll", "clusapi.dll", "combase.dll",
    "comctl32.dll", "comdlg32.dll", "comsvcs.dll", "credui.dll", "crypt32.dll", "cryptbase.dll", "cryptnet.dll",
    "cryptsp.dll", "cryptui.dll", "d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "d3d12.dll",
    "d3d9.dll", "d3dcompiler_47.dll", "d3dxof.dll", "dbgeng.dll", "dbghelp.dll", "dciman32.dll", "dcomp.dll",
    "ddraw.dll", "devobj.dll", "dhcpcsvc.dll", "dinput.dll", "dinput8.dll", "dnsapi.dll", "dpapi.dll", "dsound.dll",
    "dsrole.dll", "dwmapi.dll", "dwrite.dll", "dxcore.dll", "dxgi.dll", "dxva2.dll", "esent.dll", "evr.dll",
    "fltlib.dll", "fwpuclnt.dll", "gdi32.dll", "gdiplus.dll", "glu32.dll", "hal.dll", "hid.dll", "hlink.dll",
    "httpapi.dll", "icmp.dll", "ieframe.dll", "imagehlp.dll", "imm32.dll", "iphlpapi.dll", "jsproxy.dll",
    "kernel32.dll", "kernelbase.dll", "ksuser.dll", "ktmw32.dll", "loadperf.dll", "logoncli.dll", "lz32.dll",
    "mapi32.dll", "mf.dll", "mfc42.dll", "mfplat.dll", "mfreadwrite.dll", "mgmtapi.dll", "mpr.dll", "msacm32.dll",
    "msasn1.dll", "mscat32.dll", "mscms.dll", "mscoree.dll", "msctf.dll", "msdmo.dll", "msftedit.dll", "mshtml.dll",
    "msi.dll", "msimg32.dll", "mspatcha.dll", "msvbvm60.dll", "msvcp60.dll", "msvcp_win.dll", "msvcrt.dll",
    "msvfw32.dll", "mswsock.dll", "msxml3.dll", "msxml6.dll", "ncrypt.dll", "netapi32.dll", "netutils.dll",
    "newdev.dll", "normaliz.dll", "nsi.dll", "ntdll.dll", "ntdsapi.dll", "ntmarta.dll", "ntoskrnl.exe",
    "odbc32.dll", "odbccp32.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "oledlg.dll", "olepro32.dll",
    "opengl32.dll", "pdh.dll", "powrprof.dll", "profapi.dll", "propsys.dll", "psapi.dll", "quartz.dll",
    "rasapi32.dll", "riched20.dll", "riched32.dll", "rpcrt4.dll", "rstrtmgr.dll", "rtworkq.dll", "samcli.dll",
    "scrrun.dll", "sechost.dll", "secur32.dll", "sensapi.dll", "setupapi.dll", "sfc.dll", "shcore.dll",
    "shdocvw.dll", "shell32.dll", "shfolder.dll", "shlwapi.dll", "snmpapi.dll", "spoolss.dll", "srvcli.dll",
    "sspicli.dll", "sxs.dll", "tapi32.dll", "tbs.dll", "traffic.dll", "ucrtbase.dll", "uiautomationcore.dll",
    "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll", "uxtheme.dll", "vbscript.dll", "version.dll",
    "virtdisk.dll", "wbemcomn.dll", "webservices.dll", "wer.dll", "wevtapi.dll", "wimgapi.dll", "win32u.dll",
    "winbio.dll", "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv",
    "winsta.dll", "wintrust.dll", "winusb.dll", "wkscli.dll", "wlanapi.dll", "wldap32.dll", "wmi.dll",
    "wmvcore.dll", "wow64.dll", "ws2_32.dll", "wsock32.dll", "wtsapi32.dll", "xinput1_4.dll", "xinput9_1_0.dll",
    "xmllite.dll",
};
// clang-format on

static std::u16string folded(std::u16string text)
{
    // Only ASCII letters are folded, so Lib.DLL becomes lib.dll while an accented capital stays as
    // it is. Names must be folded on both sides before they are compared.
    for (char16_t &unit : text)
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit + 32);
    return text;
}

static bool ends_with(const std::u16string &text, const std::u16string &tail)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_program_image(const std::u16string &name, bool is_main)
{
    // The extension is compared without regard to ASCII case, so SETUP.EXE counts. The main
    // program counts whatever its extension, which matters for one without any.
    std::u16string lower = folded(name);
    return is_main || ends_with(lower, u".exe") || ends_with(lower, u".dll") || ends_with(lower, u".pyd") ||
           ends_with(lower, u".node");
}

// Returns the first string with exactly this key. A missing key and an empty value both give "",
// which the caller treats as not stated.
static std::string version_value(const VersionResource &version, const char *key)
{
    for (const VersionString &string : version.strings)
        if (string.key == key)
            return string.value;
    return "";
}

/*! read_main_version() : the company, product, version and copyright of
 *  the main program's first version resource, when it has one. */
static void read_main_version(const PeImage &image, AppImages *images)
{
    std::vector<PeResource> resources;
    std::string error;
    // A failure here is no error for the packer: the version fields keep their empty defaults and
    // the error text is dropped.
    if (!pe_resources(image, &resources, &error))
        return;
    for (const PeResource &resource : resources) {
        VersionResource version;
        // Type 16 is RT_VERSION. A version resource that cannot be read is skipped and the next
        // one tried; the first readable one ends the search, even when its texts are empty.
        if (resource.type != "#16" ||
            !read_version_resource(&(*image.file)[resource.offset], resource.size, &version))
            continue;
        images->company = version_value(version, "CompanyName");
        images->product = version_value(version, "ProductName");
        if (images->product.empty())
            images->product = version_value(version, "FileDescription");
        images->copyright = version_value(version, "LegalCopyright");
        // The version comes from the fixed numbers only, never from the version strings, whose
        // text may have any form.
        images->version = version.has_fixed ? version.product_version : "";
        images->has_version =
            !images->company.empty() || !images->product.empty() || !images->version.empty();
        return;
    }
}

void inspect_image(const std::u16string &name, bool is_main, const std::vector<unsigned char> &bytes,
                   AppImages *images)
{
    PeImage image;
    std::string error;
    // Leaves images untouched, so main_read stays false when the main program is no readable PE
    // image.
    if (!pe_parse(bytes, &image, &error))
        return;
    // Done before the imports are read, so a main program whose import table cannot be read still
    // supplies its subsystem and version.
    if (is_main) {
        images->main_read = true;
        images->main_subsystem = image.subsystem;
        read_main_version(image, images);
    }
    std::vector<std::string> dlls;
    if (!pe_imports(image, &dlls, &error))
        return;
    for (const std::string &dll : dlls) {
        std::u16string wide;
        utf8_to_utf16(dll, &wide);
        // One entry per DLL whatever the case: if one file imports KERNEL32.dll and another
        // kernel32.dll, both are listed under the spelling met first.
        auto known = std::find_if(images->imports.begin(), images->imports.end(),
                                  [&](const auto &entry) { return folded(entry.first) == folded(wide); });
        if (known == images->imports.end())
            images->imports.push_back({wide, {name}});
        else if (std::find(known->second.begin(), known->second.end(), name) == known->second.end())
            known->second.push_back(name);
    }
}

// Keeps the trailing backslash, so that a file name can be appended directly: bin\app.exe gives
// bin\, and app.exe gives an empty text, the top level.
static std::u16string folder_of(const std::u16string &name)
{
    size_t slash = name.rfind(u'\\');
    return slash == std::u16string::npos ? u"" : name.substr(0, slash + 1);
}

static bool provided_by_windows(const std::u16string &dll)
{
    std::u16string lower = folded(dll);
    // API sets: names the loader resolves to system DLLs, never files.
    if (lower.compare(0, 7, u"api-ms-") == 0 || lower.compare(0, 7, u"ext-ms-") == 0)
        return true;
    // The list's names are compared as they stand with the folded name, so every entry in
    // SYSTEM_DLLS must be lower case. Their order does not matter.
    for (const char *system : SYSTEM_DLLS) {
        std::u16string wide;
        utf8_to_utf16(system, &wide);
        if (wide == lower)
            return true;
    }
    return false;
}

// Works through the imports in the order inspect_image found them and judges each importer by
// itself, so one DLL yields at most one warning, naming just the importers that would not find it.
std::vector<std::string> missing_dll_warnings(const AppImages &images,
                                              const std::vector<std::u16string> &names)
{
    // Holds folded names with their folders, so a DLL is found only at an exact place in the
    // application, not anywhere in it.
    std::set<std::u16string> files;
    for (const std::u16string &name : names)
        files.insert(folded(name));
    std::u16string main_folder = names.empty() ? u"" : folded(folder_of(names[0]));
    std::vector<std::string> warnings;
    for (const auto &[dll, importers] : images.imports) {
        if (provided_by_windows(dll))
            continue;
        std::vector<std::u16string> lacking;
        // With main.exe at the top and foo.dll in plugins\, the importer plugins\p.dll finds it
        // beside itself, but main.exe looks only for foo.dll at the top level and is listed as
        // lacking it.
        for (const std::u16string &importer : importers)
            if (!files.count(main_folder + folded(dll)) &&
                !files.count(folded(folder_of(importer)) + folded(dll)))
                lacking.push_back(importer);
        if (lacking.empty())
            continue;
        std::string who;
        // Joins the names as 'a', then 'a' and 'b', then 'a', 'b' and 'c'. The test for the first
        // name comes before the test for the last, so a single name gets no separator.
        for (size_t i = 0; i < lacking.size(); i++)
            who += std::string(i == 0                    ? ""
                               : i + 1 == lacking.size() ? " and "
                                                         : ", ") +
                   "'" + printable(utf16_to_utf8(lacking[i])) + "'";
        warnings.push_back(
            "'" + printable(utf16_to_utf8(dll)) + "', imported by " + who +
            ", is not in the application and is no DLL of Windows: a program that imports it "
            "does not start (exit code 0xC0000135, STATUS_DLL_NOT_FOUND); add it beside the main "
            "program, or link the program statically");
    }
    return warnings;
}

// The entries' contents follow one another in the stream in index order with nothing between them.
// Every entry's bytes must therefore be decompressed and counted, wanted or not, to find where the
// next one begins.
void inspect_payload_images(const PayloadView &view, const std::vector<PayloadEntry> &entries,
                            AppImages *images)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    // Without a context nothing is inspected and images stays as it was; the caller is not told.
    if (context == nullptr)
        return;
    // The input keeps its own read position from one ZSTD_decompressStream call to the next, so it
    // is set up once for the whole payload.
    ZSTD_inBuffer input{view.index_end, size_t(view.data_size), 0};
    std::vector<unsigned char> window(ZSTD_DStreamOutSize());
    // The window's bytes from pos up to size are decompressed but not yet assigned to an entry.
    // Both live outside the loop because one window can hold the end of one file and the start of
    // the next.
    size_t size = 0, pos = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        bool wanted = is_program_image(entries[i].name, i == 0);
        std::vector<unsigned char> content;
        // An entry of size 0 skips this loop and takes nothing from the stream.
        for (uint64_t remaining = entries[i].size; remaining > 0;) {
            // Refilled only when used up, since decompressing again overwrites the window from its
            // start.
            if (pos == size) {
                ZSTD_outBuffer out{window.data(), window.size(), 0};
                size_t result = ZSTD_decompressStream(context, &out, &input);
                // No output with the input used up means the stream ends before the entries do;
                // without this test the loop would never finish. No output with input left is not
                // an error: take is then 0 and the next round decompresses on. An entry cut short
                // here is not inspected.
                if (ZSTD_isError(result) || (out.pos == 0 && input.pos >= input.size)) {
                    ZSTD_freeDCtx(context); // a stream the reader refused already; what was read stands
                    return;
                }
                size = out.pos;
                pos = 0;
            }
            // With 131072 bytes in the window and 100000 remaining, 100000 are taken and the other
            // 31072 belong to the entries after it. The minimum is formed in 64 bits, so a large
            // remaining size is not cut before the comparison.
            size_t take = size_t(std::min<uint64_t>(remaining, size - pos));
            // Unwanted entries are passed over without a copy, so a large data file costs no
            // memory beyond the window.
            if (wanted)
                content.insert(content.end(), window.data() + pos, window.data() + pos + take);
            pos += take;
            remaining -= take;
        }
        // Inspected only when complete, as inspect_image needs the whole file. The content is
        // released before the next entry, so at most one image is held at a time.
        if (wanted)
            inspect_image(entries[i].name, i == 0, content, images);
    }
    ZSTD_freeDCtx(context);
}
