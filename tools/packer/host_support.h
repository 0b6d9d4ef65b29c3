// What every packer command shares: exit codes, messages, text conversion,
// files written through a temporary name, temporary folders, child tools and
// the progress display.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Documented in `packer --help`; scripts rely on them.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_REFUSED = 1, // the input is missing, malformed or not packable
    EXIT_USAGE = 2,   // the command line is wrong
    EXIT_FAILED = 3,  // the toolchain or the file system failed
    EXIT_DIFFERS = 4, // verify: the tree would not be accepted as it is
};

/*! fail() : writes "packer: error: <message>" to stderr. @return code. */
int fail(int code, const std::string &message);

/*! warn() : writes "packer: warning: <message>" to stderr. */
void warn(const std::string &message);

/*! utf8_to_utf16() : strict decoding (no overlong forms, surrogates or values
 *  above U+10FFFF). @return false on malformed input. */
bool utf8_to_utf16(const std::string &text, std::u16string *out);

/*! utf16_to_utf8() : @return the text in UTF-8; a lone surrogate is written
 *  as the escape "\u{d800}" so that listings show what is really stored. */
std::string utf16_to_utf8(const std::u16string &text);

/*! path_to_utf16() : the path's text as UTF-16 with backslash separators.
 *  @return false when the file system's name is not valid UTF-8. */
bool path_to_utf16(const fs::path &path, std::u16string *out);

/*! utf16_to_path() : a payload name (backslash separators) as a relative path. */
fs::path utf16_to_path(const std::u16string &name);

/*! quoted() : the path as UTF-8 in single quotes, for messages. */
std::string quoted(const fs::path &path);

std::FILE *open_file(const fs::path &path, const char *mode);

/*! read_whole_file() : @return false with *error set when the file cannot be read. */
bool read_whole_file(const fs::path &path, std::vector<unsigned char> *data, std::string *error);

/*! temporary_sibling() : "<path>.tmp<pid>": a name beside the final file, so
 *  the closing rename never crosses file systems. */
fs::path temporary_sibling(const fs::path &path);

/*! commit_file() : renames temporary over final. @return false with a message
 *  printed, the temporary file removed. */
bool commit_file(const fs::path &temporary, const fs::path &final_path);

// A private folder under the system's temporary folder, removed with
// everything in it when the record goes out of scope.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() = default;
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    ~TemporaryFolder();
};

/*! make_temporary_folder() : @return false with *error set when none can be made. */
bool make_temporary_folder(TemporaryFolder *folder, std::string *error);

/*! run_tool() : runs argv[0] (searched on PATH) in folder cwd and waits.
 *  The tool's own output goes to our stderr. @return its exit status, or -1
 *  with *error set when it could not be started or did not exit normally. */
int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error);

/*! stderr_is_terminal() : @return true when stderr is an interactive terminal. */
bool stderr_is_terminal();

double seconds_since(double start);
double monotonic_seconds();

// The compression progress bar; drawn only on a terminal, at most ten times a second.
struct Progress {
    bool enabled = false;
    uint64_t total = 0;
    uint64_t done = 0;
    double started = 0;
    double drawn = -1;
};

void progress_start(Progress *progress, uint64_t total);
void progress_advance(Progress *progress, uint64_t bytes);
/*! progress_finish() : erases the bar so the summary line stands alone. */
void progress_finish(Progress *progress);

/*! parse_u64() : decimal digits only. @return false on anything else or overflow. */
bool parse_u64(const std::string &text, uint64_t *value);
