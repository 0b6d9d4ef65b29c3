// Running the toolchain's programs as child processes.
#include "common/tools.h"

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"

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

#ifdef _WIN32
// The Windows command-line rule: backslashes are literal unless they precede a quote.
static std::string quote_argument(const std::string &argument)
{
    // An empty argument has to be quoted too, or it would disappear from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote
        // itself, so \" becomes \\\". Before other characters they are copied as they are.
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
    // Pointers are taken only once quoted_arguments is complete, because a growing vector may move
    // its strings.
    for (const std::string &argument : quoted_arguments)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    std::error_code ec;
    fs::path previous = fs::current_path(ec);
    fs::current_path(cwd, ec);
    intptr_t status = _spawnvp(_P_WAIT, argv[0].c_str(), pointers.data());
    // Restoring the folder may change errno, so the reason for a failed start is kept first.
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
    // A successful execvp() closes this end, and the parent then reads end of file; after a
    // failure the child sends its errno instead.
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
        // _exit() leaves out the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    // Parent and child both set the group, so it exists before set_running_tool() whichever of
    // them runs first.
    setpgid(child, child);
    set_running_tool(long(child));
    // The parent's copy must be closed before reading, or the read would wait for ever on a pipe
    // that still has a writer.
    close(report[1]);
    int failure = 0;
    ssize_t got = read(report[0], &failure, sizeof failure);
    close(report[0]);
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again. The child is collected here
    // even if the tool never started.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    set_running_tool(0);
    // Checked before the status, since a child that could not start the tool exits with 127. A 127
    // returned below is therefore the tool's own.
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
