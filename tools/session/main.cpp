// sim_session: the whole system in one short run. First what flashwriter
// left after fwrun (its result record and, read back, the saved flash), then
// a scripted session of the real camlink with the simulated phone, camera
// and flight controller. The daemon runs with the fake command runner, its
// settings and files in a temporary folder and loopback addresses only, and,
// when one can be made, inside a network namespace of its own (as root, or as
// the root of a user namespace of its own), so that it never touches this
// machine. The run goes on in a child process: however it ends (a signal,
// a closed output pipe), this one then ends every process it left behind and
// removes its temporary folder. Exit status 0 when the programming verdict
// is SUCCESS (or no record was asked for) and the session passed; 1
// otherwise; 2 for bad arguments.
#include "fw_summary.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: sim_session [--fw-result FILE [--fw-flash FILE]] [--module | --daemon PROGRAM]\n"
                 "                   [--no-netns] [--verbose]\n"
                 "  --fw-result FILE  flashwriter's result record (fwrun --result): told first\n"
                 "  --fw-flash FILE   the flash fwrun saved (fwrun --flash): each image read back\n"
                 "  --module          the daemon built for the module (build/arm-linux/camlink) under qemu-arm\n"
                 "  --daemon PROGRAM  another daemon program (default: build/camlink)\n"
                 "  --no-netns        no network namespace of its own (loopback of this machine)\n"
                 "  --verbose         the daemon's whole output at the end\n");
}

bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Into a network namespace of its own whose only interface, loopback, is up.
// As root a plain one; otherwise one owned by a new user namespace in which
// this user is root. "" on success, else why not (the process is then where
// it was, or, should loopback fail to come up, in a namespace without it).
std::string enter_network_namespace(std::string *how = nullptr)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (how) *how = "made as root";
    if (unshare(CLONE_NEWNET) != 0) {
        if (errno != EPERM) return std::string("unshare: ") + std::strerror(errno);
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare of a user and network namespace: ") + std::strerror(errno);
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return std::string("user namespace maps: ") + std::strerror(errno);
        if (how) *how = "owned by a user namespace of its own";
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP;
        up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    const int err = errno;
    close(s);
    return up ? "" : std::string("loopback: ") + std::strerror(err);
}

// Whether a namespace can be made here, tried in a child process first, so
// that a failure leaves this process where it was.
std::string network_namespace_possible()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        close(fds[0]);
        std::string why = enter_network_namespace();
        if (!why.empty() && write(fds[1], why.data(), why.size()) < 0) _exit(1);
        _exit(why.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string why;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) why.append(buf, (size_t)n);
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (why.empty() && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) why = "the trial process failed";
    return why;
}

volatile pid_t g_child = -1;

extern "C" void forward_signal(int sig)
{
    if (g_child > 0) kill(g_child, sig);
}

// Children of this process (those re-parented to it included).
std::vector<pid_t> children()
{
    std::vector<pid_t> out;
    const pid_t self = getpid();
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64], buf[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        const char *close_paren = std::strrchr(buf, ')');
        char state;
        long ppid;
        if (close_paren && std::sscanf(close_paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            out.push_back((pid_t)pid);
    }
    closedir(d);
    return out;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Runs run(fd) in a child process, fd the end of a pipe on which the child
// names its temporary folder. Once the child has ended: every process left
// (re-parented here, this process being their subreaper) is killed and
// reaped, and the folder, when still there, removed. Signals that end a
// run go on to the child, which they end (the clean-up is then this one's).
int supervise(int (*run)(int folder_fd, void *arg), void *arg)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run(-1, arg);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return run(-1, arg);
    if (child == 0) {
        close(fds[0]);
        const int rc = run(fds[1], arg);
        std::fflush(stdout);
        _exit(rc);
    }
    close(fds[1]);
    g_child = child;
    struct sigaction sa {};
    sa.sa_handler = forward_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored on entry (SIGINT of a background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    std::string folder;
    char buf[256];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        folder.append(buf, (size_t)n);
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    size_t left = 0;
    for (int round = 0; round < 50; ++round) {
        const std::vector<pid_t> pids = children();
        if (pids.empty()) break;
        for (pid_t p : pids) {
            kill(p, SIGKILL);
            while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
            ++left;
        }
    }
    if (!folder.empty() && folder.back() == '\n') folder.pop_back();
    struct stat fst;
    const bool folder_left = folder.rfind("/tmp/", 0) == 0 && stat(folder.c_str(), &fst) == 0;
    if (folder_left) nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    const std::string removed = folder_left ? ", " + folder + " removed" : "";
    if (WIFSIGNALED(st))
        std::fprintf(stderr, "sim_session: the run ended by signal %d; %zu process(es) it had started were ended%s\n",
                     WTERMSIG(st), left, removed.c_str());
    else if (left || folder_left)
        std::fprintf(stderr, "sim_session: %zu process(es) the run left were ended%s\n", left, removed.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

struct RunArgs {
    SessionOptions o;
    std::string fw_result, fw_flash;
    bool netns = true;
};

// The run itself, in the supervised child.
int run_all(int folder_fd, void *arg)
{
    RunArgs &a = *static_cast<RunArgs *>(arg);
    SessionOptions &o = a.o;
    o.folder_fd = folder_fd;
    // Before any thread: a user namespace can only be entered by a process
    // that has one thread.
    if (!a.netns) {
        o.network = "this machine's loopback (--no-netns), free ports";
    } else {
        std::string how, why = network_namespace_possible();
        if (why.empty()) why = enter_network_namespace(&how);
        o.network = why.empty() ? "a network namespace of its own (" + how + "), loopback only"
                                : "this machine's loopback, free ports (no network namespace: " + why + ")";
    }

    bool fw_ok = true;
    if (!a.fw_result.empty()) {
        fw_ok = print_fw_summary(a.fw_result, a.fw_flash);
        std::printf("\n");
        std::fflush(stdout);
    }

    const bool session_ok = run_camlink_session(o);
    if (!fw_ok) std::printf("sim_session: the programming verdict is FAIL\n");
    return fw_ok && session_ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    RunArgs a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--fw-result" && has_value) a.fw_result = argv[++i];
        else if (arg == "--fw-flash" && has_value) a.fw_flash = argv[++i];
        else if (arg == "--daemon" && has_value) a.o.program = argv[++i];
        else if (arg == "--module") a.o.module = true;
        else if (arg == "--no-netns") a.netns = false;
        else if (arg == "--verbose") a.o.verbose = true;
        else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if ((a.o.module && !a.o.program.empty()) || (!a.fw_flash.empty() && a.fw_result.empty())) {
        usage(stderr);
        return 2;
    }
    return supervise(run_all, &a);
}
