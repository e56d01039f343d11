/*
 * Runs external commands, either through the C library's shell calls or through a configured
 * runner program, chosen anew from the setting on each call. The runner path for command text
 * forks in spawn_runner, and cl_popen notes the child's pid in a locked table so that cl_pclose
 * can find and reap it. A stream from cl_popen must therefore be closed with cl_pclose, not fclose
 * or pclose. Command text that includes a path should take it through cl_shell_word, while
 * cl_run_argv needs no quoting.
 */
#include "cmdrun.h"

#include "settings.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char *runner()
{
    const char *r = cl_setting("CAMLINK_CMD_RUNNER");
    return (r && *r) ? r : nullptr;
}

// Children started by cl_popen through the runner, so that cl_pclose can wait.
struct popen_child {
    FILE *fp;
    pid_t pid;
};
std::mutex g_children_lock;
// A null fp marks a free slot. With 16 runner streams open, the next cl_popen returns null.
popen_child g_children[16];

// Descriptors of -1 mean no redirection, as cl_system uses it: the child then keeps the daemon's
// own standard streams.
pid_t spawn_runner(const char *prog, const char *cmd, int child_fd, int parent_fd, int target_fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (parent_fd >= 0) close(parent_fd);
        if (child_fd >= 0 && child_fd != target_fd) {
            // The copy made by dup2 does not carry close-on-exec, so it survives the exec while
            // the original pipe ends do not.
            dup2(child_fd, target_fd);
            close(child_fd);
        }
        execl(prog, prog, cmd, (char *)nullptr);
        // _exit skips the exit handlers and stdio buffers inherited from the daemon. The parent
        // sees exit code 127, a wait status of 32512, as from a shell that finds no command.
        _exit(127);
    }
    return pid;
}

} // namespace

int cl_system(const char *cmd)
{
    if (!cmd) return -1;
    const char *prog = runner();
    if (!prog) return std::system(cmd);
    pid_t pid = spawn_runner(prog, cmd, -1, -1, -1);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

FILE *cl_popen(const char *cmd, const char *mode)
{
    if (!cmd || !mode) return nullptr;
    const char *prog = runner();
    if (!prog) {
        // "e": the daemon's end of the pipe is not inherited by later commands.
        const char m[3] = {mode[0], 'e', '\0'};
        return popen(cmd, m);
    }
    bool reading = mode[0] == 'r';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return nullptr;
    int parent_fd = reading ? fds[0] : fds[1];
    int child_fd = reading ? fds[1] : fds[0];
    pid_t pid = spawn_runner(prog, cmd, child_fd, parent_fd, reading ? STDOUT_FILENO : STDIN_FILENO);
    // The parent must drop the child's end: while it held a write end itself, reading would never
    // reach end of file.
    close(child_fd);
    if (pid < 0) {
        close(parent_fd);
        return nullptr;
    }
    FILE *fp = fdopen(parent_fd, reading ? "r" : "w");
    if (!fp) {
        close(parent_fd);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_children_lock);
    for (popen_child &c : g_children) {
        if (!c.fp) {
            c.fp = fp;
            c.pid = pid;
            return fp;
        }
    }
    // No slot: the child is reaped when the stream closes below.
    fclose(fp);
    waitpid(pid, nullptr, 0);
    return nullptr;
}

int cl_pclose(FILE *fp)
{
    if (!fp) return -1;
    pid_t pid = -1;
    {
        // The slot is freed before fclose, because a later stream may get the same FILE address
        // and must not match an old entry.
        std::lock_guard<std::mutex> lk(g_children_lock);
        for (popen_child &c : g_children) {
            if (c.fp == fp) {
                pid = c.pid;
                c.fp = nullptr;
                break;
            }
        }
    }
    // A stream that is not in the table came from popen.
    if (pid < 0) return pclose(fp);
    // Closing comes before the wait: a child reading its input ends only once it sees end of file.
    fclose(fp);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::string cl_shell_word(const char *s)
{
    if (!s) return "''";
    // An empty text does not count as plain, so it becomes '' and still stands as one word.
    bool plain = *s != '\0';
    for (const char *p = s; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("/._-+,:@", c) != nullptr)) {
            plain = false;
            break;
        }
    }
    if (plain) return s;
    std::string w = "'";
    for (const char *p = s; *p != '\0'; ++p) {
        // A quote cannot be escaped inside single quotes, so the word is closed, given an escaped
        // quote and reopened: a'b becomes 'a'\''b'.
        if (*p == '\'')
            w += "'\\''";
        else
            w += *p;
    }
    w += "'";
    return w;
}

void run_shell_quiet(const char *cmd)
{
    FILE *fp = cl_popen(cmd, "r");
    if (!fp) {
        perror("poen failed!");
        return;
    }
    // This waits for the command to end, so in CclSetWifiChannel the sed is over before the echo
    // appends to the same file.
    cl_pclose(fp);
    usleep(10000);
}

// ---- commands without a shell --------------------------------------------------------
#include <spawn.h>

extern char **environ;

int cl_run_argv(const char *const argv[])
{
    if (!argv || !argv[0]) return -1;
    const char *r = cl_setting("CAMLINK_CMD_RUNNER");
    const char *prog = (r && *r) ? r : nullptr;
    // The count sizes the vector: three words need six entries with a runner, namely its path,
    // --argv, the words and the closing null.
    size_t n = 0;
    while (argv[n]) ++n;
    // The runner gets "--argv" and the words; without one the words run as they are.
    const char **args = (const char **)calloc(n + 3, sizeof *args);
    if (!args) return -1;
    size_t k = 0;
    if (prog) {
        args[k++] = prog;
        args[k++] = "--argv";
    }
    for (size_t i = 0; i < n; ++i) args[k++] = argv[i];
    args[k] = nullptr;

    // A child starts with the default SIGPIPE action even though the daemon
    // ignores SIGPIPE.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = prog ? posix_spawn(&pid, prog, nullptr, &attr, (char *const *)args, environ)
                  : posix_spawnp(&pid, args[0], nullptr, &attr, (char *const *)args, environ);
    posix_spawnattr_destroy(&attr);
    free(args);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void cl_argv_text(const char *const argv[], char *buf, size_t size)
{
    if (!buf || size == 0) return;
    buf[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; argv && argv[i]; ++i) {
        int w = snprintf(buf + used, size - used, i ? " %s" : "%s", argv[i]);
        // On truncation the buffer stays terminated and the rest is dropped: with size 8, the
        // words rm, -f and abc give "rm -f a".
        if (w < 0 || (size_t)w >= size - used) break;
        used += (size_t)w;
    }
}
