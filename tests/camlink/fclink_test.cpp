// The flight-controller link in this process on a pseudo-terminal, with the
// phone server and the simulated phone on loopback: the frames the link
// builds, which senders wait for the phone's HEARTBEAT, the automatic bitrate
// by distance with its bands, cap and the phone's own level, the dispatch of
// what the flight controller sends (record commands, relays to the phone,
// frames split over reads, bad checksums), and the end command.
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_phone.h"
#include "camlink_seams.h"
#include "fclink.h"
#include "handlers.h"
#include "k47json.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "serialport.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using simpeers::Frame;
using simpeers::Phone;
using simpeers::PhoneConfig;
using ms = std::chrono::milliseconds;
using Texts = std::vector<std::string>;

namespace {

using clh::phone_got;
using clh::wait_until;

std::string bitrate(int v) { return "{\"msg_id\":16,\"token\":0,\"param\":\"" + std::to_string(v) + "\"}"; }

MavlinkMessage parse(const std::vector<uint8_t> &f) { return clh::parse_frame(f); }

std::vector<uint8_t> position_frame(float x, uint8_t seq = 0)
{
    return simpeers::encode_frame(seq, 2, 1, 32, simpeers::Payload().u32(0).f32(x).f32(0).f32(0).f32(0).f32(0).f32(0).data());
}

std::vector<uint8_t> command_frame(uint8_t sysid, uint16_t command, const float p[7], uint8_t comp = 0)
{
    return simpeers::encode_frame(9, sysid, 1, 76, simpeers::command_long_payload(command, p, 3, comp, 0));
}

void reset_bitrate()
{
    bitrate_level = -1;
    last_bitrate = -1;
    bitrate_applied = 0;
    bitrate_cap = 0;
    MavlinkContext.ManualBitrate = 0;
}

class FcLink : public clh::InProcessServerTest {
protected:
    void SetUp() override
    {
        InProcessServerTest::SetUp();
        if (HasFatalFailure()) return;
        clh::camera_attach(true);
        clh::camera_requests();
        CameraSettings.conf_mode = 0;
        reset_bitrate();
        port().take(0, 20);
    }

    static clh::InProcessFcPort &port() { return clh::InProcessFcPort::get(); }

    void link(Phone &ph)
    {
        ASSERT_TRUE(clh::InProcessServer::link(ph));
        ph.clear_received();
    }

};

// What the link builds: system id 3, component id 0, its own counter, the
// published COMMAND_LONG and COMMAND_ACK layouts.
TEST_F(FcLink, FramesBuiltForTheFlightController)
{
    uint8_t seq = fc_tx_seq.load();
    fc_request_capabilities();
    std::vector<Frame> f = port().take(1, 3000);
    ASSERT_EQ(f.size(), 1u);
    const float one = 1.0f;
    uint32_t one_bits;
    std::memcpy(&one_bits, &one, 4);
    simpeers::Payload want;
    want.u32(one_bits).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(520).u8(100).u8(0).u8(0);
    EXPECT_EQ(f[0].wire, simpeers::encode_frame(seq, 3, 0, 76, want.data()));
    EXPECT_TRUE(f[0].crc_ok);

    Phone ph(cfg());
    link(ph);
    fc_send_command_ack(2500u | (4u << 16));
    fc_notify_camera_event(3);
    f = port().take(2, 3000);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].wire, simpeers::encode_frame((uint8_t)(seq + 1), 3, 0, 77, {0xC4, 0x09, 4}));
    const float three = 3.0f;
    uint32_t three_bits;
    std::memcpy(&three_bits, &three, 4);
    simpeers::Payload ev;
    ev.u32(three_bits).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(2).u8(100).u8(0).u8(0);
    EXPECT_EQ(f[1].wire, simpeers::encode_frame((uint8_t)(seq + 2), 3, 0, 76, ev.data()));

    // The COMMAND_LONG copy: system id 3, the phone link's component id,
    // a counter of its own (the link's counter does not move).
    MavlinkCommandLong cl{};
    cl.command = 300;
    cl.param1 = 2.5f;
    mavlink_commandlong_copy_to_uart(cl);
    mavlink_commandlong_copy_to_uart(cl);
    f = port().take(2, 3000);
    ASSERT_EQ(f.size(), 2u);
    for (const Frame &c : f) {
        EXPECT_TRUE(c.crc_ok);
        EXPECT_EQ(c.sysid, 3);
        EXPECT_EQ(c.compid, 100);
        EXPECT_EQ(simpeers::rd_u16(c.payload, 28), 300);
        EXPECT_EQ(simpeers::rd_f32(c.payload, 0), 2.5f);
    }
    EXPECT_EQ((uint8_t)(f[1].seq - f[0].seq), 1);
    EXPECT_EQ(fc_tx_seq.load(), (uint8_t)(seq + 3));
    drop(ph);
}

// Without a phone that has sent a HEARTBEAT: the capability request goes
// out, acknowledgements, camera events and relays do not.
TEST_F(FcLink, OnlyTheCapabilityRequestGoesOutWithoutAPhoneLink)
{
    const uint8_t raw[] = {1, 2, 3};
    for (int state : {MAVLINK_LINK_IDLE, MAVLINK_LINK_CONNECTED}) {
        SCOPED_TRACE(state);
        Phone ph(cfg());
        if (state == MAVLINK_LINK_CONNECTED) {
            ASSERT_TRUE(clh::InProcessServer::connect(ph));
        }
        fc_send_command_ack(2500);
        fc_notify_camera_event(1);
        fc_send_command_long(1, 1, 400, 0, 0, 0, 0, 0, 0, 0);
        fc_send_raw_if_linked(raw, 3);
        fc_send_if_linked(parse(position_frame(3)));
        EXPECT_TRUE(port().take(0, 200).empty());
        fc_request_capabilities();
        std::vector<Frame> f = port().take(1, 3000);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(simpeers::rd_u16(f[0].payload, 28), 520);
        if (state == MAVLINK_LINK_CONNECTED) drop(ph);
    }
}

struct BandCase {
    const char *what;
    int cap, manual;
    std::vector<float> distances;
    Texts sent;
    int level_after;
};

void PrintTo(const BandCase &c, std::ostream *os) { *os << c.what; }

class AutoBitrate : public FcLink, public ::testing::WithParamInterface<BandCase> {};

TEST_P(AutoBitrate, Bands)
{
    const BandCase &c = GetParam();
    bitrate_cap = c.cap;
    MavlinkContext.ManualBitrate = c.manual;
    for (float d : c.distances) fc_auto_bitrate(parse(position_frame(d)));
    EXPECT_EQ(clh::camera_requests(), c.sent);
    EXPECT_EQ(bitrate_level, c.level_after);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, AutoBitrate,
    ::testing::Values(
        BandCase{"bands, gaps and repeats", 0, 0, {3, 8, 100, 420, 500, 500, 0, 6}, {bitrate(2048), bitrate(1024), bitrate(512)}, 2},
        BandCase{"band edges", 0, 0, {5, 11, 400, 450, 451, 1}, {bitrate(2048), bitrate(1024), bitrate(512), bitrate(2048)}, 0},
        BandCase{"gap distances keep the band", 0, 0, {100, 6, 10, 401, 450, -3, 0}, {bitrate(1024)}, 1},
        BandCase{"fractions truncate", 0, 0, {5.9f, 10.9f, 450.9f}, {bitrate(2048)}, 0},
        BandCase{"NaN is 0, far beyond the int range is far", 0, 0, {kNaN, 1e20f}, {bitrate(512)}, 2},
        BandCase{"minus infinity changes nothing", 0, 0, {-std::numeric_limits<float>::infinity()}, {}, -1},
        BandCase{"the cap bars the near band", 1, 0, {3, 100, 3}, {bitrate(1024)}, 1},
        BandCase{"the phone's level: the band follows, nothing is sent", 0, 1, {3, 100, 500}, {}, 2}));

// The phone chose a level: bands change but nothing goes out; once the phone
// hands the bitrate back, the next change of band sends its bitrate when it
// differs from the last one chosen, and re-sends an equal one only when the
// camera did not take it.
TEST_F(FcLink, PhoneLevelThenBackToTheRule)
{
    fc_auto_bitrate(parse(position_frame(500)));
    EXPECT_EQ(clh::camera_requests(), Texts{bitrate(512)});
    MavlinkContext.ManualBitrate = 1;
    fc_auto_bitrate(parse(position_frame(3)));
    fc_auto_bitrate(parse(position_frame(100)));
    EXPECT_TRUE(clh::camera_requests().empty());
    EXPECT_EQ(bitrate_level, 1);
    MavlinkContext.ManualBitrate = 0;
    fc_auto_bitrate(parse(position_frame(3)));
    EXPECT_EQ(clh::camera_requests(), Texts{bitrate(2048)});
    EXPECT_EQ(last_bitrate, 2048);

    // The same bitrate again after the bands moved while the phone held it.
    MavlinkContext.ManualBitrate = 1;
    fc_auto_bitrate(parse(position_frame(100)));
    MavlinkContext.ManualBitrate = 0;
    fc_bitrate_applied_set(1);   // the camera took the 2048
    fc_auto_bitrate(parse(position_frame(3)));
    EXPECT_TRUE(clh::camera_requests().empty());
    MavlinkContext.ManualBitrate = 1;
    fc_auto_bitrate(parse(position_frame(100)));
    MavlinkContext.ManualBitrate = 0;
    fc_bitrate_applied_set(0);   // it did not
    fc_auto_bitrate(parse(position_frame(3)));
    EXPECT_EQ(clh::camera_requests(), Texts{bitrate(2048)});
}

// What the flight controller sends, through the port and the reader.
TEST_F(FcLink, DispatchOfTheFlightControllersMessages)
{
    Phone ph(cfg());
    link(ph);
    const float start[7] = {0, 0, 0, 0, 0, 0, 3};
    const float stop[7] = {0, 0, 0, 0, 0, 0, 2};
    const float other[7] = {0, 0, 0, 0, 0, 0, 5};

    // Record start from system 2 in photo mode: the camera switches to video first.
    camera_status_set_record_from_fc(0);
    ASSERT_TRUE(port().write(command_frame(2, 203, start)));
    ASSERT_TRUE(wait_until([] { return !clh::camera_requests(false).empty(); }, 3000));
    EXPECT_EQ(clh::camera_requests(), Texts{"{\"msg_id\":772,\"token\":0}"});
    EXPECT_EQ(camera_status_get_record_from_fc(), 1);
    CameraSettings.conf_mode = 1;
    ASSERT_TRUE(port().write(command_frame(2, 203, start)));
    ASSERT_TRUE(wait_until([] { return !clh::camera_requests(false).empty(); }, 3000));
    EXPECT_EQ(clh::camera_requests(), Texts{"{\"msg_id\":513,\"token\":0}"});
    ASSERT_TRUE(port().write(command_frame(2, 203, stop)));
    ASSERT_TRUE(wait_until([] { return !clh::camera_requests(false).empty(); }, 3000));
    EXPECT_EQ(clh::camera_requests(), Texts{"{\"msg_id\":514,\"token\":0}"});
    EXPECT_EQ(camera_status_get_record_from_fc(), 0);

    // From system 2, other values and other commands: nothing, not relayed.
    ASSERT_TRUE(port().write(command_frame(2, 203, other)));
    ASSERT_TRUE(port().write(command_frame(2, 999, start)));
    // From system 1: relayed to the phone byte for byte, not acted on.
    std::vector<uint8_t> from1 = command_frame(1, 203, start);
    ASSERT_TRUE(port().write(from1));
    ASSERT_TRUE(phone_got(ph, from1, 3000));
    EXPECT_TRUE(clh::camera_requests().empty());
    EXPECT_EQ(ph.count(76), 1u);

    // LOCAL_POSITION_NED: the bitrate rule, then relayed whatever it did.
    std::vector<uint8_t> near = position_frame(3, 1), gap = position_frame(8, 2);
    ASSERT_TRUE(port().write(near));
    ASSERT_TRUE(port().write(gap));
    ASSERT_TRUE(phone_got(ph, gap, 3000));
    EXPECT_TRUE(phone_got(ph, near, 10));
    EXPECT_EQ(clh::camera_requests(), Texts{bitrate(2048)});

    // Any other message (an id the daemon does not know) is relayed unchanged.
    std::vector<uint8_t> unknown = simpeers::encode_frame(77, 2, 1, 200, {1, 2, 3, 4, 5}, 0);
    ASSERT_TRUE(port().write(unknown));
    ASSERT_TRUE(phone_got(ph, unknown, 3000));
    drop(ph);
}

// A frame split over several reads is one frame; a frame with a bad checksum
// is dropped and the next frame still parses (also when the bad frame's last
// byte is the next frame's start byte).
TEST_F(FcLink, SplitFramesAndBadChecksums)
{
    Phone ph(cfg());
    link(ph);
    std::vector<uint8_t> a = simpeers::encode_frame(1, 2, 1, 200, std::vector<uint8_t>(40, 0x11), 0);
    for (size_t cut : {1u, 5u, 20u, 46u}) {
        ASSERT_TRUE(port().write(std::vector<uint8_t>(a.begin(), a.begin() + (long)cut)));
        std::this_thread::sleep_for(ms(30));
        ASSERT_TRUE(port().write(std::vector<uint8_t>(a.begin() + (long)cut, a.end())));
        ASSERT_TRUE(phone_got(ph, a, 3000)) << cut;
        ph.clear_received();
    }
    std::vector<uint8_t> bad = simpeers::encode_frame(2, 2, 1, 200, {9, 9, 9}, 0);
    bad[bad.size() - 2] ^= 0xFF;
    std::vector<uint8_t> good = simpeers::encode_frame(3, 2, 1, 201, {7, 7}, 0);
    std::vector<uint8_t> both = bad;
    both.insert(both.end(), good.begin(), good.end());
    ASSERT_TRUE(port().write(both));
    ASSERT_TRUE(phone_got(ph, good, 3000));
    // The bad frame's last checksum byte is 0xFE: the next frame follows from its length byte.
    std::vector<uint8_t> bad2;
    for (uint8_t b = 0; b < 255 && bad2.empty(); ++b) {
        std::vector<uint8_t> f = simpeers::encode_frame(4, 2, 1, 202, {b}, 0);
        if (f[f.size() - 1] != 0xFE) {
            f[f.size() - 1] = 0xFE;
            bad2 = f;
        }
    }
    std::vector<uint8_t> next = simpeers::encode_frame(5, 2, 1, 203, {1}, 0);
    std::vector<uint8_t> glued = bad2;
    glued.insert(glued.end(), next.begin() + 1, next.end());
    ASSERT_TRUE(port().write(glued));
    ASSERT_TRUE(phone_got(ph, next, 3000));
    for (const auto &r : ph.received()) EXPECT_TRUE(r.frame.crc_ok || !r.frame.known);
    EXPECT_FALSE(phone_got(ph, bad, 10));
    drop(ph);
}

// COMMAND_LONG 2 from system 2 for component 100: param2 2 does nothing,
// any other value ends the process at once with status 255.
TEST_F(FcLink, EndCommand)
{
    const float keep[7] = {0, 2, 0, 0, 0, 0, 0};
    fc_command_long_handler(parse(command_frame(2, 2, keep, 100)));
    const float end[7] = {0, 0, 0, 0, 0, 0, 0};
    fc_command_long_handler(parse(command_frame(2, 2, end, 99)));   // another component
    SUCCEED();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clh::TempNest nest;   // the children's settings folders go with it
    EXPECT_EXIT(fc_command_long_handler(parse(command_frame(2, 2, end, 100))), ::testing::ExitedWithCode(255),
                "");
    const float nan[7] = {0, kNaN, 0, 0, 0, 0, 0};
    EXPECT_EXIT(fc_command_long_handler(parse(command_frame(2, 2, nan, 100))), ::testing::ExitedWithCode(255), "");
}

// The serial set-up: the options as asked, raw, and the fall-backs for
// values without a case; applied to a line (a pseudo-terminal keeps its own
// character size and parity, so those are read from the settings built).
TEST(SerialPort, SetOptConfiguresTheLine)
{
    const struct {
        int speed, bits;
        char parity;
        int stop;
        speed_t rate;
        tcflag_t csize;
        bool parenb, parodd, inpck, cstopb;
    } rows[] = {
        {115200, 8, 'N', 1, B115200, CS8, false, false, false, false},
        {57600, 6, 'N', 1, B9600, CS5, false, false, false, false},
        {2400, 7, 'O', 2, B2400, CS7, true, true, true, true},
        {4800, 8, 'E', 3, B4800, CS8, true, false, true, false},
        {115200, 8, 'x', 1, B115200, CS8, false, false, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.speed);
        termios t;
        serial_opt_termios(&t, r.speed, r.bits, r.parity, r.stop);
        EXPECT_EQ(cfgetospeed(&t), r.rate);
        EXPECT_EQ(cfgetispeed(&t), r.rate);
        EXPECT_EQ(t.c_cflag & CSIZE, r.csize);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, r.parenb);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, r.parodd);
        EXPECT_EQ((t.c_iflag & (INPCK | ISTRIP)) == (INPCK | ISTRIP), r.inpck);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.cstopb);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }

    clh::Pty pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(serial_set_opt(fd, 2400, 8, 'N', 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("set done!\n"), std::string::npos);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B2400);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    close(fd);
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial_set_opt(-1, 115200, 8, 'N', 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("setup serial"), std::string::npos);
}

TEST(SerialPort, OpenPortVariantsEndUpBlocking)
{
    clh::Pty pty;
    std::string keep = getenv("CAMLINK_FC_TTY") ? getenv("CAMLINK_FC_TTY") : "";
    setenv("CAMLINK_FC_TTY", pty.slave_path().c_str(), 1);
    for (int variant : {SERIAL_PORT_TESTMODE, SERIAL_PORT_FCLINK}) {
        int fd = -1;
        testing::internal::CaptureStdout();
        ASSERT_EQ(serial_open_port(&fd, variant), 0);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << variant;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(out.find("open " + pty.slave_path() + " success!\n"), std::string::npos) << out;
        EXPECT_NE(out.find("fcntl=0\n"), std::string::npos) << out;
        close(fd);
    }
    setenv("CAMLINK_FC_TTY", "/nonexistent/tty", 1);
    int fd = 77;
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial_open_port(&fd, SERIAL_PORT_FCLINK), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("can't open seria port ttyS0"), std::string::npos);
    EXPECT_EQ(fd, 77);
    setenv("CAMLINK_FC_TTY", keep.c_str(), 1);
}

} // namespace
