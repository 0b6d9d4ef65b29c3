// Writing the payload container: collecting the application folder and
// compressing it into header, index, one zstd frame and trailer.
#pragma once
#include "host_support.h"

const int DEFAULT_LEVEL = 19;

struct PackedFile {
    fs::path source;
    std::u16string name; // relative, backslash separators
    uint64_t size;
    uint32_t crc32;      // set while compressing
};

struct PackSummary {
    size_t files;
    uint64_t bytes_in;
    uint64_t bytes_out;
};

/*! collect_application() : lists the main program first, then every other
 *  regular file under app_dir in the order of their UTF-16 names. Refuses a
 *  missing folder or main program, symbolic links, other non-regular files,
 *  names Windows cannot hold, over-long names and an index above the limit.
 *  @return EXIT_OK, or the exit code after the refusal has been printed. */
int collect_application(const fs::path &app_dir, const std::string &main_program,
                        std::vector<PackedFile> *files);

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
