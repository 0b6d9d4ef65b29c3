#include "reports/tree_verify.h"

#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/text.h"
#include "packing/windows_names.h"
#include "payload/crc.h"
#include "payload/tree_rules.h"
#include "paths/version_folders.h"
#include "reports/payload_reader.h"

// In the order the launcher's cache validation tests them; wrong-content is
// the one fault that validation cannot see.
enum FileStatus {
    FILE_OK,
    FILE_REFUSED,
    FILE_NEVER_ACCEPTED,
    FILE_MISSING,
    FILE_UNREADABLE,
    FILE_NOT_A_FILE,
    FILE_WRONG_SIZE,
    FILE_WRONG_STAMP,
    FILE_WRONG_CONTENT,
};

// Indexed by FileStatus, so the names must keep the order of that enum; both the lines and the
// JSON print them.
static const char *const STATUS_NAMES[] = {"ok",         "refused",     "never-accepted",
                                           "missing",    "unreadable",  "not-a-file",
                                           "wrong-size", "wrong-stamp", "wrong-content"};

struct FileVerdict {
    std::string name; // as the payload stores it, with '\' separators
    FileStatus status;
    std::string detail; // empty for a file kept as it is
};

// Serves as message and as marker: next_start_fails() recognises the case by comparing a verdict's
// detail with this text, so nothing may be added to it on the way.
const char FOLDER_IN_THE_WAY[] = "a folder, which the unpacking cannot replace: the next start fails";

// These values index VERDICT_NAMES in print_json(), so the two must keep the same order.
enum TreeVerdict { TREE_ACCEPTED, TREE_UNPACKS_AGAIN, TREE_DAMAGED };

/*! content_crc32() : the file's CRC-32, 1 for a real 0, as the launcher
 *  computes it; 0 when the file cannot be read. */
static uint32_t content_crc32(const fs::path &path)
{
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr)
        return 0;
    std::vector<unsigned char> buffer(1 << 20);
    uint32_t crc = 0;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        crc = crc32_update(crc, buffer.data(), size_t(got));
    // fread() returns 0 both at the end of the file and on an error; ferror() tells them apart and
    // has to be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return 0;
    // A computed 0 becomes 1 here, which leaves 0 free to mean failure for check_file().
    return stored_crc(crc);
}

// The parameters widen both numbers to unsigned long long, so a pattern needs two ll conversions,
// such as %llu or %08llx. A text longer than 159 characters is cut.
static std::string format(const char *pattern, unsigned long long a, unsigned long long b)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

/*! check_file() : the launcher's tests of one entry, in its order, stopping
 *  at the first that fails as the launcher does; a file that passes them all
 *  is then read to compare its content. */
static FileVerdict check_file(const fs::path &path, const PayloadEntry &entry)
{
    FileVerdict verdict{utf16_to_utf8(entry.name), FILE_OK, ""};
    // Fills the verdict and returns a copy of it, so that each failing test can leave the function
    // in one statement.
    auto set = [&verdict](FileStatus status, const std::string &detail) {
        verdict.status = status;
        verdict.detail = detail;
        return verdict;
    };
    // The cache tests take an IndexEntry, so flags, CRC and size are copied into one; its other
    // fields stay value-initialised.
    IndexEntry as_indexed{};
    as_indexed.flags = entry.flags;
    as_indexed.crc32 = entry.crc32;
    as_indexed.size = entry.size;
    // This test needs the entry alone, so an entry that can never be accepted is reported without
    // touching the disk.
    CacheFault fault = cache_entry_fault(&as_indexed);
    if (fault == CACHE_SECOND_STRING)
        return set(FILE_REFUSED, "the entry carries a second string, which the launcher never accepts");
    if (fault == CACHE_CRC_ZERO)
        return set(FILE_NEVER_ACCEPTED, "crc32 0 in the payload: unpacked at every start");
    std::error_code ec;
    // Looks at the path itself and does not follow a link, so a symbolic link to a good file still
    // counts as not a regular file.
    fs::file_status status = fs::symlink_status(path, ec);
    FileFacts file{};
    file.found = status.type() != fs::file_type::not_found;
    // A missing path may set ec as well, so an error counts as unreadable only when the path was
    // not reported as absent.
    if (file.found && ec)
        return set(FILE_UNREADABLE, ec.message());
    // This is true for a missing path too; the found flag separates the two cases.
    file.not_a_file = !fs::is_regular_file(status);
    if (file.found && !file.not_a_file) {
        file.size = fs::file_size(path, ec);
        if (ec)
            return set(FILE_UNREADABLE, ec.message());
        // The stamp is read only when the size matches. With a wrong size the ticks stay 0, and an
        // unreadable time cannot hide the size fault.
        if (file.size == entry.size && !last_write_ticks(path, &file.last_write_ticks))
            return set(FILE_UNREADABLE, "its last-write time cannot be read");
    }
    fault = cache_file_fault(&as_indexed, &file);
    if (fault == CACHE_MISSING)
        return set(FILE_MISSING, "");
    // The unpacking's move cannot replace a folder, and its CRC probe cannot
    // read one: the start ends with "failed to open ... for writing".
    if (fault == CACHE_NOT_A_FILE)
        return set(FILE_NOT_A_FILE, fs::is_directory(status) ? std::string(FOLDER_IN_THE_WAY)
                                    : fs::is_symlink(status) ? "a symbolic link"
                                                             : "not a regular file");
    if (fault == CACHE_WRONG_SIZE)
        return set(FILE_WRONG_SIZE, format("%llu bytes, expected %llu", file.size, entry.size));
    // Computed even when the stamp is already known to be wrong, because the content decides which
    // of the two endings the message gets.
    uint32_t crc = content_crc32(path);
    if (fault == CACHE_WRONG_STAMP)
        return set(FILE_WRONG_STAMP,
                   format("tick %llu of its second, expected %llu", file.last_write_ticks % STAMP_MODULUS,
                          entry.crc32 % STAMP_MODULUS) +
                       (crc == entry.crc32 ? "; content intact: the next start only restamps it"
                                           : "; content differs: the next start rewrites it"));
    // Size and stamp match at this point, so only the content can still differ. A crc of 0 is the
    // failure value of content_crc32(), reported under the same status with its own text.
    if (crc != entry.crc32)
        return set(FILE_WRONG_CONTENT, crc == 0 ? "its content cannot be read"
                                                : format("crc32 %08llx, expected %08llx", crc, entry.crc32));
    return verdict;
}

/*! find_folded() : the file that names the entry in Windows' letter case
 *  folding, as the launcher's lookups find it on Windows and under Wine;
 *  each component in its exact spelling when that exists. @return false
 *  when some component has no match. */
static bool find_folded(const fs::path &root, const std::u16string &name, fs::path *found)
{
    fs::path at = root;
    // Walks the name one component at a time. For "a\B.txt", of 7 characters, the first pass takes
    // "a" and sets start to 2; the second finds no separator, takes "B.txt" up to 7 and sets start
    // to 8, which ends the loop.
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::u16string part = name.substr(start, end - start);
        start = end + 1;
        std::error_code ec;
        // An exact match is taken without listing the folder, so a differently cased neighbour
        // cannot win over it.
        if (fs::exists(fs::symlink_status(at / utf16_to_path(part), ec))) {
            at /= utf16_to_path(part);
            continue;
        }
        std::u16string folded = folded_name(part), candidate;
        fs::path match;
        // When several names fold alike, the smallest path wins, so the result does not depend on
        // the order in which the folder is listed. A folder that cannot be listed ends the loop
        // and counts as no match.
        for (fs::directory_iterator it(at, ec), stop; !ec && it != stop; it.increment(ec))
            if (path_to_utf16(it->path().filename(), &candidate) && folded_name(candidate) == folded &&
                (match.empty() || it->path() < match))
                match = it->path();
        // *found is left untouched here, so the caller keeps the path it already had.
        if (match.empty())
            return false;
        at = match;
    }
    *found = at;
    return true;
}

/*! payload_style() : a path under root as a payload name, '\' separators. */
static std::string payload_style(const fs::path &relative)
{
    std::u16string name;
    if (path_to_utf16(relative, &name))
        return utf16_to_utf8(name);
    // Reached when the path has no UTF-16 form: the name is escaped for display and its '/'
    // separators are turned round by hand.
    std::string text = utf8_or_escaped(relative.generic_string());
    for (char &c : text)
        c = c == '/' ? '\\' : c;
    return text;
}

// Collects what lies under root but is not in expected. Both sides must be normalised alike, since
// the set compares paths by their spelling, not by the file they reach.
static int find_extras(const fs::path &root, const std::set<fs::path> &expected,
                       std::vector<std::string> *extras)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Real folders are skipped, so an extra empty folder goes unreported. A link to a folder
        // is not descended into and is treated like a file.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            continue;
        fs::path path = it->path().lexically_normal();
        if (!expected.count(path))
            extras->push_back(payload_style(path.lexically_relative(root)));
    }
    // A failed step of the walk ends the loop with ec set; the partial list is then not reported.
    if (ec)
        return fail(EXIT_FAILED, "cannot read the tree " + quoted(root) + ": " + ec.message());
    return EXIT_OK;
}

// Works on the stored verdicts alone, so the printing functions can ask it again at no cost to the
// disk.
static bool next_start_fails(const std::vector<FileVerdict> &files)
{
    for (const FileVerdict &file : files)
        if (file.status == FILE_NOT_A_FILE && file.detail == FOLDER_IN_THE_WAY)
            return true;
    return false;
}

static const char *tree_verdict_text(TreeVerdict verdict, const std::vector<FileVerdict> &files)
{
    size_t entries = files.size();
    // Tested first because such a tree also has the verdict TREE_UNPACKS_AGAIN, and the plain
    // wording would hide that the unpacking fails.
    if (next_start_fails(files))
        return "the launcher would unpack again, and fail";
    if (entries == 0)
        return "the launcher would unpack again (the payload has no entries)";
    if (verdict == TREE_ACCEPTED)
        return "the launcher accepts this tree as it is";
    if (verdict == TREE_DAMAGED)
        return "the launcher accepts this tree and would run damaged files";
    return "the launcher would unpack again";
}

// The verify report, gathered once: every entry's verdict, the extra files,
// the counts, the tree's verdict and the exit code; then shown as lines or
// as JSON from this record alone.
struct VerifyReport {
    fs::path launcher, folder;
    std::vector<FileVerdict> files;
    std::vector<std::string> extras;
    // Damaged files are not counted in ok.
    size_t ok = 0, damaged = 0;
    TreeVerdict verdict = TREE_UNPACKS_AGAIN;
    int code = EXIT_OK;
};

static void print_lines(const VerifyReport &report, const VerifyOptions &options)
{
    for (const FileVerdict &file : report.files) {
        if (file.status == FILE_OK && options.only_problems)
            continue;
        std::printf("%s: %s%s%s%s\n", STATUS_NAMES[file.status], printable(file.name).c_str(),
                    file.detail.empty() ? "" : " (", printable(file.detail).c_str(),
                    file.detail.empty() ? "" : ")");
    }
    if (!options.only_problems)
        for (const std::string &extra : report.extras)
            std::printf("extra: %s\n", printable(extra).c_str());
    std::printf("verify: %zu files, %zu ok, %zu not ok, %zu extra: %s\n", report.files.size(), report.ok,
                report.files.size() - report.ok, report.extras.size(),
                tree_verdict_text(report.verdict, report.files));
}

static void print_json(const VerifyReport &report, const VerifyOptions &options)
{
    static const char *const VERDICT_NAMES[] = {"accepted", "unpacks-again", "damaged"};
    JsonWriter json;
    json_begin_object(&json);
    json_member(&json, "format", 1);
    json_member(&json, "command", "verify");
    json_member(&json, "launcher", report.launcher.string());
    json_member(&json, "folder", report.folder.string());
    json_member(&json, "verdict", VERDICT_NAMES[report.verdict]);
    json_member_bool(&json, "next_start_fails", next_start_fails(report.files));
    json_member(&json, "exit_code", uint64_t(report.code));
    json_member(&json, "files", report.files.size());
    json_member(&json, "ok", report.ok);
    json_member(&json, "not_accepted", report.files.size() - report.ok - report.damaged);
    json_member(&json, "damaged", report.damaged);
    json_member(&json, "extra", report.extras.size());
    json_key(&json, "entries");
    json_begin_array(&json);
    for (const FileVerdict &file : report.files) {
        if (file.status == FILE_OK && options.only_problems)
            continue;
        json_begin_object(&json);
        json_member(&json, "name", file.name);
        json_member(&json, "status", STATUS_NAMES[file.status]);
        json_member(&json, "detail", file.detail);
        json_end_object(&json);
    }
    json_end_array(&json);
    json_member_texts(&json, "extra_files",
                      options.only_problems ? std::vector<std::string>() : report.extras);
    json_end_object(&json);
    std::fputs(json_finish(&json).c_str(), stdout);
}

int verify_tree(const fs::path &launcher, const fs::path &root_given, const VerifyOptions &options)
{
    LoadedPayload loaded;
    int code = load_payload(launcher, &loaded);
    if (code != EXIT_OK)
        return code;
    PayloadView view{};
    std::vector<PayloadEntry> entries;
    code = read_payload_index(loaded, &view, &entries);
    if (code != EXIT_OK)
        return code;
    // A mistyped folder is far likelier than a tree never unpacked, and
    // listing every file as missing would hide the typing error.
    std::error_code ec;
    fs::file_status root_status = fs::status(root_given, ec);
    if (root_status.type() == fs::file_type::not_found)
        return fail(EXIT_REFUSED, "folder not found: " + quoted(root_given));
    if (!fs::is_directory(root_status))
        return fail(EXIT_REFUSED, "not a folder: " + quoted(root_given));
    fs::path root = root_given.lexically_normal();
    std::set<fs::path> expected;
    VerifyReport report;
    report.launcher = launcher;
    report.folder = root_given;
    std::vector<FileVerdict> &files = report.files;
    bool accepted = !entries.empty();
    for (const PayloadEntry &entry : entries) {
        // Never a look outside the tree, where such a name leads.
        std::string escape = entry_escape_problem(entry.name);
        if (!escape.empty()) {
            files.push_back({utf16_to_utf8(entry.name), FILE_REFUSED,
                             "the name " + escape +
                                 ", so the launcher writes it outside its target directory; "
                                 "not looked at"});
            accepted = false;
            continue;
        }
        fs::path path = entry_path(root, entry).lexically_normal();
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec)))
            find_folded(root, entry.name, &path);
        expected.insert(path.lexically_normal());
        files.push_back(check_file(path, entry));
        accepted = accepted && (files.back().status == FILE_OK || files.back().status == FILE_WRONG_CONTENT);
        report.ok += files.back().status == FILE_OK;
        report.damaged += files.back().status == FILE_WRONG_CONTENT;
    }
    // What happens to a damaged file depends on the tree: an unpacking
    // compares every file's CRC and rewrites it; a cache hit runs it.
    for (FileVerdict &file : files)
        if (file.status == FILE_WRONG_CONTENT)
            file.detail +=
                accepted ? "; size and stamp match: the launcher keeps this file and would run it damaged"
                         : "; size and stamp match, but the next start unpacks again and rewrites it";
    // The launcher's own mark of use is no stray file.
    if (loaded.version_folder_flags & VERSION_FOLDER_MARKED)
        expected.insert((root / VERSION_MARK_NAME).lexically_normal());
    code = find_extras(root, expected, &report.extras);
    if (code != EXIT_OK)
        return code;
    report.verdict = !accepted ? TREE_UNPACKS_AGAIN : report.damaged ? TREE_DAMAGED : TREE_ACCEPTED;
    report.code = report.verdict == TREE_ACCEPTED  ? EXIT_OK
                  : report.verdict == TREE_DAMAGED ? EXIT_DAMAGED
                                                   : EXIT_DIFFERS;
    if (options.json)
        print_json(report, options);
    else
        print_lines(report, options);
    return report.code;
}
