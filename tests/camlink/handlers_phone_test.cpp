// The phone-command handlers with the phone server running in this process
// and the simulated phone on loopback: the clock from TIMESYNC (through the
// clock seam, once until the camera confirms), the parameter list in key
// order, the MAC binding command 2500, the card reports, the record-time
// tick, and commands without a case going to the flight controller.
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_seams.h"
#include "ccl.h"
#include "fclink.h"
#include "handlers.h"
#include "k47json.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using simpeers::Frame;
using simpeers::Phone;
using simpeers::PhoneConfig;
using ms = std::chrono::milliseconds;
using Texts = std::vector<std::string>;

namespace {

using clh::wait_until;

using clh::read_file;

std::vector<Frame> frames_of(Phone &ph, uint8_t msgid)
{
    std::vector<Frame> out;
    for (const auto &r : ph.received())
        if (r.frame.crc_ok && r.frame.msgid == msgid) out.push_back(r.frame);
    return out;
}

class PhoneHandlers : public clh::InProcessServerTest {
protected:
    void SetUp() override
    {
        InProcessServerTest::SetUp();
        if (HasFatalFailure()) return;
        clh::camera_attach(true);
        clh::camera_requests();
        clh::mac_binding_calls();
        clh::mac_binding_results({});
        set_clock_confirmed(0);
        MavlinkContext.MacBindLocked = 0;
        CameraSettings.conf_mode = 0;
    }

    clh::InProcessSettings &settings() { return clh::InProcessServer::get().settings(); }

    void link(Phone &ph)
    {
        ASSERT_TRUE(clh::InProcessServer::link(ph));
        clh::InProcessFcPort::get().take(0, 20);
        clh::mac_binding_calls();
        ph.clear_received();
    }

    // The SETTING_ACKs the phone got, as their seven payload bytes.
    std::vector<std::vector<uint8_t>> setting_acks(Phone &ph, size_t n)
    {
        ph.wait_for_count(52, n, 3000);
        std::vector<std::vector<uint8_t>> v;
        for (const Frame &f : frames_of(ph, 52)) v.push_back(f.payload);
        return v;
    }
};

// The phone's clock: seconds = (low 32 bits of ts1) x 3600 + tc1 / 1000 in
// 32 bits, set through the clock seam, then the camera clock as UTC text.
TEST_F(PhoneHandlers, TimesyncSetsTheClockUntilTheCameraConfirmsIt)
{
    const struct {
        int64_t tc1, ts1;
        const char *clock_file, *text;
    } rows[] = {
        {1700000000000LL, 8, "1700028800 0\n", "2023-11-15 06:13:20"},
        {-1500, 0, "-1 0\n", "1969-12-31 23:59:59"},          // the division truncates toward zero
        {0, 0x100000001LL, "3600 0\n", "1970-01-01 01:00:00"},  // the low 32 bits of ts1
        {5000, 1193047, "1909 0\n", "1970-01-01 00:31:49"},     // 1193047 x 3600 wraps in 32 bits
    };
    Phone ph(cfg());
    link(ph);
    const std::string clock = settings().dir().file("clock");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        unlink(clock.c_str());
        ASSERT_TRUE(ph.send_timesync(r.tc1, r.ts1));
        ASSERT_TRUE(wait_until([&] { return !clh::camera_requests(false).empty(); }, 3000));
        EXPECT_EQ(read_file(clock), r.clock_file);
        EXPECT_EQ(clh::camera_requests(),
                  Texts{std::string("{\"msg_id\":2,\"token\":0,\"type\":\"camera_clock\",\"param\":\"") + r.text + "\"}"});
    }
    // No acknowledgement yet: it follows the camera's answer.
    EXPECT_EQ(ph.count(52), 0u);

    // The camera has confirmed a clock: later TIMESYNCs are only acknowledged.
    set_clock_confirmed(1);
    unlink(clock.c_str());
    ASSERT_TRUE(ph.send_timesync(1800000000000LL, 0));
    auto acks = setting_acks(ph, 1);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0], (std::vector<uint8_t>{0, 0, 111, 0, 0, 0, 0}));
    EXPECT_EQ(access(clock.c_str(), F_OK), -1);
    EXPECT_TRUE(clh::camera_requests().empty());
    drop(ph);
}

TEST_F(PhoneHandlers, TimesyncWhoseClockCannotBeSetIsAcknowledgedAsFailed)
{
    Phone ph(cfg());
    link(ph);
    std::string keep = getenv("CAMLINK_CLOCK_FILE");
    setenv("CAMLINK_CLOCK_FILE", settings().dir().file("no/such/folder/clock").c_str(), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ph.send_timesync(1700000000000LL, 8));
    auto acks = setting_acks(ph, 1);
    std::string out = testing::internal::GetCapturedStdout();
    setenv("CAMLINK_CLOCK_FILE", keep.c_str(), 1);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0], (std::vector<uint8_t>{0, 0, 111, 4, 0, 0, 0}));
    EXPECT_NE(out.find("):settimeof day failed!\n"), std::string::npos) << out;
    EXPECT_TRUE(clh::camera_requests().empty());
    drop(ph);
}

// Loads a new device configuration; the server must not be walking the old
// one (no phone linked, or one that has just been dropped).
void write_conf(const std::string &text)
{
    std::ofstream(getenv("CAMLINK_KOVREL_CONF"), std::ios::trunc) << text;
    // The store of an earlier load goes first, as the daemon loads it once.
    CclRelease();
    CclInit();
}

TEST_F(PhoneHandlers, ParameterListSendsEveryPairInKeyOrder)
{
    write_conf("WifiChannel = 6\n"
               "ModelName = KV70\n"
               "AbcdefghijKLMNOPQRST = short\n"
               "Zeta = 0123456789012345678901234567890123456789\n"
               "Alpha = 1\n"
               "alpha = lower\n");
    Phone ph(cfg());
    link(ph);
    for (int round = 0; round < 2; ++round) {   // every request walks from the least key
        SCOPED_TRACE(round);
        ph.clear_received();
        ASSERT_TRUE(ph.send_msg(21, {1, 100}));
        ASSERT_TRUE(ph.wait_for_count(22, 6, 3000));
        std::this_thread::sleep_for(ms(100));
        std::vector<Frame> pairs = frames_of(ph, 22);
        ASSERT_EQ(pairs.size(), 6u);
        const char *keys[] = {"AbcdefghijKLMNO", "Alpha", "ModelName", "WifiChannel", "Zeta", "alpha"};
        const char *values[] = {"short", "1", "KV70", "6", "01234567890123456789012345678", "lower"};
        for (size_t i = 0; i < pairs.size(); ++i) {
            const std::vector<uint8_t> &p = pairs[i].payload;
            ASSERT_EQ(p.size(), 55u);
            EXPECT_EQ(simpeers::rd_u32(p, 0), 0u);
            EXPECT_EQ(simpeers::rd_u16(p, 4), 6u);   // pair count
            EXPECT_EQ(simpeers::rd_u16(p, 6), 0u);   // index: 0 in every message
            std::string key(p.begin() + 8, p.begin() + 24), text(p.begin() + 24, p.begin() + 54);
            EXPECT_EQ(std::string(key.c_str()), keys[i]);
            EXPECT_EQ(key.back(), '\0');
            EXPECT_EQ(std::string(text.c_str()), values[i]);
            EXPECT_EQ(text.back(), '\0');
            EXPECT_EQ(p[54], 11);
            EXPECT_EQ(pairs[i].sysid, 1);
            EXPECT_EQ(pairs[i].compid, 100);
        }
    }
    // The store is replaced only once the server has closed this phone's
    // connection, so no walk of the old one is still going on.
    drop(ph);
    write_conf("");
    Phone next(cfg());
    link(next);
    ASSERT_TRUE(next.send_msg(21, {1, 100}));
    std::this_thread::sleep_for(ms(300));
    EXPECT_EQ(next.count(22), 0u);
    drop(next);
}

// The phone stops reading in the middle of a long list: the send that cannot
// complete ends the link, the list stops with one "lost connect!" line.
TEST_F(PhoneHandlers, ParameterListStopsOnceTheLinkIsLost)
{
    std::string conf;
    for (int i = 0; i < 12000; ++i) conf += "key" + std::to_string(10000 + i) + " = value\n";
    write_conf(conf);
    PhoneConfig c = cfg();
    c.tcp_rcvbuf = 4096;
    Phone ph(c);
    link(ph);
    ph.pause_reading(true);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ph.send_msg(21, {1, 100}));
    ASSERT_TRUE(wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_IDLE; }, 10000));
    ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd < 0; }, 10000));
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t pos = out.find("lost connect!"); pos != std::string::npos; pos = out.find("lost connect!", pos + 1)) ++n;
    EXPECT_EQ(n, 1u);
    ph.pause_reading(false);
    ph.wait_closed(3000);
    EXPECT_LT(ph.count(22), 12000u);
    write_conf("");
    drop(ph);
}

struct MacCase {
    const char *what;
    int action;
    std::vector<int> results;   // of set_mac_bind / set_mac_bind_repeater, in order
    int locked_before;
    std::vector<std::string> calls;
    int ack;                    // COMMAND_ACK result, -1 none
    int locked_after;
    bool iptables;              // the two iptables commands of action 2
};

void PrintTo(const MacCase &c, std::ostream *os) { *os << c.what; }

class MacBinding : public PhoneHandlers, public ::testing::WithParamInterface<MacCase> {};

TEST_P(MacBinding, Command2500)
{
    const MacCase &c = GetParam();
    Phone ph(cfg());
    link(ph);
    MavlinkContext.MacBindLocked = (uint8_t)c.locked_before;
    clh::mac_binding_results(c.results);
    size_t commands_before = settings().commands().size();
    // The repeaters' addresses travel as bit patterns in param2 .. param5.
    simpeers::Payload p;
    p.f32((float)c.action).u32(0x44332211u).u32(0x66550000u).u32(0x7FA00001u).u32(0xBBAA0000u).f32(0).f32(0);
    p.u16(2500).u8(1).u8(100).u8(0);
    ASSERT_TRUE(ph.send_msg(76, p.data()));
    if (c.ack >= 0) {
        ASSERT_TRUE(ph.wait_for_count(77, 1, 3000));
    } else {
        std::this_thread::sleep_for(ms(300));
    }
    std::vector<Frame> acks = frames_of(ph, 77);
    if (c.ack >= 0) {
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].payload, (std::vector<uint8_t>{0xC4, 0x09, (uint8_t)c.ack}));
    } else {
        EXPECT_TRUE(acks.empty());
    }
    EXPECT_EQ(clh::mac_binding_calls(), c.calls);
    EXPECT_EQ(MavlinkContext.MacBindLocked.load(), c.locked_after);
    std::vector<std::string> cmds = settings().commands();
    std::vector<std::string> ran(cmds.begin() + (long)commands_before, cmds.end());
    if (c.iptables)
        EXPECT_EQ(ran, (std::vector<std::string>{"iptables --flush", "iptables -P INPUT ACCEPT"}));
    else
        EXPECT_TRUE(ran.empty());
    MavlinkContext.MacBindLocked = 0;
    drop(ph);
}

const std::string R1 = "set_mac_bind_repeater(0x44332211,0x66550000)";
const std::string R2 = "set_mac_bind_repeater(0x7fa00001,0xbbaa0000)";

INSTANTIATE_TEST_SUITE_P(
    Table, MacBinding,
    ::testing::Values(
        MacCase{"bind the phone", 0, {0}, 0, {"set_mac_bind", "bind_macaddr_from_table"}, 0, 1, false},
        MacCase{"the phone's address is not found", 0, {-1}, 0, {"set_mac_bind"}, 1, 0, false},
        MacCase{"phone and two repeaters", 1, {0, 0, 0}, 0, {"set_mac_bind", R1, R2, "bind_macaddr_from_table"}, 0, 1,
                false},
        MacCase{"the first repeater fails", 1, {0, -1}, 0, {"set_mac_bind", R1}, 1, 0, false},
        MacCase{"the second repeater fails", 1, {0, 0, -1}, 1, {"set_mac_bind", R1, R2}, 1, 1, false},
        MacCase{"the phone fails before the repeaters", 1, {-1}, 0, {"set_mac_bind"}, 1, 0, false},
        MacCase{"clear the current binding", 2, {-1}, 1, {"set_mac_bind", "bind_macaddr_from_table"}, 0, 0, true},
        MacCase{"clear the table", 3, {-1}, 1, {"clear_mac_bind_table", "set_mac_bind", "bind_macaddr_from_table"}, 0,
                0, false},
        MacCase{"action 4", 4, {}, 1, {}, -1, 1, false}));

TEST_F(PhoneHandlers, CardReportsAndTheCardRequest)
{
    Phone ph(cfg());
    link(ph);
    report_card_state(7);
    report_card_state(3);
    report_card_state(9);
    report_card_code(255);
    ASSERT_TRUE(ph.wait_for_count(57, 4, 3000));
    std::vector<Frame> r = frames_of(ph, 57);
    const uint8_t codes[] = {0, 6, 2, 255};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(r[i].payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, codes[i]})) << i;

    card_report_request_set(0);
    ASSERT_TRUE(ph.send_msg(56, {}));
    ASSERT_TRUE(wait_until([] { return card_report_requested() == 1; }, 3000));
    ASSERT_TRUE(wait_until([] { return !clh::camera_requests(false).empty(); }, 3000));
    EXPECT_EQ(clh::camera_requests(), Texts{"{\"msg_id\":4097,\"token\":0}"});
    card_report_request_set(0);
    drop(ph);
}

TEST_F(PhoneHandlers, RecordTimeTicksGoToThePhoneAsTimesync)
{
    Phone ph(cfg());
    link(ph);
    CameraSettings.record_seconds = 0;
    union sigval sv;
    sv.sival_int = 0;
    for (int i = 0; i < 3; ++i) record_time_tick(sv);
    ASSERT_TRUE(ph.wait_for_count(111, 3, 3000));
    std::vector<Frame> t = frames_of(ph, 111);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(simpeers::rd_i64(t[i].payload, 0), 0);
        EXPECT_EQ(simpeers::rd_i64(t[i].payload, 8), i + 1);
    }
    EXPECT_EQ(CameraSettings.record_seconds.load(), 3);
    drop(ph);
}

// A COMMAND_LONG without a case of its own goes to the flight controller as it
// came, once the phone link has seen a HEARTBEAT, and not before.
TEST_F(PhoneHandlers, OtherCommandsGoToTheFlightControllerOnceLinked)
{
    const float p[7] = {1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> f = simpeers::encode_frame(42, 255, 190, 76, simpeers::command_long_payload(400, p, 1, 1, 0));
    Phone ph(cfg());
    ASSERT_TRUE(clh::InProcessServer::connect(ph));
    clh::InProcessFcPort::get().take(0, 20);
    ASSERT_TRUE(ph.send_bytes(f));
    EXPECT_TRUE(clh::InProcessFcPort::get().take(0, 300).empty());
    ASSERT_TRUE(ph.send_heartbeat());
    ASSERT_TRUE(wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_LINKED; }, 3000));
    ASSERT_TRUE(ph.send_bytes(f));
    std::vector<Frame> out = clh::InProcessFcPort::get().take(1, 3000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].wire, f);
    drop(ph);
}

} // namespace
