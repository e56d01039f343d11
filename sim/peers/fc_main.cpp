// sim_fc: the simulated flight controller as a program. It makes a
// pseudo-terminal, prints "pty <path>" (the path to give the module as its
// flight-controller port, CAMLINK_FC_TTY), answers the capability request,
// and once that request has come (or after --wait-ms) sends the actions in
// the order given, --gap-ms apart:
//   --position X         LOCAL_POSITION_NED at distance X
//   --record start|stop  COMMAND_LONG 203 (param7 3 or 2)
//   --end P2             COMMAND_LONG 2 for component 100 with param2 P2
//   --bad-crc            a LOCAL_POSITION_NED with a wrong checksum
//   --split N            the next action's frame in N writes
// It runs --seconds (default 5), then prints every frame it received as
//   rx <ms since start> msgid=<id> seq=<n> sys=<id> comp=<id> len=<n> crc=<ok|bad> <payload hex>
#include "sim_fc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

static void usage(const char *prog)
{
    std::fprintf(stderr,
                 "usage: %s [--link PATH] [--seconds N] [--wait-ms N] [--gap-ms N] [--no-answer]\n"
                 "          [--position X] [--record start|stop] [--end P2] [--bad-crc] [--split N]...\n",
                 prog);
}

int main(int argc, char **argv)
{
    simpeers::FcConfig cfg;
    double seconds = 5;
    int wait_ms = 10000, gap_ms = 100;
    std::string link;
    std::vector<std::pair<std::string, std::string>> actions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-answer") {
            cfg.answer_capabilities = false;
            continue;
        }
        if (a == "--bad-crc") {
            actions.emplace_back(a, "");
            continue;
        }
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage(argv[0]);
            return 2;
        }
        ++i;
        if (a == "--link") link = v;
        else if (a == "--seconds") seconds = std::atof(v);
        else if (a == "--wait-ms") wait_ms = std::atoi(v);
        else if (a == "--gap-ms") gap_ms = std::atoi(v);
        else if (a == "--position" || a == "--record" || a == "--end" || a == "--split") actions.emplace_back(a, v);
        else {
            usage(argv[0]);
            return 2;
        }
    }
    simpeers::FlightController fc(cfg);
    if (!fc.ok()) {
        std::fprintf(stderr, "sim_fc: no pseudo-terminal\n");
        return 1;
    }
    if (!link.empty()) {
        unlink(link.c_str());
        if (symlink(fc.slave_path().c_str(), link.c_str()) != 0) std::perror("sim_fc: symlink");
    }
    std::printf("pty %s\n", fc.slave_path().c_str());
    std::fflush(stdout);
    auto start = simpeers::Clock::now();

    // The module opens and configures its port before it asks for the capabilities.
    fc.wait_for([](const simpeers::Frame &f) { return f.crc_ok && f.msgid == 76; }, 1, wait_ms);
    int split = 1;
    for (const auto &act : actions) {
        std::vector<uint8_t> f;
        if (act.first == "--split") {
            split = std::atoi(act.second.c_str());
            continue;
        }
        if (act.first == "--position") {
            f = fc.frame(32, simpeers::Payload().u32(0).f32((float)std::atof(act.second.c_str())).f32(0).f32(0).f32(0).f32(0).f32(0).data());
        } else if (act.first == "--record") {
            const float p[7] = {0, 0, 0, 0, 0, 0, act.second == "start" ? 3.0f : 2.0f};
            f = fc.frame(76, simpeers::FlightController::command_long(203, p, 3, 0));
        } else if (act.first == "--end") {
            const float p[7] = {0, (float)std::atof(act.second.c_str()), 0, 0, 0, 0, 0};
            f = fc.frame(76, simpeers::FlightController::command_long(2, p, 3, 100));
        } else if (act.first == "--bad-crc") {
            f = fc.frame(32, simpeers::Payload().u32(0).f32(3).f32(0).f32(0).f32(0).f32(0).f32(0).data());
            f[f.size() - 2] ^= 0x5A;
        }
        fc.send_split(f, split, 5);
        split = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    while (simpeers::Clock::now() - start < std::chrono::duration<double>(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const simpeers::Received &r : fc.received()) {
        const simpeers::Frame &f = r.frame;
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count();
        std::printf("rx %ld msgid=%u seq=%u sys=%u comp=%u len=%u crc=%s %s\n", ms, f.msgid, f.seq, f.sysid,
                    f.compid, f.len, f.crc_ok ? "ok" : "bad", simpeers::hex(f.payload).c_str());
    }
    if (!link.empty()) unlink(link.c_str());
    return 0;
}
