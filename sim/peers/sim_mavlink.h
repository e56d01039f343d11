// MAVLink v1 framing of the simulated peers, written on its own: it shares
// no code with the daemon, so that a peer built on it checks the daemon's
// frames independently. The checksum is computed bit by bit (CRC-16/MCRF4XX,
// reflected polynomial 0x8408, start 0xFFFF), the CRC-extra bytes come from
// this file's own list of the messages a phone or a flight controller uses.
#ifndef SIM_PEERS_SIM_MAVLINK_H
#define SIM_PEERS_SIM_MAVLINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simpeers {

uint16_t mcrf4xx(const uint8_t *data, size_t n, uint16_t crc = 0xFFFF);

// CRC-extra byte of the messages this side knows; false for any other id.
bool crc_extra_of(uint8_t msgid, uint8_t *extra);

struct Frame {
    uint8_t len = 0, seq = 0, sysid = 0, compid = 0, msgid = 0;
    std::vector<uint8_t> payload;
    uint16_t checksum = 0;  // as received
    bool known = false;     // the id has a CRC-extra byte in this side's list
    bool crc_ok = false;    // checked with that byte
    std::vector<uint8_t> wire; // the frame's bytes as received
};

// A whole frame for the given fields (extra: the message's CRC-extra byte).
std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t sysid, uint8_t compid, uint8_t msgid,
                                  const std::vector<uint8_t> &payload, uint8_t extra);
// The same with this side's CRC-extra byte of msgid (0 when unknown).
std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t sysid, uint8_t compid, uint8_t msgid,
                                  const std::vector<uint8_t> &payload);

// Splits a byte stream into frames. A frame whose checksum is bad is reported
// (crc_ok false) and the search for the next start byte goes on from the
// byte after the bad frame's start byte.
class FrameDecoder {
public:
    std::vector<Frame> feed(const uint8_t *data, size_t n);
    size_t pending() const { return buf_.size(); }
private:
    std::vector<uint8_t> buf_;
};

// Little-endian payload writer and reader.
class Payload {
public:
    Payload &u8(uint8_t v);
    Payload &u16(uint16_t v);
    Payload &u32(uint32_t v);
    Payload &i64(int64_t v);
    Payload &f32(float v);
    Payload &bytes(const void *p, size_t n);
    const std::vector<uint8_t> &data() const { return b_; }
private:
    std::vector<uint8_t> b_;
};

uint8_t rd_u8(const std::vector<uint8_t> &p, size_t off);
uint16_t rd_u16(const std::vector<uint8_t> &p, size_t off);
uint32_t rd_u32(const std::vector<uint8_t> &p, size_t off);
int64_t rd_i64(const std::vector<uint8_t> &p, size_t off);
float rd_f32(const std::vector<uint8_t> &p, size_t off);

// Payloads a phone sends.
std::vector<uint8_t> heartbeat_payload(uint32_t custom_mode, uint8_t type, uint8_t autopilot,
                                       uint8_t base_mode, uint8_t system_status, uint8_t version);
std::vector<uint8_t> command_long_payload(uint16_t command, const float params[7], uint8_t target_system,
                                          uint8_t target_component, uint8_t confirmation);
std::vector<uint8_t> timesync_payload(int64_t tc1, int64_t ts1);
std::vector<uint8_t> servo_output_raw_payload(uint32_t time_usec, const uint16_t servo[8], uint8_t port);

std::string hex(const std::vector<uint8_t> &b);

} // namespace simpeers

#endif
