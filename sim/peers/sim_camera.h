// The simulated camera application: its JSON control server and its IDR data
// server on loopback ports, answering the module's requests as the camera
// application would (session token, modes, record, photo, settings, clock,
// card and space, bitrate), sending notifications on command, and driving
// the net-fifo feed of the module (encode start, frames, encode stop) while
// it records. It splits what it receives into texts itself, with a JSON
// reader of its own, and records every request, so that tests check the
// module's bytes. It shares no code with the daemon.
#ifndef SIM_PEERS_SIM_CAMERA_H
#define SIM_PEERS_SIM_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace simpeers {

struct CameraConfig {
    std::string host = "127.0.0.1";
    int json_port = 7878;          // 0: a free port (see Camera::json_port)
    int idr_port = 8787;           // 0: a free port
    std::string feed_socket;       // the module's net-fifo feed socket (empty: no encoder)
    int token = 1001;              // token of the first session; each restart issues the next
    int mode = 0;                  // 0 photo, 1 video at start
    int card_rval = 0;             // card query answer: 0 ready, -1 exFAT, -2 no card
    int total_space = 31116288;    // in the camera's unit
    int free_space = 30408704;
    std::string iso = "100";       // answers to the get requests
    std::string exposure = "0";
    int idr_size = 4096;
    uint32_t frame_bytes = 20000;  // each encoder frame while recording
    int frame_interval_ms = 40;
};

using CameraClock = std::chrono::steady_clock;

// One text the module sent.
struct CameraRequest {
    std::string text;              // its bytes as received
    bool valid = false;            // a JSON object of numbers and strings
    std::vector<std::pair<std::string, std::string>> members;   // in order; strings unescaped
    int msg_id = -1;
    long long token = -1;
    CameraClock::time_point at;
    bool has(const std::string &key) const;
    std::string get(const std::string &key) const;   // "" when absent
};

// How the camera answers one message number.
struct ReplyRule {
    int delay_ms = 0;              // answer this much later
    bool withhold = false;         // never answer
    bool refuse = false;           // answer with rval below
    int rval = -1;
    std::string text;              // answer with these bytes instead
};

class Camera {
public:
    explicit Camera(CameraConfig cfg = CameraConfig());
    ~Camera();
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    // Listens on both ports and starts serving; false when a port is taken.
    bool start();
    void stop();
    int json_port() const { return json_port_; }
    int idr_port() const { return idr_port_; }

    // Answers per message number (-1: every number without a rule of its own).
    void set_rule(int msg_id, const ReplyRule &rule);
    void clear_rules();
    // The next n answers go out together in one write.
    void join_next_replies(int n);
    // Every answer is written in two parts, split_ms apart (0: whole).
    void split_replies(int split_ms);

    // Bytes as they are, in one write; false without a connection.
    bool send_raw(const std::string &bytes);
    bool notify(int notify_id, const std::string &param);
    // Ends the connection and stops listening for down_ms, as a restarted
    // camera application would; it then listens again and issues a new token.
    void restart(int down_ms);

    bool connected() const { return client_fd_.load() >= 0; }
    bool wait_connected(int timeout_ms);
    int connections() const { return connections_.load(); }
    int token() const { return token_.load(); }

    std::vector<CameraRequest> requests() const;
    std::vector<CameraRequest> requests_of(int msg_id) const;
    size_t count(int msg_id) const;
    bool wait_for(int msg_id, size_t n, int timeout_ms);
    void clear_requests();
    // Bytes received that were no JSON text.
    std::string stray_bytes() const;

    // What the camera holds.
    int mode() const { return mode_.load(); }
    bool recording() const { return recording_.load(); }
    int photos() const { return photos_.load(); }
    std::map<std::string, std::string> settings() const;
    int bitrate() const { return bitrate_.load(); }

    // IDR data connections accepted, and how many of them the module closed.
    int idr_connections() const { return idr_accepted_.load(); }
    int idr_closed() const { return idr_closed_.load(); }

    // Encoder frames that went into the feed (accepted by the module's
    // library), and their bytes in order.
    size_t frames_fed() const;
    std::vector<uint8_t> fed_bytes() const;
    // The feed commands' replies that were not "ok".
    std::vector<std::string> feed_errors() const;
    bool wait_recording(bool on, int timeout_ms);

    // Every line of what happens ("rx ...", "tx ...", "connected", ...).
    void set_log(std::function<void(const std::string &)> log);

private:
    struct Pending {
        CameraClock::time_point due;
        std::string bytes;
        std::function<void()> then;    // for the worker once the bytes are out
    };

    bool listen_on(int &fd, int &port, int want);
    void json_loop();
    void idr_loop();
    void sender_loop();
    void worker_loop();
    void on_text(const std::string &text);
    std::string answer(const CameraRequest &rq, bool *start_rec, bool *stop_rec);
    void queue_reply(std::string bytes, int delay_ms, std::function<void()> then);
    bool write_all(const std::string &bytes);
    void log(const std::string &line);
    void post(std::function<void()> job);
    // The feed.
    bool feed_cmd(const std::string &line, std::string *reply = nullptr);
    void encoder_start();
    void encoder_stop();
    void frame_loop();

    CameraConfig cfg_;
    int json_port_ = 0, idr_port_ = 0;
    int json_listen_ = -1, idr_listen_ = -1;
    std::atomic<int> client_fd_{-1};
    std::atomic<bool> stop_{false}, down_{false};
    std::thread json_thread_, idr_thread_, sender_thread_, worker_thread_, frame_thread_;
    std::mutex write_lock_;

    mutable std::mutex lock_;          // everything below
    std::condition_variable cv_;
    std::vector<CameraRequest> requests_;
    std::string stray_;
    std::map<int, ReplyRule> rules_;
    int join_left_ = 0;
    std::string joined_;
    std::vector<std::function<void()>> joined_then_;
    int split_ms_ = 0;
    int restart_ms_ = -1;              // a restart asked for (json loop)
    bool restart_done_ = false;
    std::vector<Pending> pending_;
    std::vector<std::function<void()>> jobs_;
    std::map<std::string, std::string> settings_;
    std::vector<std::pair<uint32_t, uint32_t>> fed_;   // size, seed
    std::vector<std::string> feed_errors_;
    std::function<void(const std::string &)> log_;
    CameraClock::time_point t0_;

    std::atomic<int> connections_{0}, token_{0}, mode_{0}, photos_{0}, bitrate_{0};
    std::atomic<bool> recording_{false}, frames_on_{false};
    std::atomic<int> idr_accepted_{0}, idr_closed_{0};
    int feed_fd_ = -1;                 // worker and frame threads, under feed_lock_
    std::mutex feed_lock_;
    std::string feed_buf_;
    bool stream_defined_ = false;
    uint32_t seed_ = 1;
    uint64_t pts_ = 0;
};

// The module's texts split out of a byte stream: whole texts are returned,
// an unfinished one is kept for the next call; bytes outside any text go to
// *stray.
class TextSplitter {
public:
    std::vector<std::string> feed(const char *data, size_t n, std::string *stray);
private:
    std::string buf_;
};

// Reads a JSON object whose members are numbers, strings, true, false or
// null. False for anything else.
bool read_flat_object(const std::string &text, std::vector<std::pair<std::string, std::string>> *members);

} // namespace simpeers

#endif
