// The simulated flight controller: a MAVLink v1 peer on the far end of a
// pseudo-terminal whose near end the module opens as its flight-controller
// port. It answers the module's capability request (COMMAND_LONG 520) with a
// COMMAND_ACK and an AUTOPILOT_VERSION, sends LOCAL_POSITION_NED at chosen
// distances, record commands (COMMAND_LONG 203) and the end command
// (COMMAND_LONG 2), frames with bad checksums and frames split over several
// writes, and records every frame it receives with the time it came.
//
// It speaks through the peers' own framing (sim_mavlink.h), shares no code
// with the daemon.
#ifndef SIM_PEERS_SIM_FC_H
#define SIM_PEERS_SIM_FC_H

#include "sim_mavlink.h"
#include "sim_phone.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simpeers {

struct FcConfig {
    uint8_t sysid = 2, compid = 1;     // the flight controller's own ids
    bool answer_capabilities = true;   // answer COMMAND_LONG 520
};

class FlightController {
public:
    // On the master end of an existing pseudo-terminal (the caller keeps and
    // closes it). The slave end is set to raw mode here and held open, so the
    // line is clean before the module opens it and stays up when it closes.
    explicit FlightController(int master_fd, FcConfig cfg = FcConfig());
    // On a pseudo-terminal of its own; slave_path() names the end for the module.
    explicit FlightController(FcConfig cfg = FcConfig());
    ~FlightController();
    FlightController(const FlightController &) = delete;
    FlightController &operator=(const FlightController &) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string &slave_path() const { return slave_path_; }

    // One write of the bytes.
    bool send_bytes(const std::vector<uint8_t> &b);
    // The bytes in `parts` writes with `gap_ms` between them.
    bool send_split(const std::vector<uint8_t> &b, int parts, int gap_ms);
    // A frame with this controller's ids (or the given system id) and its own
    // sequence counter.
    std::vector<uint8_t> frame(uint8_t msgid, const std::vector<uint8_t> &payload, int sysid = -1);
    bool send_msg(uint8_t msgid, const std::vector<uint8_t> &payload, int sysid = -1);
    // The same frame with its checksum made wrong.
    bool send_bad_crc(uint8_t msgid, const std::vector<uint8_t> &payload);

    // LOCAL_POSITION_NED with x = distance (y, z, velocities 0).
    bool send_position(float x, uint32_t time_boot_ms = 0);
    bool send_command_long(uint16_t command, const float params[7], uint8_t target_system = 3,
                           uint8_t target_component = 0, int sysid = -1);
    // COMMAND_LONG 203 with param7 3 (start) or 2 (stop).
    bool send_record(bool start);
    // COMMAND_LONG 2 for component 100 with this param2 (anything but 2 ends the module's daemon).
    bool send_end(float param2 = 0);

    std::vector<Received> received() const;
    size_t count(uint8_t msgid) const;
    size_t count_if(const std::function<bool(const Frame &)> &pred) const;
    // Waits until pred holds for at least n received frames.
    bool wait_for(const std::function<bool(const Frame &)> &pred, size_t n, int timeout_ms) const;
    size_t capability_requests() const { return cap_requests_.load(); }
    void clear_received();

    // The payload of a COMMAND_LONG (for tests and the program).
    static std::vector<uint8_t> command_long(uint16_t command, const float params[7], uint8_t target_system,
                                             uint8_t target_component);

private:
    void open_slave_raw();
    void reader();
    void answer_capabilities();

    FcConfig cfg_;
    int master_ = -1;
    bool own_master_ = false;
    int slave_hold_ = -1;
    std::string slave_path_;
    uint8_t seq_ = 0;
    std::mutex send_lock_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> cap_requests_{0};
    std::thread reader_;
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<Received> rx_;
    FrameDecoder dec_;
};

} // namespace simpeers

#endif
