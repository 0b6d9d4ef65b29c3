// Collecting the application folder: the main program first, then every
// other file, each name checked for what Windows can hold.
#include "packing/app_tree.h"

#include <algorithm>
#include <map>

#include "common/messages.h"
#include "common/text.h"
#include "payload/container.h"

static bool is_forbidden_unit(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*' || c == u'\\' || c == u'/';
}

/*! payload_name() : the relative path rel as a payload name, checked for what
 *  Windows cannot store. @return an empty text on success, else the reason. */
static std::string payload_name(const fs::path &rel, std::u16string *name)
{
    name->clear();
    for (const fs::path &component : rel) {
        std::u16string units;
        if (!path_to_utf16(component, &units))
            return "name is not valid UTF-8";
        if (units.empty())
            return "name has an empty part";
        for (char16_t c : units)
            if (is_forbidden_unit(c))
                return "name holds a character Windows does not allow in file names";
        if (units.back() == u'.' || units.back() == u' ')
            return "name ends in a dot or a space, which Windows drops";
        if (!name->empty())
            name->push_back(u'\\');
        *name += units;
    }
    if (name->size() > ENTRY_NAME_LIMIT)
        return "name longer than " + std::to_string(ENTRY_NAME_LIMIT) + " UTF-16 units (" +
               std::to_string(name->size()) + ")";
    return "";
}

static std::string display(const fs::path &rel)
{
    std::string text = rel.generic_string();
    if (text.size() > 200)
        text = text.substr(0, 100) + "..." + text.substr(text.size() - 60);
    return "'" + text + "'";
}

static const char *kind_of(fs::file_type type)
{
    switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "not a regular file";
    }
}

/*! main_relative() : the --main argument as a normal relative path, either
 *  separator accepted. @return false when it leaves the folder or is empty. */
static bool main_relative(const std::string &text, fs::path *rel)
{
    std::string generic = text;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    fs::path path = fs::path(generic).lexically_normal();
    if (generic.empty() || path.has_root_path() || path.empty() || path == ".")
        return false;
    if (*path.begin() == "..")
        return false;
    if (!path.has_filename())
        return false;
    *rel = path;
    return true;
}

static std::u16string folded(const std::u16string &name)
{
    std::u16string out = name;
    for (char16_t &c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return out;
}

/*! check_case_collisions() : Windows file names ignore letter case, so two
 *  names that differ only in case, or a file that shares a name with a
 *  folder, would land on one path. Folds ASCII letters only. */
static int check_case_collisions(const std::vector<PackedFile> &files)
{
    std::map<std::u16string, const PackedFile *> names;
    std::map<std::u16string, const PackedFile *> folders;
    for (const PackedFile &file : files) {
        std::u16string key = folded(file.name);
        auto [at, fresh] = names.emplace(key, &file);
        if (!fresh)
            return fail(EXIT_REFUSED, "names differ only in letter case: '" + utf16_to_utf8(at->second->name) +
                                          "' and '" + utf16_to_utf8(file.name) + "'");
        for (size_t i = 0; i < key.size(); i++)
            if (key[i] == u'\\')
                folders.emplace(key.substr(0, i), &file);
    }
    for (const auto &[key, file] : names) {
        auto folder = folders.find(key);
        if (folder != folders.end())
            return fail(EXIT_REFUSED, "file '" + utf16_to_utf8(file->name) + "' has the name of a folder of '" +
                                          utf16_to_utf8(folder->second->name) + "'");
    }
    return EXIT_OK;
}

uint64_t entry_bytes(const PackedFile &file)
{
    return 16 + 2 * (uint64_t(file.name.size()) + 1);
}

/*! add_tree_entry() : adds one directory entry found under the folder, or
 *  refuses it. Folders are only checked for their names: the iterator
 *  descends into them. */
static int add_tree_entry(const fs::directory_entry &entry, const fs::path &app_dir, const fs::path &main_rel,
                          std::vector<PackedFile> *files)
{
    fs::path rel = entry.path().lexically_relative(app_dir);
    // Checked before any system call: a name over the limit may also be
    // past the system's own path limit, where every call fails.
    PackedFile file{entry.path(), {}, 0, 0};
    std::string problem = payload_name(rel, &file.name);
    if (!problem.empty())
        return fail(EXIT_REFUSED, problem + ": " + display(rel));
    std::error_code ec;
    fs::file_status status = entry.symlink_status(ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot examine " + display(rel) + ": " + ec.message());
    if (fs::is_directory(status))
        return EXIT_OK;
    if (fs::is_symlink(status)) {
        fs::path target = fs::read_symlink(entry.path(), ec);
        return fail(EXIT_REFUSED, "symbolic link not allowed: " + display(rel) +
                                      (ec ? "" : " -> " + target.generic_string()));
    }
    if (!fs::is_regular_file(status))
        return fail(EXIT_REFUSED, std::string("not a regular file (") + kind_of(status.type()) + "): " + display(rel));
    if (rel == main_rel)
        return EXIT_OK;
    file.size = entry.file_size(ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot read the size of " + display(rel) + ": " + ec.message());
    files->push_back(file);
    return EXIT_OK;
}

static int collect_main_program(const fs::path &app_dir, const std::string &main_program, fs::path *main_rel,
                                std::vector<PackedFile> *files)
{
    if (!main_relative(main_program, main_rel))
        return fail(EXIT_REFUSED, "main program must be a file path inside the application folder: '" +
                                      main_program + "'");
    fs::path main_path = app_dir / *main_rel;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(main_path, ec);
    if (!fs::exists(status))
        return fail(EXIT_REFUSED, "main program not found: " + quoted(main_path));
    if (fs::is_symlink(status))
        return fail(EXIT_REFUSED, "symbolic link not allowed: " + display(*main_rel) + " (the main program)");
    if (!fs::is_regular_file(status))
        return fail(EXIT_REFUSED, "main program is not a regular file: " + quoted(main_path));
    PackedFile file{main_path, {}, 0, 0};
    std::string problem = payload_name(*main_rel, &file.name);
    if (!problem.empty())
        return fail(EXIT_REFUSED, problem + ": " + display(*main_rel));
    file.size = fs::file_size(main_path, ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot read the size of " + quoted(main_path) + ": " + ec.message());
    files->push_back(file);
    return EXIT_OK;
}

int collect_application(const fs::path &app_dir, const std::string &main_program, std::vector<PackedFile> *files)
{
    files->clear();
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec))
        return fail(EXIT_REFUSED, (fs::exists(app_dir, ec) ? "application folder is not a folder: "
                                                           : "application folder not found: ") +
                                      quoted(app_dir));
    fs::path main_rel;
    int code = collect_main_program(app_dir, main_program, &main_rel, files);
    if (code != EXIT_OK)
        return code;
    fs::recursive_directory_iterator it(app_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        code = add_tree_entry(*it, app_dir, main_rel, files);
        if (code != EXIT_OK)
            return code;
    }
    if (ec)
        return fail(EXIT_FAILED, "cannot read the application folder " + quoted(app_dir) + ": " + ec.message());
    std::sort(files->begin() + 1, files->end(),
              [](const PackedFile &a, const PackedFile &b) { return a.name < b.name; });
    code = check_case_collisions(*files);
    if (code != EXIT_OK)
        return code;
    uint64_t index_size = 0;
    for (const PackedFile &file : *files)
        index_size += entry_bytes(file);
    if (index_size > PAYLOAD_INDEX_LIMIT)
        return fail(EXIT_REFUSED, "index of " + std::to_string(index_size) + " bytes exceeds the limit of " +
                                      std::to_string(PAYLOAD_INDEX_LIMIT) + " bytes (" +
                                      std::to_string(files->size()) + " files)");
    return EXIT_OK;
}
