// The simulated phone app: a MAVLink v1 client of the module. It connects to
// the TCP command port, sends HEARTBEATs and commands, sends stick datagrams
// to the UDP stick port, receives the live video on its UDP video port, and
// records everything it receives, with the time it came.
#ifndef SIM_PEERS_SIM_PHONE_H
#define SIM_PEERS_SIM_PHONE_H

#include "sim_mavlink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simpeers {

struct PhoneConfig {
    std::string host = "127.0.0.1";   // the module
    int tcp_port = 8866;
    int stick_port = 8867;
    int video_port = 8856;            // bound on video_ip
    std::string video_ip = "127.0.0.1";
    std::string stick_source_ip;      // source address of stick datagrams (empty: any)
    int tcp_rcvbuf = 0;               // receive buffer of the TCP socket (0: system default)
    uint8_t sysid = 255, compid = 190;
};

using Clock = std::chrono::steady_clock;

struct Received {
    Frame frame;
    Clock::time_point at;
};

// Prints each frame on standard output as one line:
//   rx <ms since start> msgid=<id> seq=<n> sys=<id> comp=<id> len=<n> crc=<ok|bad> <payload hex>
void print_received(const std::vector<Received> &frames, Clock::time_point start);

class Phone {
public:
    explicit Phone(PhoneConfig cfg = PhoneConfig());
    ~Phone();
    Phone(const Phone &) = delete;
    Phone &operator=(const Phone &) = delete;

    // Connects the TCP link, retrying until timeout_ms; starts the reader.
    bool connect(int timeout_ms = 3000);
    // Closes the TCP link (the reader stops).
    void disconnect();
    bool connected() const { return fd_ >= 0; }
    // The peer ended the connection (end of stream or reset).
    bool peer_closed() const { return closed_.load(); }
    bool wait_closed(int timeout_ms);
    Clock::time_point closed_at() const;

    // While paused, the reader leaves the bytes in the socket.
    void pause_reading(bool paused) { paused_ = paused; }

    bool send_bytes(const std::vector<uint8_t> &b);
    // A frame with this phone's ids and its own sequence counter.
    bool send_msg(uint8_t msgid, const std::vector<uint8_t> &payload);
    bool send_heartbeat();
    bool send_command_long(uint16_t command, const float params[7], uint8_t target_system = 1,
                           uint8_t target_component = 100, uint8_t confirmation = 0);
    bool send_timesync(int64_t tc1, int64_t ts1);
    void start_heartbeats(int period_ms);
    void stop_heartbeats();

    // One SERVO_OUTPUT_RAW frame in one UDP datagram to the stick port.
    bool send_stick(const uint16_t servo[8], uint32_t time_usec = 0, uint8_t port = 0);
    bool send_stick_bytes(const std::vector<uint8_t> &b);

    // What came on the TCP link.
    std::vector<Received> received() const;
    size_t count(uint8_t msgid) const;
    size_t bad_frames() const;
    bool wait_for_count(uint8_t msgid, size_t n, int timeout_ms);
    void clear_received();

    // Video: binds the UDP video port; datagrams are recorded.
    bool open_video();
    std::vector<std::vector<uint8_t>> video() const;

private:
    void reader();
    void video_reader();
    void heartbeat_loop(int period_ms);

    PhoneConfig cfg_;
    std::atomic<int> fd_{-1};   // set and closed under send_lock_
    int stick_fd_ = -1;
    int video_fd_ = -1;
    uint8_t seq_ = 0;
    std::mutex send_lock_;
    std::atomic<bool> stop_{false}, paused_{false}, closed_{false};
    std::atomic<bool> hb_stop_{false}, video_stop_{false};
    std::thread reader_, hb_, video_thread_;
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> rx_;
    size_t bad_ = 0;
    Clock::time_point closed_at_{};
    FrameDecoder dec_;
    std::vector<std::vector<uint8_t>> video_rx_;
};

} // namespace simpeers

#endif
