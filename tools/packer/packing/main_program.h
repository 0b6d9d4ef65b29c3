// Whether the main program is a Windows executable the launcher can start.
// Pure code over the file's first bytes, no Windows header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Enough for the DOS header's pointer, the PE signature, the file header and
// the optional header's magic of every executable seen in practice.
const size_t EXECUTABLE_HEAD_BYTES = 64 * 1024;

/*! executable_problem() : checks head (the file's first bytes, at most
 *  EXECUTABLE_HEAD_BYTES; file_size the whole size): "MZ", a PE signature
 *  where the DOS header points, a PE32 or PE32+ optional header, and no DLL
 *  flag. @return empty with *machine set, or the reason it cannot start. */
std::string executable_problem(const unsigned char *head, size_t head_size, uint64_t file_size,
                               uint16_t *machine);

/*! machine_name() : "x86-64", "i386", "ARM64" or the number in hex. */
std::string machine_name(uint16_t machine);
