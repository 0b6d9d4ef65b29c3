// Collecting the application folder: the main program first, then every
// other file, each name checked for what Windows can hold.
#include "packing/app_tree.h"

#include <algorithm>
#include <map>

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/exclude.h"
#include "packing/main_program.h"
#include "packing/windows_names.h"
#include "payload/container.h"
#include "payload/tree_rules.h"

/*! payload_name() : the relative path rel as a payload name, every part
 *  checked for what Windows cannot store. @return empty on success, else the reason. */
static std::string payload_name(const fs::path &rel, std::u16string *name)
{
    name->clear();
    // The parts are kept because the check below has to know which one is last, and that is not
    // known while the path is being taken apart. "bin/app.exe" gives the parts "bin" and "app.exe"
    // and the name "bin\app.exe", 11 units long.
    std::vector<std::u16string> parts;
    for (const fs::path &part : rel) {
        parts.emplace_back();
        if (!path_to_utf16(part, &parts.back()))
            return "name is not valid UTF-8";
        if (!name->empty())
            name->push_back(u'\\');
        *name += parts.back();
    }
    // The limit applies to the joined name, separators included, so a deep path can break it
    // although each part is short.
    if (name->size() > ENTRY_NAME_LIMIT)
        return "name longer than " + std::to_string(ENTRY_NAME_LIMIT) + " UTF-16 units (" +
               std::to_string(name->size()) + ")";
    // The flag tells component_problem() whether the part is the file's own name or one of its
    // folders. The first problem found is the one returned.
    for (size_t i = 0; i < parts.size(); i++) {
        std::string problem = component_problem(parts[i], i + 1 == parts.size());
        if (!problem.empty())
            return problem;
    }
    return "";
}

// Keeps a message readable when the path is very long: above 200 bytes it shows the first 100,
// three dots and the last 60, which is 163 in all. The end is kept because it holds the file's
// name.
static std::string display(const fs::path &rel)
{
    std::string text = rel.generic_string();
    if (text.size() > 200)
        text = text.substr(0, 100) + "..." + text.substr(text.size() - 60);
    return "'" + printable(text) + "'";
}

static std::string display_name(const std::u16string &name)
{
    return "'" + printable(utf16_to_utf8(name)) + "'";
}

static const char *kind_of(fs::file_type type)
{
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    default:
        return "not a regular file";
    }
}

// Works on the text alone and never touches the disk. *rel is written only on success.
bool main_relative(const std::string &text, fs::path *rel)
{
    std::string generic = text;
    // Where '\' is not a separator, "bin\app.exe" would otherwise be a single file name.
    // Normalising then turns "bin/../app.exe" into "app.exe" and moves a climb out of the folder
    // to the front, as in "a/../../x", which becomes "../x".
    std::replace(generic.begin(), generic.end(), '\\', '/');
    fs::path path = fs::path(generic).lexically_normal();
    if (generic.empty() || path.has_root_path() || path.empty() || path == ".")
        return false;
    // Compares the whole first part, so a folder named "..data" is accepted.
    if (*path.begin() == "..")
        return false;
    // "bin/" names a folder: its normal form ends in a separator and has no file name.
    if (!path.has_filename())
        return false;
    *rel = path;
    return true;
}

struct Walk {
    fs::path app_dir;
    std::string main_rel; // generic, '/' separators
    const std::vector<std::string> *excludes;
    std::vector<bool> matched; // per pattern: it left out something
    std::vector<PackedFile> *files;
    CollectReport *report;
    std::vector<Finding> *findings;
    int code = EXIT_OK; // of the walk's first refusal
};

static void refuse(Walk *walk, int code, const std::string &message)
{
    if (walk->code == EXIT_OK)
        walk->code = code;
    walk->findings->push_back({FINDING_REFUSAL, FOUND_BY_WALK, code, message});
}

static void warn_of(Walk *walk, const std::string &message)
{
    walk->findings->push_back({FINDING_WARNING, FOUND_BY_WALK, EXIT_OK, message});
}

/*! leave_out() : counts the files that an excluded entry takes with it.
 *  Patterns that match nothing yet are tried on what lies below, so that
 *  one is named as matching nothing only when that is so. */
static void leave_out(const fs::directory_entry &entry, const fs::path &rel, bool is_folder, Walk *walk)
{
    if (!is_folder) {
        walk->report->excluded_files++;
        return;
    }
    std::vector<std::string> unmatched;
    std::vector<size_t> where;
    for (size_t i = 0; i < walk->matched.size(); i++)
        if (!walk->matched[i]) {
            unmatched.push_back((*walk->excludes)[i]);
            where.push_back(i);
        }
    std::vector<bool> seen(unmatched.size(), false);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(entry.path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        bool folder = it->is_directory(ignored);
        if (!folder && it->is_regular_file(ignored))
            walk->report->excluded_files++;
        if (!unmatched.empty())
            excluding_pattern(unmatched,
                              (rel / fs::relative(it->path(), entry.path(), ignored)).generic_string(),
                              folder, &seen);
    }
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i])
            walk->matched[where[i]] = true;
}

// Declared ahead because walk_entry() and walk_folder() call each other, one level of folders at a
// time.
static void walk_folder(const fs::path &folder, const fs::path &rel_folder, Walk *walk);

/*! walk_entry() : one entry of a folder: left out, refused, descended into
 *  or added. */
static void walk_entry(const fs::directory_entry &entry, const fs::path &rel, Walk *walk)
{
    std::string generic = rel.generic_string();
    PackedFile file{entry.path(), {}, 0, 0};
    std::string problem = payload_name(rel, &file.name);
    // A refused name may also be past the system's own path limit, where
    // every call fails: it is refused, or left out, before any call, so a
    // pattern that names a folder ("x/**") leaves it out whatever it is.
    if (!problem.empty()) {
        std::error_code ignored;
        if (excluding_pattern(*walk->excludes, generic, true, &walk->matched) != nullptr)
            leave_out(entry, rel, entry.is_directory(ignored), walk);
        else
            refuse(walk, EXIT_REFUSED, problem + ": " + display(rel));
        return;
    }
    std::error_code ec;
    fs::file_status status = entry.symlink_status(ec);
    if (ec) {
        refuse(walk, EXIT_FAILED, "cannot examine " + display(rel) + ": " + ec.message());
        return;
    }
    bool is_folder = fs::is_directory(status);
    if (excluding_pattern(*walk->excludes, generic, is_folder, &walk->matched) != nullptr) {
        leave_out(entry, rel, is_folder, walk);
        return;
    }
    if (is_folder) {
        walk_folder(entry.path(), rel, walk);
        return;
    }
    if (fs::is_symlink(status)) {
        fs::path target = fs::read_symlink(entry.path(), ec);
        refuse(walk, EXIT_REFUSED,
               "symbolic link not allowed: " + display(rel) +
                   (ec ? "" : " -> " + printable(target.generic_string())));
        return;
    }
    if (!fs::is_regular_file(status)) {
        refuse(walk, EXIT_REFUSED,
               std::string("not a regular file (") + kind_of(status.type()) + "): " + display(rel));
        return;
    }
    if (rel.generic_string() == walk->main_rel)
        return;
    file.size = entry.file_size(ec);
    if (ec) {
        refuse(walk, EXIT_FAILED, "cannot read the size of " + display(rel) + ": " + ec.message());
        return;
    }
    walk->files->push_back(file);
}

static void walk_folder(const fs::path &folder, const fs::path &rel_folder, Walk *walk)
{
    std::string shown = rel_folder.empty() ? "the application folder " + quoted(walk->app_dir)
                                           : "the folder " + display(rel_folder) + " of the application";
    std::error_code ec;
    // Remembered so that the end of the walk can tell whether this folder or one below it added a
    // file.
    size_t files_before = walk->files->size();
    fs::directory_iterator it(folder, ec), end;
    // A failure to open the folder or to step to the next entry ends the loop with ec set, which
    // is why ec is looked at again afterwards. Entries read before the failure have been handled
    // by then.
    for (; !ec && it != end; it.increment(ec))
        walk_entry(*it, rel_folder / it->path().filename(), walk);
    if (ec)
        refuse(walk, EXIT_FAILED, "cannot read " + shown + ": " + ec.message());
    // The payload holds files only: a folder with none to pack below it is
    // not made at the target.
    bool holds_main = !walk->main_rel.empty() && !rel_folder.empty() &&
                      walk->main_rel.compare(0, rel_folder.generic_string().size() + 1,
                                             rel_folder.generic_string() + "/") == 0;
    // The main program is not added by the walk, so its folders would look empty without
    // holds_main. The compared text ends in '/', so "bi" is not taken for a folder of
    // "bin/app.exe". Nested folders count one by one: "a/b" without files adds 2. The application
    // folder itself is never counted.
    if (!rel_folder.empty() && walk->files->size() == files_before && !holds_main)
        walk->report->empty_folders++;
}

// Returns the end of a sentence that the caller begins with the program's name, or an empty string
// on success. A file shorter than EXECUTABLE_HEAD_BYTES is no error: head shrinks to what was
// read, down to nothing for an empty file.
static std::string read_head(const fs::path &path, std::vector<unsigned char> *head)
{
    head->assign(EXECUTABLE_HEAD_BYTES, 0);
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr)
        return "cannot be opened";
    size_t got = std::fread(head->data(), 1, head->size(), file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    head->resize(got);
    return failed ? "cannot be read" : "";
}

/*! collect_main_program() : the main program as the first file. @return
 *  false when there is none to put first (the refusal recorded). */
static bool collect_main_program(const std::string &main_program, fs::path *main_rel, Walk *walk)
{
    if (!main_relative(main_program, main_rel)) {
        refuse(walk, EXIT_REFUSED,
               "main program must be a file path inside the application folder: '" + printable(main_program) +
                   "'");
        return false;
    }
    walk->main_rel = main_rel->generic_string();
    fs::path main_path = walk->app_dir / *main_rel;
    // Its folders too: the walk would leave out a folder that holds it.
    const std::string *pattern = excluding_pattern(*walk->excludes, walk->main_rel, false);
    for (fs::path folder = main_rel->parent_path(); pattern == nullptr && !folder.empty();
         folder = folder.parent_path())
        pattern = excluding_pattern(*walk->excludes, folder.generic_string(), true);
    if (pattern != nullptr) {
        refuse(walk, EXIT_REFUSED,
               "the main program " + display(*main_rel) + " is left out by --exclude '" +
                   printable(*pattern) + "'");
        return false;
    }
    std::error_code ec;
    fs::file_status status = fs::symlink_status(main_path, ec);
    if (!fs::exists(status)) {
        refuse(walk, EXIT_REFUSED, "main program not found: " + quoted(main_path));
        return false;
    }
    if (fs::is_symlink(status)) {
        refuse(walk, EXIT_REFUSED,
               "symbolic link not allowed: " + display(*main_rel) + " (the main program)");
        return false;
    }
    if (!fs::is_regular_file(status)) {
        refuse(walk, EXIT_REFUSED, "main program is not a regular file: " + quoted(main_path));
        return false;
    }
    PackedFile file{main_path, {}, 0, 0};
    std::string problem = payload_name(*main_rel, &file.name);
    if (!problem.empty()) {
        refuse(walk, EXIT_REFUSED, problem + ": " + display(*main_rel));
        return false;
    }
    file.size = fs::file_size(main_path, ec);
    if (ec) {
        refuse(walk, EXIT_FAILED, "cannot read the size of " + quoted(main_path) + ": " + ec.message());
        return false;
    }
    std::vector<unsigned char> head;
    problem = read_head(main_path, &head);
    if (!problem.empty()) {
        refuse(walk, EXIT_FAILED, "main program " + quoted(main_path) + " " + problem);
        return false;
    }
    problem = executable_problem(head.data(), head.size(), file.size, &walk->report->machine);
    if (!problem.empty())
        refuse(walk, EXIT_REFUSED,
               "main program " + display(*main_rel) + " cannot be started by Windows: " + problem);
    else if (walk->report->machine != 0x8664 && walk->report->machine != 0x014C)
        warn_of(walk, "main program " + display(*main_rel) + " is built for " +
                          machine_name(walk->report->machine) + ", which most Windows machines cannot run");
    walk->files->push_back(file);
    return true;
}

static char16_t fold_ascii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// The folder is compared as the file system compares it (Windows' case
// folding), the file names by the launcher's own rule.
std::vector<std::string> temporary_name_problems(const std::vector<std::u16string> &names)
{
    // (folder folded, file name with ASCII letters folded) -> the name
    std::map<std::pair<std::u16string, std::u16string>, const std::u16string *> by_leaf;
    auto split = [](const std::u16string &name) {
        size_t cut = name.rfind(u'\\');
        return cut == std::u16string::npos ? std::make_pair(std::u16string(), name)
                                           : std::make_pair(name.substr(0, cut), name.substr(cut + 1));
    };
    for (const std::u16string &name : names) {
        auto [folder, leaf] = split(name);
        std::u16string key;
        for (char16_t c : leaf)
            key += fold_ascii(c);
        by_leaf.emplace(std::make_pair(folded_name(folder), key), &name);
    }
    std::vector<std::string> problems;
    const size_t mark = sizeof TEMPORARY_MARK - 1;
    for (const std::u16string &name : names) {
        auto [folder, leaf] = split(name);
        // The only file name this one can be the leftover of: less its
        // digits and the mark before them.
        size_t digits = leaf.size();
        while (digits > 0 && leaf[digits - 1] >= u'0' && leaf[digits - 1] <= u'9')
            digits--;
        if (digits == leaf.size() || digits < mark)
            continue;
        std::u16string key;
        for (char16_t c : leaf.substr(0, digits - mark))
            key += fold_ascii(c);
        auto other = by_leaf.find(std::make_pair(folded_name(folder), key));
        uint32_t pid;
        if (other == by_leaf.end() || other->second == &name)
            continue;
        std::u16string other_leaf = split(*other->second).second;
        if (temporary_process_id(leaf.c_str(), other_leaf.c_str(), &pid))
            problems.push_back(
                "file " + display_name(name) + " is named as the launcher names its temporary file of " +
                display_name(*other->second) +
                " (that name, \".tmp\" and a process id): a start that writes " +
                display_name(*other->second) + " would remove it as a killed launcher's leftover; rename it");
    }
    return problems;
}

std::vector<std::string> name_collisions(const std::vector<std::u16string> &names)
{
    std::vector<std::string> problems;
    std::map<std::u16string, const std::u16string *> files;
    std::map<std::u16string, const std::u16string *> folders;
    for (const std::u16string &name : names) {
        std::u16string key = folded_name(name);
        auto [at, fresh] = files.emplace(key, &name);
        if (!fresh && *at->second == name)
            problems.push_back("name repeated: " + display_name(name) +
                               " (two files would be written to one path)");
        else if (!fresh)
            problems.push_back("names differ only in letter case: " + display_name(*at->second) + " and " +
                               display_name(name) + " (Windows ignores letter case)");
        for (size_t i = 0; i < key.size(); i++)
            if (key[i] == u'\\')
                folders.emplace(key.substr(0, i), &name);
    }
    for (const auto &[key, name] : files) {
        auto folder = folders.find(key);
        if (folder != folders.end())
            problems.push_back("file " + display_name(*name) + " has the name of a folder of " +
                               display_name(*folder->second));
    }
    return problems;
}

std::string entry_name_problem(const std::u16string &name)
{
    if (name.size() > ENTRY_NAME_LIMIT)
        return "name longer than " + std::to_string(ENTRY_NAME_LIMIT) + " UTF-16 units (" +
               std::to_string(name.size()) + ")";
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::u16string part =
            name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        // A folder walk never yields these; a name made elsewhere may, and
        // the launcher would follow them out of its target directory.
        if (part == u"." || part == u"..")
            return "name has a '" + utf16_to_utf8(part) + "' part, which leads out of the folder it names";
        std::string problem = component_problem(part, end == std::u16string::npos);
        if (!problem.empty())
            return problem;
        if (end == std::u16string::npos)
            return "";
        start = end + 1;
    }
}

/*! check_case_collisions() : Windows file names ignore letter case, so two
 *  names that fold alike, or a file that shares a name with a folder,
 *  would land on one path. Records every such pair. */
static void check_case_collisions(Walk *walk)
{
    std::vector<std::u16string> names;
    for (const PackedFile &file : *walk->files)
        names.push_back(file.name);
    for (const std::string &problem : name_collisions(names))
        refuse(walk, EXIT_REFUSED, problem);
    for (const std::string &problem : temporary_name_problems(names))
        refuse(walk, EXIT_REFUSED, problem);
}

/*! warn_unmatched_patterns() : a pattern that leaves out nothing is most
 *  likely written for another reading of paths; each is named. */
static void warn_unmatched_patterns(Walk *walk)
{
    for (size_t i = 0; i < walk->matched.size(); i++) {
        if (walk->matched[i])
            continue;
        const std::string &pattern = (*walk->excludes)[i];
        std::string hint;
        if (pattern.compare(0, 2, "./") == 0)
            hint = " (paths are matched as 'bin/app.pdb', without './'; write '" +
                   printable(pattern.substr(2)) + "')";
        else if (!pattern.empty() && (pattern.front() == ' ' || pattern.back() == ' ' ||
                                      pattern.front() == '\t' || pattern.back() == '\t'))
            hint = " (it begins or ends with a blank, which is part of the pattern)";
        warn_of(walk,
                "--exclude '" + printable(pattern) + "' matches nothing in the application folder" + hint);
    }
}

uint64_t entry_bytes(const PackedFile &file) { return 16 + 2 * (uint64_t(file.name.size()) + 1); }

int collect_application(const fs::path &app_dir, const std::string &main_program,
                        const std::vector<std::string> &excludes, std::vector<PackedFile> *files,
                        CollectReport *report, std::vector<Finding> *findings)
{
    files->clear();
    *report = CollectReport();
    Walk walk{app_dir, "", &excludes, std::vector<bool>(excludes.size(), false), files, report, findings};
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec)) {
        refuse(&walk, EXIT_REFUSED,
               (fs::exists(app_dir, ec) ? "application folder is not a folder: "
                                        : "application folder not found: ") +
                   quoted(app_dir));
        return walk.code;
    }
    fs::path main_rel;
    bool have_main = collect_main_program(main_program, &main_rel, &walk);
    report->main_found = have_main;
    walk_folder(app_dir, fs::path(), &walk);
    if (have_main)
        std::sort(files->begin() + 1, files->end(),
                  [](const PackedFile &a, const PackedFile &b) { return a.name < b.name; });
    check_case_collisions(&walk);
    if (walk.code == EXIT_OK)
        warn_unmatched_patterns(&walk);
    uint64_t index_size = 0;
    for (const PackedFile &file : *files)
        index_size += entry_bytes(file);
    if (index_size > PAYLOAD_INDEX_LIMIT)
        refuse(&walk, EXIT_REFUSED,
               "index of " + std::to_string(index_size) + " bytes exceeds the limit of " +
                   std::to_string(PAYLOAD_INDEX_LIMIT) + " bytes (" + std::to_string(files->size()) +
                   " files)");
    return walk.code;
}

std::string empty_folders_text(size_t empty_folders)
{
    if (empty_folders == 0)
        return "";
    return "; " + std::to_string(empty_folders) + (empty_folders == 1 ? " folder" : " folders") +
           " without a file to pack left out (a payload holds files only, so the launcher makes no empty "
           "folder)";
}
