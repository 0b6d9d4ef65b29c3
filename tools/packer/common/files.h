// Files written under a temporary name, and temporary folders.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

std::FILE *open_file(const fs::path &path, const char *mode);

/*! read_whole_file() : @return false with *error set when the file cannot be read. */
bool read_whole_file(const fs::path &path, std::vector<unsigned char> *data, std::string *error);

/*! temporary_sibling() : "<path>.tmp<pid>": a name beside the final file, so
 *  the closing rename never crosses file systems. The name is registered as
 *  pending (see install_interrupt_cleanup) until commit_file moves it. */
fs::path temporary_sibling(const fs::path &path);

/*! commit_file() : renames temporary over final and ends its registration.
 *  @return false with a message printed, the temporary file removed. */
bool commit_file(const fs::path &temporary, const fs::path &final_path);

// A private folder under the system's temporary folder, removed with
// everything in it when the record goes out of scope.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() = default;
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    ~TemporaryFolder();
};

/*! make_temporary_folder() : a fresh folder, registered as pending until
 *  the record removes it. @return false with *error set when none can be made. */
bool make_temporary_folder(TemporaryFolder *folder, std::string *error);

/*! install_interrupt_cleanup() : on SIGINT or SIGTERM, stops the running
 *  tool, removes every pending temporary file and folder, and exits with
 *  130 or 143. The handler does only async-signal-safe work. */
void install_interrupt_cleanup();
