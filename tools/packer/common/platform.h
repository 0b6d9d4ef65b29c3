// What the packer asks of the system it runs on, Linux or Windows. Every
// "#ifdef _WIN32" of the packer is in platform.cpp; the functions that
// other headers declare (open_file, run_tool's neighbours, path texts, the
// terminal) are defined there too.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern const bool HOST_IS_WINDOWS;

/*! run_tool() : runs argv[0] (searched on PATH) in folder cwd and waits.
 *  The tool's own output goes to our stderr. @return its exit status, or -1
 *  with *error set when it could not be started or did not exit normally. */
int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error);

/*! find_tool() : where run_tool() would find name: the name itself when it
 *  holds a separator, else the first match on PATH (with ".exe" on
 *  Windows). @return false when no such executable file is there. */
bool find_tool(const std::string &name, fs::path *found);

/*! register_pending() : a temporary file or folder the interrupt cleanup
 *  removes until unregister_pending(path) is called. Paths longer than the
 *  cleanup's fixed slots allow are not registered. */
void register_pending(const fs::path &path, bool folder);
void unregister_pending(const fs::path &path);

uint32_t own_process_id();

/*! own_executable() : the running packer's path, links resolved. @return an
 *  empty path when the system does not say. */
fs::path own_executable();

/*! last_write_ticks() : the file's last-write time in 100-ns ticks since
 *  1601, the unit the launcher stamps. @return false when it cannot be read. */
bool last_write_ticks(const fs::path &path, uint64_t *ticks);

/*! console_columns() : the width of the console or terminal on stderr, 0
 *  when the system does not say. */
int console_columns();

/*! utf8_arguments() : the command line's arguments as UTF-8 (on Windows
 *  read again from the system's UTF-16 copy; elsewhere argv as it is).
 *  @return argc pointers and a null, valid for the whole run. */
char **utf8_arguments(int argc, char **argv);

/*! argument_path() : a path given on the command line as UTF-8 text. */
fs::path argument_path(const std::string &text);
