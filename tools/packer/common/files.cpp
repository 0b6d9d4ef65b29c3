// Files written under a temporary name, and temporary folders.
#include "common/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "common/messages.h"
#include "common/text.h"
#include "payload/tree_rules.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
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
static volatile long running_tool_group = 0;

static void register_pending(const fs::path &path, bool folder)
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

static void unregister_pending(const fs::path &path)
{
    std::string text = path.u8string();
    for (auto &slot : pending)
        if (slot.used && text == slot.path)
            slot.used = 0;
}

void set_running_tool(long process_group)
{
    running_tool_group = process_group;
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

bool read_whole_file(const fs::path &path, std::vector<unsigned char> *data, std::string *error)
{
    std::FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    data->clear();
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + got);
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
    char suffix[TEMPORARY_SUFFIX_BUFFER];
    make_temporary_suffix(uint32_t(pid), suffix);
    fs::path result = path;
    result += suffix;
    register_pending(result, false);
    return result;
}

bool commit_file(const fs::path &temporary, const fs::path &final_path)
{
    std::error_code ec;
    fs::rename(temporary, final_path, ec);
    unregister_pending(temporary);
    if (!ec)
        return true;
    fail(EXIT_FAILED, "cannot move " + quoted(temporary) + " to " + quoted(final_path) + ": " + ec.message());
    fs::remove(temporary, ec); // best effort: the message above already says what failed
    return false;
}

TemporaryFolder::~TemporaryFolder()
{
    if (!path.empty()) {
        std::error_code ec;
        fs::remove_all(path, ec); // best effort: a leftover folder in the temp area harms nothing
        unregister_pending(path);
    }
}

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
        if (fs::create_directory(candidate, ec)) {
            register_pending(candidate, true);
            folder->path = candidate;
            return true;
        }
        if (ec) {
            *error = "cannot create a folder in " + quoted(base) + ": " + ec.message();
            return false;
        }
    }
    *error = "cannot find a free temporary folder name in " + quoted(base);
    return false;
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

void install_interrupt_cleanup()
{
    SetConsoleCtrlHandler(clean_up_and_exit, TRUE);
}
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
