// Where the launcher runtime is: the folder with liblauncher.a that every
// launcher is linked against, and the versions of the packer and the runtime.
#pragma once
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern const char PACKER_VERSION[];

// Below the installation prefix; the packer itself is <prefix>/bin/onefile-pack.
extern const char INSTALLED_RUNTIME[];

/*! runtime_folder() : given (--runtime) when not empty, else $ONEFILE_RUNTIME,
 *  else the installed runtime beside the running packer when it is there,
 *  else the runtime of the build tree the packer was built in. *origin
 *  names the choice ("--runtime", "ONEFILE_RUNTIME", "installed", "build"). */
fs::path runtime_folder(const fs::path &given, const char **origin);

/*! runtime_version() : the first line of the runtime's version.txt, written
 *  when the runtime was built. @return "" when there is none. */
std::string runtime_version(const fs::path &folder);

/*! show_versions() : the --version text on stdout. @return EXIT_OK. */
int show_versions();
