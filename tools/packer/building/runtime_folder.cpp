// Where the launcher runtime is, found from the packer's own location so that
// an installed packer needs no checkout and no environment variable.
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


static fs::path installed_runtime()
{
    fs::path self = own_executable();
    if (self.empty())
        return {};
    fs::path folder = self.parent_path().parent_path() / INSTALLED_RUNTIME;
    std::error_code ec;
    return fs::is_regular_file(folder / "liblauncher.a", ec) ? folder : fs::path();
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
    fs::path installed = installed_runtime();
    if (!installed.empty()) {
        *origin = "installed";
        return installed;
    }
    *origin = "build";
    return ONEFILE_DEFAULT_RUNTIME;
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
    if (version.empty())
        std::printf("launcher runtime: not found in %s (%s)\n", quoted(folder).c_str(), origin);
    else
        std::printf("launcher runtime %s in %s (%s)\n", version.c_str(), quoted(folder).c_str(), origin);
    return EXIT_OK;
}
