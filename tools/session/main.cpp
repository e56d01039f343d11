// sim_session: the whole system in one short run. First what flashwriter
// left after fwrun (its result record and, read back, the saved flash), then
// a scripted session of the real camlink with the simulated phone, camera
// and flight controller. The daemon runs with the fake command runner, its
// settings and files in a temporary folder and loopback addresses only, and,
// when one can be made, inside a network namespace of its own: the test
// harness this tool is built on leaves the machine's namespace before main
// (tests/support/netns_harness.h; CLH_NO_NETNS=1 keeps it), so that the
// session never touches this machine. The run goes on in a child process: however it ends (a signal,
// a closed output pipe), this one then ends every process it left behind and
// removes its temporary folder. Exit status 0 when the programming verdict
// is SUCCESS (or no record was asked for) and the session passed; 1
// otherwise; 2 for bad arguments.
#include "cli_args.h"
#include "fw_summary.h"
#include "netns_harness.h"
#include "session.h"
#include "test_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kProg[] = "sim_session";

void usage()
{
    std::printf("usage: sim_session [--fw-result FILE [--fw-flash FILE]] [--module | --daemon PROGRAM] [--verbose]\n"
                "  --fw-result FILE  flashwriter's result record (fwrun --result): told first\n"
                "  --fw-flash FILE   the flash fwrun saved (fwrun --flash): each image read back\n"
                "  --module          the daemon built for the module (build/arm-linux/camlink) under qemu-arm\n"
                "  --daemon PROGRAM  another daemon program (default: build/camlink)\n"
                "  --verbose         the daemon's whole output at the end\n"
                "Exit status 0 when the verdict is SUCCESS and the session passed, 1 otherwise, 2 for bad\n"
                "arguments. CLH_NO_NETNS=1: no network namespace of its own (this machine's loopback).\n");
}

volatile pid_t g_child = -1;

extern "C" void forward_signal(int sig)
{
    if (g_child > 0) kill(g_child, sig);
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
        const std::vector<pid_t> pids = clh::children_of(getpid());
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
    if (folder_left) clh::remove_tree(folder);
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
};

// The run itself, in the supervised child.
int run_all(int folder_fd, void *arg)
{
    RunArgs &a = *static_cast<RunArgs *>(arg);
    SessionOptions &o = a.o;
    o.folder_fd = folder_fd;
    o.network = (clh::in_own_netns() ? "a network namespace of its own, loopback only"
                                     : "this machine's loopback, free ports") +
                std::string(" (") + clh::netns_note() + ")";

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
        if (cli::is_help(arg)) {
            usage();
            return 0;
        }
        if (arg == "--module") {
            a.o.module = true;
        } else if (arg == "--verbose") {
            a.o.verbose = true;
        } else if (arg == "--fw-result" || arg == "--fw-flash" || arg == "--daemon") {
            if (i + 1 >= argc) return cli::needs_value(kProg, arg);
            std::string &v = arg == "--fw-result" ? a.fw_result : arg == "--fw-flash" ? a.fw_flash : a.o.program;
            v = argv[++i];
            if (v.empty()) return cli::bad_value(kProg, arg, v, "a file");
        } else {
            return cli::unknown_option(kProg, arg);
        }
    }
    if (a.o.module && !a.o.program.empty()) {
        std::fprintf(stderr, "%s: --module and --daemon exclude each other\n", kProg);
        return 2;
    }
    if (!a.fw_flash.empty() && a.fw_result.empty()) {
        std::fprintf(stderr, "%s: --fw-flash needs --fw-result\n", kProg);
        return 2;
    }
    return supervise(run_all, &a);
}
