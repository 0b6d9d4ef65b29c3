// Everything that differs between the packer on Linux and on Windows, in
// one file: starting the toolchain's programs, the interrupt cleanup, file
// names and times, the terminal and the packer's own path. Each function
// gives the same answer on both systems wherever the system allows it.
#include "common/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/progress.h"
#include "common/text.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>

#include <shellapi.h>

#include "launcher/quoting.h"
const bool HOST_IS_WINDOWS = true;
#else
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
const bool HOST_IS_WINDOWS = false;
#endif

// Paths the packer made and has not yet committed or removed, kept in fixed
// slots so that a signal handler can read them without allocating. A slot is
// filled before it is marked used, and marked unused before it is reused.
const int PENDING_SLOTS = 16;
const size_t PENDING_PATH_BYTES = 4096;
static struct {
    volatile std::sig_atomic_t used;
    bool folder;
    char path[PENDING_PATH_BYTES];
} pending[PENDING_SLOTS];
// The process group of the tool being waited for, 0 when none; the
// interrupt handler kills it before it cleans up.
static volatile long running_tool_group = 0;

void register_pending(const fs::path &path, bool folder)
{
    std::string text = path.u8string();
    if (text.size() >= PENDING_PATH_BYTES)
        return; // such a path is refused long before; nothing to clean then
    for (auto &slot : pending)
        if (!slot.used) {
            std::memcpy(slot.path, text.c_str(), text.size() + 1);
            slot.folder = folder;
            slot.used = 1;
            return;
        }
}

void unregister_pending(const fs::path &path)
{
    std::string text = path.u8string();
    for (auto &slot : pending)
        if (slot.used && text == slot.path)
            slot.used = 0;
}

std::FILE *open_file(const fs::path &path, const char *mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

uint32_t own_process_id()
{
#ifdef _WIN32
    return uint32_t(GetCurrentProcessId());
#else
    return uint32_t(getpid());
#endif
}

#ifdef _WIN32
// Windows calls the handler on a thread of its own, not inside a signal, so
// it may remove folders with the library; the toolchain's programs share
// the console and get the event themselves.
static BOOL WINAPI clean_up_and_exit(DWORD event)
{
    for (auto &slot : pending)
        if (slot.used) {
            std::error_code ec;
            fs::remove_all(fs::u8path(slot.path), ec); // best effort: nothing else can be done now
        }
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143);
}

void install_interrupt_cleanup() { SetConsoleCtrlHandler(clean_up_and_exit, TRUE); }
#else
/*! remove_tree() : unlinks everything below the open folder fd, then the
 *  folder itself; system calls only. Depth is bounded: the packer's own
 *  folders are flat, and a tool's nest of folders never goes deep. */
static void remove_tree_at(int parent, const char *name, int depth)
{
    if (unlinkat(parent, name, 0) == 0 || depth > 16)
        return;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char buffer[4096];
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode 8, offset 8, record length 2, type 1, name
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char *entry = buffer + at + 19;
            if (!(entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))))
                remove_tree_at(fd, entry, depth + 1);
            at += length;
        }
    }
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

static void stop_running_tool()
{
    long group = running_tool_group;
    if (group <= 0)
        return;
    kill(pid_t(-group), SIGKILL);
    while (waitpid(pid_t(group), nullptr, 0) < 0 && errno == EINTR) {
    }
    // A compiler driver's own children share its group; wait until none is
    // left so that no one writes after the cleanup (at most 2 s).
    struct timespec pause = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 200 && kill(pid_t(-group), 0) == 0; i++)
        nanosleep(&pause, nullptr);
}

static void clean_up_and_exit(int signal_number)
{
    int saved = errno;
    stop_running_tool();
    for (auto &slot : pending)
        if (slot.used) {
            if (slot.folder)
                remove_tree_at(AT_FDCWD, slot.path, 0);
            else
                unlink(slot.path);
        }
    errno = saved;
    _exit(128 + signal_number);
}

void install_interrupt_cleanup()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = clean_up_and_exit;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

#ifdef _WIN32
/*! quote_argument() : one argument of a tool's command line, quoted by the
 *  launcher's own rule (launcher/quoting.cpp), which the C run time's
 *  splitting gives back unchanged. */
static std::wstring quote_argument(const std::string &argument)
{
    std::u16string units;
    std::wstring wide;
    if (utf8_to_utf16(argument, &units))
        wide.assign(units.begin(), units.end());
    else
        wide.assign(argument.begin(), argument.end()); // not UTF-8: the bytes as they are
    command_line_clear();
    append_quoted_argument(wide.c_str());
    return command_line_buffer;
}

int run_tool(const std::vector<std::string> &argv, const fs::path &cwd, std::string *error)
{
    std::vector<std::wstring> quoted_arguments;
    for (const std::string &argument : argv)
        quoted_arguments.push_back(quote_argument(argument));
    std::vector<const wchar_t *> pointers;
    for (const std::wstring &argument : quoted_arguments)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    std::wstring program(argv[0].begin(), argv[0].end());
    std::error_code ec;
    fs::path previous = fs::current_path(ec);
    fs::current_path(cwd, ec);
    intptr_t status = _wspawnvp(_P_WAIT, program.c_str(), pointers.data());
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
    pointers.push_back(nullptr);
    // A pipe that closes on exec tells the parent whether execvp worked.
    int report[2];
    if (pipe(report) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return -1;
    }
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (child == 0) {
        // A group of its own: the interrupt handler stops the tool and
        // whatever it starts in one call.
        setpgid(0, 0);
        close(report[0]);
        int failure = 0;
        if (chdir(cwd.c_str()) != 0)
            failure = errno;
        else {
            dup2(2, 1); // the tool's chatter belongs on stderr with ours
            execvp(pointers[0], pointers.data());
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    setpgid(child, child);
    running_tool_group = long(child);
    close(report[1]);
    int failure = 0;
    ssize_t got = read(report[0], &failure, sizeof failure);
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_tool_group = 0;
    if (got == ssize_t(sizeof failure)) {
        *error = "cannot run " + argv[0] + ": " + std::strerror(failure);
        return -1;
    }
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

int console_columns()
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size;
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 0;
}

bool path_to_utf16(const fs::path &path, std::u16string *out)
{
#ifdef _WIN32
    out->clear();
    for (wchar_t c : path.native())
        out->push_back(c == L'/' ? u'\\' : char16_t(c));
    return true;
#else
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
    return fs::path(utf16_to_utf8(generic));
#endif
}

fs::path argument_path(const std::string &text)
{
#ifdef _WIN32
    std::u16string units;
    if (utf8_to_utf16(text, &units))
        return fs::path(std::wstring(units.begin(), units.end()));
#endif
    return fs::path(text);
}

char **utf8_arguments(int argc, char **argv)
{
#ifdef _WIN32
    // The C run time's argv is in the ANSI code page, which cannot hold every
    // name or text; the system's own copy of the command line is UTF-16.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc)
        return argv;
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    for (int i = 0; i < count; i++)
        texts.push_back(utf16_to_utf8(std::u16string(wide[i], wide[i] + wcslen(wide[i]))));
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    LocalFree(wide);
    return pointers.data();
#else
    (void)argc;
    return argv;
#endif
}

std::string quoted(const fs::path &path)
{
#ifdef _WIN32
    std::u16string units;
    path_to_utf16(path, &units);
    return "'" + printable(utf16_to_utf8(units)) + "'";
#else
    return "'" + printable(path.native()) + "'";
#endif
}

/*! last_write_ticks() : the file's last-write time in 100-ns ticks since
 *  1601, the unit the launcher stamps. @return false when it cannot be read. */
bool last_write_ticks(const fs::path &path, uint64_t *ticks)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    *ticks = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return true;
#else
    const int64_t SECONDS_1601_TO_1970 = 11644473600;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return false;
    *ticks = uint64_t((int64_t(status.st_mtim.tv_sec) + SECONDS_1601_TO_1970) * 10000000 +
                      status.st_mtim.tv_nsec / 100);
    return true;
#endif
}

/*! own_executable() : the running packer's path, links resolved. @return an
 *  empty path when the system does not say. */
fs::path own_executable()
{
#ifdef _WIN32
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        DWORD got = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (got == 0)
            return {};
        if (got < name.size())
            return fs::path(std::wstring(name.data(), got));
        name.resize(name.size() * 2);
    }
#else
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
#endif
}

bool find_tool(const std::string &name, fs::path *found)
{
    std::error_code ec;
    std::vector<std::string> candidates = {name};
    if (HOST_IS_WINDOWS)
        candidates.push_back(name + ".exe");
    auto usable = [&](const fs::path &path) {
        if (!fs::is_regular_file(path, ec))
            return false;
#ifndef _WIN32
        if (access(path.c_str(), X_OK) != 0)
            return false;
#endif
        *found = path;
        return true;
    };
    if (name.find('/') != std::string::npos || (HOST_IS_WINDOWS && name.find('\\') != std::string::npos)) {
        for (const std::string &candidate : candidates)
            if (usable(candidate))
                return true;
        return false;
    }
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    const char separator = HOST_IS_WINDOWS ? ';' : ':';
    for (size_t start = 0;;) {
        size_t end = folders.find(separator, start);
        std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const std::string &candidate : candidates)
            if (usable(fs::path(folder.empty() ? "." : folder) / candidate))
                return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}
