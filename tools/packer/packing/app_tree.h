// Collecting the application folder into the list of files to pack.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct PackedFile {
    fs::path source;
    std::u16string name; // relative, backslash separators
    uint64_t size;
    uint32_t crc32;      // set while compressing
};

/*! collect_application() : lists the main program first, then every other
 *  regular file under app_dir in the order of their UTF-16 names. Refuses a
 *  missing folder or main program, symbolic links, other non-regular files,
 *  names Windows cannot hold, over-long names and an index above the limit.
 *  @return EXIT_OK, or the exit code after the refusal has been printed. */
int collect_application(const fs::path &app_dir, const std::string &main_program,
                        std::vector<PackedFile> *files);

/*! entry_bytes() : the size of the file's index entry in the payload. */
uint64_t entry_bytes(const PackedFile &file);
