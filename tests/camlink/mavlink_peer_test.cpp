// The daemon's frames against an independent MAVLink v1 peer: hand-checked
// byte vectors whose checksums are verified with Boost.CRC (a CRC
// implementation that is not this project's, set up as CRC-16/MCRF4XX) and
// the published CRC-extra bytes of the common messages. The peer decodes the
// daemon's HEARTBEAT, COMMAND_LONG, COMMAND_ACK and TIMESYNC, and the daemon
// parses the peer's frames of the same messages.
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The published CRC-extra bytes of the common messages used here.
uint8_t peer_extra(uint8_t msgid)
{
    switch (msgid) {
    case 0: return 50;    // HEARTBEAT
    case 76: return 152;  // COMMAND_LONG
    case 77: return 143;  // COMMAND_ACK
    case 111: return 34;  // TIMESYNC
    }
    // An unknown id fails the test at this point instead of only showing up as a checksum
    // mismatch.
    ADD_FAILURE() << "peer knows no message " << (int)msgid;
    return 0;
}

// Needs a whole frame of at least 8 bytes; peer_decode checks the size before it calls this.
uint16_t peer_crc(const Bytes &frame)
{
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, true, true> crc;
    // Skips the start byte and leaves out the two checksum bytes, hence size - 3: for an 11-byte
    // acknowledgement, the 8 bytes from the length to the end of the payload. The extra byte is
    // then added as if it followed the payload.
    crc.process_bytes(frame.data() + 1, frame.size() - 3);
    crc.process_byte(peer_extra(frame[5]));
    return (uint16_t)crc.checksum();
}

struct PeerFrame {
    uint8_t len, seq, sysid, compid, msgid;
    Bytes payload;
};

// The peer's decoder: one whole frame, checked with the peer's checksum.
bool peer_decode(const Bytes &f, PeerFrame *out)
{
    // The size test comes first so that the header bytes may be read. The length byte must account
    // for the frame exactly: 3 payload bytes make 11.
    if (f.size() < 8 || f[0] != 0xFE || f.size() != (size_t)f[1] + 8) return false;
    uint16_t got = (uint16_t)(f[f.size() - 2] | (f[f.size() - 1] << 8));
    // out is written only after this check, so a rejected frame leaves it unchanged.
    if (got != peer_crc(f)) return false;
    out->len = f[1];
    out->seq = f[2];
    out->sysid = f[3];
    out->compid = f[4];
    out->msgid = f[5];
    out->payload.assign(f.begin() + 6, f.end() - 2);
    return true;
}

float f32_at(const Bytes &p, size_t off)
{
    // Shifting the bytes together gives the same word on a host of any byte order. The casts keep
    // a high byte of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t u = (uint32_t)p[off] | ((uint32_t)p[off + 1] << 8) | ((uint32_t)p[off + 2] << 16) |
                 ((uint32_t)p[off + 3] << 24);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Hand-checked frames of the daemon (system 1, component 100, packers'
// sequence 0 to 4).
const Bytes kHeartbeat = {0xFE, 0x09, 0x00, 0x01, 0x64, 0x00, 0x44, 0x33, 0x22, 0x11,
                          0x55, 0x66, 0x02, 0x00, 0x03, 0xAD, 0xC1};
// Sequence 1. Against the frame above, the lock byte goes from 2 to 0 and the recording byte from
// 0 to 1.
const Bytes kHeartbeatLockedRecording = {0xFE, 0x09, 0x01, 0x01, 0x64, 0x00, 0x44, 0x33, 0x22,
                                         0x11, 0x55, 0x66, 0x00, 0x01, 0x03, 0xED, 0xDC};
// 0x21 is 33 payload bytes. 00 00 C8 42 is 100.0, 00 00 48 42 is 50.0 and 00 00 80 3F is 1.0; the
// command 2 follows the seven floats.
const Bytes kCommandLong = {0xFE, 0x21, 0x02, 0x01, 0x64, 0x4C, 0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04,
                            0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x48, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x02, 0x00, 0x00, 0x00, 0x00, 0x67, 0x1A};
const Bytes kCommandAck = {0xFE, 0x03, 0x03, 0x01, 0x64, 0x4D, 0xC5, 0x09, 0x04, 0x5E, 0x75};
const Bytes kTimeSync = {0xFE, 0x10, 0x04, 0x01, 0x64, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8B, 0x41};
// The example acknowledgement of command 2500 (sequence 0).
const Bytes kExampleAck = {0xFE, 0x03, 0x00, 0x01, 0x64, 0x4D, 0xC4, 0x09, 0x00, 0x55, 0x84};

// Hand-checked frames of a phone (system 255, component 190).
const Bytes kPhoneHeartbeat = {0xFE, 0x09, 0x07, 0xFF, 0xBE, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x06, 0x08, 0x00, 0x04, 0x03, 0xCE, 0x51};
// 00 00 40 40 is 3.0 in the first parameter. The end of the payload holds command 2, target system
// 1 and target component 0x64 = 100.
const Bytes kPhoneCommandLong = {0xFE, 0x21, 0x08, 0xFF, 0xBE, 0x4C, 0x00, 0x00, 0x40, 0x40, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x02, 0x00, 0x01, 0x64, 0x00, 0xC7, 0x97};
const Bytes kPhoneTimeSync = {0xFE, 0x10, 0x09, 0xFF, 0xBE, 0x6F, 0x00, 0x68, 0xE5, 0xCF, 0x8B, 0x01,
                              0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7B};
const Bytes kPhoneCommandAck = {0xFE, 0x03, 0x0A, 0xFF, 0xBE, 0x4D, 0xC4, 0x09, 0x00, 0x3B, 0xDF};

Bytes wire(const MavlinkMessage &m)
{
    uint8_t b[MAVLINK_MAX_FRAME_LEN];
    uint16_t n = mavlink_msg_to_send_buffer(b, &m);
    return Bytes(b, b + n);
}

TEST(MavlinkPeer, HandCheckedVectorsCarryThePeersChecksums)
{
    // The vectors are checked on their own first, so a frame that equals one of them in the other
    // tests also has a checksum the peer accepts.
    for (const Bytes *f : {&kHeartbeat, &kHeartbeatLockedRecording, &kCommandLong, &kCommandAck, &kTimeSync,
                           &kExampleAck, &kPhoneHeartbeat, &kPhoneCommandLong, &kPhoneTimeSync,
                           &kPhoneCommandAck}) {
        PeerFrame pf;
        EXPECT_TRUE(peer_decode(*f, &pf)) << "frame of message " << (int)(*f)[5];
    }
}

TEST(MavlinkPeer, PeerDecodesTheDaemonsFrames)
{
    MavlinkContext.SysId = 1;
    MavlinkContext.CompId = 100;
    // Whole frames are compared, so the sequence must start at 0. The five builds below take 0 to
    // 4 in this order; another build between them would shift the later sequence bytes and change
    // their checksums.
    mavlink_tx_seq_packers = 0;
    const uint8_t mac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    MavlinkMessage m;

    mavlink_build_heartbeat(&m, mac, 0, 0);
    EXPECT_EQ(wire(m), kHeartbeat);
    mavlink_build_heartbeat(&m, mac, 1, 1);
    EXPECT_EQ(wire(m), kHeartbeatLockedRecording);

    MavlinkCommandLong cl{};
    // Sent low byte first, these become 03 02 01 00 and 07 06 05 04 at the start of the payload. A
    // plain assignment would convert 0x00010203 to 66051.0 instead of keeping the bits.
    uint32_t bits1 = 0x00010203, bits2 = 0x04050607;
    std::memcpy(&cl.param1, &bits1, 4); // bit patterns go in unchanged
    std::memcpy(&cl.param2, &bits2, 4);
    cl.param3 = 100.0f;
    cl.param4 = 50.0f;
    cl.param7 = 1.0f;
    cl.command = 2;
    mavlink_build_command_long(&m, &cl);
    Bytes clw = wire(m);
    EXPECT_EQ(clw, kCommandLong);

    // Command 2501 in the low 16 bits and result 4 above them, sent as C5 09 04.
    mavlink_build_command_ack(&m, 2501u + 65536u * 4u);
    EXPECT_EQ(wire(m), kCommandAck);
    mavlink_build_timesync(&m, 0, 3);
    Bytes tsw = wire(m);
    EXPECT_EQ(tsw, kTimeSync);

    PeerFrame pf;
    ASSERT_TRUE(peer_decode(clw, &pf));
    EXPECT_EQ(pf.msgid, 76);
    // The command follows seven floats of four bytes, so it starts at 28. The third parameter is
    // at 8 and the seventh at 24.
    EXPECT_EQ(pf.payload[28] | (pf.payload[29] << 8), 2);
    EXPECT_EQ(f32_at(pf.payload, 8), 100.0f);
    EXPECT_EQ(f32_at(pf.payload, 24), 1.0f);
    ASSERT_TRUE(peer_decode(tsw, &pf));
    EXPECT_EQ(pf.payload[8], 3);

    // The example frame carries sequence 0, while the five messages built above have moved the
    // counter on to 5.
    mavlink_tx_seq_packers = 0;
    mavlink_build_command_ack(&m, 2500u);
    EXPECT_EQ(wire(m), kExampleAck);
}

TEST(MavlinkPeer, DaemonParsesThePeersFrames)
{
    // One channel takes all four frames back to back, so each frame must leave the parser ready
    // for the next.
    MavlinkChannel chan{};
    std::vector<MavlinkMessage> got;
    for (const Bytes *f : {&kPhoneHeartbeat, &kPhoneCommandLong, &kPhoneTimeSync, &kPhoneCommandAck}) {
        for (uint8_t c : *f) {
            MavlinkMessage m;
            if (mavlink_parse_char(&chan, c, &m, nullptr)) got.push_back(m);
        }
    }
    // Stops here on a lost frame, since the checks below index got[0] to got[3] in the order of
    // sending.
    ASSERT_EQ(got.size(), 4u);

    MavlinkHeartbeat hb;
    mavlink_heartbeat_decode(&got[0], &hb);
    EXPECT_EQ(got[0].sysid, 255);
    EXPECT_EQ(got[0].compid, 190);
    EXPECT_EQ(got[0].seq, 7);
    // The type is payload byte 4, after four zero bytes; the autopilot, status and version are
    // bytes 5, 7 and 8.
    EXPECT_EQ(hb.type, 6);
    EXPECT_EQ(hb.autopilot, 8);
    EXPECT_EQ(hb.system_status, 4);
    EXPECT_EQ(hb.mavlink_version, 3);

    MavlinkCommandLong cl;
    mavlink_command_long_decode(&got[1], &cl);
    EXPECT_EQ(cl.command, 2);
    EXPECT_EQ(cl.param1, 3.0f);
    EXPECT_EQ(cl.target_system, 1);
    EXPECT_EQ(cl.target_component, 100);

    MavlinkTimeSync ts;
    mavlink_timesync_decode(&got[2], &ts);
    // The value does not fit in 32 bits, so a decoder that dropped the upper half would fail here.
    EXPECT_EQ(ts.tc1, 1700000000000LL);
    EXPECT_EQ(ts.ts1, 8);

    MavlinkCommandAck ack;
    mavlink_command_ack_decode(&got[3], &ack);
    // C4 09 read low byte first is 0x09C4 = 2500.
    EXPECT_EQ(ack.command, 2500);
    EXPECT_EQ(ack.result, 0);
}

} // namespace
