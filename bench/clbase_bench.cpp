// Video path benchmark: frames fed into the net-fifo library go through the
// frame loop, the frame ring and the UDP image sender to a receiver on
// loopback. Prints frames and bytes per second and the CPU time per megabyte
// of the daemon's threads (frame loop, net-fifo event thread, sender); then
// runs the real daemon idle for 10 s and prints its CPU time and resident
// memory. Figures only; nothing is asserted.
#include "camlink_harness.h"
#include "imagerelay.h"
#include "maintask.h"
#include "zelk_netfifo_feed.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int sz = 16 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(fd, (sockaddr *)&sa, sizeof sa);
        getsockname(fd, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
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
    nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, 8u << 20});
    netfifo_setup_once();
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load())
            if (netfifo_frame_pass() == 0) usleep(10000);
    });
    udp_image_enable_set(1);
    std::vector<uint8_t> frame = clh::pattern_bytes(frame_size, 1);
    const uint64_t base = rx.bytes.load();
    const uint32_t nodes = (frame_size + FRAME_RING_NODE_SIZE - 1) / FRAME_RING_NODE_SIZE;
    std::deque<uint64_t> in_flight;   // cumulative byte count at each frame's end
    uint64_t fed = 0, frames = 0;
    double cpu0 = thread_cpu_s(loop.native_handle()) + thread_cpu_s(image_relay.sender_tid) +
                  thread_cpu_s(netfifo_event_thread);
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // at most four ring nodes unsent, so that the ring never overwrites
        while (!in_flight.empty() && rx.bytes.load() - base >= in_flight.front()) in_flight.pop_front();
        if ((in_flight.size() + 1) * nodes > 4) {
            std::this_thread::yield();
            continue;
        }
        if (nf_feed_frame(0, 0, frames ? 2 : 1, frames * 3003, frame.data(), frame_size, 2000) != 0) break;
        fed += frame_size;
        ++frames;
        in_flight.push_back(fed);
    }
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (rx.bytes.load() - base < fed && Clock::now() < deadline) usleep(1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = thread_cpu_s(loop.native_handle()) + thread_cpu_s(image_relay.sender_tid) +
                 thread_cpu_s(netfifo_event_thread) - cpu0;
    uint64_t got = rx.bytes.load() - base;
    stop = true;
    loop.join();
    netfifo_shutdown();
    double mb = got / 1e6;
    std::printf("frame %7u B: %8.0f frames/s %8.1f MB/s  daemon CPU %6.2f ms/MB  (%llu frames, %.1f MB, lost %lld B)\n",
                frame_size, frames / elapsed, mb / elapsed, mb > 0 ? cpu * 1000 / mb : 0.0,
                (unsigned long long)frames, mb, (long long)(fed - got));
}

void idle_daemon()
{
    clh::CamlinkProcess p;
    p.set_test_marker(true);
    if (!p.start({"-f", "-d"}) || p.wait_line("create_vfifo success", 5000) < 0) {
        std::printf("idle: daemon did not start\n");
        return;
    }
    auto cpu_ticks = [&] {
        std::ifstream f("/proc/" + std::to_string(p.pid()) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream in(s.substr(s.rfind(')') + 2));
        std::string field;
        long long ut = 0, st = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) ut = std::atoll(field.c_str());
            if (i == 15) st = std::atoll(field.c_str());
        }
        return ut + st;
    };
    long long c0 = cpu_ticks();
    sleep(10);
    long long c1 = cpu_ticks();
    std::ifstream st("/proc/" + std::to_string(p.pid()) + "/status");
    std::string line, rss = "?";
    while (std::getline(st, line))
        if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
    double cpu_ms = (c1 - c0) * 1000.0 / sysconf(_SC_CLK_TCK);
    std::printf("idle daemon, 10 s: CPU %.0f ms (%.2f %%), resident memory%s\n", cpu_ms, cpu_ms / 100.0,
                rss.c_str());
    p.send_signal(SIGTERM);
    int status;
    p.wait_exit(5000, &status);
}

} // namespace

int main(int argc, char **argv)
{
    bool skip_idle = argc > 1 && std::strcmp(argv[1], "--no-idle") == 0;
    Receiver rx;
    setenv("CAMLINK_VIDEO_DEFAULT_IP", "127.0.0.1", 1);
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(rx.port).c_str(), 1);
    image_relay_init();
    for (uint32_t size : {4096u, 40000u, 131072u, 300000u}) throughput(rx, size, 3.0);
    if (!skip_idle) idle_daemon();
    return 0;
}
