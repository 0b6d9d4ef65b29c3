// Where the launcher runtime is: the folder with the templates every
// launcher is written from, and the versions of the packer and the runtime.
#pragma once
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern const char PACKER_VERSION[];

// Below the installation prefix; the packer itself is <prefix>/bin/onefile-pack.
extern const char INSTALLED_RUNTIME[];

/*! runtime_folder() : given (--runtime) when not empty, else $ONEFILE_RUNTIME,
 *  else for the packer of a build tree that tree's runtime, else (an
 *  installed packer) PREFIX/lib/onefile/runtime beside PREFIX/bin, whether
 *  it is there or not. *origin names the choice ("--runtime",
 *  "ONEFILE_RUNTIME", "build", "installed"). */
fs::path runtime_folder(const fs::path &given, const char **origin);

/*! runtime_version() : the first line of the runtime's version.txt, written
 *  when the runtime was built. @return "" when there is none. */
std::string runtime_version(const fs::path &folder);

/*! show_versions() : the --version text on stdout. @return EXIT_OK. */
int show_versions();
