// Where the launcher runtime is, found from the packer's own location so that
// an installed packer needs no checkout and no environment variable, and
// uses nothing but its own installation.
#include "building/runtime_folder.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/text.h"

#ifndef ONEFILE_DEFAULT_RUNTIME
#define ONEFILE_DEFAULT_RUNTIME ""
#endif
#ifndef ONEFILE_VERSION
#define ONEFILE_VERSION "0.0.0"
#endif

const char PACKER_VERSION[] = ONEFILE_VERSION;
const char INSTALLED_RUNTIME[] = "lib/onefile/runtime";

#ifndef ONEFILE_BUILD_TREE
#define ONEFILE_BUILD_TREE ""
#endif

/*! built_here() : @return true when the running packer is the one of the
 *  build tree it was built in; any other copy is an installed one. */
static bool built_here(const fs::path &self)
{
    std::string tree = ONEFILE_BUILD_TREE;
    if (self.empty() || tree.empty())
        return false;
    std::error_code ec;
    fs::path rel = fs::weakly_canonical(self, ec).lexically_relative(fs::weakly_canonical(tree, ec));
    return !rel.empty() && *rel.begin() != "..";
}

fs::path runtime_folder(const fs::path &given, const char **origin)
{
    if (!given.empty()) {
        *origin = "--runtime";
        return given;
    }
    const char *from_environment = std::getenv("ONEFILE_RUNTIME");
    if (from_environment != nullptr && *from_environment != 0) {
        *origin = "ONEFILE_RUNTIME";
        return from_environment;
    }
    // An installed packer never falls back to the build tree it came from:
    // that tree may hold another version, or be gone, and a launcher linked
    // from it would silently differ from what was installed.
    fs::path self = own_executable();
    if (built_here(self)) {
        *origin = "build";
        return ONEFILE_DEFAULT_RUNTIME;
    }
    *origin = "installed";
    return self.empty() ? fs::path(INSTALLED_RUNTIME) : self.parent_path().parent_path() / INSTALLED_RUNTIME;
}

std::string runtime_version(const fs::path &folder)
{
    std::vector<unsigned char> data;
    std::string error;
    if (!read_whole_file(folder / "version.txt", &data, &error))
        return "";
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find_first_of("\r\n"));
}

int show_versions()
{
    const char *origin = "";
    fs::path folder = runtime_folder({}, &origin);
    std::string version = runtime_version(folder);
    std::printf("onefile-pack %s\n", PACKER_VERSION);
    std::error_code ec;
    if (version.empty() || !fs::is_regular_file(folder / "launcher-windows.exe", ec) ||
        !fs::is_regular_file(folder / "launcher-console.exe", ec))
        std::printf("launcher runtime: not found in %s (%s)\n", quoted(folder).c_str(), origin);
    else
        std::printf("launcher runtime %s in %s (%s)\n", version.c_str(), quoted(folder).c_str(), origin);
    return EXIT_OK;
}
