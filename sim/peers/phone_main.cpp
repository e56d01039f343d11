// sim_phone: the simulated phone as a program. Connects to the module,
// sends HEARTBEATs, optional commands and stick datagrams, and prints every
// frame it receives as one line:
//   rx <ms since start> msgid=<id> seq=<n> sys=<id> comp=<id> len=<n> crc=<ok|bad> <payload hex>
// and, at the end, "video <datagrams> <bytes>".
#include "sim_phone.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

static void usage(const char *prog)
{
    std::fprintf(stderr,
                 "usage: %s [--host IP] [--tcp-port N] [--stick-port N] [--video-port N]\n"
                 "          [--heartbeat-ms N (0: none)] [--seconds N] [--command CMD,P1,...,P7]\n"
                 "          [--timesync TC1,TS1] [--stick S1,S7]...\n",
                 prog);
}

int main(int argc, char **argv)
{
    simpeers::PhoneConfig cfg;
    int hb_ms = 1000;
    double seconds = 5;
    std::vector<std::string> commands, timesyncs, sticks;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage(argv[0]);
            return 2;
        }
        ++i;
        if (a == "--host") cfg.host = v;
        else if (a == "--tcp-port") cfg.tcp_port = std::atoi(v);
        else if (a == "--stick-port") cfg.stick_port = std::atoi(v);
        else if (a == "--video-port") cfg.video_port = std::atoi(v);
        else if (a == "--heartbeat-ms") hb_ms = std::atoi(v);
        else if (a == "--seconds") seconds = std::atof(v);
        else if (a == "--command") commands.push_back(v);
        else if (a == "--timesync") timesyncs.push_back(v);
        else if (a == "--stick") sticks.push_back(v);
        else {
            usage(argv[0]);
            return 2;
        }
    }
    simpeers::Phone phone(cfg);
    phone.open_video();
    if (!phone.connect(10000)) {
        std::fprintf(stderr, "sim_phone: cannot connect to %s:%d\n", cfg.host.c_str(), cfg.tcp_port);
        return 1;
    }
    auto start = simpeers::Clock::now();
    if (hb_ms > 0) phone.start_heartbeats(hb_ms);
    for (const std::string &c : commands) {
        float p[7] = {0, 0, 0, 0, 0, 0, 0};
        unsigned cmd = 0;
        std::sscanf(c.c_str(), "%u,%f,%f,%f,%f,%f,%f,%f", &cmd, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]);
        phone.send_command_long((uint16_t)cmd, p);
    }
    for (const std::string &t : timesyncs) {
        long long tc1 = 0, ts1 = 0;
        std::sscanf(t.c_str(), "%lld,%lld", &tc1, &ts1);
        phone.send_timesync(tc1, ts1);
    }
    for (const std::string &s : sticks) {
        unsigned s1 = 0, s7 = 0;
        std::sscanf(s.c_str(), "%u,%u", &s1, &s7);
        uint16_t servo[8] = {(uint16_t)s1, 1500, 1500, 1500, 1500, 1500, (uint16_t)s7, 1500};
        phone.send_stick(servo);
    }
    while (!phone.peer_closed() && simpeers::Clock::now() - start < std::chrono::duration<double>(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    phone.stop_heartbeats();
    for (const simpeers::Received &r : phone.received()) {
        const simpeers::Frame &f = r.frame;
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count();
        std::printf("rx %ld msgid=%u seq=%u sys=%u comp=%u len=%u crc=%s %s\n", ms, f.msgid, f.seq, f.sysid,
                    f.compid, f.len, f.crc_ok ? "ok" : "bad", simpeers::hex(f.payload).c_str());
    }
    if (phone.peer_closed()) std::printf("closed\n");
    size_t bytes = 0;
    auto video = phone.video();
    for (const auto &d : video) bytes += d.size();
    std::printf("video %zu %zu\n", video.size(), bytes);
    return 0;
}
