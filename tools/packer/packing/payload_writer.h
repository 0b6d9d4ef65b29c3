// Writing the payload container: header, index, one zstd frame and trailer.
#pragma once
#include <cstdint>
#include <vector>

#include "packing/app_tree.h"

const int DEFAULT_LEVEL = 19;

struct PackSummary {
    size_t files;
    uint64_t bytes_in;
    uint64_t bytes_out;
};

/*! level_is_valid() : @return true for a level the compressor accepts. */
bool level_is_valid(long level);

/*! write_payload_file() : compresses files into a payload at out, written
 *  under a temporary name and renamed at the end; fills every crc32. Draws
 *  the progress bar on a terminal. @return EXIT_OK, or the exit code after
 *  the message; on failure nothing is left at out or beside it. */
int write_payload_file(std::vector<PackedFile> *files, int level, const fs::path &out,
                       PackSummary *summary);

/*! print_pack_summary() : the one-line summary of a packing run, on stderr. */
void print_pack_summary(const char *what, const fs::path &out, const PackSummary &summary,
                        double seconds);
