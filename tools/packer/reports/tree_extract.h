// `packer extract`: a launcher's files, written out on the build machine.
#pragma once
#include <filesystem>

namespace fs = std::filesystem;

/*! extract_tree() : writes every entry of the payload in launcher (a
 *  launcher or a payload file) under root, by its name, with the content
 *  the launcher would unpack; no stamps. root must be missing or an empty
 *  folder, and every name must stay inside it: both are checked before
 *  anything is written. Each file is written under a temporary name and
 *  renamed once its CRC matches the index. @return EXIT_OK; EXIT_USAGE when
 *  root is not empty; EXIT_REFUSED for a payload the launcher would not
 *  unpack or a name that leaves root; EXIT_FAILED when the file system
 *  fails. Files written before a failure stay. */
int extract_tree(const fs::path &launcher, const fs::path &root);
