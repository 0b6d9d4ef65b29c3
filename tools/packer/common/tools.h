// Running the toolchain's programs as child processes.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

/*! run_tool() : runs argv[0] (searched on PATH) in folder cwd and waits.
 *  The tool's own output goes to our stderr. @return its exit status, or -1
 *  with *error set when it could not be started or did not exit normally. */
int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error);
