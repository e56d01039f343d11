// The message packers: payload bytes as built for the phone, little-endian,
// and the packers' sequence counter shared by many threads.
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "sim_mavlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the first len bytes, so a comparison with an expected vector checks the length as
// well as the contents.
Bytes payload(const MavlinkMessage &m) { return Bytes(m.payload, m.payload + m.len); }

// Every built frame must pass the independent framing's checksum.
void expect_valid(const MavlinkMessage &m)
{
    uint8_t b[MAVLINK_MAX_FRAME_LEN];
    uint16_t n = mavlink_msg_to_send_buffer(b, &m);
    simpeers::FrameDecoder d;
    auto frames = d.feed(b, n);
    // Stops here unless there is exactly one frame, because the lines below read frames[0].
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].crc_ok);
    // These are the ids that SetUp stores, so this helper does not fit a message built with other
    // ids, such as the servo one.
    EXPECT_EQ(frames[0].sysid, 1);
    EXPECT_EQ(frames[0].compid, 100);
}

// The builders called without ids take the sender's system and component from the global
// MavlinkContext, so each test sets them first.
class Packers : public ::testing::Test {
protected:
    void SetUp() override
    {
        MavlinkContext.SysId = 1;
        MavlinkContext.CompId = 100;
    }
};

TEST_F(Packers, HeartbeatValues)
{
    // The first four address bytes go out reversed, as a little-endian word (0x11223344 becomes 44
    // 33 22 11), while 55 66 keep their order. Payload byte 6 is 2 when unlocked and 0 when
    // locked, and byte 7 is the recording flag.
    const uint8_t mac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const struct {
        int locked, recording;
        Bytes want;
    } rows[] = {
        {0, 0, {0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x02, 0x00, 0x03}},
        {1, 1, {0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x00, 0x01, 0x03}},
        {0, 1, {0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x02, 0x01, 0x03}},
    };
    for (const auto &r : rows) {
        MavlinkMessage m;
        // The return value is the whole frame length: 9 payload bytes plus 6 header and 2 checksum
        // bytes.
        EXPECT_EQ(mavlink_build_heartbeat(&m, mac, r.locked, r.recording), 17);
        EXPECT_EQ(m.msgid, 0);
        EXPECT_EQ(payload(m), r.want);
        expect_valid(m);
    }
}

TEST_F(Packers, ConfigPairFieldsAndTruncation)
{
    // Zeroing the struct matters: the strncpy calls below copy 15 and 29 characters without a
    // terminator, so the zero after each text comes from here.
    MavlinkConfigPair p{};
    p.count = 0x0102;
    p.index = 0;
    const char *key = "abcdefghijklmnopqrst"; // 20 characters: the first 15 and a zero go out
    const char *val = "0123456789012345678901234567890123456789";
    std::strncpy(p.key, key, 15);
    std::strncpy(p.text, val, 29);
    p.type = 11;
    MavlinkMessage m;
    EXPECT_EQ(mavlink_build_config_pair(&m, &p), 63);
    Bytes b = payload(m);
    // 55 is 8 leading bytes, 16 for the key, 30 for the text and 1 for the type.
    ASSERT_EQ(b.size(), 55u);
    // The count 0x0102 shows up low byte first at offset 4.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Bytes({0, 0, 0, 0, 0x02, 0x01, 0, 0}));
    EXPECT_EQ(std::string((const char *)&b[8], 15), std::string(key, 15));
    EXPECT_EQ(b[23], 0);
    EXPECT_EQ(std::string((const char *)&b[24], 29), std::string(val, 29));
    EXPECT_EQ(b[53], 0);
    EXPECT_EQ(b[54], 11);
    expect_valid(m);
}

TEST_F(Packers, CommandAckTakesCommandAndResultBits)
{
    const struct {
        // The low 16 bits are the command and bits 16 to 23 the result: 2500 is 0x09C4, sent as C4
        // 09, and 65536 * 1 gives the result byte 01.
        uint32_t word;
        Bytes want;
    } rows[] = {
        {2500u + 65536u * 1u, {0xC4, 0x09, 0x01}},
        {2001u + 65536u * 4u + 0x7F000000u, {0xD1, 0x07, 0x04}}, // bits 24-31 ignored
        {2501u, {0xC5, 0x09, 0x00}},
    };
    for (const auto &r : rows) {
        MavlinkMessage m;
        EXPECT_EQ(mavlink_build_command_ack(&m, r.word), 11);
        EXPECT_EQ(payload(m), r.want);
        expect_valid(m);
    }
}

TEST_F(Packers, SettingAckCardReportTimesyncCommandLongBytes)
{
    MavlinkMessage m;
    MavlinkSettingAck a{};
    a.setting = 3;
    a.ack_msgid = 76;
    a.ack_info = 180;
    a.result = 4;
    a.value = 0x21;
    mavlink_build_setting_ack(&m, &a);
    EXPECT_EQ(m.msgid, 52);
    // The five values set above all differ, so two fields in swapped places would fail the
    // comparison.
    EXPECT_EQ(payload(m), Bytes({0, 3, 76, 180, 4, 0x21, 0}));
    expect_valid(m);

    MavlinkCardReport c{};
    c.total = 1.5f;  // 0x3FC00000
    c.free = -2.0f;  // 0xC0000000
    c.card_code = 255;
    mavlink_build_card_report(&m, &c);
    EXPECT_EQ(m.msgid, 57);
    EXPECT_EQ(payload(m), Bytes({0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0, 0, 0, 255}));
    expect_valid(m);

    mavlink_build_timesync(&m, -1500, 0x0102030405060708LL);
    // -1500 is 0xFFFFFFFFFFFFFA24 in 64-bit two's complement, so the sign must fill all eight
    // bytes. The second value has eight different bytes, which shows up any wrong order.
    EXPECT_EQ(payload(m), Bytes({0x24, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1}));
    expect_valid(m);

    MavlinkCommandLong cl{};
    cl.param1 = 1.0f;
    cl.command = 0x1234;
    cl.target_system = 5;
    cl.target_component = 6;
    cl.confirmation = 7;
    mavlink_build_command_long(&m, &cl);
    Bytes b = payload(m);
    ASSERT_EQ(b.size(), 33u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes({0, 0, 0x80, 0x3F}));
    // The seven float parameters fill bytes 0 to 27; the command, both targets and the
    // confirmation follow.
    EXPECT_EQ(Bytes(b.begin() + 28, b.end()), Bytes({0x34, 0x12, 5, 6, 7}));
    expect_valid(m);
}

TEST_F(Packers, ServoOutputRawUsesTheStickCounter)
{
    mavlink_tx_seq_stick = 250;
    // Other tests advance this counter too, so it is compared with its earlier value and not with
    // a constant.
    uint8_t packers_before = mavlink_tx_seq_packers.load();
    MavlinkMessage m;
    EXPECT_EQ(mavlink_pack_servo_output_raw(255, 190, &m, 0x01020304, 1535, 2, 3, 4, 5, 6, 7, 8, 9), 29);
    // The message carries the counter's value from before the increment: 250 goes out and 251 is
    // left for the next one.
    EXPECT_EQ(m.seq, 250);
    EXPECT_EQ(m.sysid, 255);
    EXPECT_EQ(m.compid, 190);
    EXPECT_EQ(m.msgid, 36);
    // The time takes four bytes, the eight outputs two each and the port one, 21 in all. 1535 is
    // 0x05FF, sent as FF 05.
    EXPECT_EQ(payload(m), Bytes({4, 3, 2, 1, 0xFF, 0x05, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9}));
    EXPECT_EQ(mavlink_tx_seq_stick.load(), 251);
    EXPECT_EQ(mavlink_tx_seq_packers.load(), packers_before);
    uint8_t b[MAVLINK_MAX_FRAME_LEN];
    uint16_t n = mavlink_msg_to_send_buffer(b, &m);
    simpeers::FrameDecoder d;
    auto frames = d.feed(b, n);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].crc_ok);
}

// Threads that build messages at once each get their own sequence numbers:
// over 256 x K messages every number comes exactly K times.
TEST_F(Packers, CounterIsAdvancedAtomically)
{
    // The total must be a multiple of 256 so that the 8-bit counter runs whole cycles, whatever
    // its first value: 8 * 16384 / 256 is 512 messages for each number.
    const int threads = 8, per = 256 * 64;
    // Each thread writes only its own row, so the tallies need no lock.
    std::vector<std::vector<int>> seen(threads, std::vector<int>(256));
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        ts.emplace_back([&, t] {
            MavlinkMessage m;
            for (int i = 0; i < per; ++i) {
                mavlink_build_command_ack(&m, 2500);
                seen[t][m.seq]++;
            }
        });
    }
    // The rows may be read only after all threads have ended.
    for (auto &t : ts) t.join();
    for (int s = 0; s < 256; ++s) {
        int n = 0;
        for (int t = 0; t < threads; ++t) n += seen[t][s];
        // An increment lost between two threads would hand out one number twice and push its tally
        // off 512.
        EXPECT_EQ(n, threads * per / 256) << "sequence " << s;
    }
}

} // namespace
