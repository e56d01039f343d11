// sim_teststation: the simulated factory test station as a program. It makes
// a pseudo-terminal (or opens a serial device), prints the port for the
// module, waits, then writes each command and prints the replies:
//   tty <path>          the port to give the module (CAMLINK_FC_TTY)
//   sent <command>
//   reply <text>        one line per NUL-ended reply
//   no reply            a command the protocol answers with nothing got nothing
//   missing <n>         replies that did not come within the time
// Exit status 0 when every command got the replies the protocol gives it.
#include "sim_teststation.h"

#include "cli_args.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

static void usage(FILE *to, const char *prog)
{
    std::fprintf(to,
                 "usage: %s [--tty DEVICE] [--wait-ms N] [--timeout-ms N] COMMAND...\n"
                 "  Drives the module's factory test mode over its serial port.\n"
                 "  --tty DEVICE    a serial device to use (raw, 115200 8N1); without it a new\n"
                 "                  pseudo-terminal is made and its path printed as \"tty PATH\"\n"
                 "  --wait-ms N     pause before the first command, for the module to open and\n"
                 "                  set up the port (default 5000 with a new pseudo-terminal, 0 else)\n"
                 "  --timeout-ms N  longest wait for each reply (default 15000; a record test\n"
                 "                  answers after about 1 s and again about 10 s later)\n"
                 "  COMMAND         uart_test, sdcard_test, record_test, snap_test, wifi_start_1,\n"
                 "                  wifi_start_2, wifi_stop, or any other text (no reply expected)\n"
                 "Example: %s uart_test record_test   # then start the daemon with the\n"
                 "         test marker present and CAMLINK_FC_TTY set to the printed path\n",
                 prog, prog);
}

int main(int argc, char **argv)
{
    const char *prog = "sim_teststation";
    std::string tty;
    int wait_ms = -1, timeout_ms = 15000;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (cli::is_help(a)) {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--tty" || a == "--wait-ms" || a == "--timeout-ms") {
            if (i + 1 >= argc) return cli::needs_value(prog, a);
            std::string v = argv[++i];
            long long n = 0;
            if (a == "--tty") {
                if (v.empty()) return cli::bad_value(prog, a, v, "a serial device");
                tty = v;
            } else if (!cli::parse_long(v, 0, 3600000, &n)) {
                return cli::bad_value(prog, a, v, "milliseconds, 0 to 3600000");
            } else {
                (a == "--wait-ms" ? wait_ms : timeout_ms) = (int)n;
            }
            continue;
        }
        if (a.rfind("--", 0) == 0) return cli::unknown_option(prog, a, usage, argv[0]);
        commands.push_back(a);
    }
    if (commands.empty()) {
        std::fprintf(stderr, "sim_teststation: no COMMAND given\n");
        usage(stderr, argv[0]);
        return 2;
    }
    std::unique_ptr<simpeers::TestStation> st;
    if (tty.empty()) {
        st.reset(new simpeers::TestStation(-1));
        if (!st->open_pty()) {
            std::perror("sim_teststation: pseudo-terminal");
            return 1;
        }
        std::printf("tty %s\n", st->slave_path().c_str());
        if (wait_ms < 0) wait_ms = 5000;
    } else {
        int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(tty.c_str());
            return 1;
        }
        struct termios t;
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, B115200);
            cfsetospeed(&t, B115200);
            tcsetattr(fd, TCSANOW, &t);
        }
        st.reset(new simpeers::TestStation(fd, true));
        if (wait_ms < 0) wait_ms = 0;
    }
    simpeers::TestStation &station = *st;
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    int status = 0;
    for (const std::string &c : commands) {
        std::printf("sent %s\n", c.c_str());
        int want = simpeers::TestStation::expected_replies(c);
        std::vector<std::string> got = station.run(c, timeout_ms);
        for (const std::string &r : got) std::printf("reply %s\n", r.c_str());
        if (want == 0) {
            // Whatever comes within a short while would be a reply after all.
            std::vector<std::string> late = station.replies_for(500);
            for (const std::string &r : late) std::printf("reply %s\n", r.c_str());
            if (late.empty()) std::printf("no reply\n");
        } else if ((int)got.size() < want) {
            std::printf("missing %d\n", want - (int)got.size());
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}
