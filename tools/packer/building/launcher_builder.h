// Building a launcher executable: the checks, the payload, the constants and
// the resources, written into the runtime's template (launcher_image.h).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"

namespace fs = std::filesystem;

// The version a launcher carries when none is given and the main program
// has none.
extern const char NO_VERSION[];

struct BuildOptions {
    fs::path app_dir; // with main_program; or else payload
    std::string main_program;
    fs::path payload;
    fs::path out;
    std::string spec; // with spec_given; otherwise derived from the application
    bool spec_given = false;
    // Each text with its flag: given, or else taken from the main program's
    // version information (see plan_build).
    bool identity_given = false; // --company, --product or --version given
    bool company_given = false, product_given = false, version_given = false;
    std::string company, product, version;
    std::string copyright;
    std::string description; // FileDescription, with description_given; else the product
    bool description_given = false;
    bool keep_old_versions = false; // a default target directory leaves other versions' folders alone
    std::string subsystem;          // "windows", "console", or empty: the main program's
    fs::path icon;
    int level;
    fs::path runtime; // empty: ONEFILE_RUNTIME, else the build's default
    std::vector<std::string> excludes;
    bool relative_spec = false; // a relative spec is meant
    bool unchecked = false;     // embed --spec and --payload even when the launcher would fail on them
    bool dry_run = false;
    bool json = false;                        // the dry run, or else the summary, as JSON on stdout
    std::vector<std::string> fixed_arguments; // --arg, in order
    bool progress = true;                     // a slow first start shows its progress (not --no-progress)
    fs::path splash;                          // --splash: the PNG its window shows
};

/*! build_launcher() : checks every input first (see build_plan.h), then
 *  writes the launcher to options.out under a temporary name and renames it
 *  at the end; every intermediate file lives in a temporary folder that is
 *  removed. With dry_run only the checks run and are shown. @return EXIT_OK,
 *  or the exit code after the message. */
int build_launcher(const BuildOptions &options);
