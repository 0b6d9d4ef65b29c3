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
#include "packing/spec_check.h"

struct BuildPlan {
    std::vector<PackedFile> files;   // from --app, in payload order
    std::vector<std::u16string> payload_names; // from --payload, in index order
    std::vector<uint64_t> payload_sizes;
    uint64_t payload_bytes = 0;      // size of --payload
    CollectReport collect;           // refusals and warnings of the tree
    std::vector<Refusal> refusals;   // of the options, the output and --payload
    std::vector<std::string> warnings;
    std::string version;             // four parts
    std::string spec;                // the spec the launcher will carry
    std::string spec_rule;           // why that spec, when the user gave none
    SpecTarget target;
    std::vector<std::u16string> fixed_arguments; // --arg, in order
    AppImages images;                // what the application's executables say
    // The identity the launcher carries, UTF-8 (company and copyright may
    // be empty), and where each came from: the option, "main program" (its
    // version information) or the fallback named.
    std::string company, product, copyright;
    std::string company_from, product_from, version_from;
    std::string subsystem;           // "windows" or "console"
    std::string subsystem_from;      // "--subsystem", "main program" or why not
    SplashPicture splash;            // --splash, as the launcher draws it
};

struct JsonWriter;

/*! identity_line() : the subsystem and the identity texts with where each
 *  came from, for the dry run and the summary. */
std::string identity_line(const BuildPlan &plan);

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

/*! print_plan_findings() : warnings, then every refusal, on stderr.
 *  @return the code of the first refusal, else EXIT_OK. */
int print_plan_findings(const BuildPlan &plan);

/*! print_dry_run() : what the build would pack and where it would unpack,
 *  every refusal, on stdout (JSON with options.json). Writes no file.
 *  @return the code of the first refusal, else EXIT_OK. */
int print_dry_run(const BuildOptions &options, const BuildPlan &plan);
