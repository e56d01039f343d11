/*
 * Moves the test program into a network namespace of its own before main, and builds further
 * namespaces and a small bridged network for tests. What the constructor achieved is kept in
 * state(), which decides whether iptables may run and whether WifiNet builds anything. NetnsHolder
 * keeps a namespace alive through a child process; run_in_netns and in_netns enter one by
 * descriptor, with a forked program or a thread, and -1 stands for the namespace the caller is in.
 * WifiNet joins the test's namespace and two held ones through a bridge in a third.
 */
#include "netns_harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace clh {

namespace {

// Made on first use: the constructor below may run before the dynamic
// initialisation of this file's globals.
struct NetnsState {
    std::string host_id;
    std::string note;
    bool own = false;
};
NetnsState &state()
{
    static NetnsState s;
    return s;
}

std::string netns_id(const char *link)
{
    char buf[64] = {0};
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    // readlink adds no terminator, so the length comes from its result. An empty string means the
    // link could not be read.
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One write for the whole text: the kernel accepts an id map only in a single write, so a
    // short one counts as failure.
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Async-signal-safe: also used in forked children.
bool loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, "lo", 3);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        // The flags were read first, so that setting these two keeps the others.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(s);
    return ok;
}

// Runs before main, while the program has one thread.
__attribute__((constructor)) void enter_own_netns()
{
    std::string &host_id = state().host_id;
    std::string &note = state().note;
    bool &own = state().own;
    host_id = netns_id("/proc/self/ns/net");
    if (const char *off = getenv("CLH_NO_NETNS"); off && *off) {
        note = "CLH_NO_NETNS set: staying in the machine's network namespace";
        return;
    }
    // Works directly with enough privilege; otherwise a new user namespace is made along with the
    // network one, which gives the process the needed rights inside it.
    if (unshare(CLONE_NEWNET) == 0) {
        note = "own network namespace";
    } else {
        // Read before unshare: inside the new user namespace the ids are unmapped and would come
        // back as the overflow id.
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            note = std::string("no network namespace could be made: ") + strerror(errno);
            return;
        }
        // An unprivileged process may write gid_map only after setgroups is denied.
        write_file("/proc/self/setgroups", "deny");
        // Maps root inside to the present user outside: for uid 1000 the line is "0 1000 1".
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            note = "own user and network namespace (no id map)";
        } else {
            note = "own user and network namespace";
        }
    }
    std::string now = netns_id("/proc/self/ns/net");
    // Two different links mean two different namespaces. This flag is what in_own_netns reports.
    own = !now.empty() && now != host_id;
    if (own && !loopback_up()) note += " (loopback could not be brought up)";
}

// Candidate paths of a program, built before a fork.
std::vector<std::string> candidates(const std::string &prog)
{
    std::vector<std::string> v;
    if (prog.find('/') != std::string::npos) {
        v.push_back(prog);
        return v;
    }
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // The sbin directories are added because a user's PATH often lacks them, while ip and iptables
    // may live there.
    path += ":/usr/sbin:/sbin";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t c = path.find(':', pos);
        if (c == std::string::npos) c = path.size();
        // Empty entries are skipped. For "/usr/bin::/bin" and "ip" the list starts with
        // /usr/bin/ip and /bin/ip.
        if (c > pos) v.push_back(path.substr(pos, c - pos) + "/" + prog);
        pos = c + 1;
    }
    return v;
}

bool is_iptables(const std::string &prog)
{
    size_t s = prog.rfind('/');
    std::string base = s == std::string::npos ? prog : prog.substr(s + 1);
    // The prefix also catches iptables-save and iptables-restore.
    return base.rfind("iptables", 0) == 0 || base.rfind("ip6tables", 0) == 0 || base == "nft";
}

} // namespace

bool in_own_netns() { return state().own; }
const std::string &netns_note() { return state().note; }
const std::string &host_netns_id() { return state().host_id; }
std::string netns_id_of_self() { return netns_id("/proc/self/ns/net"); }

// ---- NetnsHolder ---------------------------------------------------------------------

NetnsHolder::NetnsHolder()
{
    int ready[2], ctl[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(ctl, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Only the two pipe ends stay: the holder must keep nothing of the
        // test open (sockets, the pseudo-terminal).
        int r = ctl[0], w = ready[1];
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != r && fd != w) close(fd);
        char ok = (unshare(CLONE_NEWNET) == 0 && loopback_up()) ? 1 : 0;
        if (write(w, &ok, 1) != 1) _exit(1);
        close(w);
        char b;
        // Waits until the parent's end of ctl closes and read returns 0. The loop above closed the
        // copies of that end inherited here, including those of earlier holders; one left open
        // would keep its holder waiting.
        while (read(r, &b, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early gives end of file below instead of a
    // read that never returns.
    close(ready[1]);
    close(ctl[0]);
    if (pid < 0) {
        close(ready[0]);
        close(ctl[1]);
        return;
    }
    pid_ = pid;
    ctl_ = ctl[1];
    char ok = 0;
    ssize_t n;
    while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (n == 1 && ok == 1) {
        // Opened only after the ready byte: before the child's unshare this path still leads to
        // the test's own namespace. fd_ stays -1 unless the child reported success.
        std::string p = "/proc/" + std::to_string(pid) + "/ns/net";
        fd_ = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    }
}

NetnsHolder::~NetnsHolder()
{
    // The open descriptor keeps the namespace alive too, so it is closed as well as the pipe. The
    // holder then has about one second (200 times 5 ms) to end.
    if (fd_ >= 0) close(fd_);
    if (ctl_ >= 0) close(ctl_);
    if (pid_ > 0) {
        int st;
        // The holder ends when its pipe closes; a stuck one is killed.
        for (int i = 0; i < 200; ++i) {
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return;
            usleep(5000);
        }
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

// ---- running programs inside a namespace ----------------------------------------------

int run_in_netns(int nsfd, const std::vector<std::string> &argv, std::string *out, int timeout_ms)
{
    if (out) out->clear();
    if (argv.empty()) return -1;
    // Firewall commands run only in a namespace given by the caller or in the program's own one,
    // so the machine's rules stay untouched.
    if (is_iptables(argv[0]) && nsfd < 0 && !in_own_netns()) {
        if (out) *out = "refused: not in a network namespace of this test";
        return -1;
    }
    // Paths and arguments are built before the fork, since the child of a program with several
    // threads should not allocate memory.
    std::vector<std::string> paths = candidates(argv[0]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Exit status 126 means the namespace could not be entered, 127 below that no candidate
        // path could be executed.
        if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0) _exit(126);
        dup2(pipefd[1], STDOUT_FILENO);
        dup2(pipefd[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        // Standard output and error already point to the pipe, and nsfd is no longer needed after
        // setns.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // execv returns only on failure, so the next path is then tried.
        for (const std::string &p : paths) execv(p.c_str(), args.data());
        _exit(127);
    }
    // Otherwise the parent's own copy would keep the pipe open and the loop below would never see
    // end of file.
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    bool timed_out = false;
    for (;;) {
        // One deadline covers the whole run, however often output arrives. Reading ends when every
        // writer has closed the pipe, so a background process that keeps it open can use up the
        // time.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timed_out = r == 0;
            break;
        }
        char buf[4096];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    close(pipefd[0]);
    if (timed_out) kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = text;
    // A timeout or death by a signal gives -1; the text read until then is still handed back.
    if (timed_out || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

bool in_netns(int nsfd, const std::function<void()> &fn)
{
    bool entered = false;
    // setns moves only the calling thread, so a short-lived one enters and the caller's namespace
    // stays as it was. Sockets that fn opens remain in the entered namespace after the join.
    std::thread t([&] {
        if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0) return;
        entered = true;
        fn();
    });
    t.join();
    return entered;
}

std::string iptables_rules(int nsfd)
{
    std::string out;
    // The prefix keeps a failed listing from passing for an empty rule set.
    if (run_in_netns(nsfd, {"iptables", "-S"}, &out) != 0) return "iptables failed: " + out;
    return out;
}

// ---- WifiNet ----------------------------------------------------------------------------

bool WifiNet::step(int nsfd, const std::vector<std::string> &argv)
{
    std::string out;
    if (run_in_netns(nsfd, argv, &out) == 0) return true;
    // Builds a text such as "ip link set br0 up failed: " followed by the command's output.
    error_ = "";
    for (const std::string &a : argv) error_ += a + " ";
    error_ += "failed: " + out;
    return false;
}

WifiNet::WifiNet(const std::string &iface) : iface_(iface)
{
    // Checked before any link is made, so that nothing is added to the machine's own namespace.
    if (!in_own_netns()) {
        error_ = netns_note();
        return;
    }
    if (!air_.ok() || !phone_.ok() || !station_.ok()) {
        error_ = "could not make the namespaces";
        return;
    }
    const std::string air = std::to_string(air_.pid());
    struct End {
        int ns;
        std::string name, peer, mac, ip;
    };
    // Both eth0 links can share a name because they live in different namespaces; the peers need
    // distinct names, as all three end up beside the bridge.
    const End ends[] = {
        {-1, iface, "m0", kModuleMac, kModuleIp},
        {phone_.fd(), "eth0", "p0", kPhoneMac, kPhoneIp},
        {station_.fd(), "eth0", "s0", kStationMac, kStationIp},
    };
    if (!step(air_.fd(), {"ip", "link", "add", "br0", "type", "bridge"})) return;
    if (!step(air_.fd(), {"ip", "link", "set", "br0", "up"})) return;
    for (const End &e : ends) {
        // The pid of the air holder tells ip which namespace receives the peer end.
        if (!step(e.ns, {"ip", "link", "add", e.name, "type", "veth", "peer", "name", e.peer, "netns", air})) return;
        // Noted at once, so that the destructor removes the link even when a later step fails.
        if (e.ns < 0) made_iface_ = true;
        if (!step(e.ns, {"ip", "link", "set", e.name, "address", e.mac})) return;
        if (!step(e.ns, {"ip", "addr", "add", e.ip + "/24", "dev", e.name})) return;
        if (!step(e.ns, {"ip", "link", "set", e.name, "up"})) return;
        if (!step(air_.fd(), {"ip", "link", "set", e.peer, "master", "br0"})) return;
        if (!step(air_.fd(), {"ip", "link", "set", e.peer, "up"})) return;
    }
    // Reached only when every step worked; after an early return error_ tells what failed.
    ok_ = true;
}

// Deleting one end of a veth pair removes its peer too, so the name is free for the next WifiNet.
WifiNet::~WifiNet()
{
    // At once: a namespace that ends takes its links down only later.
    if (made_iface_) run_in_netns(-1, {"ip", "link", "del", iface_});
}

} // namespace clh
