#include "reports/tree_verify.h"

#include <set>

#include <zlib.h>

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "reports/payload_reader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

const uint64_t STAMP_MODULUS = 10000000;

/*! last_write_ticks() : the file's last-write time in 100-ns ticks since
 *  1601, the unit the launcher stamps. @return false when it cannot be read. */
static bool last_write_ticks(const fs::path &path, uint64_t *ticks)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    *ticks = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return true;
#else
    const int64_t SECONDS_1601_TO_1970 = 11644473600;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return false;
    *ticks = uint64_t((int64_t(status.st_mtim.tv_sec) + SECONDS_1601_TO_1970) * 10000000 +
                      status.st_mtim.tv_nsec / 100);
    return true;
#endif
}

/*! content_crc32() : the file's CRC-32, 1 for a real 0, as the launcher
 *  computes it; 0 when the file cannot be read. */
static uint32_t content_crc32(const fs::path &path)
{
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr)
        return 0;
    std::vector<unsigned char> buffer(1 << 20);
    uLong crc = crc32(0, Z_NULL, 0);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        crc = crc32(crc, buffer.data(), uInt(got));
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return 0;
    return crc == 0 ? 1 : uint32_t(crc);
}

/*! file_problems() : one line per way the file at path fails its entry;
 *  none when the launcher would keep it as it is. */
static std::vector<std::string> file_problems(const fs::path &path, const PayloadEntry &entry)
{
    char detail[128];
    if (entry.second_string)
        return {"refused (the entry carries a second string)"};
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status))
        return {"missing"};
    if (!fs::is_regular_file(status))
        return {"not-a-file"};
    std::vector<std::string> problems;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
        problems.push_back("unreadable");
    } else if (size != entry.size) {
        std::snprintf(detail, sizeof detail, "wrong-size (%llu bytes, expected %llu)", (unsigned long long)size,
                      (unsigned long long)entry.size);
        problems.push_back(detail);
    } else {
        uint32_t crc = content_crc32(path);
        if (crc != entry.crc32) {
            std::snprintf(detail, sizeof detail, "wrong-content (crc32 %08x, expected %08x)", crc, entry.crc32);
            problems.push_back(detail);
        }
    }
    if (entry.crc32 == 0)
        problems.push_back("never-accepted (crc32 0 in the payload)");
    uint64_t ticks;
    if (!last_write_ticks(path, &ticks)) {
        problems.push_back("unreadable-stamp");
    } else if (ticks % STAMP_MODULUS != entry.crc32 % STAMP_MODULUS) {
        std::snprintf(detail, sizeof detail, "wrong-stamp (tick %llu of its second, expected %llu)",
                      (unsigned long long)(ticks % STAMP_MODULUS),
                      (unsigned long long)(entry.crc32 % STAMP_MODULUS));
        problems.push_back(detail);
    }
    return problems;
}

static int report_extras(const fs::path &root, const std::set<fs::path> &expected, size_t *extras)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            continue;
        fs::path path = it->path().lexically_normal();
        if (expected.count(path))
            continue;
        std::printf("extra: %s\n", path.lexically_relative(root).generic_string().c_str());
        (*extras)++;
    }
    if (ec)
        return fail(EXIT_FAILED, "cannot read the tree " + quoted(root) + ": " + ec.message());
    return EXIT_OK;
}

int verify_tree(const fs::path &launcher, const fs::path &root_given)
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
    // A tree that does not exist yet is one the launcher would unpack into.
    std::error_code ec;
    bool exists = fs::exists(root_given, ec);
    if (exists && !fs::is_directory(root_given, ec))
        return fail(EXIT_REFUSED, "not a folder: " + quoted(root_given));
    fs::path root = root_given.lexically_normal();
    std::set<fs::path> expected;
    size_t good = 0, bad = 0, extras = 0;
    for (const PayloadEntry &entry : entries) {
        fs::path path = entry_path(root, entry).lexically_normal();
        expected.insert(path);
        std::string name = utf16_to_utf8(entry.name);
        std::vector<std::string> problems = file_problems(path, entry);
        for (const std::string &problem : problems) {
            size_t open = problem.find(" (");
            std::printf("%s: %s%s\n", problem.substr(0, open).c_str(), name.c_str(),
                        open == std::string::npos ? "" : problem.substr(open).c_str());
        }
        if (problems.empty())
            std::printf("ok: %s\n", name.c_str());
        (problems.empty() ? good : bad)++;
    }
    code = exists ? report_extras(root, expected, &extras) : EXIT_OK;
    if (code != EXIT_OK)
        return code;
    std::printf("verify: %zu files, %zu ok, %zu not ok, %zu extra: %s\n", entries.size(), good, bad, extras,
                bad == 0 && !entries.empty() ? "the launcher accepts this tree as it is"
                                             : "the launcher would unpack again");
    return bad == 0 && !entries.empty() ? EXIT_OK : EXIT_DIFFERS;
}
