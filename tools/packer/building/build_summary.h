// The report of a finished `payload` or `build`, read from its record and
// rendered as the summary lines on stderr or, with --json, as one JSON
// document on stdout.
#pragma once

struct BuildOptions;
struct BuildPlan;

/*! print_build_summary() : the summary lines on stderr (none when quiet), or
 *  with options.json the document on stdout, fields in the order `packer
 *  help build` documents them. */
void print_build_summary(const BuildOptions &options, const BuildPlan &plan);
