// The summary of `payload` and `build` as one JSON document, for --json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "packing/spec_check.h"

namespace fs = std::filesystem;

struct BuildSummary {
    const char *command;  // "payload" or "build"
    fs::path output;
    bool packed;          // false: built around a payload given as it is, files and bytes_in unknown
    size_t files;
    uint64_t bytes_in;    // the application's bytes
    uint64_t bytes_out;   // the output file's size
    double seconds;
    std::string main;     // the main program's file name
    int level;
    size_t excluded_files; // left out by --exclude
    // build only
    fs::path payload;     // given with --payload; empty when packed
    uint64_t payload_bytes;
    std::string spec;
    const SpecTarget *target; // where the spec unpacks
    std::string company, product, version; // company empty: none
    std::string subsystem;                  // "windows" or "console"
    std::string subsystem_from, company_from, product_from, version_from;
};

/*! print_build_summary_json() : the summary on stdout, fields in the order
 *  `packer help build` documents them. */
void print_build_summary_json(const BuildSummary &summary);
