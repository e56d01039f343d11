// The net-fifo feed through a local (AF_UNIX stream) socket, so that a test
// or a camera-side simulator in another process drives the library inside
// the daemon. One text command a line, one reply line each ("ok ..." or
// "err ..."); "frame" is followed by its raw bytes:
//   stream IDX NAME ACTIVE            streams N (reported count, -1 auto)
//   track S T TYPE CODEC TIMESCALE TPF HCODEC SAMPLERATE CHANNELS BUFSIZE
//   tracks S N                        ctrl CODE
//   frame S T TYPE PTS SIZE\n<SIZE bytes>
//   pattern S T TYPE PTS SIZE SEED    (bytes (SEED + i) * 131 + 7, i from 0)
//   eos S T type|size                 fifoeos S T
//   fail OP COUNT CODE                status        fifos
//   drained S T TIMEOUT_MS            events TIMEOUT_MS
//   fifo S T TIMEOUT_MS               (waits until the reader made the fifo)
//   stopmode hang|return              threads (delivering, held)
//   lasterror                         pid (the process that holds the library)
// The reply to ctrl, eos and fifoeos goes out before the event they post is
// delivered: a reader that ends its process on that event does so after.
#include "zelk_netfifo_feed.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_serve_lock;
bool g_serving = false;

bool read_line(int fd, std::string &line, std::string &buf)
{
    for (;;) {
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return true;
        }
        char tmp[4096];
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(tmp, (size_t)n);
    }
}

bool read_bytes(int fd, std::vector<uint8_t> &out, uint32_t size, std::string &buf)
{
    out.resize(size);
    size_t have = buf.size() < size ? buf.size() : size;
    std::memcpy(out.data(), buf.data(), have);
    buf.erase(0, have);
    while (have < size) {
        ssize_t n = read(fd, out.data() + have, size - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += (size_t)n;
    }
    return true;
}

void reply(int fd, const std::string &text)
{
    std::string s = text + "\n";
    const char *p = s.data();
    size_t left = s.size();
    while (left) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= (size_t)n;
    }
}

std::string rc(int r) { return r == 0 ? "ok" : "err " + std::to_string(r); }

bool handle(int fd, const std::string &line, std::string &buf)
{
    char op[32] = {0};
    if (std::sscanf(line.c_str(), "%31s", op) != 1) {
        reply(fd, "err empty");
        return true;
    }
    std::string cmd = op;
    const char *args = line.c_str() + cmd.size();
    if (cmd == "stream") {
        int idx, active;
        char name[64] = {0};
        if (std::sscanf(args, "%d %63s %d", &idx, name, &active) != 3) return reply(fd, "err args"), true;
        reply(fd, rc(nf_feed_set_stream(idx, name, active)));
    } else if (cmd == "streams") {
        int n;
        if (std::sscanf(args, "%d", &n) != 1) return reply(fd, "err args"), true;
        nf_feed_set_stream_count(n);
        reply(fd, "ok");
    } else if (cmd == "track") {
        int s, t;
        unsigned type, codec, ts, tpf, hc, ch, bs;
        int sr;
        if (std::sscanf(args, "%d %d %u %x %u %u %x %d %u %u", &s, &t, &type, &codec, &ts, &tpf, &hc, &sr,
                        &ch, &bs) != 10)
            return reply(fd, "err args"), true;
        nf_track_def d{(uint8_t)type, codec, ts, tpf, hc, sr, (uint8_t)ch, bs};
        reply(fd, rc(nf_feed_set_track(s, t, d)));
    } else if (cmd == "tracks") {
        int s, n;
        if (std::sscanf(args, "%d %d", &s, &n) != 2) return reply(fd, "err args"), true;
        nf_feed_set_track_count(s, n);
        reply(fd, "ok");
    } else if (cmd == "ctrl") {
        unsigned code;
        if (std::sscanf(args, "%u", &code) != 1) return reply(fd, "err args"), true;
        nf_feed_hold_events(true);
        reply(fd, rc(nf_feed_control(code)));
        nf_feed_hold_events(false);
    } else if (cmd == "frame" || cmd == "pattern") {
        int s, t;
        unsigned type, size, seed = 0;
        unsigned long long pts;
        int want = cmd == "frame" ? 5 : 6;
        if (std::sscanf(args, "%d %d %u %llu %u %u", &s, &t, &type, &pts, &size, &seed) < want)
            return reply(fd, "err args"), true;
        if (size > (64u << 20)) return reply(fd, "err size"), false;
        std::vector<uint8_t> data;
        if (cmd == "frame") {
            if (!read_bytes(fd, data, size, buf)) return false;
        } else {
            data.resize(size);
            for (uint32_t i = 0; i < size; ++i) data[i] = (uint8_t)((seed + i) * 131u + 7u);
        }
        int r = nf_feed_frame(s, t, (uint8_t)type, pts, data.data(), size, 2000);
        if (r == -1) {
            // The frame is dropped, as the encoder drops it: the reader makes
            // its fifo only once it has taken the encoder start.
            std::string st = std::to_string(s) + " " + std::to_string(t);
            reply(fd, "err -1 (no fifo on track " + st + " yet: the reader makes it after ctrl 1; wait with: fifo " +
                          st + " 2000)");
        } else {
            reply(fd, rc(r));
        }
    } else if (cmd == "eos") {
        int s, t;
        char how[16] = {0};
        if (std::sscanf(args, "%d %d %15s", &s, &t, how) != 3) return reply(fd, "err args"), true;
        nf_feed_hold_events(true);
        reply(fd, rc(nf_feed_end_mark(s, t, std::strcmp(how, "size") == 0)));
        nf_feed_hold_events(false);
    } else if (cmd == "fifoeos") {
        int s, t;
        if (std::sscanf(args, "%d %d", &s, &t) != 2) return reply(fd, "err args"), true;
        nf_feed_hold_events(true);
        reply(fd, rc(nf_feed_fifo_eos(s, t)));
        nf_feed_hold_events(false);
    } else if (cmd == "fail") {
        char what[16] = {0};
        int count, code;
        if (std::sscanf(args, "%15s %d %d", what, &count, &code) != 3) return reply(fd, "err args"), true;
        reply(fd, rc(nf_feed_fail(what, count, code)));
    } else if (cmd == "status") {
        std::string s = "ok";
        for (uint32_t v : nf_feed_statuses()) s += " " + std::to_string(v);
        reply(fd, s);
    } else if (cmd == "stopmode") {
        char how[16] = {0};
        if (std::sscanf(args, "%15s", how) != 1 || (std::strcmp(how, "hang") && std::strcmp(how, "return")))
            return reply(fd, "err args"), true;
        nf_feed_set_stop_mode(std::strcmp(how, "hang") == 0);
        reply(fd, "ok");
    } else if (cmd == "threads") {
        int held = 0;
        int n = nf_feed_event_threads(&held);
        reply(fd, "ok " + std::to_string(n) + " " + std::to_string(held));
    } else if (cmd == "lasterror") {
        reply(fd, "ok " + nf_feed_last_error());
    } else if (cmd == "pid") {
        reply(fd, "ok " + std::to_string(getpid()));
    } else if (cmd == "fifos") {
        reply(fd, "ok " + std::to_string(nf_feed_fifo_count()));
    } else if (cmd == "drained") {
        int s, t, ms;
        if (std::sscanf(args, "%d %d %d", &s, &t, &ms) != 3) return reply(fd, "err args"), true;
        reply(fd, rc(nf_feed_wait_drained(s, t, ms)));
    } else if (cmd == "fifo") {
        int s, t, ms;
        if (std::sscanf(args, "%d %d %d", &s, &t, &ms) != 3) return reply(fd, "err args"), true;
        int r = nf_feed_wait_fifo(s, t, ms);
        reply(fd, r == -1 ? "err -1 (no fifo on track " + std::to_string(s) + " " + std::to_string(t) + " after " +
                                std::to_string(ms) + " ms: has the encoder started, ctrl 1?)"
                          : rc(r));
    } else if (cmd == "events") {
        int ms;
        if (std::sscanf(args, "%d", &ms) != 1) return reply(fd, "err args"), true;
        reply(fd, rc(nf_feed_wait_events(ms)));
    } else {
        reply(fd, "err unknown command");
    }
    return true;
}

void *serve_thread(void *arg)
{
    int lfd = (int)(intptr_t)arg;
    pthread_setname_np(pthread_self(), "netfifo_feed");
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            usleep(10000);
            continue;
        }
        std::string buf, line;
        while (read_line(fd, line, buf))
            if (!handle(fd, line, buf)) break;
        close(fd);
    }
    return nullptr;
}

} // namespace

int nf_feed_serve(const char *path)
{
    std::lock_guard<std::mutex> g(g_serve_lock);
    if (g_serving) return 0;
    if (!path || !*path || std::strlen(path) >= sizeof(((sockaddr_un *)nullptr)->sun_path)) return -1;
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return -1;   // never remove anything but a stale socket
        unlink(path);
    }
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path);
    if (bind(lfd, (sockaddr *)&sa, sizeof sa) < 0 || listen(lfd, 4) < 0) {
        close(lfd);
        return -1;
    }
    pthread_t tid;
    if (pthread_create(&tid, nullptr, serve_thread, (void *)(intptr_t)lfd) != 0) {
        close(lfd);
        return -1;
    }
    pthread_detach(tid);
    g_serving = true;
    return 0;
}
