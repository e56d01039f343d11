// sim_phone: the simulated phone as a program. Connects to the module,
// sends HEARTBEATs, optional commands and stick datagrams, and prints every
// frame it receives as one line:
//   rx <ms since start> msgid=<id> seq=<n> sys=<id> comp=<id> len=<n> crc=<ok|bad> <payload hex>
// and, at the end, "video <datagrams> <bytes>".
#include "sim_phone.h"

#include "cli_args.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

static void usage(std::FILE *f, const char *prog)
{
    std::fprintf(f,
                 "usage: %s [--host IP] [--tcp-port N] [--stick-port N] [--video-port N]\n"
                 "          [--heartbeat-ms N (0: none)] [--seconds N] [--command CMD,P1,...,P7]\n"
                 "          [--timesync TC1,TS1] [--stick S1,S7]...\n"
                 "The simulated phone: connects to the module's MAVLink TCP port (retrying up to 10 s),\n"
                 "sends a HEARTBEAT every --heartbeat-ms (default 1000), the given COMMAND_LONGs,\n"
                 "TIMESYNCs and stick datagrams, runs --seconds (default 5) or until the module closes\n"
                 "the link, then prints each frame received and \"video <datagrams> <bytes>\".\n"
                 "Defaults: --host 127.0.0.1, ports 8866 (TCP), 8867 (sticks), 8856 (video).\n",
                 prog);
}

namespace {

const char *kProg = "sim_phone";

// "A,B,...": from `need` to `count` items, each parsed by `one` into out[].
template <typename T, typename F>
bool parse_list(const std::string &text, size_t need, size_t count, F one, T *out)
{
    // `pos` is the start of the item being read and `n` the number already stored. For "7,8" with
    // need and count 2, the first round stores 7 and moves `pos` to 2, the second stores 8, finds
    // no further comma and returns true because n has reached 2.
    size_t n = 0, pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        // The count is tested before the item is parsed, so out[] is not written beyond `count`
        // entries: "1,2,3" with count 2 fails at its third item. When an item is refused, the
        // earlier ones have already been stored, so out[] means nothing after false.
        if (n == count || !one(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), &out[n]))
            return false;
        ++n;
        if (comma == std::string::npos) return n >= need;
        pos = comma + 1;
    }
}

bool one_long(const std::string &t, long long *v) { return cli::parse_long(t, -(1LL << 62), 1LL << 62, v); }
// The bound lies just inside the largest finite float, about 3.4028e38, so a number accepted here
// still fits when main reads it again with %f.
bool one_float(const std::string &t, double *v) { return cli::parse_double(t, -3.4e38, 3.4e38, v); }

} // namespace

int main(int argc, char **argv)
{
    simpeers::PhoneConfig cfg;
    int hb_ms = 1000;
    double seconds = 5;
    std::vector<std::string> commands, timesyncs, sticks;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (cli::is_help(a)) {
            usage(stdout, argv[0]);
            return 0;
        }
        if (!cli::one_of(a, {"--host", "--tcp-port", "--stick-port", "--video-port", "--heartbeat-ms", "--seconds",
                             "--command", "--timesync", "--stick"}))
            return cli::unknown_option(kProg, a, usage, argv[0]);
        if (i + 1 >= argc) return cli::needs_value(kProg, a);
        std::string v = argv[++i];
        long long n = 0;
        if (a == "--host") {
            if (!cli::is_ipv4(v)) return cli::bad_value(kProg, a, v, "an IPv4 address");
            cfg.host = v;
        } else if (a == "--tcp-port" || a == "--stick-port" || a == "--video-port") {
            if (!cli::parse_long(v, 1, 65535, &n)) return cli::bad_value(kProg, a, v, "a port, 1 to 65535");
            (a == "--tcp-port" ? cfg.tcp_port : a == "--stick-port" ? cfg.stick_port : cfg.video_port) = (int)n;
        } else if (a == "--heartbeat-ms") {
            if (!cli::parse_long(v, 0, 3600000, &n)) return cli::bad_value(kProg, a, v, "milliseconds, 0 to 3600000");
            hb_ms = (int)n;
        } else if (a == "--seconds") {
            if (!cli::parse_double(v, 0, 86400, &seconds)) return cli::bad_value(kProg, a, v, "seconds, 0 to 86400");
        } else if (a == "--command") {
            long long cmd[1];
            // Room for CMD and seven parameters, the eight items parse_list may store. These
            // values only check the argument; its text is kept and read again once the link is up.
            double p[8];
            std::string head = v.substr(0, v.find(','));
            // CMD is checked on its own as a whole number up to 65535, which the later cast to
            // uint16_t relies on, and then once more as the first item of the list.
            if (!one_long(head, cmd) || cmd[0] < 0 || cmd[0] > 65535 || !parse_list(v, 1, 8, one_float, p))
                return cli::bad_value(kProg, a, v, "CMD,P1,...,P7: a command 0 to 65535, then up to 7 numbers");
            commands.push_back(v);
        } else if (a == "--timesync") {
            long long t[2];
            // need and count are both 2, so one item is refused as well as three.
            if (!parse_list(v, 2, 2, one_long, t)) return cli::bad_value(kProg, a, v, "TC1,TS1: two whole numbers");
            timesyncs.push_back(v);
        } else {
            long long st[2];
            if (!parse_list(v, 2, 2, one_long, st) || st[0] < 0 || st[0] > 65535 || st[1] < 0 || st[1] > 65535)
                return cli::bad_value(kProg, a, v, "S1,S7: two numbers 0 to 65535");
            sticks.push_back(v);
        }
    }
    simpeers::Phone phone(cfg);
    phone.open_video();
    if (!phone.connect(10000)) {
        std::fprintf(stderr, "sim_phone: cannot connect to %s:%d\n", cfg.host.c_str(), cfg.tcp_port);
        return 1;
    }
    // Taken after the connection is up, so time spent retrying, up to 10 s, counts neither towards
    // --seconds nor in the printed times.
    auto start = simpeers::Clock::now();
    if (hb_ms > 0) phone.start_heartbeats(hb_ms);
    // The kinds go out in a fixed order, commands, then timesyncs, then sticks, whatever their
    // order among the arguments; only within one kind is the given order kept.
    for (const std::string &c : commands) {
        float p[7] = {0, 0, 0, 0, 0, 0, 0};
        unsigned cmd = 0;
        // sscanf stops where the text ends, so parameters left out keep their 0: "203,1" sends
        // command 203 with p[0] = 1 and six zeros.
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
        // Only the first and seventh channels come from the argument; the others stay at 1500. The
        // casts lose nothing because both numbers were checked to be 0 to 65535.
        uint16_t servo[8] = {(uint16_t)s1, 1500, 1500, 1500, 1500, 1500, (uint16_t)s7, 1500};
        phone.send_stick(servo);
    }
    // Ends at whichever comes first, the closed link or the time limit, looked at every 20 ms.
    while (!phone.peer_closed() && simpeers::Clock::now() - start < std::chrono::duration<double>(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    phone.stop_heartbeats();
    simpeers::print_received(phone.received(), start);
    if (phone.peer_closed()) std::printf("closed\n");
    size_t bytes = 0;
    // One copy serves both the count and the byte total, so the two figures describe the same
    // datagrams.
    auto video = phone.video();
    for (const auto &d : video) bytes += d.size();
    std::printf("video %zu %zu\n", video.size(), bytes);
    return 0;
}
