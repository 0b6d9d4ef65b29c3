/*
 * Gives the packer its basic services: messages, text and path conversion, file access, temporary
 * names, child processes, a progress bar and number parsing. Path text is turned into UTF-16 with
 * backslashes and back again, with the UTF-8 helpers doing the work on Linux. Reading a file,
 * making a temporary folder and running a tool report failure through *error and print nothing,
 * while commit_file() prints its own message through fail(). A file is replaced by writing to the
 * name from temporary_sibling() and then calling commit_file(). A Progress must go through
 * progress_start() before it is advanced or finished.
 */
#include "host_support.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Only prints and hands code back, so a caller can report and leave in one return statement; it
// does not end the program.
int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "packer: error: %s\n", message.c_str());
    return code;
}

void warn(const std::string &message)
{
    std::fprintf(stderr, "packer: warning: %s\n", message.c_str());
}

bool utf8_to_utf16(const std::string &text, std::u16string *out)
{
    out->clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is refused here, before its missing bytes are
        // read.
        if (length == 0 || i + length > n)
            return false;
        // Keeps just the payload bits of the first byte: C3 A9 starts as 3 and becomes 0xE9 once
        // the six bits of A9 are added.
        if (length > 1)
            c &= 0x7F >> length;
        for (size_t k = 1; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        // The smallest value for each length rules out overlong forms. C0 AF would decode to 0x2F,
        // a slash, and is refused because two bytes must hold at least 0x80.
        if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            // What remains fits in 20 bits, ten for each half of the pair: U+10FFFF becomes
            // 0xFFFFF and is stored as DBFF DFFF.
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += length;
    }
    return true;
}

// Each branch writes the shortest form for its range, with the length marker in the first byte and
// six bits in each later one; U+20AC becomes E2 82 AC. Surrogates must be kept out by the caller.
static void append_utf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3F)));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string utf16_to_utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The
            // extra step of i below passes over the low half.
            append_utf8(&out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            char escape[16];
            // Reached by a high surrogate with no low one after it, or by a low one with no high
            // one before it. Encoding either would yield bytes that are not valid UTF-8.
            std::snprintf(escape, sizeof escape, "\\u{%04x}", unsigned(c));
            out += escape;
        } else {
            append_utf8(&out, c);
        }
    }
    return out;
}

bool path_to_utf16(const fs::path &path, std::u16string *out)
{
#ifdef _WIN32
    out->clear();
    // Windows names are already 16-bit units and are copied without a check, so a lone surrogate
    // passes through and this branch cannot fail.
    for (wchar_t c : path.native())
        out->push_back(c == L'/' ? u'\\' : char16_t(c));
    return true;
#else
    // Here the name is plain bytes, and one that is not UTF-8 has no UTF-16 form; out may then
    // hold the beginning of the name.
    if (!utf8_to_utf16(path.native(), out))
        return false;
    for (char16_t &c : *out)
        if (c == u'/')
            c = u'\\';
    return true;
#endif
}

fs::path utf16_to_path(const std::u16string &name)
{
    std::u16string generic = name;
    for (char16_t &c : generic)
        if (c == u'\\')
            c = u'/';
#ifdef _WIN32
    return fs::path(std::wstring(generic.begin(), generic.end()));
#else
    // Separators are changed before this conversion, so the backslash of an escape written for a
    // lone surrogate stays a part of the name.
    return fs::path(utf16_to_utf8(generic));
#endif
}

std::string quoted(const fs::path &path)
{
#ifdef _WIN32
    std::u16string units;
    path_to_utf16(path, &units);
    return "'" + utf16_to_utf8(units) + "'";
#else
    return "'" + path.native() + "'";
#endif
}

std::FILE *open_file(const fs::path &path, const char *mode)
{
#ifdef _WIN32
    // The mode is plain ASCII and can be widened character by character. The wide call is needed
    // because the narrow one cannot express every Windows file name.
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool read_whole_file(const fs::path &path, std::vector<unsigned char> *data, std::string *error)
{
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // Cleared only after the file has opened: a failed open leaves the caller's data alone, while
    // a failed read leaves the part that was read.
    data->clear();
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + got);
    // fread() returns 0 both at the end and on an error, so the stream is asked which it was, and
    // this must happen before it is closed. An empty file is a success with empty data.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + quoted(path);
        return false;
    }
    return true;
}

fs::path temporary_sibling(const fs::path &path)
{
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    fs::path result = path;
    // += adds to the file name itself, where /= would start a new path component: out.exe in
    // process 4321 gives out.exe.tmp4321. Staying in the same folder lets commit_file() rename
    // without crossing file systems, and the process number keeps packers running side by side
    // apart. Two calls for one path in one process give the same name.
    result += ".tmp" + std::to_string(pid);
    return result;
}

bool commit_file(const fs::path &temporary, const fs::path &final_path)
{
    std::error_code ec;
    // An existing file at final_path is replaced, so the new content has to be complete and closed
    // before this call.
    fs::rename(temporary, final_path, ec);
    if (!ec)
        return true;
    // The message must be built before the removal below, which overwrites ec.
    fail(EXIT_FAILED, "cannot move " + quoted(temporary) + " to " + quoted(final_path) + ": " + ec.message());
    fs::remove(temporary, ec); // best effort: the message above already says what failed
    return false;
}

TemporaryFolder::~TemporaryFolder()
{
    // An empty path means that no folder was made. The error_code form of remove_all() is used so
    // that a file-system error does not throw out of the destructor.
    if (!path.empty()) {
        std::error_code ec;
        fs::remove_all(path, ec); // best effort: a leftover folder in the temp area harms nothing
    }
}

// Tries random names until one can be created. The folder passed in should not own one yet, since
// its path is simply overwritten.
bool make_temporary_folder(TemporaryFolder *folder, std::string *error)
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder: " + ec.message();
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[32];
        std::snprintf(name, sizeof name, "packer-%08x", unsigned(random()));
        fs::path candidate = base / name;
        // Creating the folder is itself the test for a free name, which leaves no gap between
        // checking and taking it. The path is stored only on success, so the destructor removes
        // nothing that was not created here.
        if (fs::create_directory(candidate, ec)) {
            folder->path = candidate;
            return true;
        }
        // False without an error means that the name is taken and another is worth trying. A real
        // error, such as a missing permission, would only repeat itself.
        if (ec) {
            *error = "cannot create a folder in " + quoted(base) + ": " + ec.message();
            return false;
        }
    }
    *error = "cannot find a free temporary folder name in " + quoted(base);
    return false;
}

#ifdef _WIN32
// The Windows command-line rule: backslashes are literal unless they precede a quote.
static std::string quote_argument(const std::string &argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    // Backslashes are held back until the next character shows whether they need doubling: say
    // "hi" becomes "say \"hi\"", and a run at the end is doubled because the closing quote follows
    // it.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error)
{
    std::vector<std::string> quoted_arguments;
    for (const std::string &argument : argv)
        quoted_arguments.push_back(quote_argument(argument));
    std::vector<const char *> pointers;
    for (const std::string &argument : quoted_arguments)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    std::error_code ec;
    // _spawnvp() takes no folder, so the current folder of the whole process is switched while the
    // tool runs. Other threads that use relative paths would notice.
    fs::path previous = fs::current_path(ec);
    fs::current_path(cwd, ec);
    intptr_t status = _spawnvp(_P_WAIT, argv[0].c_str(), pointers.data());
    int saved = errno;
    fs::current_path(previous, ec);
    if (status == -1) {
        *error = "cannot run " + argv[0] + ": " + std::strerror(saved);
        return -1;
    }
    return int(status);
}
#else
int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error)
{
    std::vector<char *> pointers;
    for (const std::string &argument : argv)
        pointers.push_back(const_cast<char *>(argument.c_str()));
    // execvp() finds the end of the list by this null pointer. The pointers refer to the strings
    // in argv, which must stay unchanged until the child has started.
    pointers.push_back(nullptr);
    // A pipe that closes on exec tells the parent whether execvp worked.
    int report[2];
    if (pipe(report) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return -1;
    }
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    // Pending output is written before the tool can print, so our earlier lines come first.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (child == 0) {
        close(report[0]);
        int failure = 0;
        if (chdir(cwd.c_str()) != 0)
            failure = errno;
        else {
            dup2(2, 1); // the tool's chatter belongs on stderr with ours
            execvp(pointers[0], pointers.data());
            failure = errno;
        }
        // Sends the errno of the failed chdir() or execvp() to the parent, the only one that can
        // fill *error; the child has just a copy of it.
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int failure = 0;
    // Waits until the tool has started or failed to. No bytes mean that execvp() closed the pipe
    // by succeeding, a whole int is the reason for a failure.
    ssize_t got = read(report[0], &failure, sizeof failure);
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof failure)) {
        *error = "cannot run " + argv[0] + ": " + std::strerror(failure);
        return -1;
    }
    // A tool ended by a signal has no exit status, so it is reported as an error instead of as
    // some number.
    if (!WIFEXITED(status)) {
        *error = argv[0] + " was stopped by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}
#endif

bool stderr_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double seconds_since(double start)
{
    return monotonic_seconds() - start;
}

static void draw_progress(Progress *progress, double now)
{
    const int WIDTH = 24;
    double elapsed = now - progress->started;
    double fraction = progress->total ? double(progress->done) / double(progress->total) : 1.0;
    // Rounds to the nearest mark: a quarter done gives 6 of 24.
    int filled = int(fraction * WIDTH + 0.5);
    double rate = elapsed > 0 ? double(progress->done) / elapsed : 0;
    char left[32] = "--:--";
    if (rate > 0) {
        long seconds = long(double(progress->total - progress->done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    // The precision in %.*s cuts each string to the wanted number of marks, so both must be at
    // least WIDTH long and filled must stay between 0 and WIDTH.
    std::fprintf(stderr, "\r[%.*s%.*s] %5.1f%%  %.1f of %.1f MB  %.1f MB/s  %s left ", filled,
                 "########################", WIDTH - filled, "------------------------",
                 fraction * 100, double(progress->done) / 1e6, double(progress->total) / 1e6,
                 rate / 1e6, left);
    std::fflush(stderr);
    progress->drawn = now;
}

void progress_start(Progress *progress, uint64_t total)
{
    progress->enabled = stderr_is_terminal();
    progress->total = total;
    progress->done = 0;
    progress->started = monotonic_seconds();
    progress->drawn = -1;
}

void progress_advance(Progress *progress, uint64_t bytes)
{
    // Takes the bytes finished since the last call, not a running count. The calls together must
    // not exceed total, because draw_progress() subtracts done from it without a sign.
    progress->done += bytes;
    if (!progress->enabled)
        return;
    double now = monotonic_seconds();
    // The first call draws at once and later ones at most every tenth of a second, so many small
    // steps do not flood the terminal.
    if (progress->drawn < 0 || now - progress->drawn >= 0.1)
        draw_progress(progress, now);
}

void progress_finish(Progress *progress)
{
    // Nothing is erased when no bar was drawn, which keeps control codes out of a redirected
    // stderr.
    if (progress->enabled && progress->drawn >= 0)
        std::fprintf(stderr, "\r\033[K");
}

bool parse_u64(const std::string &text, uint64_t *value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t digit = uint64_t(c - '0');
        // Compares against the limit for this digit before multiplying, so 18446744073709551616,
        // one above the maximum, is refused at its last digit and *value stays as it was.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}
