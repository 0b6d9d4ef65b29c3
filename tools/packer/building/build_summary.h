// The report of a finished `payload` or `build`: one record, rendered as the
// summary lines on stderr or, with --json, as one JSON document on stdout.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "packing/spec_check.h"

namespace fs = std::filesystem;

struct BuildSummary {
    const char *command = "payload"; // "payload" or "build"
    fs::path output;                 // as given; JSON shows it absolute
    bool packed = true;              // false: built around a payload given as it is
    // What was packed (when packed).
    size_t files = 0;
    uint64_t bytes_in = 0;           // the application's bytes
    std::string main;                // the main program's file name
    int level = 0;
    bool excludes_given = false;     // --exclude or --exclude-from
    size_t excluded_files = 0;       // left out by them
    size_t empty_folders = 0;        // left out for holding no file
    // What was written.
    uint64_t bytes_out = 0;          // the output file's size
    double seconds = 0;
    // build only.
    fs::path payload;                // given with --payload; empty when packed
    uint64_t payload_bytes = 0;
    std::string spec;
    std::string spec_rule;           // how the default spec was made, empty for --spec
    SpecTarget target{};             // where the spec unpacks
    std::string company, product, version; // company empty: none
    std::string subsystem;                  // "windows" or "console"
    std::string subsystem_from, company_from, product_from, version_from;
    std::string identity_line;              // the text form of the five above (identity_line())
};

/*! print_build_summary() : the summary lines on stderr (none when quiet), or
 *  with json the document on stdout, fields in the order `packer help build`
 *  documents them. */
void print_build_summary(const BuildSummary &summary, bool json);
