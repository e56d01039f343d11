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

#include "cli_args.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

static void usage(std::FILE *f, const char *prog)
{
    std::fprintf(f,
                 "usage: %s [--link PATH] [--seconds N] [--wait-ms N] [--gap-ms N] [--no-answer]\n"
                 "          [--position X] [--record start|stop] [--end P2] [--bad-crc] [--split N]...\n"
                 "The simulated flight controller: makes a pseudo-terminal and prints \"pty <path>\" (give it\n"
                 "to the module as CAMLINK_FC_TTY; --link PATH also makes a symbolic link to it), answers\n"
                 "the capability request (unless --no-answer), sends the actions in order once that request\n"
                 "has come (or after --wait-ms, default 10000), --gap-ms (100) apart, runs --seconds\n"
                 "(default 5), then prints each frame received.\n",
                 prog);
}

int main(int argc, char **argv)
{
    const char *prog = "sim_fc";
    simpeers::FcConfig cfg;
    double seconds = 5;
    int wait_ms = 10000, gap_ms = 100;
    std::string link;
    std::vector<std::pair<std::string, std::string>> actions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (cli::is_help(a)) {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--no-answer") {
            cfg.answer_capabilities = false;
            continue;
        }
        if (a == "--bad-crc") {
            actions.emplace_back(a, "");
            continue;
        }
        if (!cli::one_of(a, {"--link", "--seconds", "--wait-ms", "--gap-ms", "--position", "--record", "--end", "--split"}))
            return cli::unknown_option(prog, a, usage, argv[0]);
        if (i + 1 >= argc) return cli::needs_value(prog, a);
        std::string v = argv[++i];
        long long n = 0;
        double x = 0;
        if (a == "--link") {
            if (v.empty()) return cli::bad_value(prog, a, v, "a path");
            link = v;
        } else if (a == "--seconds") {
            if (!cli::parse_double(v, 0, 86400, &seconds)) return cli::bad_value(prog, a, v, "seconds, 0 to 86400");
        } else if (a == "--wait-ms" || a == "--gap-ms") {
            if (!cli::parse_long(v, 0, 3600000, &n)) return cli::bad_value(prog, a, v, "milliseconds, 0 to 3600000");
            (a == "--wait-ms" ? wait_ms : gap_ms) = (int)n;
        } else if (a == "--record") {
            if (v != "start" && v != "stop") return cli::bad_value(prog, a, v, "start or stop");
            actions.emplace_back(a, v);
        } else if (a == "--split") {
            if (!cli::parse_long(v, 1, 4096, &n)) return cli::bad_value(prog, a, v, "writes, 1 to 4096");
            actions.emplace_back(a, v);
        } else {
            if (!cli::parse_double(v, -3.4e38, 3.4e38, &x)) return cli::bad_value(prog, a, v, "a number");
            actions.emplace_back(a, v);
        }
    }
    simpeers::FlightController fc(cfg);
    if (!fc.ok()) {
        std::fprintf(stderr, "sim_fc: no pseudo-terminal\n");
        return 1;
    }
    if (!link.empty()) {
        // Only a symbolic link (one left by an earlier run) is replaced, never a file.
        struct stat st;
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "sim_fc: %s exists and is no symbolic link; give --link a new path\n",
                             link.c_str());
                return 2;
            }
            unlink(link.c_str());
        }
        if (symlink(fc.slave_path().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "sim_fc: cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
            return 2;
        }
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
    simpeers::print_received(fc.received(), start);
    if (!link.empty()) {
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == fc.slave_path()) unlink(link.c_str());   // still ours
    }
    return 0;
}
