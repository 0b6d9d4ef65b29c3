// Files written under a temporary name, and temporary folders.
#include "common/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "common/messages.h"
#include "common/platform.h"
#include "common/text.h"
#include "payload/tree_rules.h"

// Reads in blocks of 64 KiB until fread returns 0. When opening fails, *data keeps its old
// content; when reading fails, it holds the bytes read so far.
bool read_whole_file(const fs::path &path, std::vector<unsigned char> *data, std::string *error)
{
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    data->clear();
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. It has to
    // be asked before fclose, which ends the stream.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + quoted(path);
        return false;
    }
    return true;
}

// Makes only the name; creating the file is left to the caller. Registering it first means that an
// interrupt right after the creation still finds it.
fs::path temporary_sibling(const fs::path &path)
{
    char suffix[TEMPORARY_SUFFIX_BUFFER];
    make_temporary_suffix(own_process_id(), suffix);
    fs::path result = path;
    result += suffix;
    register_pending(result, false);
    return result;
}

bool commit_file(const fs::path &temporary, const fs::path &final_path)
{
    std::error_code ec;
    fs::rename(temporary, final_path, ec);
    // Ends the registration on both outcomes: after a successful rename nothing is left under the
    // temporary name, and after a failed one the file is removed below.
    unregister_pending(temporary);
    if (!ec)
        return true;
    fail(EXIT_FAILED, "cannot move " + quoted(temporary) + " to " + quoted(final_path) + ": " + ec.message());
    fs::remove(temporary, ec); // best effort: the message above already says what failed
    return false;
}

TemporaryFolder::~TemporaryFolder()
{
    // An empty path means that no folder was ever made. The registration ends after the removal,
    // so an interrupt halfway through still clears the rest.
    if (!path.empty()) {
        std::error_code ec;
        fs::remove_all(path, ec); // best effort: a leftover folder in the temp area harms nothing
        unregister_pending(path);
    }
}

bool make_temporary_folder(TemporaryFolder *folder, std::string *error)
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder: " + ec.message();
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[32];
        std::snprintf(name, sizeof name, "packer-%08x", unsigned(random()));
        fs::path candidate = base / name;
        // create_directory returns false without an error when the folder already exists, and the
        // loop then tries another name, up to 100 in all. A real error ends the search at once.
        // Creating and testing in one call keeps two runs from sharing a folder.
        if (fs::create_directory(candidate, ec)) {
            register_pending(candidate, true);
            folder->path = candidate;
            return true;
        }
        if (ec) {
            *error = "cannot create a folder in " + quoted(base) + ": " + ec.message();
            return false;
        }
    }
    *error = "cannot find a free temporary folder name in " + quoted(base);
    return false;
}
