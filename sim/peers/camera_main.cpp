// sim_camera: the simulated camera application as a program. Serves the JSON
// and IDR ports, answers the module's requests, drives the module's net-fifo
// feed while it records, and prints one line per event:
//   <ms> rx <text>      a text the module sent
//   <ms> tx <text>      what the camera wrote
//   <ms> connected | disconnected | restart | idr connected | idr closed |
//        encoder started | encoder stopped
// Commands on standard input, one a line (not read with --seconds N, which
// runs N seconds and ends):
//   notify ID PARAM        a notification ({"notify_id":ID,"param":"PARAM"})
//   raw TEXT               TEXT as it is
//   delay MSG MS           answer message MSG MS later
//   refuse MSG RVAL        answer message MSG with this rval
//   withhold MSG           never answer message MSG (-1: every message)
//   answer MSG             answer message MSG normally again
//   join N                 the next N answers in one write
//   split MS               every answer in two writes MS apart (0: whole)
//   restart MS             end the connection, be away MS, issue a new token
//   quit
#include "sim_camera.h"

#include "cli_args.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

static void usage(std::FILE *f, const char *prog)
{
    std::fprintf(f,
                 "usage: %s [--host IP] [--json-port N] [--idr-port N] [--feed SOCKET] [--token N]\n"
                 "          [--video] [--card-rval N] [--frame-bytes N] [--frame-ms N] [--seconds N]\n"
                 "The simulated camera application: serves the JSON and IDR ports (7878, 8787; 0: a free\n"
                 "port), answers the module's requests, drives the module's net-fifo feed (--feed) while it\n"
                 "records, and prints a line per event. Commands on standard input until quit or its end;\n"
                 "with --seconds N it runs N seconds instead and does not read standard input (for a\n"
                 "camera in the background).\n",
                 prog);
}

int main(int argc, char **argv)
{
    const char *prog = "sim_camera";
    simpeers::CameraConfig cfg;
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (cli::is_help(a)) {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--video") {
            cfg.mode = 1;
            continue;
        }
        if (!cli::one_of(a, {"--host", "--json-port", "--idr-port", "--feed", "--token", "--card-rval", "--frame-bytes",
                             "--frame-ms", "--seconds"}))
            return cli::unknown_option(prog, a, usage, argv[0]);
        if (i + 1 >= argc) return cli::needs_value(prog, a);
        std::string v = argv[++i];
        long long n = 0;
        if (a == "--host") {
            if (!cli::is_ipv4(v)) return cli::bad_value(prog, a, v, "an IPv4 address");
            cfg.host = v;
        } else if (a == "--feed") {
            if (v.empty()) return cli::bad_value(prog, a, v, "a socket path");
            cfg.feed_socket = v;
        } else if (a == "--json-port" || a == "--idr-port") {
            if (!cli::parse_long(v, 0, 65535, &n)) return cli::bad_value(prog, a, v, "a port, 0 to 65535");
            (a == "--json-port" ? cfg.json_port : cfg.idr_port) = (int)n;
        } else if (a == "--token" || a == "--card-rval") {
            if (!cli::parse_long(v, INT32_MIN, INT32_MAX, &n)) return cli::bad_value(prog, a, v, "a 32-bit number");
            (a == "--token" ? cfg.token : cfg.card_rval) = (int)n;
        } else if (a == "--frame-bytes") {
            if (!cli::parse_long(v, 1, 64 << 20, &n)) return cli::bad_value(prog, a, v, "bytes, 1 to 67108864");
            cfg.frame_bytes = (uint32_t)n;
        } else if (a == "--frame-ms") {
            if (!cli::parse_long(v, 0, 3600000, &n)) return cli::bad_value(prog, a, v, "milliseconds, 0 to 3600000");
            cfg.frame_interval_ms = (int)n;
        } else {
            if (!cli::parse_double(v, 0, 86400, &seconds)) return cli::bad_value(prog, a, v, "seconds, 0 to 86400");
        }
    }
    simpeers::Camera cam(cfg);
    std::mutex out_lock;
    cam.set_log([&](const std::string &l) {
        std::lock_guard<std::mutex> g(out_lock);
        std::printf("%s\n", l.c_str());
        std::fflush(stdout);
    });
    if (!cam.start()) {
        std::fprintf(stderr, "sim_camera: cannot listen on %s:%d/%d\n", cfg.host.c_str(), cfg.json_port,
                     cfg.idr_port);
        return 1;
    }
    std::fprintf(stderr, "sim_camera: json %d, idr %d\n", cam.json_port(), cam.idr_port());
    if (seconds >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cam.stop();
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        simpeers::ReplyRule rule;
        int id = 0, n = 0;
        if (cmd == "notify" && in >> id) {
            std::string param;
            std::getline(in >> std::ws, param);
            cam.notify(id, param);
        } else if (cmd == "raw") {
            std::string text;
            std::getline(in >> std::ws, text);
            cam.send_raw(text);
        } else if (cmd == "delay" && in >> id >> n) {
            rule.delay_ms = n;
            cam.set_rule(id, rule);
        } else if (cmd == "refuse" && in >> id >> n) {
            rule.refuse = true;
            rule.rval = n;
            cam.set_rule(id, rule);
        } else if (cmd == "withhold" && in >> id) {
            rule.withhold = true;
            cam.set_rule(id, rule);
        } else if (cmd == "answer" && in >> id) {
            cam.set_rule(id, rule);
        } else if (cmd == "join" && in >> n) {
            cam.join_next_replies(n);
        } else if (cmd == "split" && in >> n) {
            cam.split_replies(n);
        } else if (cmd == "restart" && in >> n) {
            cam.restart(n);
        } else if (cmd == "quit") {
            break;
        } else if (!cmd.empty()) {
            std::fprintf(stderr, "sim_camera: unknown command: %s\n", line.c_str());
        }
    }
    cam.stop();
    return 0;
}
