/*
 * Plays the client side of three sockets: a TCP link for frames both ways, a UDP socket for
 * outgoing stick frames and another for incoming video. One thread feeds TCP bytes through the
 * decoder into rx_, where callers count frames or wait on cv_; a second repeats heartbeats and a
 * third stores video datagrams. send_lock_ guards the sequence counter and the use and closing of
 * the TCP socket for sending, while lock_ guards what was recorded. The two receiving threads are
 * joined before their sockets are closed.
 */
#include "sim_phone.h"

#include "sim_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simpeers {

namespace {

// Takes a dotted IPv4 address, not a host name. Port 0 in a bind lets the system choose one.
sockaddr_in make_addr(const std::string &ip, int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

} // namespace

void print_received(const std::vector<Received> &frames, Clock::time_point start)
{
    for (const Received &r : frames) {
        const Frame &f = r.frame;
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count();
        std::printf("rx %ld msgid=%u seq=%u sys=%u comp=%u len=%u crc=%s %s\n", ms, f.msgid, f.seq, f.sysid,
                    f.compid, f.len, f.crc_ok ? "ok" : "bad", hex(f.payload).c_str());
    }
}

Phone::Phone(PhoneConfig cfg) : cfg_(std::move(cfg)) {}

// Heartbeats stop first because their thread sends on the TCP link. The video socket is closed
// only after its thread, which polls it, has ended.
Phone::~Phone()
{
    stop_heartbeats();
    disconnect();
    video_stop_ = true;
    if (video_thread_.joinable()) video_thread_.join();
    if (video_fd_ >= 0) close(video_fd_);
    if (stick_fd_ >= 0) close(stick_fd_);
}

bool Phone::connect(int timeout_ms)
{
    // Ends any earlier link and its reader, so reader_ can be assigned again and dec_ has no other
    // user.
    disconnect();
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_in a = make_addr(cfg_.host, cfg_.tcp_port);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        // Set before connecting, because TCP settles its window scaling during the handshake.
        if (cfg_.tcp_rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &cfg_.tcp_rcvbuf, sizeof cfg_.tcp_rcvbuf);
        if (::connect(fd, (sockaddr *)&a, sizeof a) == 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lk(send_lock_);
            fd_ = fd;
            break;
        }
        close(fd);
        // The deadline is checked after a failed attempt, so even a timeout of 0 tries once. Each
        // retry uses a new socket.
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The flags and decoder are reset before the reader starts, so half a frame from the old link
    // cannot mix with the new stream. rx_ and seq_ carry on across reconnects.
    stop_ = false;
    closed_ = false;
    dec_ = FrameDecoder();
    reader_ = std::thread(&Phone::reader, this);
    return true;
}

// The heartbeat thread may be sending at this moment: the socket is closed
// and forgotten under the send lock, so a send either finishes before the
// close or finds no socket (and never writes to a reused descriptor number).
void Phone::disconnect()
{
    stop_ = true;
    // The reader uses fd_ without the send lock, so it must end before the close. Its 50 ms poll
    // timeout lets it notice stop_ on a silent link.
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lk(send_lock_);
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void Phone::reader()
{
    uint8_t buf[4096];
    while (!stop_) {
        // Unread bytes fill the kernel's receive buffer, and TCP flow control then holds the peer
        // back. A poll already under way may still deliver one more block after pausing.
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r <= 0) continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is an orderly end of stream, a negative value an error such as a reset. The
        // descriptor stays open until disconnect, so connected() remains true after the peer has
        // gone.
        if (n <= 0) {
            std::lock_guard<std::mutex> lk(lock_);
            closed_at_ = Clock::now();
            closed_ = true;
            cv_.notify_all();
            return;
        }
        // All frames completed by one recv share this time, including a frame whose first bytes
        // came earlier.
        auto now = Clock::now();
        std::vector<Frame> frames = dec_.feed(buf, (size_t)n);
        std::lock_guard<std::mutex> lk(lock_);
        for (Frame &f : frames) {
            if (!f.crc_ok) ++bad_;
            rx_.push_back(Received{std::move(f), now});
        }
        cv_.notify_all();
    }
}

bool Phone::wait_closed(int timeout_ms)
{
    std::unique_lock<std::mutex> lk(lock_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return closed_.load(); });
}

Clock::time_point Phone::closed_at() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return closed_at_;
}

bool Phone::send_bytes(const std::vector<uint8_t> &b)
{
    std::lock_guard<std::mutex> lk(send_lock_);
    return fd_ >= 0 && send_all(fd_, b.data(), b.size());
}

bool Phone::send_msg(uint8_t msgid, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f;
    {
        // The heartbeat thread draws from seq_ too, so taking a number needs the lock. The block
        // must end before send_bytes, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lk(send_lock_);
        f = encode_frame(seq_++, cfg_.sysid, cfg_.compid, msgid, payload);
    }
    return send_bytes(f);
}

bool Phone::send_heartbeat()
{
    // A ground station's HEARTBEAT: type 6 (GCS), autopilot 8 (invalid).
    return send_msg(0, heartbeat_payload(0, 6, 8, 0, 0, 3));
}

bool Phone::send_command_long(uint16_t command, const float params[7], uint8_t target_system,
                              uint8_t target_component, uint8_t confirmation)
{
    return send_msg(76, command_long_payload(command, params, target_system, target_component, confirmation));
}

bool Phone::send_timesync(int64_t tc1, int64_t ts1)
{
    return send_msg(111, timesync_payload(tc1, ts1));
}

// The pause is cut into 10 ms slices so that stopping need not wait out a long period: 1000 ms
// makes 100 slices. A failed send is ignored, so the loop outlives a lost link.
void Phone::heartbeat_loop(int period_ms)
{
    while (!hb_stop_) {
        send_heartbeat();
        for (int t = 0; t < period_ms && !hb_stop_; t += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Phone::start_heartbeats(int period_ms)
{
    // Assigning to a std::thread that is still joinable would terminate the program, so the old
    // one is joined first.
    stop_heartbeats();
    hb_stop_ = false;
    hb_ = std::thread(&Phone::heartbeat_loop, this, period_ms);
}

void Phone::stop_heartbeats()
{
    hb_stop_ = true;
    if (hb_.joinable()) hb_.join();
}

bool Phone::send_stick_bytes(const std::vector<uint8_t> &b)
{
    // The socket is created on first use and kept, so later datagrams come from the same source
    // port.
    if (stick_fd_ < 0) {
        stick_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (stick_fd_ < 0) return false;
        if (!cfg_.stick_source_ip.empty()) {
            sockaddr_in src = make_addr(cfg_.stick_source_ip, 0);
            if (bind(stick_fd_, (sockaddr *)&src, sizeof src) != 0) return false;
        }
    }
    sockaddr_in a = make_addr(cfg_.host, cfg_.stick_port);
    return sendto(stick_fd_, b.data(), b.size(), 0, (sockaddr *)&a, sizeof a) == (ssize_t)b.size();
}

bool Phone::send_stick(const uint16_t servo[8], uint32_t time_usec, uint8_t port)
{
    std::vector<uint8_t> f;
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        // Stick frames share the counter with the TCP link, which therefore shows gaps: TCP 4,
        // stick 5, TCP 6.
        f = encode_frame(seq_++, cfg_.sysid, cfg_.compid, 36, servo_output_raw_payload(time_usec, servo, port));
    }
    return send_stick_bytes(f);
}

std::vector<Received> Phone::received() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return rx_;
}

// Counts good frames only, while received() also returns those with a bad checksum.
size_t Phone::count(uint8_t msgid) const
{
    std::lock_guard<std::mutex> lk(lock_);
    size_t n = 0;
    for (const Received &r : rx_)
        if (r.frame.crc_ok && r.frame.msgid == msgid) ++n;
    return n;
}

size_t Phone::bad_frames() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return bad_;
}

bool Phone::wait_for_count(uint8_t msgid, size_t n, int timeout_ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // count takes lock_ itself, so it must be called before lk is held. A notification arriving in
    // between is missed, but the 20 ms wait limits the delay.
    while (count(msgid) < n) {
        if (Clock::now() >= end) return false;
        std::unique_lock<std::mutex> lk(lock_);
        cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
    return true;
}

// Recorded video is kept; only the TCP frames and their bad count start afresh.
void Phone::clear_received()
{
    std::lock_guard<std::mutex> lk(lock_);
    rx_.clear();
    bad_ = 0;
}

bool Phone::open_video()
{
    if (video_fd_ >= 0) return true;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Asks for 4 MiB (4194304 bytes) to absorb bursts; the system may grant less.
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a = make_addr(cfg_.video_ip, cfg_.video_port);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return false;
    }
    video_fd_ = fd;
    video_stop_ = false;
    video_thread_ = std::thread(&Phone::video_reader, this);
    return true;
}

void Phone::video_reader()
{
    // Larger than any UDP datagram over IPv4, so none is cut short. Empty datagrams are not
    // recorded.
    std::vector<uint8_t> buf(65536);
    while (!video_stop_) {
        pollfd p{video_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(video_fd_, buf.data(), buf.size(), 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lk(lock_);
        video_rx_.emplace_back(buf.begin(), buf.begin() + n);
    }
}

std::vector<std::vector<uint8_t>> Phone::video() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return video_rx_;
}

} // namespace simpeers
