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

/*! set_compression_threads() : the number of worker threads; 0 (the
 *  default) takes one per core. The output does not depend on it. */
void set_compression_threads(int threads);

/*! max_compression_threads() : @return the most worker threads the zstd
 *  library accepts, 0 when it was built without them. */
int max_compression_threads();

/*! write_payload_file() : compresses files into a payload at out, written
 *  under a temporary name and renamed at the end; fills every crc32. Draws
 *  the progress bar on a terminal. @return EXIT_OK, or the exit code after
 *  the message; on failure nothing is left at out or beside it. */
int write_payload_file(std::vector<PackedFile> *files, int level, const fs::path &out, PackSummary *summary);
