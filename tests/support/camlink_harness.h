// System-test harness: runs the real build/camlink as its own process with
// every setting pointing into a temporary folder, the fake command runner in
// place of /bin/sh, a pseudo-terminal in place of /dev/ttyS1 and the net-fifo
// feed on a local socket; collects its output lines. The test program, and so
// the daemon, runs in a network namespace of its own (netns_harness.h); the
// daemon is not started outside one unless the fake command runner is set.
#ifndef TESTS_CAMLINK_HARNESS_H
#define TESTS_CAMLINK_HARNESS_H

#include "test_files.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace simpeers {
class Camera;
}

namespace clh {

// A free port on 127.0.0.1 (type SOCK_STREAM or SOCK_DGRAM).
int free_port(int type);

// Calls f every poll_ms until it holds (true) or the time is up (false).
bool wait_until(const std::function<bool()> &f, int timeout_ms, int poll_ms = 5);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// While it lives, every TempDir made in a process started from this one (a
// death test's re-run child, which ends without running destructors) lies
// inside this folder, so that the folder's removal takes it along.
class TempNest {
public:
    TempNest();
    ~TempNest();

private:
    TempDir dir_;
};

class Pty {
public:
    Pty();
    ~Pty();
    int master() const { return master_; }
    const std::string &slave_path() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

struct Line {
    bool err;          // from standard error
    std::string text;  // without the newline
};

// Settings for camlink code run inside a test or benchmark process (no
// daemon of its own): every command goes to the fake runner (its log and
// script in a temporary folder), the bound-MAC and clock files and the test
// marker's path (no marker) lie in that folder, the flight-controller port is
// /dev/null, the phone sockets listen on 127.0.0.1 only and the video goes to
// 127.0.0.1. Set when constructed, before the code starts; they stay in force
// for the rest of the process.
class InProcessSettings {
public:
    explicit InProcessSettings(const std::string &runner = std::string(BUILD_DIR) + "/fakecmd");
    TempDir &dir() { return dir_; }
    // Commands run so far, in order (from the fake runner's log).
    std::vector<std::string> commands();

private:
    TempDir dir_;
};

// camlink as built for the module (build/arm-linux/camlink) and the command
// that runs it here: qemu-arm, found on PATH, with the library prefix "/",
// so that the dynamic loader, glibc and cJSON all come from this machine's
// armhf packages (libc6:armhf, libcjson1:armhf). The cross glibc in
// /usr/arm-linux-gnueabihf is for linking: its loader cannot be mixed with
// the multiarch glibc that cJSON pulls in. The launcher is empty when
// qemu-arm is not found.
std::string module_camlink();
std::vector<std::string> module_launcher();

// The test process adopts orphaned descendants (a daemon that left its
// parent): they are re-parented to it, so that it can end and reap them.
void adopt_orphans();

class CamlinkProcess {
public:
    CamlinkProcess();
    // Ends (SIGKILL) and reaps the process and every descendant of it that
    // is still there, the daemon of the form without -f included.
    ~CamlinkProcess();

    TempDir &dir() { return dir_; }
    // Environment of the daemon (CAMLINK_* settings, FAKECMD_*); change before start().
    std::map<std::string, std::string> &env() { return env_; }
    void set_test_marker(bool present);
    // Rules of the fake command runner (see sim/fakecmd/fakecmd.cpp).
    void set_cmd_script(const std::vector<std::string> &rules);
    // Two such rules: the Wi-Fi station dump lists one station (a phone has
    // joined), and the interface query answers with the module's own MAC
    // address 11:22:33:44:55:66.
    static constexpr const char *kRuleStation =
        "*\t0\tiw dev wlan0 station dump\tStation 02:00:00:00:00:01 (on wlan0)\\n";
    static constexpr const char *kRuleOwnMac = "*\t0\t/sbin/ifconfig*\t11:22:33:44:55:66\\n";

    // Start with standard input closed instead of on /dev/null (the daemon's
    // first descriptor is then 0).
    void set_stdin_closed(bool closed) { stdin_closed_ = closed; }
    // The harness camera (on by default): a simulated camera on the daemon's
    // camera ports, started before the daemon, that takes every request and
    // answers none (so the daemon has no session and sends token 0). A test
    // with a camera of its own turns it off before start().
    void set_harness_camera(bool on) { harness_camera_on_ = on; }
    simpeers::Camera *harness_camera() { return harness_camera_.get(); }

    // The program to start (default build/camlink) and the command in front
    // of it (empty: none), e.g. module_camlink() under module_launcher();
    // change before start().
    void set_program(const std::string &program, const std::vector<std::string> &launcher = {});

    bool start(const std::vector<std::string> &args);
    pid_t pid() const { return pid_; }
    bool send_signal(int sig);
    // Waits for the process to end; false on timeout. status as from waitpid.
    bool wait_exit(int timeout_ms, int *status);
    bool running();
    // The daemon of the form without -f: the grandchild that went on once
    // the started process had returned (that one must have been reaped).
    // Waits for it up to timeout_ms; -1 if there is none.
    pid_t daemon_pid(int timeout_ms);
    // Waits for that daemon to end and reaps it; false on timeout.
    bool wait_daemon_exit(int timeout_ms, int *status);

    // Waits until an output line containing `needle` has appeared (counting
    // from line `from`); returns its index or -1 on timeout.
    int wait_line(const std::string &needle, int timeout_ms, size_t from = 0);
    int count_lines(const std::string &needle);
    std::vector<Line> lines();
    std::string all_output();
    // Commands the daemon ran, in order (from the fake runner's log).
    std::vector<std::string> commands();
    // Waits until at least n commands have been logged.
    bool wait_commands(size_t n, int timeout_ms);

private:
    void reader(int fd, bool err);
    // Children of the test process that carry this instance's settings.
    std::vector<pid_t> own_orphans();
    void kill_and_reap_all();

    TempDir dir_;
    Pty pty_;
    std::map<std::string, std::string> env_;
    std::string program_;
    std::vector<std::string> launcher_;
    pid_t pid_ = -1;
    bool stdin_closed_ = false;
    bool harness_camera_on_ = true;
    std::unique_ptr<simpeers::Camera> harness_camera_;
    bool reaped_ = false;
    pid_t daemon_pid_ = -1;
    bool daemon_reaped_ = false;
    int exit_status_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Line> lines_;
    std::thread out_thread_, err_thread_;
    std::atomic<bool> stop_readers_{false};
    int readers_done_ = 0;   // under lock_
};

// Client of the net-fifo feed socket inside the daemon.
class FeedClient {
public:
    ~FeedClient();
    bool connect(const std::string &path, int timeout_ms);
    // Sends one command line, returns the reply line ("" on failure).
    std::string cmd(const std::string &line);
    std::string frame(int stream, int track, int type, uint64_t pts, const std::vector<uint8_t> &bytes);

private:
    bool read_line(std::string &out);
    int fd_ = -1;
    std::string buf_;
};

// Frames that keep flowing from the feed: stream 0 with a video track
// (60000-byte frames) and an audio track (100000-byte frames), the encoder
// started, fed on a thread of its own until stop() or the end of the object.
class BusyFeed {
public:
    ~BusyFeed() { stop(); }
    // Defines the stream and starts feeding; false when the feed refused.
    bool start(FeedClient &f);
    void stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts the daemon in test mode (marker file present: no Wi-Fi wait) with
// these options, connects the feed and waits for the net-fifo set-up.
bool start_with_feed(CamlinkProcess &p, FeedClient &f, const std::vector<std::string> &args);

// A UDP socket (close-on-exec) bound to 127.0.0.1 on an ephemeral port,
// with a receive buffer of rcvbuf bytes (0: the system's); its port into
// *port (0 when the bind failed).
int udp_loopback_socket(int rcvbuf, int *port);

// UDP receiver on 127.0.0.1 with an ephemeral port.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    int port() const { return port_; }
    // Receives datagrams until `total` bytes have arrived or the time is up.
    std::vector<std::vector<uint8_t>> receive_bytes(size_t total, int timeout_ms);
    // Every datagram that arrives within the time.
    std::vector<std::vector<uint8_t>> receive_for(int ms);

private:
    int fd_ = -1;
    int port_ = 0;
};

// The pattern that the feed's "pattern" command writes.
std::vector<uint8_t> pattern_bytes(uint32_t size, uint32_t seed);

} // namespace clh

#endif
