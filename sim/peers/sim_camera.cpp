/*
 * Plays the camera's side of the JSON link, the IDR port and the video feed, each served by its
 * own threads. json_loop cuts the incoming bytes into texts, on_text records each one, picks a
 * rule or answer(), and queue_reply hands the result to sender_loop. Once a reply has been
 * written, sender_loop passes its encoder step to worker_loop, so feed traffic follows the reply.
 * lock_ guards the queues, records and condition variable, write_lock_ the client socket and
 * feed_lock_ the feed. Where two are held, lock_ is taken last, and log must be called without it.
 */
#include "sim_camera.h"

#include "sim_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace simpeers {

// ---- text splitting and reading ------------------------------------------------------------

std::vector<std::string> TextSplitter::feed(const char *data, size_t n, std::string *stray)
{
    // buf_ carries an unfinished text from one call to the next. Fed {"a":1}{"b" it returns the
    // first object and keeps {"b" until later bytes complete it.
    buf_.append(data, n);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < buf_.size()) {
        char c = buf_[pos];
        if (c != '{') {
            // Bytes between texts are handed to the caller, not silently lost; with a null `stray`
            // they are skipped.
            if (stray) stray->push_back(c);
            ++pos;
            continue;
        }
        int depth = 0;
        bool in_str = false;
        size_t end = 0;
        for (size_t i = pos; i < buf_.size(); ++i) {
            char d = buf_[i];
            if (in_str) {
                // The character after a backslash is passed over, so an escaped quote does not end
                // the string, and braces inside strings do not count towards the depth.
                if (d == '\\') ++i;
                else if (d == '"') in_str = false;
            } else if (d == '"') {
                in_str = true;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if ((d == '}' || d == ']') && --depth == 0) {
                end = i + 1;
                break;
            }
        }
        // A found end is at least 1, so 0 means the text is not complete yet. `pos` still points
        // at its opening brace, so the erase below keeps it, and the next call scans it again from
        // there.
        if (end == 0) break;
        out.push_back(buf_.substr(pos, end - pos));
        pos = end;
    }
    buf_.erase(0, pos);
    return out;
}

namespace {

// A cursor over a text that it refers to but does not own, so the text must outlive it. Each step
// moves `i` past what it accepted; after a failed str or number `i` may have moved, so the caller
// has to give up.
struct Reader {
    const std::string &s;
    size_t i = 0;
    void ws()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }
    bool lit(const char *w)
    {
        // What follows the word is not looked at: in "truex" the word matches, and the caller then
        // fails on the x because it expects a comma or a closing brace.
        size_t n = std::strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    static void utf8(std::string &out, unsigned cp)
    {
        // Covers code points up to 0xFFFF, all that four hex digits can give. For 0xE9 the
        // two-byte branch yields 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    bool str(std::string &out)
    {
        // Decoded characters are appended to `out`, so the caller passes an empty string. A raw
        // control character, an unknown escape or a text that ends before the closing quote gives
        // false.
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size()) {
            unsigned char c = (unsigned char)s[i++];
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += (char)c;
                continue;
            }
            if (i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 > s.size()) return false;
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    char h = s[i++];
                    cp <<= 4;
                    if (h >= '0' && h <= '9') cp |= (unsigned)(h - '0');
                    else if (h >= 'a' && h <= 'f') cp |= (unsigned)(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') cp |= (unsigned)(h - 'A' + 10);
                    else return false;
                }
                utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool number(std::string &out)
    {
        // Takes whole numbers only: an optional minus and at least one digit. For 1.5 it returns
        // true with "1" and stops at the point, where the caller then rejects the object.
        size_t b = i;
        if (i < s.size() && s[i] == '-') ++i;
        size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == digits) return false;
        out = s.substr(b, i - b);
        return true;
    }
};

} // namespace

// Reads one object whose values are strings, whole numbers, true, false or null; a nested object
// or array makes it fail. Values are stored as text without their type, so 5 and "5" look alike to
// the caller. Duplicate keys are kept in order. `members` may be null, and after a failure it may
// hold the members read up to that point.
bool read_flat_object(const std::string &text, std::vector<std::pair<std::string, std::string>> *members)
{
    Reader r{text};
    r.ws();
    if (!r.lit("{")) return false;
    r.ws();
    if (r.lit("}")) {
        r.ws();
        // Anything but white space after the closing brace makes the text invalid.
        return r.i == text.size();
    }
    for (;;) {
        r.ws();
        std::string key, value;
        if (!r.str(key)) return false;
        r.ws();
        if (!r.lit(":")) return false;
        r.ws();
        if (r.i < text.size() && text[r.i] == '"') {
            if (!r.str(value)) return false;
        } else if (r.lit("true")) {
            value = "true";
        } else if (r.lit("false")) {
            value = "false";
        } else if (r.lit("null")) {
            value = "null";
        } else if (!r.number(value)) {
            return false;
        }
        if (members) members->emplace_back(key, value);
        r.ws();
        // After a comma the loop asks for another key, so a trailing comma as in {"a":1,} fails in
        // str.
        if (r.lit(",")) continue;
        if (!r.lit("}")) return false;
        r.ws();
        return r.i == text.size();
    }
}

bool CameraRequest::has(const std::string &key) const
{
    for (const auto &m : members)
        if (m.first == key) return true;
    return false;
}

// Returns the first of several equal keys. A missing key and an empty value both give "", so use
// has() where the difference matters.
std::string CameraRequest::get(const std::string &key) const
{
    for (const auto &m : members)
        if (m.first == key) return m.second;
    return "";
}

// ---- the camera ----------------------------------------------------------------------------------

namespace {

std::string quoted(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        // A quote or backslash gets a backslash before it, so a"b becomes "a\"b"; other bytes are
        // copied unchanged.
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

// `more` is pasted in as it is, so it must be finished JSON that begins with a comma: reply(0,
// 773, ",\"param\":1") gives {"rval":0,"msg_id":773,"param":1}.
std::string reply(int rval, int msg_id, const std::string &more = "")
{
    return "{\"rval\":" + std::to_string(rval) + ",\"msg_id\":" + std::to_string(msg_id) + more + "}";
}

bool is_setting_type(const std::string &t)
{
    static const char *const kTypes[] = {"camera_clock",  "video_resolution", "color_style",
                                         "video_quality", "scene_white_balance", "fix_iso_value",
                                         "fix_exposure",  "set_manual_ae_mode", "default_setting"};
    for (const char *k : kTypes)
        if (t == k) return true;
    return false;
}

} // namespace

Camera::Camera(CameraConfig cfg) : cfg_(std::move(cfg)) {}

Camera::~Camera() { stop(); }

// Opens a listening socket on cfg_.host. With `want` 0 the system picks a free port, which
// getsockname reads back into `port`. On failure fd is -1 and `port` keeps its value.
bool Camera::listen_on(int &fd, int &port, int want)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // Lets a restart bind the same port again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)want);
    inet_pton(AF_INET, cfg_.host.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (sockaddr *)&sa, &len) != 0) {
        close(fd);
        fd = -1;
        return false;
    }
    port = ntohs(sa.sin_port);
    return true;
}

bool Camera::start()
{
    // Set before the threads run because log() counts its milliseconds from here. Both ports are
    // also listening before a thread starts, so a peer can connect as soon as start() returns
    // true.
    t0_ = CameraClock::now();
    token_ = cfg_.token;
    mode_ = cfg_.mode;
    if (!listen_on(json_listen_, json_port_, cfg_.json_port)) return false;
    if (!listen_on(idr_listen_, idr_port_, cfg_.idr_port)) return false;
    stop_ = false;
    json_thread_ = std::thread(&Camera::json_loop, this);
    idr_thread_ = std::thread(&Camera::idr_loop, this);
    sender_thread_ = std::thread(&Camera::sender_loop, this);
    worker_thread_ = std::thread(&Camera::worker_loop, this);
    return true;
}

void Camera::stop()
{
    // The exchange lets only one call do the shutdown, so the destructor can follow an explicit
    // stop().
    if (stop_.exchange(true)) return;
    cv_.notify_all();
    frames_on_ = false;
    // The threads are joined before any descriptor is closed, since they still use them.
    // frame_thread_ comes after these four because the worker is what creates it.
    for (std::thread *t : {&json_thread_, &idr_thread_, &sender_thread_, &worker_thread_})
        if (t->joinable()) t->join();
    if (frame_thread_.joinable()) frame_thread_.join();
    int c = client_fd_.exchange(-1);
    if (c >= 0) close(c);
    if (json_listen_ >= 0) close(json_listen_);
    if (idr_listen_ >= 0) close(idr_listen_);
    json_listen_ = idr_listen_ = -1;
    std::lock_guard<std::mutex> g(feed_lock_);
    if (feed_fd_ >= 0) close(feed_fd_);
    feed_fd_ = -1;
}

void Camera::set_log(std::function<void(const std::string &)> log)
{
    std::lock_guard<std::mutex> g(lock_);
    log_ = std::move(log);
}

void Camera::log(const std::string &line)
{
    std::function<void(const std::string &)> f;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The callback is copied under the lock and called without it, so it may itself use camera
        // methods that take lock_. It runs on whichever thread logs, so it must cope with
        // concurrent calls.
        f = log_;
    }
    if (!f) return;
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(CameraClock::now() - t0_).count();
    f(std::to_string(ms) + " " + line);
}

void Camera::set_rule(int msg_id, const ReplyRule &rule)
{
    std::lock_guard<std::mutex> g(lock_);
    rules_[msg_id] = rule;
}

void Camera::clear_rules()
{
    std::lock_guard<std::mutex> g(lock_);
    rules_.clear();
}

void Camera::join_next_replies(int n)
{
    std::lock_guard<std::mutex> g(lock_);
    join_left_ = n;
    joined_.clear();
}

void Camera::split_replies(int split_ms)
{
    std::lock_guard<std::mutex> g(lock_);
    split_ms_ = split_ms;
}

bool Camera::write_all(const std::string &bytes)
{
    // json_loop replaces and closes the client under this same lock, so the descriptor cannot be
    // closed or reused during a write, and two writers cannot mix their bytes within one call.
    std::lock_guard<std::mutex> g(write_lock_);
    int fd = client_fd_.load();
    return fd >= 0 && send_all(fd, bytes.data(), bytes.size());
}

bool Camera::send_raw(const std::string &bytes)
{
    // Logged before the write, so the tx line appears even when no client is connected and the
    // result is false.
    log("tx " + bytes);
    return write_all(bytes);
}

bool Camera::notify(int notify_id, const std::string &param)
{
    return send_raw("{\"notify_id\":" + std::to_string(notify_id) + ",\"param\":" + quoted(param) + "}");
}

void Camera::restart(int down_ms)
{
    // Hands the request to json_loop and blocks until the camera is back or stopped. down_ms must
    // be 0 or more, because a negative value means no restart is asked for. Do not call it from
    // the log callback: on the JSON thread it would wait for itself.
    std::unique_lock<std::mutex> g(lock_);
    restart_ms_ = down_ms;
    restart_done_ = false;
    cv_.wait(g, [&] { return restart_done_ || stop_.load(); });
}

bool Camera::wait_connected(int timeout_ms)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return client_fd_.load() >= 0; });
}

std::vector<CameraRequest> Camera::requests() const
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<CameraRequest> Camera::requests_of(int msg_id) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<CameraRequest> out;
    for (const CameraRequest &r : requests_)
        if (r.msg_id == msg_id) out.push_back(r);
    return out;
}

size_t Camera::count(int msg_id) const { return requests_of(msg_id).size(); }

bool Camera::wait_for(int msg_id, size_t n, int timeout_ms)
{
    // Counts what has arrived since the last clear_requests, so requests from before this call
    // count too, as do those that were refused or left without an answer.
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        size_t c = 0;
        for (const CameraRequest &r : requests_) c += r.msg_id == msg_id ? 1 : 0;
        return c >= n;
    });
}

void Camera::clear_requests()
{
    std::lock_guard<std::mutex> g(lock_);
    requests_.clear();
}

std::string Camera::stray_bytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stray_;
}

std::map<std::string, std::string> Camera::settings() const
{
    std::lock_guard<std::mutex> g(lock_);
    return settings_;
}

size_t Camera::frames_fed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return fed_.size();
}

std::vector<uint8_t> Camera::fed_bytes() const
{
    std::vector<std::pair<uint32_t, uint32_t>> fed;
    {
        std::lock_guard<std::mutex> g(lock_);
        fed = fed_;
    }
    std::vector<uint8_t> out;
    // Frames are rebuilt from their size and seed instead of being stored. Byte i is (seed + i) *
    // 131 + 7, cut to 8 bits: seed 1 begins with 138, then 269 becomes 13.
    for (const auto &f : fed)
        for (uint32_t i = 0; i < f.first; ++i) out.push_back((uint8_t)((f.second + i) * 131u + 7u));
    return out;
}

std::vector<std::string> Camera::feed_errors() const
{
    std::lock_guard<std::mutex> g(lock_);
    return feed_errors_;
}

bool Camera::wait_recording(bool on, int timeout_ms)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return recording_.load() == on; });
}

// ---- serving --------------------------------------------------------------------------------------

void Camera::json_loop()
{
    TextSplitter split;
    char buf[4096];
    while (!stop_) {
        int restart_ms = -1;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Takes the request and resets it to -1 in one locked step, so each restart is carried
            // out once.
            restart_ms = restart_ms_;
            restart_ms_ = -1;
        }
        if (restart_ms >= 0) {
            log("restart");
            {
                std::lock_guard<std::mutex> w(write_lock_);
                int c = client_fd_.exchange(-1);
                if (c >= 0) close(c);
            }
            // With the listener closed, new connections are refused for the time the camera is
            // away.
            if (json_listen_ >= 0) close(json_listen_);
            json_listen_ = -1;
            // Stopping the encoder waits for feed answers, so it goes to the worker and does not
            // hold up the restart.
            if (recording_) post([this] { encoder_stop(); });
            recording_ = false;
            // Half a text from the old connection must not be joined to the first bytes of the
            // next one.
            split = TextSplitter();
            std::this_thread::sleep_for(std::chrono::milliseconds(restart_ms));
            int port = json_port_;
            // Tries the same port up to 100 times, 20 ms apart, about 2 s. The result goes into a
            // local `port`, so json_port_ stays the number the module knows.
            for (int i = 0; i < 100 && !listen_on(json_listen_, port, json_port_); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Requests that still carry the old token now get -4 until message 257 has fetched the
            // new one.
            token_ += 1;
            mode_ = cfg_.mode;
            std::lock_guard<std::mutex> g(lock_);
            restart_done_ = true;
            cv_.notify_all();
            continue;
        }
        pollfd p[2];
        int n = 0;
        p[n++] = pollfd{json_listen_, POLLIN, 0};
        int cfd = client_fd_.load();
        if (cfd >= 0) p[n++] = pollfd{cfd, POLLIN, 0};
        // The 50 ms limit is what makes the loop notice stop_ and a pending restart when no
        // traffic comes in.
        int r = poll(p, (nfds_t)n, 50);
        if (r <= 0) continue;
        if (p[0].revents & POLLIN) {
            int fd = accept4(json_listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                {
                    std::lock_guard<std::mutex> w(write_lock_);
                    // There is one client at a time: a new connection takes the place of the old
                    // one, which is closed here.
                    int old = client_fd_.exchange(fd);
                    if (old >= 0) close(old);
                }
                split = TextSplitter();
                ++connections_;
                log("connected");
                // client_fd_ changes outside lock_, so the lock is taken before notifying; a
                // waiter that has just tested the old value is then already asleep and gets woken.
                std::lock_guard<std::mutex> g(lock_);
                cv_.notify_all();
            }
        }
        if (n > 1 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = recv(cfd, buf, sizeof buf, 0);
            if (got <= 0) {
                std::lock_guard<std::mutex> w(write_lock_);
                // Closes the descriptor only while it is still the current client. If a new
                // connection replaced it earlier in this round, it has been closed already and the
                // new one stays untouched.
                if (client_fd_.compare_exchange_strong(cfd, -1)) close(cfd);
                log("disconnected");
                continue;
            }
            std::string stray;
            for (const std::string &t : split.feed(buf, (size_t)got, &stray)) on_text(t);
            if (!stray.empty()) {
                std::lock_guard<std::mutex> g(lock_);
                stray_ += stray;
            }
        }
    }
}

void Camera::on_text(const std::string &text)
{
    CameraRequest rq;
    rq.text = text;
    rq.at = CameraClock::now();
    rq.valid = read_flat_object(text, &rq.members);
    if (rq.valid && rq.has("msg_id")) rq.msg_id = std::atoi(rq.get("msg_id").c_str());
    if (rq.valid && rq.has("token")) rq.token = std::atoll(rq.get("token").c_str());
    log("rx " + text);
    ReplyRule rule;
    bool has_rule = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(rq);
        cv_.notify_all();
        // A rule for the exact message goes before the one for -1, which covers every message. A
        // default rule set for one message therefore exempts it from a general withhold.
        auto it = rules_.find(rq.msg_id);
        if (it == rules_.end()) it = rules_.find(-1);
        if (it != rules_.end()) {
            rule = it->second;
            has_rule = true;
        }
    }
    if (!rq.valid || rq.msg_id < 0) return;   // nothing to answer
    if (has_rule && rule.withhold) return;
    std::string out;
    bool start_rec = false, stop_rec = false;
    // A fixed text or a refusal bypasses answer(), so mode, recording and settings stay as they
    // were. With only a delay, answer() runs now and changes the state at once; just the text is
    // late.
    if (has_rule && !rule.text.empty()) out = rule.text;
    else if (has_rule && rule.refuse) out = reply(rule.rval, rq.msg_id);
    else out = answer(rq, &start_rec, &stop_rec);
    // What the answer starts (the encoder) happens once it is out.
    std::function<void()> then;
    if (start_rec) then = [this] { encoder_start(); };
    if (stop_rec) then = [this] { encoder_stop(); };
    queue_reply(out, has_rule ? rule.delay_ms : 0, then);
}

// The answer of the camera application.
std::string Camera::answer(const CameraRequest &rq, bool *start_rec, bool *stop_rec)
{
    const int id = rq.msg_id;
    // Message 257 hands out the token, so it is the one request accepted without it.
    if (id != 257 && rq.token != token_.load()) return reply(-4, id);   // not this session's token
    switch (id) {
    case 257:
        return reply(0, id, ",\"param\":" + std::to_string(token_.load()));
    case 772: {
        // The mode cannot be switched during a recording; otherwise each request flips between 0
        // (photo) and 1 (video) and reports the new one.
        if (recording_) return reply(-1, id);
        int m = mode_.load() == 0 ? 1 : 0;
        mode_ = m;
        return reply(0, id, std::string(",\"param\":") + (m == 1 ? "\"VIDEO_MODE\"" : "\"PHOTO_MODE\""));
    }
    case 773:
        return reply(0, id, std::string(",\"param\":") + (mode_.load() == 1 ? "\"VIDEO_MODE\"" : "\"PHOTO_MODE\""));
    case 513:
        if (mode_.load() != 1 || recording_) return reply(-1, id);
        // Set here and not when the encoder starts, so a second 513 that arrives before then is
        // already refused.
        recording_ = true;
        *start_rec = true;
        {
            std::lock_guard<std::mutex> g(lock_);
            cv_.notify_all();
        }
        return reply(0, id);
    case 514:
        if (!recording_) return reply(-1, id);
        recording_ = false;
        *stop_rec = true;
        {
            std::lock_guard<std::mutex> g(lock_);
            cv_.notify_all();
        }
        return reply(0, id);
    case 769:
        if (mode_.load() != 0) return reply(-1, id);
        ++photos_;
        // The counter is raised first, so the first photo after a count of 0 is IMG1001.JPG.
        return reply(0, id, ",\"param\":\"/tmp/SD0/DCIM/100MEDIA/IMG" + std::to_string(1000 + photos_.load()) +
                                ".JPG\"");
    case 4097:
        return reply(cfg_.card_rval, id);
    case 5: {
        std::string t = rq.get("type");
        if (t == "total") return reply(0, id, ",\"type\":\"total\",\"param\":" + std::to_string(cfg_.total_space));
        if (t == "free") return reply(0, id, ",\"type\":\"free\",\"param\":" + std::to_string(cfg_.free_space));
        return reply(-1, id);
    }
    case 16: {
        // A missing param reads as "" and atoi makes it 0, which falls outside 1 to 2048 and is
        // refused.
        int v = std::atoi(rq.get("param").c_str());
        if (v < 1 || v > 2048) return reply(-1, id);
        bitrate_ = v;
        return reply(0, id);
    }
    case 4:
        return reply(0, id);
    case 1: {
        std::string t = rq.get("type");
        if (t == "fix_iso_value") return reply(0, id, ",\"type\":\"fix_iso_value\",\"param\":" + quoted(cfg_.iso));
        if (t == "fix_exposure") return reply(0, id, ",\"type\":\"fix_exposure\",\"param\":" + quoted(cfg_.exposure));
        return reply(-1, id);
    }
    case 2: {
        std::string t = rq.get("type");
        if (!is_setting_type(t) || !rq.has("param")) return reply(-1, id, ",\"type\":" + quoted(t));
        {
            std::lock_guard<std::mutex> g(lock_);
            // This type wipes all stored settings and is not stored itself; the others overwrite
            // their earlier value.
            if (t == "default_setting") settings_.clear();
            else settings_[t] = rq.get("param");
        }
        return reply(0, id, ",\"type\":" + quoted(t) + ",\"param\":" + quoted(rq.get("param")));
    }
    case 260:
    case 259:
    case 261:
        return reply(0, id);
    case 1025:
        return reply(0, id, ",\"size\":" + std::to_string(cfg_.idr_size));
    default:
        return reply(-23, id);
    }
}

void Camera::queue_reply(std::string bytes, int delay_ms, std::function<void()> then)
{
    std::lock_guard<std::mutex> g(lock_);
    // Answers with a delay take no part in a join. After join_next_replies(2) the first answer is
    // held and leaves the count at 1; the second brings it to 0, and both go out as one text.
    if (delay_ms <= 0 && join_left_ > 0) {
        joined_ += bytes;
        if (then) joined_then_.push_back(then);
        if (--join_left_ > 0) return;
        bytes.swap(joined_);
        joined_.clear();
        std::vector<std::function<void()>> all;
        all.swap(joined_then_);
        // The joined answers may each start something, so their steps are gathered and run in
        // order after the shared write.
        then = [all] {
            for (const auto &f : all) f();
        };
    }
    pending_.push_back(Pending{CameraClock::now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0), bytes,
                               then});
    cv_.notify_all();
}

void Camera::sender_loop()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        auto now = CameraClock::now();
        size_t best = pending_.size();
        // Picks the earliest due entry. The strict comparison and the order-keeping erase let
        // entries with equal times go out in the order they were queued.
        for (size_t i = 0; i < pending_.size(); ++i)
            if (best == pending_.size() || pending_[i].due < pending_[best].due) best = i;
        if (best == pending_.size()) {
            cv_.wait_for(g, std::chrono::milliseconds(50));
            continue;
        }
        if (pending_[best].due > now) {
            // A new entry wakes this wait early, and the search starts again because that entry
            // may be due sooner.
            cv_.wait_until(g, pending_[best].due);
            continue;
        }
        std::string bytes = pending_[best].bytes;
        std::function<void()> then = pending_[best].then;
        pending_.erase(pending_.begin() + (long)best);
        int split = split_ms_;
        // Released for the write because log() takes lock_ itself, and so that requests can be
        // recorded and queued meanwhile.
        g.unlock();
        if (split > 0 && bytes.size() > 1) {
            // With an odd length the second part is the longer one: 25 bytes go out as 12 and 13.
            size_t half = bytes.size() / 2;
            log("tx " + bytes.substr(0, half) + " | " + bytes.substr(half));
            write_all(bytes.substr(0, half));
            std::this_thread::sleep_for(std::chrono::milliseconds(split));
            write_all(bytes.substr(half));
        } else {
            log("tx " + bytes);
            write_all(bytes);
        }
        g.lock();
        if (then) {
            // Pushed directly because lock_ is already held and post() would lock it again. The
            // step is queued whether or not the write reached a client.
            jobs_.push_back(then);
            cv_.notify_all();
        }
    }
}

void Camera::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
    cv_.notify_all();
}

void Camera::worker_loop()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        if (jobs_.empty()) {
            cv_.wait_for(g, std::chrono::milliseconds(50));
            continue;
        }
        // Jobs run one at a time in the order queued, so encoder_start and encoder_stop do not
        // overlap. The lock is dropped during a job because jobs log and use the feed; those still
        // queued at stop are not run.
        std::function<void()> job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        g.unlock();
        job();
        g.lock();
    }
}

void Camera::idr_loop()
{
    std::vector<int> fds;
    while (!stop_) {
        std::vector<pollfd> p;
        p.push_back(pollfd{idr_listen_, POLLIN, 0});
        for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
        if (poll(p.data(), (nfds_t)p.size(), 50) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int fd = accept4(idr_listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                fds.push_back(fd);
                ++idr_accepted_;
                log("idr connected");
            }
        }
        for (size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char b[256];
            // Bytes received on this port are discarded; only the end of the connection or an
            // error matters. Erasing from fds is harmless to the loop, which walks the separate
            // list p.
            if (recv(p[i].fd, b, sizeof b, 0) > 0) continue;
            close(p[i].fd);
            fds.erase(std::find(fds.begin(), fds.end(), p[i].fd));
            ++idr_closed_;
            log("idr closed");
        }
    }
    for (int fd : fds) close(fd);
}

// ---- the encoder through the module's net-fifo feed -------------------------------------------

bool Camera::feed_cmd(const std::string &line, std::string *out)
{
    std::lock_guard<std::mutex> g(feed_lock_);
    if (cfg_.feed_socket.empty()) return false;
    // Connects on first use and again after a lost connection, trying for about 3 s (150 times 20
    // ms), so the camera may start before the module has made its socket.
    for (int tries = 0; feed_fd_ < 0 && tries < 150 && !stop_; ++tries) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, cfg_.feed_socket.c_str(), sizeof sa.sun_path - 1);
        if (fd >= 0 && connect(fd, (sockaddr *)&sa, sizeof sa) == 0) {
            feed_fd_ = fd;
            feed_buf_.clear();
            break;
        }
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (feed_fd_ < 0) return false;
    std::string l = line + "\n";
    if (!send_all(feed_fd_, l.data(), l.size())) {
        close(feed_fd_);
        feed_fd_ = -1;
        return false;
    }
    for (;;) {
        size_t nl = feed_buf_.find('\n');
        if (nl != std::string::npos) {
            std::string r = feed_buf_.substr(0, nl);
            feed_buf_.erase(0, nl + 1);
            if (out) *out = r;
            if (r.rfind("ok", 0) != 0) {
                // lock_ is taken inside feed_lock_ here, so no code may ask for feed_lock_ while
                // holding lock_.
                std::lock_guard<std::mutex> e(lock_);
                feed_errors_.push_back(line + " -> " + r);
            }
            return r.rfind("ok", 0) == 0;
        }
        pollfd p{feed_fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char b[512];
        ssize_t n = recv(feed_fd_, b, sizeof b, 0);
        if (n <= 0) {
            close(feed_fd_);
            feed_fd_ = -1;
            return false;
        }
        // An answer may arrive in pieces, so bytes collect here until a newline ends it.
        feed_buf_.append(b, (size_t)n);
    }
}

void Camera::encoder_start()
{
    if (cfg_.feed_socket.empty()) return;
    if (!stream_defined_) {
        // Defined once for all recordings. If either command fails the flag stays false, and the
        // next start sends them again.
        stream_defined_ = feed_cmd("stream 0 main_stream 1") && feed_cmd("track 0 0 1 1b 90000 3003 1001 0 0 4194304");
    }
    feed_cmd("ctrl 1");
    feed_cmd("events 2000");
    log("encoder started");
    // Assigning to a std::thread that is still joinable ends the program, so the previous one is
    // joined first. frames_on_ must be true before the new thread starts, or its loop would end at
    // once.
    if (frame_thread_.joinable()) frame_thread_.join();
    frames_on_ = true;
    frame_thread_ = std::thread(&Camera::frame_loop, this);
}

void Camera::encoder_stop()
{
    frames_on_ = false;
    // Once the thread has ended, no further pattern command can follow the drained request below.
    if (frame_thread_.joinable()) frame_thread_.join();
    if (cfg_.feed_socket.empty()) return;
    feed_cmd("drained 0 0 3000");
    feed_cmd("ctrl 2");
    log("encoder stopped");
}

void Camera::frame_loop()
{
    bool first = true;
    while (frames_on_ && !stop_) {
        // seed_ and pts_ carry on across recordings, while `first` starts anew with each one,
        // marking its opening frame 1 and the rest 2.
        uint32_t seed = seed_++;
        std::string line = "pattern 0 0 " + std::string(first ? "1" : "2") + " " + std::to_string(pts_) + " " +
                           std::to_string(cfg_.frame_bytes) + " " + std::to_string(seed);
        pts_ += 3003;
        first = false;
        // Only frames the feed accepted are recorded. If seeds 1 to 3 are sent and 2 fails, fed_
        // holds 1 and 3, and fed_bytes leaves the failed one out.
        if (feed_cmd(line)) {
            std::lock_guard<std::mutex> g(lock_);
            fed_.emplace_back(cfg_.frame_bytes, seed);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(cfg_.frame_interval_ms));
    }
}

} // namespace simpeers
