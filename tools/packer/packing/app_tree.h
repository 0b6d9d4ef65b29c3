// Collecting the application folder into the list of files to pack.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct PackedFile {
    fs::path source;
    std::u16string name; // relative, backslash separators
    uint64_t size;
    uint32_t crc32; // set while compressing
};

// What a check found, and who found it: the checks of the options, the
// output and --payload, or the walk of the application folder. A run keeps
// one list of them in the order found, so that one run names every entry
// that must change; the error output and the dry run each order it their way.
enum FindingKind { FINDING_WARNING, FINDING_REFUSAL };
enum FindingSource { FOUND_BY_CHECKS, FOUND_BY_WALK };
struct Finding {
    FindingKind kind;
    FindingSource source;
    int code; // of a refusal: EXIT_USAGE, EXIT_REFUSED, or EXIT_FAILED when the file system failed
    std::string message;
};

// What the walk counted besides its findings.
struct CollectReport {
    size_t excluded_files = 0;
    size_t empty_folders = 0; // folders with no file to pack below them, not made at the target
    uint16_t machine = 0;     // of the main program, when it is an executable
    bool main_found = false;  // files[0] is the main program; else no file is
};

/*! collect_application() : lists the main program first, then every other
 *  regular file under app_dir that no exclude pattern leaves out, in the
 *  order of their UTF-16 names. Checks the whole tree in one pass: symbolic
 *  links, other non-regular files, names Windows cannot hold, names that
 *  Windows' case folding makes equal, over-long names, folders that cannot
 *  be read, a main program that is no Windows executable, and the index
 *  limit. Prints nothing: adds each warning and refusal to findings.
 *  @return EXIT_OK, or the code of the walk's first refusal. */
int collect_application(const fs::path &app_dir, const std::string &main_program,
                        const std::vector<std::string> &excludes, std::vector<PackedFile> *files,
                        CollectReport *report, std::vector<Finding> *findings);

/*! empty_folders_text() : "; N empty folders not packed (...)", or empty
 *  when there is none: what a summary line adds after the excluded files. */
std::string empty_folders_text(size_t empty_folders);

/*! main_relative() : the --main argument as a normal relative path, either
 *  separator accepted. @return false when it leaves the folder or is empty. */
bool main_relative(const std::string &text, fs::path *rel);

/*! name_collisions() : every pair of names that Windows' case folding makes
 *  equal (a name repeated included), and every file that has the name of a
 *  folder of another. */
std::vector<std::string> name_collisions(const std::vector<std::u16string> &names);

/*! temporary_name_problems() : every name that the launcher, about to
 *  write another entry of the same folder, would take for that entry's
 *  temporary file ("<name>.tmp<pid>", by temporary_process_id) and remove
 *  as a killed launcher's leftover: the child would then run without it. */
std::vector<std::string> temporary_name_problems(const std::vector<std::u16string> &names);

/*! entry_name_problem() : the rules a folder's names pass, for a payload
 *  name made elsewhere (backslash separators): every part a name Windows
 *  holds, no '.' or '..' part, the index's length limit. @return empty,
 *  or the reason. */
std::string entry_name_problem(const std::u16string &name);

/*! entry_bytes() : the size of the file's index entry in the payload. */
uint64_t entry_bytes(const PackedFile &file);
