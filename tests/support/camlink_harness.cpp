/*
 * Gives tests the pieces to run the daemon as a child process, feed it and read back what it
 * prints, runs and sends. The settings are a map of environment variables pointing into one
 * temporary folder, so tests change them before start(), which copies them into the child once.
 * Two reader threads turn the child's pipes into one shared list of lines under a lock, and the
 * waiting calls search that list. A daemon that detaches is found again by its environment, after
 * the started process has been reaped, and is ended with the rest at destruction. The feed client
 * and the UDP receiver stand at either end of the video path: one puts frames in, the other
 * collects datagrams.
 */
#include "camlink_harness.h"

#include "netns_harness.h"
#include "sim_camera.h"
#include "sim_socket.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clh {

using Clock = std::chrono::steady_clock;

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads the choice back.
// The result is -1 when any step fails.
int free_port(int type)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// The condition is checked before the clock, so f runs at least once even with a timeout of 0. The
// time f itself takes counts towards the timeout but does not interrupt it.
bool wait_until(const std::function<bool()> &f, int timeout_ms, int poll_ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!f()) {
        if (Clock::now() >= end) return false;
        usleep((useconds_t)poll_ms * 1000u);
    }
    return true;
}

// ---- TempDir ---------------------------------------------------------------------------

namespace {
const char kTempNest[] = "CLH_TEMP_NEST";
}

// The folder goes inside the nest named by the environment only when that has the harness's own
// prefix and still exists as a directory; a stale value falls back to /tmp. If mkdtemp fails, the
// path is plain /tmp, which the destructor recognises and leaves alone.
TempDir::TempDir()
{
    std::string base = "/tmp";
    const char *nest = std::getenv(kTempNest);
    struct stat st;
    if (nest && std::strncmp(nest, "/tmp/clbase-", 12) == 0 && stat(nest, &st) == 0 && S_ISDIR(st.st_mode))
        base = nest;
    std::string tmpl = base + "/clbase-XXXXXX";
    char *p = mkdtemp(&tmpl[0]);
    path_ = p ? p : "/tmp";
}

// dir_ is constructed before the variable is set, so the nest's own folder does not depend on it.
// Child processes inherit the variable through the environment.
TempNest::TempNest() { setenv(kTempNest, dir_.path().c_str(), 1); }

TempNest::~TempNest() { unsetenv(kTempNest); }

// The prefix test keeps the fallback path /tmp from being removed as a whole tree.
TempDir::~TempDir()
{
    if (path_.rfind("/tmp/clbase-", 0) == 0) remove_tree(path_);
}

// ---- Pty ---------------------------------------------------------------------------------

Pty::Pty()
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. On failure at
    // this or a later step slave_ stays empty, which is how a caller can tell.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char *s = ptsname(master_);
    if (s) slave_ = s;
}

Pty::~Pty()
{
    if (master_ >= 0) close(master_);
}

// ---- InProcessSettings ---------------------------------------------------------------------

InProcessSettings::InProcessSettings(const std::string &runner)
{
    // The variables are set in this very process, replacing existing values, so they must be in
    // place before the code under test reads them.
    const std::string d = dir_.path();
    const std::pair<const char *, std::string> vars[] = {
        {"CAMLINK_CMD_RUNNER", runner},
        {"FAKECMD_LOG", d + "/commands.log"},
        {"FAKECMD_SCRIPT", d + "/commands.script"},
        {"CAMLINK_MACSET", d + "/macset.txt"},
        {"CAMLINK_SD_VIDEO_DIR", d + "/SD0/picture/video"},
        {"CAMLINK_SD_PHOTO_DIR", d + "/SD0/picture/big"},
        {"CAMLINK_CLOCK_FILE", d + "/clock"},
        {"CAMLINK_HOSTAPD_CONF", d + "/hostapd.conf"},
        {"CAMLINK_WIFI_STARTUP_SCRIPT", d + "/wifi_startup.sh"},
        {"CAMLINK_FC_TTY", "/dev/null"},
        {"CAMLINK_TESTMODE_MARKER", d + "/testmode.conf"},
        {"CAMLINK_PHONE_BIND_IP", "127.0.0.1"},
        {"CAMLINK_VIDEO_DEFAULT_IP", "127.0.0.1"},
        {"FAKECMD_HOST_NETNS", host_netns_id()},
    };
    for (const auto &v : vars) setenv(v.first, v.second.c_str(), 1);
    // Creates the script file empty, so that the runner starts with no rules.
    std::ofstream(d + "/commands.script", std::ios::trunc);
}

std::vector<std::string> InProcessSettings::commands() { return read_lines(dir_.path() + "/commands.log"); }

// ---- the module's build ---------------------------------------------------------------------

std::string module_camlink() { return std::string(BUILD_DIR) + "/arm-linux/camlink"; }

// Walks PATH by hand because start() uses execve, which does no search and needs the full path. An
// empty entry means the current directory, as in a shell; the loop runs while pos <= size so that
// a trailing one counts too: for "a:" the second pass has pos 2, finds "" and tries "./qemu-arm".
std::vector<std::string> module_launcher()
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string d = dirs.substr(pos, end - pos);
        if (d.empty()) d = ".";
        const std::string q = d + "/qemu-arm";
        if (access(q.c_str(), X_OK) == 0) return {q, "-L", "/"};
        pos = end + 1;
    }
    return {};
}

// ---- orphans -----------------------------------------------------------------------------------

void adopt_orphans()
{
    // done is set only when prctl succeeds, so a failed attempt is repeated by the next caller.
    static bool done = false;
    if (!done) done = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

namespace {

// A file of /proc/<pid>, "" when the process is gone.
std::string proc_file(pid_t pid, const char *name)
{
    return read_file("/proc/" + std::to_string(pid) + "/" + name);
}

// The entries in environ are separated by NUL bytes. Each is compared whole, so a socket path that
// merely begins with the wanted one does not match. A process that is gone reads as empty and
// gives false.
bool environ_has(pid_t pid, const std::string &entry)
{
    std::string s = proc_file(pid, "environ");
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find('\0', pos);
        if (end == std::string::npos) end = s.size();
        if (s.compare(pos, end - pos, entry) == 0) return true;
        pos = end + 1;
    }
    return false;
}

// The kernel ends the name with a newline, which has to go before the name can be compared.
std::string comm_of(pid_t pid)
{
    std::string c = proc_file(pid, "comm");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

} // namespace

// The socket path lies in this instance's temporary folder, so the entry tells its processes from
// those of another instance in the same test. Only direct children are listed: a deeper descendant
// shows up once its parent has died and it is re-parented here. The started process is left out
// because pid_ tracks it.
std::vector<pid_t> CamlinkProcess::own_orphans()
{
    std::vector<pid_t> out;
    const std::string mark = "CAMLINK_NETFIFO_SOCKET=" + env_["CAMLINK_NETFIFO_SOCKET"];
    for (pid_t p : children_of(getpid()))
        if (p != pid_ && environ_has(p, mark)) out.push_back(p);
    return out;
}

// The flags reaped_ and daemon_reaped_ keep a process id from being signalled after it was reaped,
// when the kernel may have given it to another process.
void CamlinkProcess::kill_and_reap_all()
{
    int st;
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (daemon_pid_ > 0 && !daemon_reaped_) {
        kill(daemon_pid_, SIGKILL);
        while (waitpid(daemon_pid_, &st, 0) < 0 && errno == EINTR) {
        }
        daemon_reaped_ = true;
    }
    // Whatever else of this instance was re-parented to us (a daemon never
    // asked for, the commands of a daemon that was killed).
    for (int round = 0; round < 20; ++round) {
        // Killing one process can hand its children to this one, so the search is repeated until a
        // round finds none. The limit of 20 rounds keeps the destructor from looping without end.
        std::vector<pid_t> left = own_orphans();
        if (left.empty()) break;
        for (pid_t p : left) {
            kill(p, SIGKILL);
            while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// Gives -1 at once while the started process has not been reaped, so call wait_exit() first. A pid
// found once is remembered, and later calls return it even after the daemon has ended.
pid_t CamlinkProcess::daemon_pid(int timeout_ms)
{
    if (daemon_pid_ > 0) return daemon_pid_;
    if (!reaped_) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The daemon carries the name of what was started: the program, or the
    // launcher in front of it (the kernel keeps the first 15 characters).
    std::string name = launcher_.empty() ? program_ : launcher_[0];
    // Cuts the path to its last part and then to 15 characters, as in comm. Without a slash rfind
    // gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.rfind('/') + 1).substr(0, 15);
    for (;;) {
        for (pid_t p : own_orphans()) {
            if (comm_of(p) == name) {
                daemon_pid_ = p;
                return p;
            }
        }
        if (Clock::now() > deadline) return -1;
        usleep(5000);
    }
}

// Needs a successful daemon_pid() before it. Only the call that reaps the daemon writes *status; a
// later call returns true and leaves it untouched.
bool CamlinkProcess::wait_daemon_exit(int timeout_ms, int *status)
{
    if (daemon_pid_ <= 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!daemon_reaped_) {
        int st = 0;
        pid_t r = waitpid(daemon_pid_, &st, WNOHANG);
        if (r == daemon_pid_) {
            daemon_reaped_ = true;
            if (status) *status = st;
            return true;
        }
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() > deadline) return false;
        usleep(5000);
    }
    return true;
}

// ---- CamlinkProcess ------------------------------------------------------------------------

CamlinkProcess::CamlinkProcess() : program_(std::string(BUILD_DIR) + "/camlink")
{
    // Must happen before a daemon is started, since only processes orphaned afterwards are
    // re-parented here.
    adopt_orphans();
    const std::string d = dir_.path();
    env_["CAMLINK_KOVREL_CONF"] = d + "/kovrel.conf";
    env_["CAMLINK_CAM_CONF"] = d + "/cam.conf";
    env_["CAMLINK_MACSET"] = d + "/macset.txt";
    env_["CAMLINK_TESTMODE_MARKER"] = d + "/testmode.conf";
    env_["CAMLINK_AUTOREC_MARKER"] = d + "/autorec.conf";
    env_["CAMLINK_SD_VIDEO_DIR"] = d + "/SD0/picture/video";
    env_["CAMLINK_SD_PHOTO_DIR"] = d + "/SD0/picture/big";
    env_["CAMLINK_HOSTAPD_CONF"] = d + "/hostapd.conf";
    env_["CAMLINK_FC_TTY"] = pty_.slave_path();
    // Ports are picked anew for each instance rather than fixed, so that several daemons can run
    // side by side.
    env_["CAMLINK_PHONE_TCP_PORT"] = std::to_string(free_port(SOCK_STREAM));
    env_["CAMLINK_PHONE_UDP_PORT"] = std::to_string(free_port(SOCK_DGRAM));
    env_["CAMLINK_PHONE_BIND_IP"] = "127.0.0.1";
    env_["CAMLINK_VIDEO_UDP_PORT"] = std::to_string(free_port(SOCK_DGRAM));
    env_["CAMLINK_VIDEO_DEFAULT_IP"] = "127.0.0.1";
    env_["CAMLINK_CAMERA_HOST"] = "127.0.0.1";
    env_["CAMLINK_CAMERA_JSON_PORT"] = std::to_string(free_port(SOCK_STREAM));
    env_["CAMLINK_CAMERA_IDR_PORT"] = std::to_string(free_port(SOCK_STREAM));
    env_["CAMLINK_WIFI_IFACE"] = "wlan0";
    env_["CAMLINK_WIFI_STARTUP_SCRIPT"] = d + "/wifi_startup.sh";
    env_["CAMLINK_WIFI_SECOND_MS"] = "5";
    env_["CAMLINK_CMD_RUNNER"] = std::string(BUILD_DIR) + "/fakecmd";
    env_["CAMLINK_CLOCK_FILE"] = d + "/clock";
    env_["CAMLINK_NETFIFO_SOCKET"] = d + "/netfifo.sock";
    env_["FAKECMD_LOG"] = d + "/commands.log";
    env_["FAKECMD_SCRIPT"] = d + "/commands.script";
    env_["FAKECMD_HOST_NETNS"] = host_netns_id();
    // Comes last because it takes the script's path from env_.
    set_cmd_script({});
}

CamlinkProcess::~CamlinkProcess()
{
    // The order matters: killing the processes closes their pipe ends, so the readers normally see
    // the end of file. The stop flag covers a pipe that is still held open, and both threads must
    // be joined before the members they use are destroyed.
    kill_and_reap_all();
    stop_readers_.store(true);
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
}

void CamlinkProcess::set_test_marker(bool present)
{
    const std::string &m = env_["CAMLINK_TESTMODE_MARKER"];
    if (present) std::ofstream(m) << "\n";
    else unlink(m.c_str());
}

// Replaces all earlier rules. The .state file beside the script is removed with them, so that
// nothing kept there carries over to the new rules.
void CamlinkProcess::set_cmd_script(const std::vector<std::string> &rules)
{
    std::ofstream f(env_["FAKECMD_SCRIPT"], std::ios::trunc);
    for (const std::string &r : rules) f << r << "\n";
    unlink((env_["FAKECMD_SCRIPT"] + ".state").c_str());
}

void CamlinkProcess::set_program(const std::string &program, const std::vector<std::string> &launcher)
{
    program_ = program;
    launcher_ = launcher;
}

bool CamlinkProcess::start(const std::vector<std::string> &args)
{
    // The daemon's firewall, driver and process commands must never reach
    // this machine: it runs in the test's own network namespace, or with the
    // fake command runner at the least.
    if (!in_own_netns() && env_["CAMLINK_CMD_RUNNER"].empty()) {
        fprintf(stderr, "camlink harness: refusing to start the daemon without the fake command runner "
                        "outside a network namespace of the test (%s)\n",
                netns_note().c_str());
        return false;
    }
    // The camera has to listen before the daemon starts. If it cannot start, the pointer is reset,
    // harness_camera() returns null and the daemon is started all the same.
    if (harness_camera_on_ && !harness_camera_) {
        simpeers::CameraConfig c;
        c.json_port = std::atoi(env_["CAMLINK_CAMERA_JSON_PORT"].c_str());
        c.idr_port = std::atoi(env_["CAMLINK_CAMERA_IDR_PORT"].c_str());
        c.token = 0;
        harness_camera_ = std::make_unique<simpeers::Camera>(c);
        simpeers::ReplyRule never;
        never.withhold = true;
        harness_camera_->set_rule(-1, never);
        if (!harness_camera_->start()) harness_camera_.reset();
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    const std::string prog = launcher_.empty() ? program_ : launcher_[0];
    std::vector<std::string> envs;
    // Drops inherited settings of both families, so that the daemon sees only what env_ holds and
    // a variable in the developer's shell cannot change a test.
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "CAMLINK_", 8) != 0 && std::strncmp(*e, "FAKECMD_", 8) != 0) envs.push_back(*e);
    for (auto &kv : env_) envs.push_back(kv.first + "=" + kv.second);
    // The pointers refer into the strings of envs, launcher_, program_ and args, so envs must be
    // complete by now: a later push_back could move its strings. Building the arrays before fork
    // also spares the child from allocating memory, which could deadlock if another thread held
    // the allocator's lock.
    std::vector<char *> envp, argv;
    for (auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    for (auto &a : launcher_) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(const_cast<char *>(program_.c_str()));
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copy, so the two outputs survive execve while the
        // original pipe ends do not.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (stdin_closed_) {
            close(STDIN_FILENO);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        }
        // Only the three standard streams, as the start-up script gives
        // them: nothing of the test process reaches the daemon.
        if (close_range(3, ~0u, 0) != 0)
            for (int fd = 3; fd < 4096; ++fd) close(fd);
        // Files the daemon writes by relative path land in the temporary folder.
        chdir(dir_.path().c_str());
        execve(prog.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process. 127 is the
        // shell's code for a command that could not be run.
        _exit(127);
    }
    // The parent must give up its write ends, or the readers would never see the end of file.
    close(out[1]);
    close(err[1]);
    out_thread_ = std::thread(&CamlinkProcess::reader, this, out[0], false);
    err_thread_ = std::thread(&CamlinkProcess::reader, this, err[0], true);
    return true;
}

// Runs once for each pipe and owns fd. Lines of both outputs go into lines_ in the order the
// threads take the lock, so the order between standard output and standard error is only
// approximate.
void CamlinkProcess::reader(int fd, bool err)
{
    std::string partial;
    char buf[4096];
    for (;;) {
        // A daemon child may keep the pipe open after the process we started
        // has ended: poll, so that the reader can be told to stop.
        pollfd pf{fd, POLLIN, 0};
        int pr = poll(&pf, 1, 100);
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) {
            // The stop flag is looked at only after 100 ms without data, so output already in the
            // pipe is read before the thread ends.
            if (stop_readers_.load()) break;
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, (size_t)n);
        size_t nl;
        // One read may hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd"
        // until its newline arrives.
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(Line{err, partial.substr(0, nl)});
            partial.erase(0, nl + 1);
            cv_.notify_all();
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    // A last line without a newline is kept too.
    if (!partial.empty()) lines_.push_back(Line{err, partial});
    ++readers_done_;
    cv_.notify_all();
    close(fd);
}

bool CamlinkProcess::send_signal(int sig) { return pid_ > 0 && !reaped_ && kill(pid_, sig) == 0; }

// Once the process has been reaped, here or by running(), the stored status is returned without
// another waitpid.
bool CamlinkProcess::wait_exit(int timeout_ms, int *status)
{
    if (pid_ <= 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reaped_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            exit_status_ = st;
            break;
        }
        if (Clock::now() > deadline) return false;
        usleep(5000);
    }
    {
        // All output of the process, unless a daemon child still holds the pipes.
        std::unique_lock<std::mutex> g(lock_);
        // Waits for both readers, so that a test may look at the output straight after this call.
        // The wait ends after a second even when a pipe stays open, and the call still succeeds.
        cv_.wait_for(g, std::chrono::milliseconds(1000), [&] { return readers_done_ == 2; });
    }
    if (status) *status = exit_status_;
    return true;
}

// This may reap the process, so it stores the status for a later wait_exit().
bool CamlinkProcess::running()
{
    if (pid_ <= 0 || reaped_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        exit_status_ = st;
        return false;
    }
    return true;
}

// Searches the stored lines first, so a line printed before the call is found. To wait for a
// repeated line, pass the last index plus one as from.
int CamlinkProcess::wait_line(const std::string &needle, int timeout_ms, size_t from)
{
    std::unique_lock<std::mutex> g(lock_);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].text.find(needle) != std::string::npos) return (int)i;
        if (cv_.wait_until(g, deadline) == std::cv_status::timeout) {
            // A line may have arrived just as the wait timed out, so the list is searched once
            // more before giving up.
            for (size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].text.find(needle) != std::string::npos) return (int)i;
            return -1;
        }
    }
}

int CamlinkProcess::count_lines(const std::string &needle)
{
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const Line &l : lines_) n += l.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

std::vector<Line> CamlinkProcess::lines()
{
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
}

std::string CamlinkProcess::all_output()
{
    std::lock_guard<std::mutex> g(lock_);
    std::string s;
    for (const Line &l : lines_) s += (l.err ? "E| " : "O| ") + l.text + "\n";
    return s;
}

std::vector<std::string> CamlinkProcess::commands() { return read_lines(env_["FAKECMD_LOG"]); }

// Reads the whole log again on each poll, since the runner writes it from other processes.
bool CamlinkProcess::wait_commands(size_t n, int timeout_ms)
{
    return wait_until([&] { return commands().size() >= n; }, timeout_ms);
}

// ---- FeedClient ----------------------------------------------------------------------------

FeedClient::~FeedClient()
{
    if (fd_ >= 0) close(fd_);
}

// Retries every 10 ms, because the daemon may not have created its socket yet. Each attempt uses a
// new descriptor.
bool FeedClient::connect(const std::string &path, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        if (fd >= 0 && ::connect(fd, (sockaddr *)&sa, sizeof sa) == 0) {
            fd_ = fd;
            return true;
        }
        if (fd >= 0) close(fd);
        if (Clock::now() > deadline) return false;
        usleep(10000);
    }
}

// Bytes after the newline stay in buf_ for the next call. The 5000 ms limit applies to each wait
// for data, not to the whole line.
bool FeedClient::read_line(std::string &out)
{
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            out = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char b[1024];
        ssize_t n = read(fd_, b, sizeof b);
        if (n <= 0) return false;
        buf_.append(b, (size_t)n);
    }
}

// Commands and replies alternate, one line each, so a client must not be used from two threads at
// once.
std::string FeedClient::cmd(const std::string &line)
{
    std::string l = line + "\n";
    if (fd_ < 0 || !simpeers::send_all(fd_, l.data(), l.size())) return "";
    std::string r;
    return read_line(r) ? r : "";
}

// Sends a text header that ends in the byte count, then the raw bytes with no newline: four bytes
// on stream 0, track 1, type 2, pts 3000 go out after "frame 0 1 2 3000 4".
std::string FeedClient::frame(int stream, int track, int type, uint64_t pts, const std::vector<uint8_t> &bytes)
{
    std::string l = "frame " + std::to_string(stream) + " " + std::to_string(track) + " " + std::to_string(type) +
                    " " + std::to_string(pts) + " " + std::to_string(bytes.size()) + "\n";
    if (fd_ < 0 || !simpeers::send_all(fd_, l.data(), l.size()) || !simpeers::send_all(fd_, bytes.data(), bytes.size())) return "";
    std::string r;
    return read_line(r) ? r : "";
}

// The thread keeps a reference to f, so f must outlive it and must not be used by the caller until
// stop() has returned. Feeding also ends by itself after 5000 rounds or at the first empty reply.
bool BusyFeed::start(FeedClient &f)
{
    if (f.cmd("stream 0 main_stream 1") != "ok" || f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576") != "ok" ||
        f.cmd("track 0 1 2 f 48000 1024 1002 48000 2 1048576") != "ok" || f.cmd("ctrl 1") != "ok" ||
        f.cmd("events 2000") != "ok")
        return false;
    stop_ = false;
    thread_ = std::thread([this, &f] {
        for (int i = 0; !stop_.load() && i < 5000; ++i) {
            if (f.cmd("pattern 0 0 2 0 60000 " + std::to_string(i)).empty()) break;
            if (f.cmd("pattern 0 1 8 0 100000 " + std::to_string(i)).empty()) break;
        }
    });
    return true;
}

// Waits for the command in progress to get its reply, and may be called repeatedly or without a
// start.
void BusyFeed::stop()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool start_with_feed(CamlinkProcess &p, FeedClient &f, const std::vector<std::string> &args)
{
    // The marker must exist before the daemon starts.
    p.set_test_marker(true);
    return p.start(args) && f.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000) &&
           p.wait_line("create_vfifo success", 5000) >= 0;
}

// ---- UdpReceiver ---------------------------------------------------------------------------

int udp_loopback_socket(int rcvbuf, int *port)
{
    *port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0)
        *port = ntohs(sa.sin_port);
    return fd;
}

// Asks for 8 MiB, so that a burst of video can wait in the kernel until the test reads it; the
// system may grant less.
UdpReceiver::UdpReceiver() { fd_ = udp_loopback_socket(8 << 20, &port_); }

UdpReceiver::~UdpReceiver()
{
    if (fd_ >= 0) close(fd_);
}

// Datagrams are kept whole, one per entry, so the sum may pass total: with total 1000 and
// datagrams of 600 bytes, two are returned. On timeout the result holds what came so far.
std::vector<std::vector<uint8_t>> UdpReceiver::receive_bytes(size_t total, int timeout_ms)
{
    std::vector<std::vector<uint8_t>> out;
    size_t got = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Larger than any UDP datagram can be, so none is cut short.
    std::vector<uint8_t> buf(70000);
    while (got < total) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0) break;
        out.emplace_back(buf.begin(), buf.begin() + n);
        got += (size_t)n;
    }
    return out;
}

std::vector<std::vector<uint8_t>> UdpReceiver::receive_for(int ms)
{
    // The largest size_t is a total that is not reached, so the time ends the wait.
    return receive_bytes((size_t)-1, ms);
}

// Each byte depends on seed + i alone, modulo 256. Seed 1 gives 138, then 269 - 256 = 13, then 400
// - 256 = 144; seed 2 gives the same row starting at 13.
std::vector<uint8_t> pattern_bytes(uint32_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = (uint8_t)((seed + i) * 131u + 7u);
    return v;
}

} // namespace clh
