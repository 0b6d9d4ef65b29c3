// Writing a launcher's files out as the launcher would unpack them, for a
// look at what was shipped.
#include "reports/tree_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zstd.h>

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/app_tree.h"
#include "packing/windows_names.h"
#include "payload/crc.h"
#include "payload/stream.h"
#include "payload/tree_rules.h"
#include "reports/payload_reader.h"

static std::string entry_label(const std::vector<PayloadEntry> &entries, size_t i)
{
    return "entry #" + std::to_string(i) + " '" + printable(utf16_to_utf8(entries[i].name)) + "'";
}

/*! device_in_name() : @return the device ("CON", "NUL", ...) that a part of
 *  the name stands for on Windows, or empty. */
static std::string device_in_name(const std::u16string &name)
{
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::string device = reserved_device_name(name.substr(start, end - start));
        if (!device.empty())
            return device;
        start = end + 1;
    }
    return "";
}

/*! root_problem() : @return empty when root is missing or an empty folder. */
static std::string root_problem(const fs::path &root)
{
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at root is refused as "not a
    // folder", even if it points to an empty one.
    fs::file_status status = fs::symlink_status(root, ec);
    if (!fs::exists(status))
        return "";
    if (!fs::is_directory(status))
        return "it is not a folder";
    // On failure is_empty returns false and sets ec, so ec has to be consulted to tell an
    // unreadable folder from a filled one.
    if (!fs::is_empty(root, ec))
        return ec ? "it cannot be read: " + ec.message() : "it is not empty";
    return "";
}

/*! write_entry() : the entry's bytes from the stream into its file.
 *  @return EXIT_OK or the code after the message. */
static int write_entry(PayloadStream *stream, const std::vector<PayloadEntry> &entries, size_t i,
                       const fs::path &root)
{
    fs::path final_path = entry_path(root, entries[i]);
    std::error_code ec;
    fs::create_directories(final_path.parent_path(), ec);
    if (ec)
        return fail(EXIT_FAILED,
                    "cannot create the folder " + quoted(final_path.parent_path()) + ": " + ec.message());
    fs::path temporary = temporary_sibling(final_path);
    std::FILE *out = open_file(temporary, "wb");
    if (out == nullptr)
        return fail(EXIT_FAILED, "cannot create " + quoted(temporary) + ": " + std::strerror(errno));
    uint32_t crc = 0;
    std::string error;
    int code = EXIT_OK;
    for (uint64_t remaining = entries[i].size; remaining > 0 && error.empty();) {
        const unsigned char *bytes;
        size_t take;
        StreamResult result = stream_take(stream, remaining, &bytes, &take);
        if (result == STREAM_ENDED) {
            error = "the data stream ends within " + entry_label(entries, i);
            code = EXIT_REFUSED;
        } else if (result == STREAM_DECODE_ERROR) {
            error = "the data stream cannot be decoded within " + entry_label(entries, i) + ": " +
                    ZSTD_getErrorName(stream->last_result);
            code = EXIT_REFUSED;
        } else if (std::fwrite(bytes, 1, take, out) != take) {
            error = "cannot write " + quoted(temporary) + ": " + std::strerror(errno);
            code = EXIT_FAILED;
        } else {
            crc = crc32_update(crc, bytes, size_t(take));
            remaining -= take;
        }
    }
    bool closed = std::fclose(out) == 0;
    if (error.empty() && !closed) {
        error = "cannot write " + quoted(temporary) + ": " + std::strerror(errno);
        code = EXIT_FAILED;
    }
    // The launcher writes an entry with crc32 0 unchecked.
    if (error.empty() && entries[i].crc32 != 0 && stored_crc(crc) != entries[i].crc32) {
        error = entry_label(entries, i) + ": the content does not have the CRC of the index, so the launcher "
                                          "would stop with \"Error, couldn't decode attached data.\"";
        code = EXIT_REFUSED;
    }
    if (!error.empty()) {
        fs::remove(temporary, ec); // best effort: the failure is what gets reported
        return fail(code, error);
    }
    return commit_file(temporary, final_path) ? EXIT_OK : EXIT_FAILED;
}

int extract_tree(const fs::path &launcher, const fs::path &root)
{
    LoadedPayload loaded;
    int code = load_payload(launcher, &loaded);
    if (code != EXIT_OK)
        return code;
    PayloadView view;
    std::vector<PayloadEntry> entries;
    code = read_payload_index(loaded, &view, &entries);
    if (code != EXIT_OK)
        return code;
    std::vector<std::string> refusals;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].second_string)
            refusals.push_back(entry_label(entries, i) +
                               " carries a second string, which the launcher refuses");
        std::string problem = entry_escape_problem(entries[i].name);
        if (!problem.empty())
            refusals.push_back(entry_label(entries, i) + " " + problem + ": it would be written outside " +
                               quoted(root));
        std::string device = device_in_name(entries[i].name);
        if (!device.empty())
            refusals.push_back(entry_label(entries, i) + " names the device " + device +
                               ": Windows opens the device, not a file, and the packer refuses such a name");
    }
    // Two entries on one path leave one file, whichever came last.
    std::vector<std::u16string> names;
    for (const PayloadEntry &entry : entries)
        names.push_back(entry.name);
    for (const std::string &collision : name_collisions(names))
        refusals.push_back(collision + ": the launcher writes one over the other");
    for (const std::string &refusal : refusals)
        fail(EXIT_REFUSED, refusal);
    if (!refusals.empty())
        return EXIT_REFUSED;
    std::string problem = root_problem(root);
    if (!problem.empty())
        return fail(EXIT_USAGE, "extract writes into a new or empty folder, and " + quoted(root) + ": " +
                                    problem + "; name a new folder");
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot create " + quoted(root) + ": " + ec.message());

    std::vector<unsigned char> window(OUTPUT_WINDOW_BYTES);
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    if (decoder == nullptr)
        return fail(EXIT_FAILED, "cannot create the decoder");
    PayloadStream stream = stream_start(decoder, view.index_end, view.data_size, window.data());
    uint64_t bytes = 0;
    for (size_t i = 0; i < entries.size() && code == EXIT_OK; i++) {
        code = write_entry(&stream, entries, i, root);
        bytes += entries[i].size;
    }
    ZSTD_freeDCtx(decoder);
    if (code == EXIT_OK && verbosity() != VERBOSITY_QUIET)
        std::fprintf(stderr, "%s: extracted %s into %s: %zu files, %llu bytes\n", program_name(),
                     quoted(launcher).c_str(), quoted(root).c_str(), entries.size(),
                     (unsigned long long)bytes);
    return code;
}
