// Video path and idle benchmark of camlink (figures only; nothing is asserted).
//  1. Video throughput: frames fed into the net-fifo library go through the
//     frame loop (on a thread of this process), the frame ring and the UDP
//     image sender to a receiver on loopback. Prints frames and bytes per
//     second and the CPU time per megabyte of the daemon's threads (frame
//     loop, net-fifo event thread, sender).
//  2. Idle: the real daemon (-f -d, fake command runner, settings in a
//     temporary folder, loopback only) with one simulated phone that sends a
//     HEARTBEAT every second. Over the window it prints the CPU share of a
//     core, the wake-ups per second (voluntary and involuntary context
//     switches of all its threads, those that ended in the window included)
//     and the resident memory. The daemon's "second" is the module's 1000 ms
//     (the tests shorten it).
//     The counts are read twice from the kernel's accounting of the whole
//     process, each time while the daemon is stopped for an instant; one
//     such stop and resume is measured and taken off.
// Options: --no-video, --no-idle, --idle-no-phone (also idle without a
// phone), --idle-seconds N (default 30), --video-seconds N per frame size
// (default 3).
#include "camlink_harness.h"
#include "camlink_phone.h"
#include "cli_args.h"
#include "imagerelay.h"
#include "maintask.h"
#include "sim_phone.h"
#include "zelk_netfifo_feed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The figures; the log lines of the camlink code run in this process go to
// /dev/null.
std::FILE *out = stdout;

double thread_cpu_s(pthread_t t)
{
    clockid_t id;
    if (pthread_getcpuclockid(t, &id) != 0) return 0;
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Receiver {
    int fd = -1;
    int port = 0;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> datagrams{0};
    std::atomic<bool> stop{false};
    std::thread th;

    Receiver()
    {
        fd = clh::udp_loopback_socket(16 << 20, &port);
        th = std::thread([this] {
            std::vector<uint8_t> buf(70000);
            while (!stop.load()) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                if (n > 0) {
                    bytes += (uint64_t)n;
                    ++datagrams;
                }
            }
        });
    }
    ~Receiver()
    {
        stop = true;
        th.join();
        close(fd);
    }
};

void throughput(Receiver &rx, uint32_t frame_size, double seconds)
{
    nf_feed_reset();
    en_daemon.store(1);
    nf_feed_set_stream(0, "main_stream", 1);
    const uint32_t track_buffer = 8u << 20;
    nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, track_buffer});
    netfifo_setup_once();
    std::atomic<int> stop{0};
    // the daemon's own frame loop, as it runs on the main thread
    std::thread loop([&] { netfifo_frame_loop_until(&stop); });
    udp_image_enable_set(1);
    std::vector<uint8_t> frame = clh::pattern_bytes(frame_size, 1);
    const uint64_t base = rx.bytes.load();
    const uint32_t nodes = (frame_size + FRAME_RING_NODE_SIZE - 1) / FRAME_RING_NODE_SIZE;
    // cumulative byte count at each frame's end, and the ring nodes it takes
    std::deque<std::pair<uint64_t, uint32_t>> in_flight;
    uint32_t nodes_in_flight = 0;
    uint64_t fed = 0, frames = 0;
    double cpu0 = thread_cpu_s(loop.native_handle()) + thread_cpu_s(image_relay.sender_tid) +
                  thread_cpu_s(netfifo_event_thread);
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // at most four ring nodes unsent, so that the ring never overwrites
        while (!in_flight.empty() && rx.bytes.load() - base >= in_flight.front().first) {
            nodes_in_flight -= in_flight.front().second;
            in_flight.pop_front();
        }
        // a frame that wraps in the track buffer is pushed in two parts
        uint32_t need = nodes + ((fed % track_buffer) + frame_size > track_buffer ? 1 : 0);
        if (nodes_in_flight + need > 4) {
            std::this_thread::yield();
            continue;
        }
        if (nf_feed_frame(0, 0, frames ? 2 : 1, frames * 3003, frame.data(), frame_size, 2000) != 0) break;
        fed += frame_size;
        ++frames;
        in_flight.push_back({fed, need});
        nodes_in_flight += need;
    }
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (rx.bytes.load() - base < fed && Clock::now() < deadline) usleep(1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = thread_cpu_s(loop.native_handle()) + thread_cpu_s(image_relay.sender_tid) +
                 thread_cpu_s(netfifo_event_thread) - cpu0;
    uint64_t got = rx.bytes.load() - base;
    stop = 1;
    netfifo_frame_wake();
    loop.join();
    netfifo_shutdown();
    double mb = got / 1e6;
    std::fprintf(out, "video %7u B frames: %8.0f frames/s %8.1f MB/s  daemon CPU %6.2f ms/MB  (%llu frames, %.1f MB, "
                "lost %lld B)\n",
                frame_size, frames / elapsed, mb / elapsed, mb > 0 ? cpu * 1000 / mb : 0.0,
                (unsigned long long)frames, mb, (long long)(fed - got));
    std::fflush(out);
}

// ---- idle daemon -------------------------------------------------------------------

struct Usage {
    double cpu_s = 0;          // user + system, every thread, ended ones included
    long long switches = 0;    // voluntary + involuntary context switches, the same
    Clock::time_point at;
};

// The daemon's resource use so far, as the kernel counts it for the whole
// process: the daemon is stopped for an instant (SIGSTOP), its counts read
// from the stopped child without reaping it, and it goes on (SIGCONT). The
// stop itself costs each thread about one context switch.
bool probe_usage(pid_t pid, Usage *u)
{
    if (kill(pid, SIGSTOP) != 0) return false;
    siginfo_t si;
    std::memset(&si, 0, sizeof si);
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    long r = syscall(SYS_waitid, P_PID, (long)pid, &si, (long)(WSTOPPED | WNOWAIT), &ru);
    u->at = Clock::now();
    kill(pid, SIGCONT);
    if (r != 0) return false;
    u->cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    u->switches = ru.ru_nvcsw + ru.ru_nivcsw;
    return true;
}

using clh::read_file;
using clh::status_field;
using clh::thread_use;
using clh::ThreadUse;

void idle_daemon(int seconds, bool with_phone)
{
    clh::CamlinkProcess p;
    p.set_test_marker(true);
    // The module's second: the harness shortens it for the tests, which would
    // make every once-a-second wait of the daemon (the test mode's among
    // them) wake it 200 times a second.
    p.env()["CAMLINK_WIFI_SECOND_MS"] = "1000";
    if (!p.start({"-f", "-d"}) || p.wait_line("create_vfifo success", 5000) < 0) {
        std::fprintf(out, "idle: daemon did not start\n");
        return;
    }
    simpeers::Phone ph(clh::phone_config(p));
    if (with_phone) {
        ph.open_video();
        if (!ph.connect(5000)) {
            std::fprintf(out, "idle: phone did not connect\n");
            return;
        }
        ph.start_heartbeats(1000);
        if (!ph.wait_for_count(0, 1, 5000)) std::fprintf(out, "idle: no HEARTBEAT from the module\n");
    }
    sleep(2);   // past the start of the link

    Usage u0, u1, u2;
    std::map<int, ThreadUse> t0 = thread_use(p.pid());
    if (!probe_usage(p.pid(), &u0)) {
        std::fprintf(out, "idle: cannot read the daemon's use\n");
        return;
    }
    sleep((unsigned)seconds);
    std::map<int, ThreadUse> t1 = thread_use(p.pid());
    probe_usage(p.pid(), &u1);
    probe_usage(p.pid(), &u2);   // the cost of one probe, which the window holds once
    std::string status = read_file("/proc/" + std::to_string(p.pid()) + "/status");
    long long rss_kb = status_field(status, "VmRSS:");
    long long threads = status_field(status, "Threads:");
    size_t heartbeats = ph.count(0);
    ph.stop_heartbeats();

    double window = std::chrono::duration<double>(u1.at - u0.at).count();
    double probe_cpu = u2.cpu_s - u1.cpu_s;
    long long probe_sw = u2.switches - u1.switches;
    double cpu = u1.cpu_s - u0.cpu_s - probe_cpu;
    long long sw = u1.switches - u0.switches - probe_sw;
    if (with_phone)
        std::fprintf(out, "idle daemon, %.1f s, one phone sending HEARTBEAT at 1 Hz (%zu module HEARTBEATs):\n",
                     window, heartbeats);
    else
        std::fprintf(out, "idle daemon, %.1f s, no phone:\n", window);
    std::fprintf(out, "  CPU       %6.1f ms = %.3f %% of a core\n", cpu * 1000, cpu * 100 / window);
    std::fprintf(out, "  wake-ups  %6lld    = %.1f per second\n", sw, sw / window);
    std::fprintf(out, "  (one stop and resume that reads the counts, taken off: %lld wake-ups, %.1f ms)\n", probe_sw,
                 probe_cpu * 1000);
    std::fprintf(out, "  resident  %.2f MB (%lld kB), %lld threads\n", rss_kb / 1024.0, rss_kb, threads);
    std::fprintf(out, "  threads alive at both ends (wake-ups per second, CPU %% of a core; probe included):\n");
    double live_cpu = 0;
    long long live_sw = 0;
    for (auto &kv : t1) {
        if (!t0.count(kv.first)) continue;
        const ThreadUse &a = t0[kv.first], &b = kv.second;
        live_sw += b.switches - a.switches;
        live_cpu += (b.cpu_ns - a.cpu_ns) / 1e9;
        std::string name = kv.first == p.pid() ? "main: frame loop" : b.name;
        std::fprintf(out, "    %-18s %6.1f  %6.3f\n", name.c_str(), (b.switches - a.switches) / window,
                     (b.cpu_ns - a.cpu_ns) / 1e7 / window);
    }
    std::fprintf(out, "  threads that ended in the window (timer expiries): %.1f wake-ups/s, %.3f %%\n",
                 (sw + probe_sw - live_sw) / window, (cpu + probe_cpu - live_cpu) * 100 / window);
    std::fflush(out);
    p.send_signal(SIGTERM);
    int st;
    p.wait_exit(5000, &st);
}

} // namespace

int main(int argc, char **argv)
{
    bool video = true, idle = true, no_phone = false;
    int idle_seconds = 30;
    double video_seconds = 3.0;
    const char *prog = "clbase_bench";
    auto usage = [&](std::FILE *f) {
        std::fprintf(f,
                     "usage: %s [--no-video] [--no-idle] [--idle-no-phone] [--idle-seconds N] "
                     "[--video-seconds N]\n"
                     "Video path throughput (frames through the frame loop, ring and sender, --video-seconds\n"
                     "per frame size, default 3), then the real daemon idle with one phone (--idle-seconds,\n"
                     "default 30; --idle-no-phone: without it).\n",
                     argv[0]);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long long n = 0;
        if (cli::is_help(a)) {
            usage(stdout);
            return 0;
        } else if (a == "--no-idle") {
            idle = false;
        } else if (a == "--no-video") {
            video = false;
        } else if (a == "--idle-no-phone") {
            no_phone = true;
        } else if (a == "--idle-seconds" || a == "--video-seconds") {
            if (i + 1 >= argc) return cli::needs_value(prog, a);
            std::string v = argv[++i];
            if (a == "--idle-seconds") {
                if (!cli::parse_long(v, 1, 86400, &n)) return cli::bad_value(prog, a, v, "whole seconds, 1 to 86400");
                idle_seconds = (int)n;
            } else if (!cli::parse_double(v, 0.1, 3600, &video_seconds)) {
                return cli::bad_value(prog, a, v, "seconds, 0.1 to 3600");
            }
        } else {
            cli::unknown_option(prog, a);
            usage(stderr);
            return 2;
        }
    }
    std::fflush(stdout);
    out = fdopen(dup(STDOUT_FILENO), "w");
    std::FILE *null = std::fopen("/dev/null", "w");
    if (!out || !null) return 1;
    dup2(fileno(null), STDOUT_FILENO);
    std::fprintf(out, "machine: %ld cores, load %s", sysconf(_SC_NPROCESSORS_ONLN),
                 read_file("/proc/loadavg").c_str());
    if (video) {
        // The frame loop and the image relay run in this process: commands to
        // the fake runner, files in a temporary folder, loopback only.
        clh::InProcessSettings settings(std::string(BUILD_DIR) + "/fakecmd");
        Receiver rx;
        setenv("CAMLINK_VIDEO_DEFAULT_IP", "127.0.0.1", 1);
        setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(rx.port).c_str(), 1);
        image_relay_init();
        for (uint32_t size : {4096u, 40000u, 131072u, 300000u}) throughput(rx, size, video_seconds);
    }
    if (idle) idle_daemon(idle_seconds, true);
    if (no_phone) idle_daemon(idle_seconds, false);
    return 0;
}
