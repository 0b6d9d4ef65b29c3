// `packer verify`: would the launcher accept an unpacked tree as it is?
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"

namespace fs = std::filesystem;

/*! verify_tree() : compares the unpacked tree at root with the payload of
 *  launcher (a launcher or a payload file), one line per file and a summary
 *  on stdout. @return EXIT_OK when every file is in place with its size,
 *  content and stamp (extra files are reported but allowed), EXIT_DIFFERS
 *  when not (a missing tree is a tree of missing files), or the code after
 *  a message when the launcher cannot be read. */
int verify_tree(const fs::path &launcher, const fs::path &root);
