// Relay latency through the real daemon (build/camlink, its own process):
//  1. phone -> flight controller: from the simulated phone's send call
//     returning to the frame's last byte read on the far end of the
//     flight-controller pseudo-terminal;
//  2. flight controller -> phone: from the write on the pseudo-terminal to
//     the frame's arrival on the phone's TCP socket.
// For a small frame (38 bytes) and the largest (263 bytes), one frame at a
// time, 1 ms apart. Prints median, 99th percentile and maximum; asserts
// nothing.
#include "camlink_harness.h"
#include "camlink_phone.h"
#include "cli_args.h"
#include "sim_fc.h"
#include "sim_phone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using simpeers::Clock;

namespace {

struct Figures {
    std::vector<double> us;
    int lost = 0;
};

void print(const char *what, size_t bytes, Figures &f)
{
    std::sort(f.us.begin(), f.us.end());
    if (f.us.empty()) {
        std::printf("%-24s %3zu B: no sample arrived\n", what, bytes);
        return;
    }
    std::printf("%-24s %3zu B: median %7.1f us, p99 %7.1f us, max %7.1f us (%zu samples, %d lost)\n", what, bytes,
                f.us[f.us.size() / 2], f.us[f.us.size() * 99 / 100], f.us.back(), f.us.size(), f.lost);
}

// A frame of an id the daemon relays, its sample number in the first bytes.
std::vector<uint8_t> tagged(uint8_t sysid, int i, size_t payload)
{
    std::vector<uint8_t> p(payload, 0x5A);
    for (int k = 0; k < 4; ++k) p[(size_t)k] = (uint8_t)(i >> (8 * k));
    return simpeers::encode_frame((uint8_t)i, sysid, 1, 200, p, 0);
}

double us_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

} // namespace

int main(int argc, char **argv)
{
    int samples = 2000;
    if (argc > 1 && cli::is_help(argv[1])) {
        std::printf("usage: %s [SAMPLES]\n"
                    "Relay latency through the real daemon: SAMPLES frames (default 2000), 1 ms apart, of two\n"
                    "sizes from the phone to the flight controller's pseudo-terminal and back.\n",
                    argv[0]);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        if (argc == 2) cli::unknown_option("fcrelay_bench", argv[1]);
        std::fprintf(stderr, "usage: %s [SAMPLES]\n", argv[0]);
        return 2;
    }
    long long n = 0;
    if (argc == 2) {
        if (!cli::parse_long(argv[1], 1, 10000000, &n))
            return cli::bad_value("fcrelay_bench", "SAMPLES", argv[1], "a count, 1 to 10000000");
        samples = (int)n;
    }
    clh::CamlinkProcess p;
    clh::Pty pty;
    p.env()["CAMLINK_FC_TTY"] = pty.slave_path();
    p.set_cmd_script({clh::CamlinkProcess::kRuleStation});
    simpeers::FlightController fc(pty.master());
    if (!p.start({"-f", "-d"}) ||
        !fc.wait_for([](const simpeers::Frame &f) { return f.crc_ok && f.msgid == 76; }, 1, 10000)) {
        std::fprintf(stderr, "fcrelay_bench: the daemon did not start\n%s", p.all_output().c_str());
        return 1;
    }
    simpeers::Phone ph(clh::phone_config(p));
    if (!ph.connect(5000)) {
        std::fprintf(stderr, "fcrelay_bench: cannot connect\n");
        return 1;
    }
    ph.start_heartbeats(500);
    ph.wait_for_count(0, 2, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (size_t payload : {30u, 255u}) {
        Figures up, down;
        for (int i = 0; i < samples; ++i) {
            std::vector<uint8_t> f = tagged(255, i, payload);
            fc.clear_received();
            auto t0 = Clock::now();
            ph.send_bytes(f);
            auto match = [&f](const simpeers::Frame &r) { return r.wire == f; };
            if (fc.wait_for(match, 1, 1000)) {
                for (const auto &r : fc.received())
                    if (r.frame.wire == f) up.us.push_back(us_between(t0, r.at));
            } else {
                ++up.lost;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

            std::vector<uint8_t> g = tagged(1, i, payload);
            ph.clear_received();
            t0 = Clock::now();
            fc.send_bytes(g);
            auto end = Clock::now() + std::chrono::milliseconds(1000);
            bool got = false;
            while (!got && Clock::now() < end) {
                for (const auto &r : ph.received()) {
                    if (r.frame.wire == g) {
                        down.us.push_back(us_between(t0, r.at));
                        got = true;
                    }
                }
                if (!got) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (!got) ++down.lost;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        print("phone -> flight ctl", payload + 8, up);
        print("flight ctl -> phone", payload + 8, down);
    }
    ph.stop_heartbeats();
    return 0;
}
