// `packer verify`: would the launcher accept an unpacked tree as it is?
#pragma once
#include <filesystem>

#include "common/messages.h"

namespace fs = std::filesystem;

struct VerifyOptions {
    bool only_problems = false; // leave out the files the launcher keeps as they are, and extra files
    bool json = false;          // one JSON document on stdout instead of the lines
};

/*! verify_tree() : answers, per file and for the tree, what the launcher's
 *  cache validation would decide about the tree at root, and then whether a
 *  file it would keep differs from the payload. @return EXIT_OK when the
 *  next start accepts the tree and every file is intact, EXIT_DIFFERS when
 *  it would unpack again, EXIT_DAMAGED when it accepts the tree but would
 *  run a file whose content differs, EXIT_REFUSED when root is not a
 *  folder, or the code after a message when the launcher cannot be read. */
int verify_tree(const fs::path &launcher, const fs::path &root, const VerifyOptions &options);
