// Files written under a temporary name, and temporary folders.
#include "common/files.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "common/messages.h"
#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

std::FILE *open_file(const fs::path &path, const char *mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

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
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + quoted(path);
        return false;
    }
    return true;
}

fs::path temporary_sibling(const fs::path &path)
{
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    fs::path result = path;
    result += ".tmp" + std::to_string(pid);
    return result;
}

bool commit_file(const fs::path &temporary, const fs::path &final_path)
{
    std::error_code ec;
    fs::rename(temporary, final_path, ec);
    if (!ec)
        return true;
    fail(EXIT_FAILED, "cannot move " + quoted(temporary) + " to " + quoted(final_path) + ": " + ec.message());
    fs::remove(temporary, ec); // best effort: the message above already says what failed
    return false;
}

TemporaryFolder::~TemporaryFolder()
{
    if (!path.empty()) {
        std::error_code ec;
        fs::remove_all(path, ec); // best effort: a leftover folder in the temp area harms nothing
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
        if (fs::create_directory(candidate, ec)) {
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
