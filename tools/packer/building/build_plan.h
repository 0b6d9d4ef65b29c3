// Everything a payload or build run checks before it does any work, so
// that it refuses early, names every fault in one pass, and a dry run can
// show what a build would do.
#pragma once
#include <string>
#include <vector>

#include "building/app_images.h"
#include "building/launcher_builder.h"
#include "building/splash.h"
#include "packing/app_tree.h"
#include "packing/payload_writer.h"
#include "packing/spec_check.h"

// One run's facts: the plan fills them, the run completes what only the
// work tells (the payload, the output), and the dry run, the summary and
// their JSON all read this record.
struct BuildPlan {
    const char *command = "payload";           // "payload" or "build"
    std::vector<PackedFile> files;             // from --app, in payload order
    std::vector<std::u16string> payload_names; // from --payload, in index order
    std::vector<uint64_t> payload_sizes;
    uint64_t payload_bytes = 0;    // size of --payload, or of the payload packed
    CollectReport collect;         // what the walk of the tree counted
    std::vector<Finding> findings; // every warning and refusal, in the order found
    std::string version;           // four parts, the fixed version
    std::string version_text;      // {VERSION} and the version strings: as given, or the four parts
    std::string spec;              // the spec the launcher will carry
    std::string spec_rule;         // why that spec, when the user gave none
    // The default spec ends in the payload's hash, known only once the
    // payload is packed: until then the spec holds PAYLOAD_HASH_STAND_IN.
    bool spec_awaits_payload_hash = false;
    std::string payload_hash;          // of --payload, known at once
    uint64_t version_folder_flags = 0; // VERSION_FOLDER_* for the launcher
    SpecValues spec_values;
    std::u16string launcher_name; // --out's file name, for {PROGRAM}
    SpecTarget target;
    std::vector<std::u16string> fixed_arguments; // --arg, in order
    AppImages images;                            // what the application's executables say
    // The identity the launcher carries, UTF-8 (company and copyright may
    // be empty), and where each came from: the option, "main program" (its
    // version information) or the fallback named.
    std::string company, product, copyright, description;
    std::string company_from, product_from, version_from;
    std::string subsystem;      // "windows" or "console"
    std::string subsystem_from; // "--subsystem", "main program" or why not
    SplashPicture splash;       // --splash, as the launcher draws it
    // Known once the work is done.
    fs::path output;        // as given; JSON shows it absolute
    PackSummary pack{};     // what was packed; zeros around a given --payload
    std::string main;       // the main program's file name
    uint64_t bytes_out = 0; // the output file's size
    double seconds = 0;
};

struct JsonWriter;

/*! identity_line() : the subsystem and the identity texts with where each
 *  came from, for the dry run and the summary. */
std::string identity_line(const BuildPlan &plan);

/*! read_version() : a --version text: 1 to 4 decimal parts of 0..65535
 *  without leading zeros, missing parts 0 ("1.2" gives "1.2.0.0", which is
 *  also its text); or such numbers followed by text that is not a digit or
 *  dot ("1.2.3-beta" gives 1.2.3.0 and keeps its text), the text then
 *  checked as a folder name. @return an empty text, or what is wrong. */
std::string read_version(const std::string &given, std::string *four_parts, std::string *text);

// What the default spec holds in place of the payload's hash until
// complete_default_spec() knows it; the dry run of a folder shows it so.
extern const char PAYLOAD_HASH_STAND_IN[];

/*! payload_hash_text() : the short hash of a payload's bytes that ends a
 *  default target directory: FNV-1a 64 folded to 32 bits, 8 hex digits. */
std::string payload_hash_text(const fs::path &payload);

/*! complete_default_spec() : puts the payload's hash into a default spec
 *  and describes the target again. Does nothing for a given spec. */
void complete_default_spec(BuildPlan *plan, const std::string &hash);

/*! plan_payload() : checks of `payload`: the output location and the tree. */
void plan_payload(const BuildOptions &options, BuildPlan *plan);

/*! plan_build() : checks of `build`: the output location, the tree or the
 *  payload file, what its executables import, the identity texts (each
 *  not given taken from the main program's version information, else the
 *  product from the launcher's file name, no company, NO_VERSION), the
 *  subsystem (the main program's unless given), the spec (the default
 *  derived from the application and the launcher's name when none was
 *  given) and the fixed arguments. */
void plan_build(const BuildOptions &options, BuildPlan *plan);

/*! print_plan_findings() : on stderr, the warnings and then the refusals
 *  of the checks, then those of the walk. @return the code of the first
 *  refusal, else EXIT_OK. */
int print_plan_findings(const BuildPlan &plan);

/*! print_dry_run() : what the build would pack and where it would unpack,
 *  every refusal, on stdout (JSON with options.json). Writes no file.
 *  @return the code of the first refusal, else EXIT_OK. */
int print_dry_run(const BuildOptions &options, const BuildPlan &plan);
