// Building a launcher executable: generated constants, the payload placed in
// .rdata, the resources, and the link against the launcher runtime.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"

namespace fs = std::filesystem;

extern const char DEFAULT_COMPANY[];
extern const char DEFAULT_PRODUCT[];
extern const char DEFAULT_VERSION[];

struct BuildOptions {
    fs::path app_dir;         // with main_program; or else payload
    std::string main_program;
    fs::path payload;
    fs::path out;
    std::string spec;         // with spec_given; otherwise derived from the application
    bool spec_given = false;
    bool identity_given = false; // --company, --product or --version given
    std::string company = DEFAULT_COMPANY;
    std::string product = DEFAULT_PRODUCT;
    std::string version = DEFAULT_VERSION;
    std::string copyright;
    fs::path icon;
    int level;
    fs::path runtime;         // empty: ONEFILE_RUNTIME, else the build's default
    std::vector<std::string> excludes;
    bool relative_spec = false; // a relative spec is meant
    bool unchecked = false;     // embed --spec and --payload even when the launcher would fail on them
    bool dry_run = false;
    bool json = false;          // the dry run, or else the summary, as JSON on stdout
    std::vector<std::string> fixed_arguments; // --arg, in order
};

/*! build_launcher() : checks every input first (see build_plan.h), then
 *  writes the launcher to options.out under a temporary name and renames it
 *  at the end; every intermediate file lives in a temporary folder that is
 *  removed. With dry_run only the checks run and are shown. @return EXIT_OK,
 *  or the exit code after the message. */
int build_launcher(const BuildOptions &options);
