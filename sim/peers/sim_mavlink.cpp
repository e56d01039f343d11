/*
 * Builds and takes apart MAVLink v1 frames. Payload gathers fields in little-endian order,
 * encode_frame wraps them in header and checksum, and FrameDecoder turns a byte stream back into
 * Frame records, whose payloads the rd_ functions read. Both directions use mcrf4xx and the table
 * in crc_extra_of, so a wrong table entry would go unnoticed between two users of this code and
 * show only against another implementation. A decoder keeps unconsumed bytes between calls, so
 * each stream needs its own.
 */
#include "sim_mavlink.h"

#include <cstdio>
#include <cstring>

namespace simpeers {

// No final inversion is applied, so a result can be passed back in as crc to continue over more
// bytes; the CRC-extra byte is added that way.
uint16_t mcrf4xx(const uint8_t *data, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
    }
    return crc;
}

// An unknown id still sets *extra to 0, so a caller that ignores the result has a defined value to
// work with.
bool crc_extra_of(uint8_t msgid, uint8_t *extra)
{
    static const struct {
        uint8_t id, extra;
    } known[] = {
        {0, 50},    // HEARTBEAT
        {21, 159},  // PARAM_REQUEST_LIST
        {22, 49},   // CONFIG_PAIR (the module maker's)
        {32, 185},  // LOCAL_POSITION_NED
        {36, 222},  // SERVO_OUTPUT_RAW
        {52, 221},  // SETTING_ACK (the module maker's)
        {56, 150},  // CARD_REPORT_REQUEST (the module maker's)
        {57, 229},  // CARD_REPORT (the module maker's)
        {59, 24},   // WIFI_SET (the module maker's)
        {76, 152},  // COMMAND_LONG
        {77, 143},  // COMMAND_ACK
        {111, 34},  // TIMESYNC
        {148, 178}, // AUTOPILOT_VERSION (the flight controller's answer to COMMAND_LONG 520)
    };
    for (const auto &k : known) {
        if (k.id == msgid) {
            *extra = k.extra;
            return true;
        }
    }
    *extra = 0;
    return false;
}

std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t sysid, uint8_t compid, uint8_t msgid,
                                  const std::vector<uint8_t> &payload, uint8_t extra)
{
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 8);
    f.push_back(0xFE);
    // The length field is one byte, so the payload may hold at most 255 bytes.
    f.push_back((uint8_t)payload.size());
    f.push_back(seq);
    f.push_back(sysid);
    f.push_back(compid);
    f.push_back(msgid);
    f.insert(f.end(), payload.begin(), payload.end());
    // The start byte stays out of the checksum. The extra byte goes in but is not sent, so both
    // ends must know it.
    uint16_t crc = mcrf4xx(f.data() + 1, f.size() - 1);
    crc = mcrf4xx(&extra, 1, crc);
    f.push_back((uint8_t)(crc & 0xFF));
    f.push_back((uint8_t)(crc >> 8));
    return f;
}

std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t sysid, uint8_t compid, uint8_t msgid,
                                  const std::vector<uint8_t> &payload)
{
    uint8_t extra = 0;
    crc_extra_of(msgid, &extra);
    return encode_frame(seq, sysid, compid, msgid, payload, extra);
}

std::vector<Frame> FrameDecoder::feed(const uint8_t *data, size_t n)
{
    buf_.insert(buf_.end(), data, data + n);
    std::vector<Frame> out;
    size_t pos = 0;
    for (;;) {
        while (pos < buf_.size() && buf_[pos] != 0xFE) ++pos;
        if (buf_.size() - pos < 2) break;
        size_t len = buf_[pos + 1];
        // A frame is its payload plus six header and two checksum bytes: a 9-byte HEARTBEAT takes
        // 17. An incomplete frame stays in buf_ for the next call.
        if (buf_.size() - pos < len + 8) break;
        const uint8_t *f = buf_.data() + pos;
        Frame fr;
        fr.len = (uint8_t)len;
        fr.seq = f[2];
        fr.sysid = f[3];
        fr.compid = f[4];
        fr.msgid = f[5];
        fr.payload.assign(f + 6, f + 6 + len);
        fr.checksum = (uint16_t)(f[6 + len] | (f[7 + len] << 8));
        uint8_t extra = 0;
        fr.known = crc_extra_of(fr.msgid, &extra);
        // Covers the five header bytes after the start byte, then the payload. An unknown id is
        // checked with extra 0, so a sender that used another value normally gets crc_ok false and
        // its bytes are searched again.
        uint16_t crc = mcrf4xx(f + 1, 5 + len);
        crc = mcrf4xx(&extra, 1, crc);
        fr.crc_ok = crc == fr.checksum;
        fr.wire.assign(f, f + len + 8);
        out.push_back(fr);
        // A good frame is consumed whole; after a bad one look again right
        // behind its start byte.
        pos += fr.crc_ok ? len + 8 : 1;
    }
    // Erasing once, after the loop, keeps f valid while frames are read.
    buf_.erase(buf_.begin(), buf_.begin() + (long)pos);
    return out;
}

Payload &Payload::u8(uint8_t v)
{
    b_.push_back(v);
    return *this;
}
Payload &Payload::u16(uint16_t v)
{
    b_.push_back((uint8_t)v);
    b_.push_back((uint8_t)(v >> 8));
    return *this;
}
Payload &Payload::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) b_.push_back((uint8_t)(v >> (8 * i)));
    return *this;
}
Payload &Payload::i64(int64_t v)
{
    uint64_t u = (uint64_t)v;
    for (int i = 0; i < 8; ++i) b_.push_back((uint8_t)(u >> (8 * i)));
    return *this;
}
Payload &Payload::f32(float v)
{
    // Copies the bit pattern, not the value: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u32(u);
}
Payload &Payload::bytes(const void *p, size_t n)
{
    const uint8_t *c = (const uint8_t *)p;
    b_.insert(b_.end(), c, c + n);
    return *this;
}

// Offsets past the end read as 0. The wider readers all build on this, so a short payload gives
// zero high bytes instead of an overrun.
uint8_t rd_u8(const std::vector<uint8_t> &p, size_t off) { return off < p.size() ? p[off] : 0; }
uint16_t rd_u16(const std::vector<uint8_t> &p, size_t off)
{
    return (uint16_t)(rd_u8(p, off) | (rd_u8(p, off + 1) << 8));
}
uint32_t rd_u32(const std::vector<uint8_t> &p, size_t off)
{
    return (uint32_t)rd_u16(p, off) | ((uint32_t)rd_u16(p, off + 2) << 16);
}
int64_t rd_i64(const std::vector<uint8_t> &p, size_t off)
{
    return (int64_t)((uint64_t)rd_u32(p, off) | ((uint64_t)rd_u32(p, off + 4) << 32));
}
float rd_f32(const std::vector<uint8_t> &p, size_t off)
{
    uint32_t u = rd_u32(p, off);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::vector<uint8_t> heartbeat_payload(uint32_t custom_mode, uint8_t type, uint8_t autopilot,
                                       uint8_t base_mode, uint8_t system_status, uint8_t version)
{
    return Payload().u32(custom_mode).u8(type).u8(autopilot).u8(base_mode).u8(system_status).u8(version).data();
}

// MAVLink v1 puts wide fields first: seven floats fill bytes 0 to 27, command starts at 28, and
// the total is 33 bytes.
std::vector<uint8_t> command_long_payload(uint16_t command, const float params[7], uint8_t target_system,
                                          uint8_t target_component, uint8_t confirmation)
{
    Payload p;
    for (int i = 0; i < 7; ++i) p.f32(params[i]);
    return p.u16(command).u8(target_system).u8(target_component).u8(confirmation).data();
}

std::vector<uint8_t> timesync_payload(int64_t tc1, int64_t ts1)
{
    return Payload().i64(tc1).i64(ts1).data();
}

std::vector<uint8_t> servo_output_raw_payload(uint32_t time_usec, const uint16_t servo[8], uint8_t port)
{
    Payload p;
    p.u32(time_usec);
    for (int i = 0; i < 8; ++i) p.u16(servo[i]);
    return p.u8(port).data();
}

std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

} // namespace simpeers
