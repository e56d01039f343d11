// MAVLink benchmarks (figures only, nothing is asserted):
//  1. parser throughput in MB/s over a recorded mix of phone and
//     flight-controller frames (fixed seed, every length the mix uses);
//  2. packing rate of each message the daemon builds, in messages per second;
//  3. latency from a frame's last byte handed to the phone's socket on
//     loopback to its dispatch on the server's receive thread (median, 99th
//     percentile), with the server running in this process.
#include "cli_args.h"
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "camlink_harness.h"
#include "sim_phone.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {
std::FILE *out = stdout; // the figures; the server's log lines go elsewhere
std::atomic<int64_t> dispatched_ns{0};
std::atomic<int> dispatched{0};
} // namespace

// The TIMESYNC handler takes the time of the dispatch: the server's call of
// MavlinkTimeSyncHandler is linked to this function instead (the linker's
// --wrap of that symbol, see bench/mavlink.cmake).
extern "C" int __wrap__Z22MavlinkTimeSyncHandler14MavlinkMessage(MavlinkMessage msg)
{
    (void)msg;
    dispatched_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    ++dispatched;
    return 0;
}

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<uint8_t> recorded_mix(size_t frames, size_t *count_out)
{
    std::mt19937 rng(20261218);
    std::vector<uint8_t> s;
    const struct {
        uint8_t id, len;
        int weight;
    } mix[] = {
        {0, 9, 20},    // HEARTBEAT
        {36, 21, 40},  // SERVO_OUTPUT_RAW (sticks)
        {76, 33, 10},  // COMMAND_LONG
        {111, 16, 5},  // TIMESYNC
        {32, 28, 10},  // LOCAL_POSITION_NED
        {30, 28, 8},   // relayed telemetry
        {33, 28, 5},
        {24, 30, 2},
    };
    int total = 0;
    for (const auto &m : mix) total += m.weight;
    size_t n = 0;
    for (; n < frames; ++n) {
        int pick = (int)(rng() % (unsigned)total);
        size_t k = 0;
        while (pick >= mix[k].weight) pick -= mix[k++].weight;
        std::vector<uint8_t> p(mix[k].len);
        for (auto &b : p) b = (uint8_t)rng();
        std::vector<uint8_t> f = simpeers::encode_frame((uint8_t)n, 1, 1, mix[k].id, p,
                                                        mavlink_crc_extra_table[mix[k].id]);
        s.insert(s.end(), f.begin(), f.end());
    }
    *count_out = n;
    return s;
}

void bench_parser()
{
    size_t frames = 0;
    std::vector<uint8_t> mix = recorded_mix(100000, &frames);
    MavlinkChannel chan{};
    MavlinkMessage m;
    MavlinkParseStatus st;
    size_t good = 0, bytes = 0;
    auto t0 = Clock::now();
    int rounds = 0;
    while (seconds_since(t0) < 2.0 || rounds < 3) {
        for (uint8_t c : mix) good += mavlink_parse_char(&chan, c, &m, &st);
        bytes += mix.size();
        ++rounds;
    }
    double s = seconds_since(t0);
    std::fprintf(out, "parser: %.1f MB/s (%zu bytes, %zu frames per pass, %d passes, %.2f Mframes/s, %zu good)\n",
                bytes / s / 1e6, mix.size(), frames, rounds, (double)good / s / 1e6, good);
}

template <typename F> void rate(const char *name, F build)
{
    MavlinkMessage m;
    const int batch = 100000;
    long n = 0;
    auto t0 = Clock::now();
    while (seconds_since(t0) < 0.5) {
        for (int i = 0; i < batch; ++i) build(&m, i);
        n += batch;
    }
    double s = seconds_since(t0);
    std::fprintf(out, "pack %-24s %6.2f M messages/s (%.0f ns each)\n", name, n / s / 1e6, s / n * 1e9);
}

void bench_packers()
{
    MavlinkContext.SysId = 1;
    MavlinkContext.CompId = 100;
    const uint8_t mac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    rate("HEARTBEAT", [&](MavlinkMessage *m, int i) { mavlink_build_heartbeat(m, mac, i & 1, 0); });
    MavlinkConfigPair cp{};
    std::strcpy(cp.key, "wifi_channel");
    std::strcpy(cp.text, "6");
    cp.type = 11;
    rate("CONFIG_PAIR", [&](MavlinkMessage *m, int i) {
        cp.count = (uint16_t)i;
        mavlink_build_config_pair(m, &cp);
    });
    MavlinkSettingAck sa{};
    rate("SETTING_ACK", [&](MavlinkMessage *m, int i) {
        sa.value = (uint8_t)i;
        mavlink_build_setting_ack(m, &sa);
    });
    MavlinkCardReport cr{};
    rate("CARD_REPORT", [&](MavlinkMessage *m, int i) {
        cr.free = (float)i;
        mavlink_build_card_report(m, &cr);
    });
    MavlinkCommandLong cl{};
    cl.command = 2;
    rate("COMMAND_LONG", [&](MavlinkMessage *m, int i) {
        cl.param3 = (float)i;
        mavlink_build_command_long(m, &cl);
    });
    rate("COMMAND_ACK", [&](MavlinkMessage *m, int i) { mavlink_build_command_ack(m, 2500u + ((i & 1) << 16)); });
    rate("TIMESYNC", [&](MavlinkMessage *m, int i) { mavlink_build_timesync(m, 0, i); });
    rate("SERVO_OUTPUT_RAW (stick)", [&](MavlinkMessage *m, int i) {
        mavlink_pack_servo_output_raw(255, 190, m, (uint32_t)i, 1535, 1500, 1500, 1500, 1500, 1500, (uint16_t)i,
                                      1500, 0);
    });
}

void bench_latency()
{
    // The server runs here, in this process: every command it may run goes
    // to the fake runner, its files lie in a temporary folder, the serial
    // port is /dev/null and the phone sockets listen on loopback only.
    static clh::InProcessSettings settings(std::string(BUILD_DIR) + "/fakecmd");
    int tcp = clh::free_port(SOCK_STREAM), udp = clh::free_port(SOCK_DGRAM);
    setenv("CAMLINK_PHONE_TCP_PORT", std::to_string(tcp).c_str(), 1);
    setenv("CAMLINK_PHONE_UDP_PORT", std::to_string(udp).c_str(), 1);
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(clh::free_port(SOCK_DGRAM)).c_str(), 1);
    MavlinkServerStart();
    simpeers::PhoneConfig cfg;
    cfg.tcp_port = tcp;
    cfg.stick_port = udp;
    simpeers::Phone ph(cfg);
    if (!ph.connect(5000)) {
        std::fprintf(stderr, "latency: cannot connect\n");
        return;
    }
    ph.start_heartbeats(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> us;
    const int samples = 3000;
    for (int i = 0; i < samples; ++i) {
        std::vector<uint8_t> f = simpeers::encode_frame((uint8_t)i, 255, 190, 111, simpeers::timesync_payload(i, 0));
        int before = dispatched;
        int64_t sent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        ph.send_bytes(f);
        auto wait_end = Clock::now() + std::chrono::milliseconds(500);
        while (dispatched == before && Clock::now() < wait_end) {
        }
        if (dispatched != before) us.push_back((double)(dispatched_ns - sent) / 1000.0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ph.stop_heartbeats();
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    std::fprintf(out, "dispatch latency: median %.1f us, p99 %.1f us, max %.1f us (%zu of %d frames)\n",
                 us[us.size() / 2], us[us.size() * 99 / 100], us.back(), us.size(), samples);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        bool help = argc == 2 && cli::is_help(argv[1]);
        if (!help) std::fprintf(stderr, "mavlink_bench: takes no arguments, not '%s'\n", argv[1]);
        std::fprintf(help ? stdout : stderr,
                     "usage: %s\n"
                     "Parser throughput over a recorded frame mix, packing rate of each message, and the time\n"
                     "from a frame's arrival on the phone socket to its dispatch. No options.\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    // Keep the figures on the original standard output; the server's log
    // lines go to /dev/null.
    std::fflush(stdout);
    out = fdopen(dup(1), "w");
    std::setvbuf(out, nullptr, _IOLBF, 0);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    bench_parser();
    bench_packers();
    bench_latency();
    return 0;
}
