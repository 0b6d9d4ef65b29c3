#include "reports/payload_listing.h"

#include "paths/version_folders.h"

#include <map>

#include "common/bytes.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/spec_check.h"
#include "reports/payload_reader.h"
#include "reports/stream_check.h"
#include "reports/version_resource.h"

// Every text a payload or a launcher carries is outside input: shown with
// its control characters escaped, so none reaches the terminal as one.
static std::string shown(const std::u16string &text) { return printable(utf16_to_utf8(text)); }

static std::string shown(const std::string &text) { return printable(text); }

// Everything `list` knows about one file, gathered before anything is shown.
struct Listing {
    fs::path path;
    LoadedPayload loaded;
    std::vector<PeResource> resources;
    std::map<size_t, VersionResource> versions; // each version resource that reads, by its index in resources
    PayloadView view{};
    std::vector<PayloadEntry> entries;
    StreamCheck stream;
    bool stream_checked = false;
    bool spec_passes = false; // the build-time check, for a launcher
    SpecTarget target;
    std::vector<std::string> errors;   // each one stops the launcher
    std::vector<std::string> findings; // the launcher runs all the same
    bool writes_outside = false;       // a finding that makes list fail: an entry lands outside the target
};

// Adds up the sizes stated in the index, not what the stream delivered. With a faulty index the
// sum covers just the entries read before the fault.
static uint64_t unpacked_bytes(const Listing &listing)
{
    uint64_t bytes = 0;
    for (const PayloadEntry &entry : listing.entries)
        bytes += entry.size;
    return bytes;
}

// The bytes after the data stream: the packer writes a 12-byte trailer,
// the launcher reads none of them.
static void check_trailer(Listing *listing)
{
    const PayloadView &view = listing->view;
    // The header check has made sure that header, index and data fit into total_size, so the
    // subtraction below cannot wrap. With a 40-byte index and 100 bytes of data, at is 16 + 40 +
    // 100 = 156.
    uint64_t at = PAYLOAD_HEADER_SIZE + view.index_size + view.data_size;
    uint64_t left = listing->loaded.total_size - at;
    const unsigned char *t = view.start + at;
    // The length test comes first, since the two reads need all 12 bytes. The packer's trailer is
    // a 32-bit zero and then a 64-bit count of the payload bytes up to and including that zero:
    // for at = 156 it holds 0 and 160, in a payload of 168 bytes.
    if (left == 12 && read_u32(t) == 0 && read_u64(t + 4) == at + 4)
        return;
    listing->findings.push_back(std::to_string(left) +
                                " bytes after the data stream, where the packer writes its "
                                "12-byte trailer: the launcher never reads them");
}

static void check_entries(Listing *listing)
{
    const std::vector<PayloadEntry> &entries = listing->entries;
    if (entries.empty())
        listing->findings.push_back(
            "the index is empty: the launcher unpacks nothing and has no program to start");
    for (size_t i = 0; i < entries.size(); i++) {
        std::string label = "entry #" + std::to_string(i) + " '" + utf16_to_utf8(entries[i].name) + "'";
        if (entries[i].second_string)
            listing->errors.push_back("entry #" + std::to_string(i) +
                                      " carries a second string (flag 2), which the launcher refuses");
        else if (entries[i].crc32 == 0)
            listing->findings.push_back(label + " has crc32 0: the launcher never checks its content and "
                                                "unpacks it again at every start");
        // Built with --unchecked, the launcher writes such a file wherever its
        // name leads.
        std::string escape = entry_escape_problem(entries[i].name);
        if (!escape.empty()) {
            listing->findings.push_back(label + " " + escape +
                                        ": the launcher writes it outside its target "
                                        "directory");
            listing->writes_outside = true;
        }
    }
}

// Where a launcher unpacks, in the terms of the user's machine. A spec
// that fails the build-time check is a finding, not an error: some of those
// faults the launcher lives with.
static void describe_target(Listing *listing)
{
    const LoadedPayload &loaded = listing->loaded;
    SpecValues values{loaded.company, loaded.product, loaded.version};
    SpecFault fault;
    std::string where = "the spec '" + printable(utf16_to_utf8(loaded.spec)) + "'";
    // With true the check lets a relative spec pass, and the second call below, with false, does
    // not. A spec that passes here and fails there can therefore only be relative, which is how
    // that finding is worded.
    if (!check_spec(loaded.spec, values, true, &fault)) {
        listing->findings.push_back(where + " does not pass the packer's check" +
                                    (fault.position ? " at unit " + std::to_string(fault.position) : "") +
                                    ": " + fault.problem);
        // Leaves spec_passes false, so no target is worked out and the reports fall back to the
        // spec as written.
        return;
    }
    if (!check_spec(loaded.spec, values, false, &fault))
        listing->findings.push_back(where + " is relative: the launcher unpacks below whatever folder it is "
                                            "started from");
    std::u16string launcher_name;
    if (!utf8_to_utf16(listing->path.filename().string(), &launcher_name))
        launcher_name = u"launcher.exe";
    listing->target = describe_spec_target(loaded.spec, values, launcher_name);
    listing->spec_passes = true;
}

/*! gather() : reads the file and checks it as the launcher would.
 *  @return EXIT_OK when there is something to show, else the code after
 *  the message (an unreadable file, or not a payload or launcher). */
static int gather(const fs::path &path, Listing *listing)
{
    listing->path = path;
    // Only a failure here ends the run without a report; from this point on each fault is recorded
    // in the Listing and the function returns EXIT_OK.
    int code = load_payload(path, &listing->loaded);
    if (code != EXIT_OK)
        return code;
    std::string error;
    // The launcher never reads its own resources, so a broken directory
    // cannot stop it from unpacking.
    if (listing->loaded.is_launcher && !pe_resources(listing->loaded.image, &listing->resources, &error))
        listing->findings.push_back("the resource directory cannot be read: " + error);
    // Version resources are parsed here and kept by index, so both printers share the result. One
    // that does not read is left out of the map, and its absence is what print_version_resource()
    // reports as malformed.
    for (size_t i = 0; i < listing->resources.size(); i++) {
        const PeResource &resource = listing->resources[i];
        VersionResource version;
        // #16 is the numeric id of RT_VERSION; likewise #3 is an icon image, #14 an icon group and
        // #24 a manifest.
        if (resource.type == "#16" &&
            read_version_resource(&listing->loaded.file[resource.offset], resource.size, &version))
            listing->versions[i] = version;
    }
    if (listing->loaded.is_launcher)
        describe_target(listing);
    std::string fault = payload_index_fault(listing->loaded, &listing->view, &listing->entries);
    if (!fault.empty()) {
        // A bad header or index gives no complete list of entries to hold the stream against, so
        // the later checks are left out and this fault stays the only error.
        listing->errors.push_back(fault);
        return EXIT_OK;
    }
    check_trailer(listing);
    check_entries(listing);
    if (!listing->errors.empty())
        return EXIT_OK;
    check_stream(listing->view, listing->entries, &listing->stream);
    listing->stream_checked = true;
    // errors is empty at this point, so the first stream error becomes errors[0], the one
    // print_answers() gives as the reason.
    listing->errors.insert(listing->errors.end(), listing->stream.errors.begin(),
                           listing->stream.errors.end());
    listing->findings.insert(listing->findings.end(), listing->stream.findings.begin(),
                             listing->stream.findings.end());
    return EXIT_OK;
}

static void print_icon_group(const std::vector<unsigned char> &file, const PeResource &group,
                             const std::vector<PeResource> &resources)
{
    const unsigned char *g = &file[group.offset];
    if (group.size < 6) {
        std::printf("icon_group: malformed\n");
        return;
    }
    uint16_t count = read_u16(g + 4);
    for (uint16_t i = 0; i < count && 6 + 14 * size_t(i + 1) <= group.size; i++) {
        const unsigned char *e = g + 6 + 14 * size_t(i);
        unsigned width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
        uint16_t id = read_u16(e + 12);
        const char *encoding = "missing";
        for (const PeResource &icon : resources)
            if (icon.type == "#3" && icon.name == "#" + std::to_string(id))
                encoding = icon.size >= 4 && file[icon.offset] == 0x89 && file[icon.offset + 1] == 'P'
                               ? "png"
                               : "dib";
        std::printf("icon: id %u, %ux%u, %u planes, %u bpp, %u bytes, %s\n", unsigned(id), width, height,
                    unsigned(read_u16(e + 4)), unsigned(read_u16(e + 6)), read_u32(e + 8), encoding);
    }
}

static void print_version_resource(const Listing &listing, size_t index)
{
    auto found = listing.versions.find(index);
    if (found == listing.versions.end()) {
        std::printf("version_info: malformed\n");
        return;
    }
    const VersionResource &version = found->second;
    if (version.has_fixed)
        std::printf(
            "version_fixed: file %s, product %s, flags 0x%x, mask 0x%x, os 0x%x, type %u, subtype %u\n",
            version.file_version.c_str(), version.product_version.c_str(), version.flags, version.mask,
            version.os, version.type, version.subtype);
    for (const VersionString &string : version.strings)
        std::printf("version_string: %s %s = %s\n", shown(string.table).c_str(), shown(string.key).c_str(),
                    shown(string.value).c_str());
    for (const auto &[language, code_page] : version.translations)
        std::printf("version_translation: 0x%04x 0x%04x\n", language, code_page);
}

static void print_launcher(const Listing &listing)
{
    const LoadedPayload &loaded = listing.loaded;
    std::printf("launcher: %s\n", quoted(listing.path).c_str());
    std::printf("spec: %s\n", shown(loaded.spec).c_str());
    std::printf("company: %s\n", shown(loaded.company).c_str());
    std::printf("product: %s\n", shown(loaded.product).c_str());
    std::printf("version: %s\n", shown(loaded.version).c_str());
    std::printf("subsystem: %s\n", subsystem_name(loaded.image.subsystem).c_str());
    for (const std::u16string &argument : loaded.fixed_arguments)
        std::printf("arg: %s\n", shown(argument).c_str());
    std::printf("payload_at: offset 0x%llx, rva 0x%llx\n", (unsigned long long)loaded.offset,
                (unsigned long long)loaded.rva);
    for (size_t i = 0; i < listing.resources.size(); i++) {
        const PeResource &resource = listing.resources[i];
        if (resource.type == "#3")
            continue; // shown through their group
        std::printf("resource: type %s name %s language %u, %u bytes\n", resource.type.c_str(),
                    resource.name.c_str(), resource.language, resource.size);
        if (resource.type == "#24")
            std::printf("manifest_bytes: %u\n", resource.size);
        else if (resource.type == "#16")
            print_version_resource(listing, i);
        else if (resource.type == "#14")
            print_icon_group(loaded.file, resource, listing.resources);
    }
}

// The first bytes of the data stream in hex, six or as many as there are; index_end is also where
// the data begins.
static std::string frame_header(const PayloadView &view)
{
    std::string text;
    char byte[4];
    for (uint64_t i = 0; i < 6 && i < view.data_size; i++) {
        std::snprintf(byte, sizeof byte, "%s%02x", i ? " " : "", view.index_end[i]);
        text += byte;
    }
    return text;
}

/*! trailer_fields() : @return false when the payload is too short to hold one. */
static bool trailer_fields(const Listing &listing, uint32_t *zero, uint64_t *length)
{
    const PayloadView &view = listing.view;
    uint64_t at = PAYLOAD_HEADER_SIZE + view.index_size + view.data_size;
    // Tests only the length, not the values, so the reports show what stands there even when
    // check_trailer() objects; bytes beyond the 12 are ignored. For at = 156 the payload must have
    // 168 bytes or more.
    if (listing.loaded.total_size < at + 12)
        return false;
    *zero = read_u32(view.start + at);
    *length = read_u64(view.start + at + 4);
    return true;
}

static void print_payload_figures(const Listing &listing)
{
    const PayloadView &view = listing.view;
    std::printf("total_size: %llu\nindex_size: %llu\ndata_size: %llu\nentries: %zu\ndecompressed: %llu\n",
                (unsigned long long)listing.loaded.total_size, (unsigned long long)view.index_size,
                (unsigned long long)view.data_size, listing.entries.size(),
                (unsigned long long)unpacked_bytes(listing));
    std::printf("frame_header: %s\n", frame_header(view).c_str());
    uint32_t zero;
    uint64_t length;
    if (trailer_fields(listing, &zero, &length))
        std::printf("trailer: %u %llu\n", zero, (unsigned long long)length);
    else
        std::printf("trailer: none\n");
}

/*! removal_text() : which folders a launcher removes besides its own. */
static std::string removal_text(const Listing &listing)
{
    const LoadedPayload &loaded = listing.loaded;
    if ((loaded.version_folder_flags & VERSION_FOLDER_REMOVES_OLD) == 0)
        return (loaded.version_folder_flags & VERSION_FOLDER_MARKED) != 0
                   ? "no other folder (built with --keep-old-versions); marks its own in use with " +
                         std::string(VERSION_MARK_NAME)
                   : "no other folder";
    std::string folder = shown(listing.target.with_variables);
    size_t cut = folder.rfind('\\');
    folder = cut == std::string::npos ? folder : folder.substr(0, cut);
    return "after a start that unpacked, the other version folders in " + folder +
           " that hold a launcher's mark " + VERSION_MARK_NAME +
           " and that no running launcher uses (never a folder without the mark, nor a link); marks its own "
           "in use";
}

// What a user asks first: where it unpacks, what it starts, how much; and
// whether the launcher runs it at all.
static void print_answers(const Listing &listing)
{
    const LoadedPayload &loaded = listing.loaded;
    if (loaded.is_launcher && listing.spec_passes)
        std::printf("unpacks_to: %s, typically %s%s%s\n", shown(listing.target.with_variables).c_str(),
                    shown(listing.target.typical).c_str(),
                    listing.target.same_every_start ? "" : "; a new folder at every start",
                    listing.target.follows_launcher ? "; follows where the launcher lies" : "");
    else if (loaded.is_launcher)
        std::printf("unpacks_to: %s\n", shown(loaded.spec).c_str());
    else
        std::printf("unpacks_to: (a payload file: the launcher built around it decides)\n");
    if (loaded.is_launcher)
        std::printf("removes: %s\n", removal_text(listing).c_str());
    if (!listing.entries.empty())
        std::printf("starts: %s\n", shown(listing.entries[0].name).c_str());
    else
        std::printf("starts: nothing\n");
    std::printf("files: %zu\n", listing.entries.size());
    std::printf("bytes: %llu unpacked, %llu compressed\n", (unsigned long long)unpacked_bytes(listing),
                (unsigned long long)listing.view.data_size);
    if (listing.errors.empty() && listing.writes_outside)
        std::printf("runs: yes, but it writes outside its target directory (see the findings)\n");
    else if (listing.errors.empty())
        std::printf("runs: yes, the launcher accepts this payload\n");
    else
        std::printf("runs: no, a first start fails: %s\n", shown(listing.errors[0]).c_str());
    for (const std::string &finding : listing.findings)
        std::printf("finding: %s\n", shown(finding).c_str());
}

static void print_text(const Listing &listing)
{
    print_answers(listing);
    std::printf("\n");
    if (listing.loaded.is_launcher)
        print_launcher(listing);
    // A rejected header leaves view.start null and entries empty, so the table vanishes along with
    // its heading.
    if (listing.view.start != nullptr) {
        print_payload_figures(listing);
        std::printf("flags crc32    %12s name\n", "size");
    }
    for (const PayloadEntry &entry : listing.entries)
        std::printf("0x%-3x %08x %12llu %s\n", entry.flags, entry.crc32, (unsigned long long)entry.size,
                    shown(entry.name).c_str());
    if (listing.stream_checked)
        std::printf("stream: %llu bytes decompressed, %llu after the last entry\n",
                    (unsigned long long)listing.stream.decompressed,
                    (unsigned long long)listing.stream.tail_bytes);
}

// JSON gets the text without printable(), so a consumer sees the name itself and not the form
// escaped for a terminal.
static void json_text_member(JsonWriter *json, const char *key, const std::u16string &text)
{
    json_member(json, key, utf16_to_utf8(text));
}

static void json_target(JsonWriter *json, const Listing &listing)
{
    json_begin_object(json);
    json_text_member(json, "spec", listing.loaded.spec);
    // The derived members are left out, not set to null, when the spec did not pass; a consumer
    // has to test for them.
    if (listing.spec_passes) {
        json_member(json, "with_variables", listing.target.with_variables);
        json_member(json, "typical", listing.target.typical);
        json_member_bool(json, "same_every_start", listing.target.same_every_start);
        json_member_bool(json, "follows_launcher", listing.target.follows_launcher);
    }
    json_end_object(json);
}

static void json_launcher(JsonWriter *json, const Listing &listing)
{
    const LoadedPayload &loaded = listing.loaded;
    json_begin_object(json);
    json_text_member(json, "spec", loaded.spec);
    json_text_member(json, "company", loaded.company);
    json_text_member(json, "product", loaded.product);
    json_text_member(json, "version", loaded.version);
    json_member(json, "subsystem", subsystem_name(loaded.image.subsystem));
    json_member_bool(json, "marks_its_folder", (loaded.version_folder_flags & VERSION_FOLDER_MARKED) != 0);
    json_member_bool(json, "removes_old_versions",
                     (loaded.version_folder_flags & VERSION_FOLDER_REMOVES_OLD) != 0);
    json_key(json, "fixed_arguments");
    json_begin_array(json);
    for (const std::u16string &argument : loaded.fixed_arguments)
        json_string(json, utf16_to_utf8(argument));
    json_end_array(json);
    json_member(json, "payload_offset", uint64_t(loaded.offset));
    json_member(json, "payload_rva", uint64_t(loaded.rva));
    json_key(json, "version_strings");
    json_begin_object(json);
    for (const auto &found : listing.versions)
        for (const VersionString &string : found.second.strings)
            json_member(json, string.key.c_str(), string.value);
    json_end_object(json);
    json_key(json, "resources");
    json_begin_array(json);
    for (const PeResource &resource : listing.resources) {
        json_begin_object(json);
        json_member(json, "type", resource.type);
        json_member(json, "name", resource.name);
        json_member(json, "language", uint64_t(resource.language));
        json_member(json, "size", uint64_t(resource.size));
        json_end_object(json);
    }
    json_end_array(json);
    json_end_object(json);
}

static void json_payload(JsonWriter *json, const Listing &listing)
{
    const PayloadView &view = listing.view;
    json_begin_object(json);
    const std::pair<const char *, uint64_t> figures[] = {{"total_size", listing.loaded.total_size},
                                                         {"index_size", view.index_size},
                                                         {"data_size", view.data_size},
                                                         {"decompressed", listing.stream.decompressed},
                                                         {"tail_bytes", listing.stream.tail_bytes}};
    for (const auto &[name, value] : figures) {
        json_member(json, name, uint64_t(value));
    }
    json_member(json, "frame_header", frame_header(view));
    json_key(json, "trailer");
    uint32_t zero;
    uint64_t length;
    // Either the two raw numbers in file order or null, so the key is there in both cases.
    if (trailer_fields(listing, &zero, &length)) {
        json_begin_array(json);
        json_number(json, zero);
        json_number(json, length);
        json_end_array(json);
    } else {
        json_null(json);
    }
    json_end_object(json);
}

static void print_json(const Listing &listing)
{
    const LoadedPayload &loaded = listing.loaded;
    JsonWriter json;
    json_begin_object(&json);
    json_member(&json, "format", uint64_t(1));
    json_member(&json, "command", "list");
    json_member(&json, "file", listing.path.string());
    json_member(&json, "kind", loaded.is_launcher ? "launcher" : "payload");
    json_key(&json, "unpacks_to");
    if (loaded.is_launcher)
        json_target(&json, listing);
    else
        json_null(&json);
    json_key(&json, "starts");
    if (listing.entries.empty())
        json_null(&json);
    else
        json_string(&json, utf16_to_utf8(listing.entries[0].name));
    json_member(&json, "files", uint64_t(listing.entries.size()));
    json_member(&json, "bytes", uint64_t(unpacked_bytes(listing)));
    json_member(&json, "compressed_bytes", uint64_t(listing.view.data_size));
    json_member_bool(&json, "runs", listing.errors.empty());
    json_member_texts(&json, "errors", listing.errors);
    json_member_texts(&json, "findings", listing.findings);
    json_member_bool(&json, "writes_outside", listing.writes_outside);
    json_key(&json, "launcher");
    if (loaded.is_launcher)
        json_launcher(&json, listing);
    else
        json_null(&json);
    json_key(&json, "payload");
    if (listing.view.start != nullptr)
        json_payload(&json, listing);
    else
        json_null(&json);
    json_key(&json, "entries");
    json_begin_array(&json);
    for (const PayloadEntry &entry : listing.entries) {
        json_begin_object(&json);
        json_text_member(&json, "name", entry.name);
        json_member(&json, "size", uint64_t(entry.size));
        json_key(&json, "crc32");
        json_number(&json, entry.crc32);
        json_member(&json, "flags", uint64_t(entry.flags));
        json_end_object(&json);
    }
    json_end_array(&json);
    json_end_object(&json);
    std::fputs(json_finish(&json).c_str(), stdout);
}

int list_payload(const fs::path &path, bool json)
{
    Listing listing;
    int code = gather(path, &listing);
    if (code != EXIT_OK)
        return code;
    if (json)
        print_json(listing);
    else
        print_text(listing);
    std::fflush(stdout);
    for (const std::string &error : listing.errors)
        fail(EXIT_REFUSED, error);
    if (listing.errors.empty() && listing.writes_outside)
        return fail(EXIT_REFUSED, "the payload writes outside its target directory: " + quoted(listing.path) +
                                      " (see the findings)");
    return listing.errors.empty() ? EXIT_OK : EXIT_REFUSED;
}
