// sim_camera: the simulated camera application as a program. Serves the JSON
// and IDR ports, answers the module's requests, drives the module's net-fifo
// feed while it records, and prints one line per event:
//   <ms> rx <text>      a text the module sent
//   <ms> tx <text>      what the camera wrote
//   <ms> connected | disconnected | restart | idr connected | idr closed |
//        encoder started | encoder stopped
// Commands on standard input, one a line:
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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

static void usage(const char *prog)
{
    std::fprintf(stderr,
                 "usage: %s [--host IP] [--json-port N] [--idr-port N] [--feed SOCKET] [--token N]\n"
                 "          [--video] [--card-rval N] [--frame-bytes N] [--frame-ms N]\n",
                 prog);
}

int main(int argc, char **argv)
{
    simpeers::CameraConfig cfg;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--video") {
            cfg.mode = 1;
            continue;
        }
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage(argv[0]);
            return 2;
        }
        ++i;
        if (a == "--host") cfg.host = v;
        else if (a == "--json-port") cfg.json_port = std::atoi(v);
        else if (a == "--idr-port") cfg.idr_port = std::atoi(v);
        else if (a == "--feed") cfg.feed_socket = v;
        else if (a == "--token") cfg.token = std::atoi(v);
        else if (a == "--card-rval") cfg.card_rval = std::atoi(v);
        else if (a == "--frame-bytes") cfg.frame_bytes = (uint32_t)std::atoi(v);
        else if (a == "--frame-ms") cfg.frame_interval_ms = std::atoi(v);
        else {
            usage(argv[0]);
            return 2;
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
