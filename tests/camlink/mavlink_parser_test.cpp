// The MAVLink v1 parser of the daemon against frames built by the simulated
// peers' framing, which shares no code with it.
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "sim_mavlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Drives one parser channel byte by byte. The channel lives as long as the Feed, so a frame may be
// spread over several calls of bytes(), and the entry at index i of statuses belongs to the i-th
// byte fed since the start.
struct Feed {
    MavlinkChannel chan{};
    std::vector<MavlinkMessage> got;
    std::vector<MavlinkParseStatus> statuses; // output status after each byte

    void bytes(const Bytes &b)
    {
        for (uint8_t c : b) {
            MavlinkMessage m;
            MavlinkParseStatus st{};
            // m is filled in for a complete good frame, so it is stored only when the parser
            // reports one.
            if (mavlink_parse_char(&chan, c, &m, &st)) got.push_back(m);
            statuses.push_back(st);
        }
    }
};

Bytes payload_of(size_t n, uint8_t seed)
{
    Bytes p(n);
    // The step of 7 is odd, so up to 256 bytes in a row are all different modulo 256, and a
    // shifted or swapped payload fails the comparison. Two different seeds differ at each
    // position: 3 gives 3, 10, 17 and 4 gives 4, 11, 18.
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)(seed + 7 * i);
    return p;
}

void expect_msg(const MavlinkMessage &m, uint8_t seq, uint8_t sys, uint8_t comp, uint8_t id, const Bytes &p)
{
    EXPECT_EQ(m.magic, 0xFE);
    EXPECT_EQ(m.len, p.size());
    EXPECT_EQ(m.seq, seq);
    EXPECT_EQ(m.sysid, sys);
    EXPECT_EQ(m.compid, comp);
    EXPECT_EQ(m.msgid, id);
    // An empty vector may return a null data pointer, which must not reach memcmp.
    if (!p.empty()) EXPECT_EQ(0, std::memcmp(m.payload, p.data(), p.size()));
}

TEST(MavlinkCrc, StandardCheckValueAndStep)
{
    const char *check = "123456789";
    // 0x6F91 is the published check value of CRC-16/MCRF4XX for these nine digits. Holding both
    // implementations to it first means that their later agreement is not a shared mistake.
    EXPECT_EQ(mavlink_crc_calculate((const uint8_t *)check, 9), 0x6F91);
    EXPECT_EQ(simpeers::mcrf4xx((const uint8_t *)check, 9), 0x6F91);
    uint16_t crc = 0xFFFF;
    // A single step from the start value 0xFFFF must equal a whole calculation over one zero byte.
    mavlink_crc_accumulate(0x00, &crc);
    EXPECT_EQ(crc, simpeers::mcrf4xx((const uint8_t *)"\0", 1));
}

TEST(MavlinkCrc, ExtraTableEntriesOfTheDialect)
{
    // The extra byte is added to the checksum of a frame, so a wrong entry here would make the
    // parser drop all correct frames of that id. Rows with 0 are ids without an extra byte.
    const struct {
        uint8_t id, extra;
    } rows[] = {{0, 50},   {21, 159}, {22, 49},  {32, 185}, {36, 222}, {52, 221}, {56, 150},
                {57, 229}, {59, 24},  {76, 152}, {77, 143}, {111, 34}, {255, 0},  {254, 46},
                {241, 90}, {3, 0},    {159, 0},  {160, 0},  {239, 0},  {147, 154}};
    for (const auto &r : rows) EXPECT_EQ(mavlink_crc_extra_table[r.id], r.extra) << "id " << (int)r.id;
    for (int id = 160; id <= 239; ++id) EXPECT_EQ(mavlink_crc_extra_table[id], 0) << id;
}

// A good frame of every message id that has a CRC-extra byte, with the
// length of its layout (or 5 for ids only relayed).
TEST(MavlinkParser, GoodFrameOfEachMessageId)
{
    // The lengths are those of the message layouts. These frames leave the extra byte to the
    // simulated framing, while the second loop passes the daemon's own table entry, so only the
    // first loop compares the two sides' idea of it.
    const struct {
        uint8_t id, len;
    } dialect[] = {{0, 9},   {21, 2},  {22, 55}, {32, 28}, {36, 21}, {52, 7},
                   {56, 0},  {57, 11}, {59, 4},  {76, 33}, {77, 3},  {111, 16}};
    Feed f;
    int n = 0;
    for (const auto &d : dialect) {
        Bytes p = payload_of(d.len, d.id);
        f.bytes(simpeers::encode_frame((uint8_t)n, 1, 100, d.id, p));
        // One channel takes all frames, so the count is checked after each one and a lost frame is
        // reported under its own id.
        ASSERT_EQ(f.got.size(), (size_t)n + 1) << "id " << (int)d.id;
        expect_msg(f.got.back(), (uint8_t)n, 1, 100, d.id, p);
        ++n;
    }
    for (int id = 0; id < 256; ++id) {
        // Ids with a zero entry are covered by UnknownIdParsesOnlyWithExtraZero.
        if (mavlink_crc_extra_table[id] == 0) continue;
        Bytes p = payload_of(5, (uint8_t)id);
        size_t before = f.got.size();
        f.bytes(simpeers::encode_frame(9, 2, 3, (uint8_t)id, p, mavlink_crc_extra_table[id]));
        ASSERT_EQ(f.got.size(), before + 1) << "id " << id;
        expect_msg(f.got.back(), 9, 2, 3, (uint8_t)id, p);
    }
    // The channel's own counter runs on over all frames fed to it, from both loops.
    EXPECT_EQ(f.chan.status.packet_rx_success_count, f.got.size());
}

TEST(MavlinkParser, ExampleCommandAckFrame)
{
    Feed f;
    // Length 3, sequence 0, system 1, component 0x64 = 100, message 0x4D = 77, then the payload
    // and the checksum 0x8455 with its low byte first.
    f.bytes({0xFE, 0x03, 0x00, 0x01, 0x64, 0x4D, 0xC4, 0x09, 0x00, 0x55, 0x84});
    ASSERT_EQ(f.got.size(), 1u);
    expect_msg(f.got[0], 0, 1, 100, 77, {0xC4, 0x09, 0x00});
    EXPECT_EQ(f.got[0].checksum, 0x8455);
    // The parser leaves the two received checksum bytes directly behind the payload, here at index
    // 3 and 4. A decoder that reads past len would take them for data.
    EXPECT_EQ(f.got[0].payload[3], 0x55);
    EXPECT_EQ(f.got[0].payload[4], 0x84);
}

TEST(MavlinkParser, EveryLengthFrom0To255)
{
    Feed f;
    // The same message id is used for all lengths, so the parser has to take the length from the
    // frame and not from the id. At 255 the checksum bytes land at payload[255] and payload[256],
    // so the array must hold two bytes more than the longest payload.
    for (int len = 0; len <= 255; ++len) {
        Bytes p = payload_of((size_t)len, (uint8_t)len);
        Bytes fr = simpeers::encode_frame((uint8_t)len, 7, 8, 76, p);
        ASSERT_EQ(fr.size(), (size_t)len + 8);
        f.bytes(fr);
        ASSERT_EQ(f.got.size(), (size_t)len + 1) << "len " << len;
        expect_msg(f.got.back(), (uint8_t)len, 7, 8, 76, p);
        // The payload starts at frame byte 6, so the checksum starts at 6 + len.
        EXPECT_EQ(f.got.back().payload[len], fr[6 + len]);
        EXPECT_EQ(f.got.back().payload[len + 1], fr[7 + len]);
    }
}

TEST(MavlinkParser, BadChecksumThenGoodFrame)
{
    const struct {
        const char *what;
        // With 6 header bytes and 9 payload bytes, index 7 is the second payload byte, 15 and 16
        // are the checksum, and 5 is the message id. The last case does not use it and holds -1.
        int corrupt;          // index in the bad frame to flip (relative to its start)
        bool second_crc_fe;   // make the bad frame end with 0xFE
    } cases[] = {
        {"payload byte", 7, false},
        {"first checksum byte", 6 + 9, false},
        {"second checksum byte", 6 + 9 + 1, false},
        {"message id (other CRC extra)", 5, false},
        {"bad frame whose last byte is 0xFE", -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Feed f;
        Bytes bad = simpeers::encode_frame(1, 1, 1, 0, payload_of(9, 3));
        Bytes good = simpeers::encode_frame(2, 1, 1, 0, payload_of(9, 4));
        Bytes stream;
        if (c.second_crc_fe) {
            bad.back() = 0xFE;
            // If the true checksum already ended in 0xFE, the line above changed nothing and the
            // frame would still be good, so a payload byte is flipped instead.
            if (bad == simpeers::encode_frame(1, 1, 1, 0, payload_of(9, 3))) bad[7] ^= 1;
            // The 0xFE that ends the bad frame starts the next: the good frame follows from its length byte.
            stream = bad;
            stream.insert(stream.end(), good.begin() + 1, good.end());
        } else {
            // XOR with a nonzero value is sure to change the byte, whatever it was.
            bad[(size_t)c.corrupt] ^= 0x5A;
            stream = bad;
            stream.insert(stream.end(), good.begin(), good.end());
        }
        f.bytes(stream);
        ASSERT_EQ(f.got.size(), 1u);
        expect_msg(f.got[0], 2, 1, 1, 0, payload_of(9, 4));
        // The drop is reported once, in the status of the byte after the bad frame.
        size_t bad_end = bad.size() - 1;
        // The bad frame has 17 bytes. Index 16, its last checksum byte, still shows no drop, index
        // 17 shows one and index 18 is back to 0: the output status reports new drops and not a
        // running total.
        EXPECT_EQ(f.statuses[bad_end].packet_rx_drop_count, 0);
        EXPECT_EQ(f.statuses[bad_end + 1].packet_rx_drop_count, 1);
        EXPECT_EQ(f.statuses[bad_end + 2].packet_rx_drop_count, 0);
    }
}

TEST(MavlinkParser, FirstChecksumByteWrongStillConsumesTheSecond)
{
    Feed f;
    Bytes bad = simpeers::encode_frame(1, 1, 1, 77, {1, 2, 3});
    // With three payload bytes the checksum sits at index 9 and 10.
    bad[9] ^= 0xFF;
    bad[10] = 0xFE; // would start a frame if the parser had stopped at the first byte
    Bytes good = simpeers::encode_frame(5, 1, 1, 77, {4, 5, 6});
    for (size_t i = 0; i < bad.size(); ++i) {
        MavlinkMessage m;
        // Calling mavlink_parse_byte directly shows the framing result and the state between
        // bytes, which Feed does not record. It works on the channel of f, so f.bytes(good) below
        // goes on from the state left here.
        uint8_t r = mavlink_parse_byte(&f.chan.rxmsg, &f.chan.status, bad[i], &m, nullptr);
        if (i == 9) EXPECT_EQ(f.chan.status.parse_state, MAVLINK_PARSE_STATE_GOT_BAD_CRC1);
        // The mismatch is already known at index 9, but it is reported only once the second
        // checksum byte has been taken.
        if (i < 10) EXPECT_EQ(r, MAVLINK_FRAMING_INCOMPLETE);
        if (i == 10) {
            EXPECT_EQ(r, MAVLINK_FRAMING_BAD_CRC);
            EXPECT_EQ(m.checksum, bad[9] | (bad[10] << 8)); // the received checksum
        }
    }
    // The good frame comes with its own 0xFE. If the last byte of the bad frame had opened a
    // frame, this 0xFE would be read as a length of 254 and the good frame would be lost.
    f.bytes(good);
    ASSERT_EQ(f.got.size(), 1u);
    EXPECT_EQ(f.got[0].seq, 5);
}

TEST(MavlinkParser, GarbageBetweenFramesAndSplitReceives)
{
    // The fixed seed gives the same stream on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    Bytes stream;
    std::vector<Bytes> payloads;
    for (int i = 0; i < 200; ++i) {
        // Garbage without a start byte between frames.
        int g = (int)(rng() % 12);
        for (int k = 0; k < g; ++k) {
            // The remainder is at most 0xFD, so the garbage cannot contain the start byte 0xFE and
            // open a false frame.
            uint8_t b = (uint8_t)(rng() % 0xFE);
            stream.push_back(b);
        }
        // Payload bytes are not kept clear of 0xFE: inside a frame the parser must go by the
        // length and not look for a start byte.
        Bytes p = payload_of(rng() % 40, (uint8_t)i);
        payloads.push_back(p);
        Bytes fr = simpeers::encode_frame((uint8_t)i, 1, 100, 76, p);
        stream.insert(stream.end(), fr.begin(), fr.end());
    }
    // Fed in chunks of random size, as receives split a stream.
    Feed f;
    size_t off = 0;
    while (off < stream.size()) {
        // Chunks are 1 to 97 bytes long and the last one is cut to what is left. A cut can fall
        // anywhere, also inside a header or between the two checksum bytes.
        size_t n = std::min(stream.size() - off, (size_t)(1 + rng() % 97));
        f.bytes(Bytes(stream.begin() + (long)off, stream.begin() + (long)(off + n)));
        off += n;
    }
    ASSERT_EQ(f.got.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) expect_msg(f.got[i], (uint8_t)i, 1, 100, 76, payloads[i]);
}

TEST(MavlinkParser, UnknownIdParsesOnlyWithExtraZero)
{
    for (int id : {3, 8, 160, 200, 239, 255}) {
        SCOPED_TRACE(id);
        Feed f;
        // The checksum is made with extra byte 7 while the daemon's table has 0 for these ids, so
        // the frame must be dropped. The next one, made with 0, must then pass on the same
        // channel.
        f.bytes(simpeers::encode_frame(1, 1, 1, (uint8_t)id, {1, 2}, 7));
        EXPECT_EQ(f.got.size(), 0u);
        f.bytes(simpeers::encode_frame(2, 1, 1, (uint8_t)id, {1, 2}, 0));
        ASSERT_EQ(f.got.size(), 1u);
        EXPECT_EQ(f.got[0].msgid, id);
    }
}

TEST(MavlinkParser, TwoFramesInOneBufferInOrderAndZeroLength)
{
    Feed f;
    // Without a payload the checksum follows the message id directly, and the next frame's start
    // byte comes right after it.
    Bytes a = simpeers::encode_frame(1, 1, 1, 56, {});
    Bytes b = simpeers::encode_frame(2, 1, 1, 21, {1, 100});
    ASSERT_EQ(a.size(), 8u);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    f.bytes(both);
    ASSERT_EQ(f.got.size(), 2u);
    expect_msg(f.got[0], 1, 1, 1, 56, {});
    expect_msg(f.got[1], 2, 1, 1, 21, {1, 100});
}

TEST(MavlinkParser, StatusSnapshotAndCounters)
{
    Feed f;
    Bytes fr = simpeers::encode_frame(41, 1, 1, 0, payload_of(9, 1));
    f.bytes(fr);
    const MavlinkParseStatus &last = f.statuses.back();
    EXPECT_EQ(last.parse_state, MAVLINK_PARSE_STATE_IDLE);
    EXPECT_EQ(last.current_rx_seq, 42); // reported plus one
    EXPECT_EQ(last.packet_rx_success_count, 1);
    // The channel keeps the sequence as received, 41; only the status handed out with the byte
    // adds one.
    EXPECT_EQ(f.chan.status.current_rx_seq, 41);
    EXPECT_EQ(f.chan.status.buffer_overrun, 0);
}

// A short frame is read as its layout with the missing bytes as zero, never
// with the checksum or bytes left from an earlier, longer frame.
TEST(MavlinkParser, ShortFrameReadsMissingBytesAsZero)
{
    Feed f;
    float p[7] = {1, 2, 3, 4, 5, 6, 7};
    // This longer frame goes first to fill the channel's message buffer with nonzero bytes, which
    // would show up in the two short frames if they were not masked by their length.
    f.bytes(simpeers::encode_frame(1, 1, 1, 76, simpeers::command_long_payload(2500, p, 9, 9, 9)));
    f.bytes(simpeers::encode_frame(2, 1, 1, 32, {1, 2, 3, 4, 0, 0}));         // LOCAL_POSITION_NED, 6 bytes
    f.bytes(simpeers::encode_frame(3, 1, 1, 76, simpeers::Payload().f32(9.5f).data())); // COMMAND_LONG, 4 bytes
    ASSERT_EQ(f.got.size(), 3u);
    MavlinkLocalPositionNed pos;
    mavlink_local_position_ned_decode(&f.got[1], &pos);
    // Six bytes cover the time and half of x. The other half of x lies where the checksum was
    // stored, so x is 0 only if the decoder stops at len.
    EXPECT_EQ(pos.time_boot_ms, 0x04030201u);
    EXPECT_EQ(pos.x, 0.0f);
    MavlinkCommandLong cmd;
    mavlink_command_long_decode(&f.got[2], &cmd);
    EXPECT_EQ(cmd.param1, 9.5f);
    EXPECT_EQ(cmd.param2, 0.0f);
    EXPECT_EQ(cmd.param7, 0.0f);
    // The first frame had command 2500 and target 9, so zeros here show that nothing of it was
    // left over.
    EXPECT_EQ(cmd.command, 0);
    EXPECT_EQ(cmd.target_component, 0);
    MavlinkTimeSync ts;
    MavlinkMessage empty{};
    empty.len = 0;
    // With len 0 all fields are missing. The 0xAA fill makes sure that the zeros come from the
    // decoder and not from an already empty buffer.
    std::memset(empty.payload, 0xAA, sizeof empty.payload);
    mavlink_timesync_decode(&empty, &ts);
    EXPECT_EQ(ts.tc1, 0);
    EXPECT_EQ(ts.ts1, 0);
}

TEST(MavlinkFinalize, FrameBytesAndCounterWrap)
{
    // A counter of its own makes the sequence numbers known from 0 on, apart from the counters
    // that the packers share.
    std::atomic<uint8_t> counter{0};
    MavlinkMessage m{};
    m.msgid = 77;
    m.payload[0] = 0xC4;
    m.payload[1] = 0x09;
    m.payload[2] = 0x00;
    // The arguments after the ids are the payload length 3 and the extra byte 143 of message 77.
    // The result, 11, is the frame length.
    EXPECT_EQ(mavlink_finalize_message_seq(&m, 1, 100, 3, 143, &counter), 11);
    uint8_t wire[MAVLINK_MAX_FRAME_LEN];
    ASSERT_EQ(mavlink_msg_to_send_buffer(wire, &m), 11);
    EXPECT_EQ(Bytes(wire, wire + 11), Bytes({0xFE, 0x03, 0x00, 0x01, 0x64, 0x4D, 0xC4, 0x09, 0x00, 0x55, 0x84}));
    // The 256th message carries sequence 255, the 257th sequence 0.
    for (int i = 2; i <= 255; ++i) mavlink_finalize_message_seq(&m, 1, 100, 3, 143, &counter);
    // The first call used 0 and the loop 1 to 254, so this call gets 255.
    mavlink_finalize_message_seq(&m, 1, 100, 3, 143, &counter);
    EXPECT_EQ(m.seq, 255);
    mavlink_finalize_message_seq(&m, 1, 100, 3, 143, &counter);
    EXPECT_EQ(m.seq, 0);
}

// The three trivial operations of the framing module.
TEST(MavlinkTrivial, PassThroughAndZeros)
{
    // The values with high bits set would reveal a cut to 32 bits on the way through.
    for (uint64_t v : {0ull, 1ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x0123456789ABCDEFull})
        EXPECT_EQ(mavlink_u64_identity(v), v);
    EXPECT_EQ(mavlink_u64_zero(), 0u);
    EXPECT_EQ(mavlink_int_zero(), 0);
}

} // namespace
