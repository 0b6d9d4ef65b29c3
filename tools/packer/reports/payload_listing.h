// `packer list`: what a payload or a launcher holds.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"

namespace fs = std::filesystem;

/*! list_payload() : prints the header figures, one line per entry and, for a
 *  launcher, its constants and resources to stdout; decompresses the data
 *  stream to check every entry's size and CRC. @return EXIT_OK, or the exit
 *  code after a message naming the fault and its offset or entry. */
int list_payload(const fs::path &path, bool json);
