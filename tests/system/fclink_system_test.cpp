// System tests of the real daemon with the simulated phone and the simulated
// flight controller on a pseudo-terminal: the capability request, relays in
// both directions byte for byte (towards the flight controller only once the
// phone link has seen a HEARTBEAT), record commands and gates up to the
// camera request, the bitrate bands, the clock and the parameter list, the
// end command, a daemon started with standard input closed, and the test
// mode leaving the port alone. Camera requests are read as the texts the
// camera gets (camlink_seams.h).
#include "camlink_harness.h"
#include "camlink_phone.h"
#include "camlink_seams.h"
#include "sim_fc.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using clh::CamlinkProcess;
using simpeers::Clock;
using simpeers::FlightController;
using simpeers::Frame;
using simpeers::Phone;
using simpeers::PhoneConfig;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;
using ms = std::chrono::milliseconds;

namespace {

const std::string SWITCH = "{\"msg_id\":772,\"token\":0}";
const std::string PHOTO = "{\"msg_id\":769,\"token\":0}";
const std::string STOP = "{\"msg_id\":514,\"token\":0}";
std::string bitrate(int v) { return "{\"msg_id\":16,\"token\":0,\"param\":\"" + std::to_string(v) + "\"}"; }

bool is_capability_request(const Frame &f)
{
    return f.crc_ok && f.msgid == 76 && simpeers::rd_u16(f.payload, 28) == 520;
}

using clh::phone_got;
using clh::read_file;

class FcSystem : public ::testing::Test {
protected:
    virtual void configure() {}
    virtual bool test_mode() { return false; }

    void SetUp() override
    {
        p.env()["CAMLINK_FC_TTY"] = pty.slave_path();
        p.set_cmd_script({CamlinkProcess::kRuleStation, CamlinkProcess::kRuleOwnMac});
        p.set_test_marker(test_mode());
        configure();
        fc.reset(new FlightController(pty.master()));
        ASSERT_TRUE(p.start({"-f", "-d"}));
        ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
        if (!test_mode()) {
            // The port is open and configured once the capability request came.
            ASSERT_TRUE(fc->wait_for(is_capability_request, 1, 5000)) << p.all_output();
        }
    }

    PhoneConfig phone_config() { return clh::phone_config(p); }

    // A phone whose HEARTBEATs have linked it.
    void link(Phone &ph)
    {
        ASSERT_TRUE(ph.connect(5000));
        ph.start_heartbeats(300);
        ASSERT_TRUE(ph.wait_for_count(0, 2, 3000)) << p.all_output();
        std::this_thread::sleep_for(ms(400));
    }

    // The frames the flight controller received, other than the capability request.
    std::vector<Bytes> fc_wires()
    {
        std::vector<Bytes> v;
        for (const auto &r : fc->received())
            if (!is_capability_request(r.frame)) v.push_back(r.frame.wire);
        return v;
    }

    bool wait_fc_frames(size_t n, int timeout_ms)
    {
        return fc->wait_for([](const Frame &f) { return !is_capability_request(f); }, n, timeout_ms);
    }

    // Waits until the line has come n times.
    bool wait_count(const std::string &needle, int n, int timeout_ms)
    {
        return clh::wait_until([&] { return p.count_lines(needle) >= n; }, timeout_ms, 10);
    }

    CamlinkProcess p;
    clh::Pty pty;
    std::unique_ptr<FlightController> fc;
};

TEST_F(FcSystem, CapabilityRequestAtStartAndRelaysBothWays)
{
    // Sent once at start-up, with no phone there: system 3, component 0,
    // param1 1.0, target system 100.
    ASSERT_EQ(fc->capability_requests(), 1u);
    Frame cap;
    for (const auto &r : fc->received())
        if (is_capability_request(r.frame)) cap = r.frame;
    EXPECT_EQ(cap.sysid, 3);
    EXPECT_EQ(cap.compid, 0);
    EXPECT_EQ(simpeers::rd_f32(cap.payload, 0), 1.0f);
    EXPECT_EQ(simpeers::rd_u8(cap.payload, 30), 100);

    // Connected, no HEARTBEAT yet: nothing from the phone reaches the port.
    Phone ph(phone_config());
    ASSERT_TRUE(ph.connect(5000));
    const float params[7] = {1, 2, 3, 4, 5, 6, 7};
    Bytes unknown = simpeers::encode_frame(7, 255, 190, 200, {1, 2, 3, 4}, 0);
    Bytes command = simpeers::encode_frame(8, 255, 190, 76, simpeers::command_long_payload(400, params, 1, 1, 0));
    ASSERT_TRUE(ph.send_bytes(unknown));
    ASSERT_TRUE(ph.send_bytes(command));
    std::this_thread::sleep_for(ms(600));
    EXPECT_TRUE(fc_wires().empty());

    // Linked: both reach it, byte for byte, in order.
    ph.start_heartbeats(300);
    ASSERT_TRUE(ph.wait_for_count(0, 2, 3000));
    std::this_thread::sleep_for(ms(400));
    ASSERT_TRUE(ph.send_bytes(unknown));
    ASSERT_TRUE(ph.send_bytes(command));
    ASSERT_TRUE(wait_fc_frames(2, 3000)) << p.all_output();
    EXPECT_EQ(fc_wires(), (std::vector<Bytes>{unknown, command}));

    // The flight controller's messages reach the phone byte for byte; its
    // COMMAND_LONG from system 2 is the daemon's own and goes nowhere.
    Bytes ack = fc->frame(77, {0x08, 0x02, 0});
    Bytes other = fc->frame(201, {9, 9, 9}, 2);
    Bytes from1 = fc->frame(76, FlightController::command_long(203, params, 3, 0), 1);
    Bytes position = fc->frame(32, simpeers::Payload().u32(5).f32(8).f32(0).f32(0).f32(0).f32(0).f32(0).data());
    Bytes own = fc->frame(76, FlightController::command_long(999, params, 3, 0));
    for (const Bytes &b : {ack, other, from1, own, position}) ASSERT_TRUE(fc->send_bytes(b));
    EXPECT_TRUE(phone_got(ph, position, 3000)) << p.all_output();
    EXPECT_TRUE(phone_got(ph, ack, 10));
    EXPECT_TRUE(phone_got(ph, other, 10));
    EXPECT_TRUE(phone_got(ph, from1, 10));
    EXPECT_FALSE(phone_got(ph, own, 10));
    ph.stop_heartbeats();
}

TEST_F(FcSystem, RecordCommandsAndGatesUpToTheCameraRequest)
{
    Phone ph(phone_config());
    link(ph);
    auto movie = [&](float sub) {
        const float prm[7] = {sub, 0, 0, 0, 0, 0, 0};
        return ph.send_command_long(2, prm);
    };
    size_t from = p.lines().size();
    size_t cam = clh::camera_mark(p);
    // The camera is in photo mode; it takes every request and answers none,
    // so a photo stays pending and closes the gates behind it.
    ASSERT_TRUE(movie(3));   // record in photo mode: refused
    ASSERT_TRUE(movie(0));   // photo mode already: nothing to do
    ASSERT_TRUE(movie(1));   // photo
    ASSERT_TRUE(movie(1));   // photo again: pending, nothing sent
    ASSERT_TRUE(movie(2));   // video mode: refused while the photo is pending
    ASSERT_TRUE(movie(4));   // stop: sent without any test
    ASSERT_TRUE(movie(7));   // no such sub-command
    const float color[7] = {2, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(ph.send_command_long(180, color, 1, 3));   // refused while the photo is pending
    Texts phone_side = {PHOTO, STOP};
    ASSERT_TRUE(wait_count("):unknown command long:7!", 1, 3000)) << p.all_output();
    EXPECT_EQ(clh::wait_camera_requests(p, phone_side.size(), 3000, cam), phone_side) << p.all_output();
    std::this_thread::sleep_for(ms(300));
    EXPECT_EQ(clh::camera_requests(p, cam), phone_side) << p.all_output();
    EXPECT_GE(p.wait_line("KOVREL_MSG_RECORD_BEGIN", 10, from), 0);
    EXPECT_GE(p.wait_line("KOVREL_MSG_SNAP,1", 10, from), 0);
    EXPECT_EQ(p.count_lines("mavlink_set_parameter_handler,3,2"), 0);

    // From the flight controller: start (photo mode: the switch to video
    // mode first) and stop.
    cam = clh::camera_mark(p);
    ASSERT_TRUE(fc->send_record(true));
    ASSERT_EQ(clh::wait_camera_requests(p, 1, 3000, cam), Texts{SWITCH}) << p.all_output();
    ASSERT_TRUE(fc->send_record(false));
    EXPECT_EQ(clh::wait_camera_requests(p, 2, 3000, cam), (Texts{SWITCH, STOP}));
    ph.stop_heartbeats();
}

TEST_F(FcSystem, DistancesCrossingTheBandsSendOneBitratePerChange)
{
    Phone ph(phone_config());
    link(ph);
    size_t cam = clh::camera_mark(p);
    auto positions = [&](std::initializer_list<float> ds) {
        for (float d : ds) ASSERT_TRUE(fc->send_position(d));
    };
    auto level = [&](float l) {
        int before = p.count_lines("MovieModeHandler(line=");
        const float prm[7] = {9, l, 0, 0, 0, 0, 0};
        ASSERT_TRUE(ph.send_command_long(2, prm));
        ASSERT_TRUE(wait_count("MovieModeHandler(line=", before + 1, 3000));
    };
    positions({3, 8, 100, 420, 500, 500, 0, 6});
    // Every position is relayed to the phone, whatever the rule did.
    ASSERT_TRUE(ph.wait_for_count(32, 8, 3000)) << p.all_output();
    EXPECT_EQ(clh::wait_camera_requests(p, 3, 3000, cam), (Texts{bitrate(2048), bitrate(1024), bitrate(512)}));

    level(50);   // the phone's level: 1024, and the rule sends nothing any more
    positions({3, 100});
    ASSERT_TRUE(ph.wait_for_count(32, 10, 3000));
    level(0);    // handed back: nothing sent now
    positions({3});
    ASSERT_TRUE(ph.wait_for_count(32, 11, 3000));
    Texts want = {bitrate(2048), bitrate(1024), bitrate(512), bitrate(1024), bitrate(2048)};
    EXPECT_EQ(clh::wait_camera_requests(p, want.size(), 3000, cam), want);
    std::this_thread::sleep_for(ms(200));
    EXPECT_EQ(clh::camera_requests(p, cam), want);
    ph.stop_heartbeats();
}

class FcSystemConf : public FcSystem {
protected:
    void configure() override
    {
        std::ofstream(p.env()["CAMLINK_KOVREL_CONF"]) << "WifiChannel = 6\n"
                                                       << "ModelName = KV70\n"
                                                       << "#comment\n"
                                                       << "Alpha = first\n"
                                                       << "SSID = \"drone cam\"\n"
                                                       << "Zoom=2\n";
    }
};

TEST_F(FcSystemConf, ClockFromTimesyncAndTheParameterList)
{
    Phone ph(phone_config());
    link(ph);
    const std::string clock = p.env()["CAMLINK_CLOCK_FILE"];
    size_t from = p.lines().size();
    size_t cam = clh::camera_mark(p);
    ASSERT_TRUE(ph.send_timesync(1700000000000LL, 8));
    Texts got = clh::wait_camera_requests(p, 1, 3000, cam);
    EXPECT_EQ(got, Texts{"{\"msg_id\":2,\"token\":0,\"type\":\"camera_clock\",\"param\":\"2023-11-15 06:13:20\"}"});
    EXPECT_EQ(read_file(clock), "1700028800 0\n");
    EXPECT_GE(p.wait_line("set time:2023-11-15 06:13:20", 10, from), 0);
    // No camera has confirmed a clock: the next TIMESYNC sets it again.
    ASSERT_TRUE(ph.send_timesync(1700000060000LL, 0));
    ASSERT_EQ(clh::wait_camera_requests(p, 2, 3000, cam).size(), 2u);
    EXPECT_EQ(read_file(clock), "1700000060 0\n");

    ASSERT_TRUE(ph.send_msg(21, {1, 100}));
    ASSERT_TRUE(ph.wait_for_count(22, 5, 3000)) << p.all_output();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto &r : ph.received()) {
        if (!r.frame.crc_ok || r.frame.msgid != 22) continue;
        const Bytes &b = r.frame.payload;
        EXPECT_EQ(simpeers::rd_u16(b, 4), 5u);
        EXPECT_EQ(simpeers::rd_u16(b, 6), 0u);
        pairs.emplace_back(std::string((const char *)b.data() + 8), std::string((const char *)b.data() + 24));
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"Alpha", "first"}, {"ModelName", "KV70"}, {"SSID", "drone cam"}, {"WifiChannel", "6"},
                         {"Zoom", "2"}}));
    ph.stop_heartbeats();
}

// The end command from the flight controller: param2 2 does nothing, any
// other value ends the daemon with status 255 (-1), also while frames flow
// and a phone is linked (nothing is torn down under the other threads).
TEST_F(FcSystem, EndCommandEndsTheDaemonWithStatus255)
{
    Phone ph(phone_config());
    link(ph);
    ASSERT_TRUE(fc->send_end(2));
    std::this_thread::sleep_for(ms(500));
    EXPECT_TRUE(p.running());
    ph.clear_received();
    EXPECT_TRUE(ph.wait_for_count(0, 2, 2000));

    clh::FeedClient f;
    ASSERT_TRUE(f.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000));
    clh::BusyFeed busy;
    ASSERT_TRUE(busy.start(f));
    std::atomic<bool> stop{false};
    std::thread positions([&] {
        for (int i = 0; !stop.load() && i < 2000; ++i) {
            fc->send_position((float)(i % 600));
            std::this_thread::sleep_for(ms(2));
        }
    });
    std::this_thread::sleep_for(ms(300));
    ASSERT_TRUE(fc->send_end(0));
    int st = 0;
    bool ended = p.wait_exit(5000, &st);
    stop = true;
    busy.stop();
    positions.join();
    ASSERT_TRUE(ended) << p.all_output().substr(0, 4000);
    ASSERT_TRUE(WIFEXITED(st)) << p.all_output().substr(0, 4000);
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_GE(p.wait_line("the flight controller ends the daemon!", 10), 0);
    ph.stop_heartbeats();
}

// Several rounds of the same end while everything runs, since a fault on
// the way out would not show every time.
TEST(FcSystemEnd, EndWhileBusyRounds)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CamlinkProcess p;
        clh::Pty pty;
        p.env()["CAMLINK_FC_TTY"] = pty.slave_path();
        p.set_cmd_script({CamlinkProcess::kRuleStation});
        FlightController fc(pty.master());
        ASSERT_TRUE(p.start({"-f", "-d"}));
        ASSERT_TRUE(fc.wait_for(is_capability_request, 1, 10000)) << p.all_output();
        clh::FeedClient f;
        ASSERT_TRUE(f.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000));
        clh::BusyFeed busy;
        ASSERT_TRUE(busy.start(f));
        std::this_thread::sleep_for(ms(50 + 40 * round));
        ASSERT_TRUE(fc.send_end(1));
        int st = 0;
        bool ended = p.wait_exit(5000, &st);
        busy.stop();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WIFEXITED(st)) << p.all_output().substr(0, 4000);
        EXPECT_EQ(WEXITSTATUS(st), 255);
    }
}

// Started with standard input closed, the daemon's first descriptor is 0:
// here the flight-controller port (opened before any socket). The port works
// and two phones are served one after the other.
class FcSystemNoStdin : public FcSystem {
protected:
    void configure() override { p.set_stdin_closed(true); }
};

TEST_F(FcSystemNoStdin, PortOnDescriptorZeroAndTwoPhonesInTurn)
{
    char target[256] = {0};
    ASSERT_GT(readlink(("/proc/" + std::to_string(p.pid()) + "/fd/0").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty.slave_path());
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        Phone ph(phone_config());
        link(ph);
        Bytes relay = simpeers::encode_frame((uint8_t)n, 255, 190, 200, {(uint8_t)n}, 0);
        fc->clear_received();
        ASSERT_TRUE(ph.send_bytes(relay));
        ASSERT_TRUE(wait_fc_frames(1, 3000)) << p.all_output();
        EXPECT_EQ(fc_wires(), std::vector<Bytes>{relay});
        Bytes back = fc->frame(201, {(uint8_t)(n + 10)});
        ASSERT_TRUE(fc->send_bytes(back));
        EXPECT_TRUE(phone_got(ph, back, 3000));
        ph.stop_heartbeats();
        ph.disconnect();
        ASSERT_TRUE(wait_count("mav socket init ok", n + 2, 5000)) << p.all_output();
    }
}

// In test mode the port belongs to the factory test: no capability request,
// and nothing the phone sends is ever written to it. Without a port, the
// listen socket may be descriptor 0 here (standard input closed): phones are
// still served one after the other.
class FcSystemTestMode : public FcSystem {
protected:
    bool test_mode() override { return true; }
    void configure() override { p.set_stdin_closed(true); }
};

TEST_F(FcSystemTestMode, NothingReachesThePortAndPhonesAreServedInTurn)
{
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        Phone ph(phone_config());
        link(ph);
        const float params[7] = {0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(ph.send_bytes(simpeers::encode_frame(1, 255, 190, 200, {1, 2}, 0)));
        ASSERT_TRUE(ph.send_command_long(400, params));
        uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 1, 0};
        ASSERT_TRUE(ph.send_stick(servo));
        servo[6] = 2;
        ASSERT_TRUE(ph.send_stick(servo));
        const float prm[7] = {1, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(ph.send_command_long(2, prm));   // a photo: the camera event would follow a reply
        std::this_thread::sleep_for(ms(500));
        EXPECT_TRUE(ph.wait_for_count(0, 3, 3000));
        ph.stop_heartbeats();
        ph.disconnect();
        ASSERT_TRUE(wait_count("mav socket init ok", n + 2, 5000)) << p.all_output();
    }
    std::this_thread::sleep_for(ms(200));
    EXPECT_TRUE(fc->received().empty()) << fc->received().size() << " frames on the port";
    EXPECT_EQ(fc->capability_requests(), 0u);
}

} // namespace
