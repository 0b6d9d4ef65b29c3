// Writing a launcher from its runtime's template: the template's sections
// as they are, the constants and the payload in the payload section (see
// image/constants.h), a new resource section after it, the base
// relocations moved behind that and extended by the constants' pointers,
// then the sizes and the checksum. No other program runs.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "building/launcher_constants.h"
#include "resources/resources.h"

namespace fs = std::filesystem;

/*! launcher_template() : the template the runtime holds for subsystem
 *  ("windows" or "console"). */
fs::path launcher_template(const fs::path &runtime, const std::string &subsystem);

// What one launcher is made of.
struct LauncherParts {
    fs::path runtime;
    std::string subsystem;
    std::vector<ConstantPiece> constants;
    LauncherResources resources;
    fs::path work; // a private temporary folder
};

/*! write_launcher_image() : writes the launcher to out. @return EXIT_OK, or
 *  the exit code after the message (a template that is not one this packer
 *  writes from is refused, naming the file). */
int write_launcher_image(const LauncherParts &parts, const fs::path &out);

// What the build makes the image with: write_launcher_image, or in the
// tests' linker oracle the linker path.
extern int (*make_launcher_image)(const LauncherParts &parts, const fs::path &out);
