// System tests of the real daemon with the simulated phone: HEARTBEATs to the
// phone, the phone's messages dispatched or relayed, the first-heartbeat and
// disconnect timeouts, a new phone after a lost one, and the stick filter
// seen on the flight-controller port. Each test runs its own daemon; the
// timeout cases take 5 to 13 s each and run as separate test processes.
#include "camlink_phone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using clh::CamlinkProcess;
using simpeers::Clock;
using simpeers::Frame;
using simpeers::Phone;
using simpeers::PhoneConfig;

namespace {

using Bytes = std::vector<uint8_t>;
using ms = std::chrono::milliseconds;

long ms_between(Clock::time_point a, Clock::time_point b)
{
    return (long)std::chrono::duration_cast<ms>(b - a).count();
}

class MavlinkLink : public ::testing::Test {
protected:
    // Settings of a test before the daemon starts.
    virtual void configure() {}

    void SetUp() override
    {
        p.env()["CAMLINK_FC_TTY"] = fc.slave_path();
        p.set_cmd_script({CamlinkProcess::kRuleStation, CamlinkProcess::kRuleOwnMac});
        configure();
        ASSERT_TRUE(p.start({"-f"}));
        ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
        // The capability request that the daemon sends at start-up comes
        // first on the flight-controller port; the tests look at what follows.
        auto cap = fc_frames(1, 3000);
        ASSERT_EQ(cap.size(), 1u) << p.all_output();
        ASSERT_EQ(cap[0].msgid, 76);
        ASSERT_EQ(simpeers::rd_u16(cap[0].payload, 28), 520);
        fc_got.clear();
    }

    PhoneConfig phone_config() { return clh::phone_config(p); }

    std::vector<simpeers::Received> heartbeats(Phone &ph)
    {
        std::vector<simpeers::Received> out;
        for (const simpeers::Received &r : ph.received())
            if (r.frame.crc_ok && r.frame.msgid == 0) out.push_back(r);
        return out;
    }

    // Frames written to the flight-controller port within the time.
    std::vector<Frame> fc_frames(size_t want, int timeout_ms)
    {
        auto end = Clock::now() + ms(timeout_ms);
        uint8_t buf[512];
        while (fc_got.size() < want && Clock::now() < end) {
            pollfd pf{fc.master(), POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0) continue;
            ssize_t n = read(fc.master(), buf, sizeof buf);
            if (n <= 0) continue;
            for (Frame &f : fc_dec.feed(buf, (size_t)n)) fc_got.push_back(f);
        }
        return fc_got;
    }

    CamlinkProcess p;
    clh::Pty fc;
    simpeers::FrameDecoder fc_dec;
    std::vector<Frame> fc_got;
};

TEST_F(MavlinkLink, HeartbeatsEvery300msAndThePhonesMessages)
{
    Phone ph(phone_config());
    ASSERT_TRUE(ph.connect(5000));
    ph.start_heartbeats(1000);
    std::this_thread::sleep_for(ms(2500));

    auto hb = heartbeats(ph);
    ASSERT_GE(hb.size(), 6u) << p.all_output();
    EXPECT_LE(hb.size(), 10u);
    std::vector<long> gaps;
    for (size_t i = 1; i < hb.size(); ++i) {
        gaps.push_back(ms_between(hb[i - 1].at, hb[i].at));
        EXPECT_EQ((uint8_t)(hb[i - 1].frame.seq + 1), hb[i].frame.seq);
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 250);
    EXPECT_LE(gaps[gaps.size() / 2], 350);
    for (const auto &r : hb) {
        EXPECT_EQ(r.frame.sysid, 1);
        EXPECT_EQ(r.frame.compid, 100);
        // The module's MAC address 11:22:33:44:55:66, not bound by lock, not recording.
        EXPECT_EQ(simpeers::hex(r.frame.payload), "44 33 22 11 55 66 02 00 03");
    }
    EXPECT_EQ(ph.bad_frames(), 0u);

    // The phone's messages are dispatched.
    float params[7] = {3, 0, 0, 0, 0, 0, 0};
    size_t from = p.lines().size();
    ASSERT_TRUE(ph.send_command_long(2, params));
    ASSERT_TRUE(ph.send_timesync(1700000000000LL, 8));
    ASSERT_TRUE(ph.send_msg(21, {1, 100}));
    ASSERT_TRUE(ph.send_msg(56, {}));
    ASSERT_TRUE(ph.send_msg(59, {1, 2, 3}));
    EXPECT_GE(p.wait_line("KOVREL_MSG_RECORD_BEGIN", 3000, from), 0) << p.all_output();
    EXPECT_GE(p.wait_line("get a command long msg!", 3000, from), 0);
    EXPECT_GE(p.wait_line("set time:2023-11-15 06:13:20", 3000, from), 0);
    EXPECT_GE(p.wait_line("get a timesync msg!", 3000, from), 0);
    EXPECT_GE(p.wait_line("get a param request msg!", 3000, from), 0);
    EXPECT_GE(p.wait_line("get a kovrel sd request msg!", 3000, from), 0);
    EXPECT_GE(p.wait_line("get a wifi set msg!", 3000, from), 0);

    // A message outside the dispatch table goes to the flight controller as it came.
    Bytes relay = simpeers::encode_frame(77, 255, 190, 200, {9, 8, 7, 6}, 0);
    ASSERT_TRUE(ph.send_bytes(relay));
    auto fcf = fc_frames(1, 3000);
    ASSERT_EQ(fcf.size(), 1u);
    EXPECT_EQ(fcf[0].wire, relay);
    ph.stop_heartbeats();
}

// Every descriptor the daemon holds beyond the standard streams is closed on
// exec, so that no command it runs (hostapd -B stays behind as a daemon)
// inherits the phone sockets or the serial port: the phone port could
// otherwise never be bound again.
TEST_F(MavlinkLink, EveryDescriptorOfTheDaemonIsClosedOnExec)
{
    clh::FeedClient feed;
    ASSERT_TRUE(feed.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000));
    ASSERT_EQ(feed.cmd("pid"), "ok " + std::to_string(p.pid()));
    Phone ph(phone_config());
    ASSERT_TRUE(ph.connect(5000));
    ph.start_heartbeats(200);
    ASSERT_TRUE(ph.wait_for_count(0, 2, 3000)) << p.all_output();
    std::this_thread::sleep_for(ms(300));   // the phone's HEARTBEAT has linked it
    ASSERT_TRUE(ph.send_bytes(simpeers::encode_frame(1, 255, 190, 200, {1}, 0)));
    ASSERT_EQ(fc_frames(1, 3000).size(), 1u);   // the serial port is open
    uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_TRUE(ph.send_stick(servo));
    std::this_thread::sleep_for(ms(100));

    const std::string proc = "/proc/" + std::to_string(p.pid());
    int sockets = 0, checked = 0;
    DIR *d = opendir((proc + "/fd").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2) continue;
        char target[256] = {0};
        ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;   // closed meanwhile
        std::ifstream info(proc + "/fdinfo/" + e->d_name);
        std::string line;
        long flags = -1;
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0) flags = std::strtol(line.c_str() + 6, nullptr, 8);
        if (flags < 0) continue;
        ++checked;
        if (std::string(target).rfind("socket:", 0) == 0) ++sockets;
        EXPECT_NE(flags & O_CLOEXEC, 0) << "descriptor " << fd << " (" << target << ") is inherited by commands";
    }
    closedir(d);
    // listen, phone connection, stick, video sender, feed listener and feed connection at least
    EXPECT_GE(sockets, 5) << checked;
    ph.stop_heartbeats();
}

TEST_F(MavlinkLink, NoHeartbeatWithin10sEndsTheLinkAndANewPhoneIsServed)
{
    Phone silent(phone_config());
    auto t0 = Clock::now();
    ASSERT_TRUE(silent.connect(5000));
    size_t from = p.lines().size();
    // The daemon's HEARTBEATs come while it waits for the phone's first.
    EXPECT_TRUE(silent.wait_for_count(0, 3, 2000));
    int line = p.wait_line("normal timer out!", 12000, from);
    ASSERT_GE(line, 0) << p.all_output();
    long at = ms_between(t0, Clock::now());
    EXPECT_GE(at, 9500);
    EXPECT_LE(at, 11000);
    // The receive thread sees the idle link at its next 2 s poll, then clears
    // the rules (commands through the runner) and closes the connection.
    ASSERT_TRUE(silent.wait_closed(5000)) << "connection not closed within 5 s of the timeout";
    EXPECT_LE(ms_between(t0, silent.closed_at()), 14000);
    size_t hb_before = silent.count(0);

    // The next phone is served.
    Phone next(phone_config());
    ASSERT_TRUE(next.connect(5000));
    next.start_heartbeats(500);
    EXPECT_TRUE(next.wait_for_count(0, 3, 3000)) << p.all_output();
    EXPECT_EQ(silent.count(0), hb_before);
    next.stop_heartbeats();
}

TEST_F(MavlinkLink, FourSecondsOfSilenceEndLinkAndServerWaitsForANewPhone)
{
    Phone first(phone_config());
    ASSERT_TRUE(first.connect(5000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(first.send_heartbeat());
        std::this_thread::sleep_for(ms(400));
    }
    auto last_hb = Clock::now();
    ASSERT_TRUE(first.send_heartbeat());
    size_t from = p.lines().size();
    ASSERT_GE(p.wait_line("timeout disconnected!", 6000, from), 0) << p.all_output();
    long at = ms_between(last_hb, Clock::now());
    EXPECT_GE(at, 3800);
    EXPECT_LE(at, 4800);
    ASSERT_TRUE(first.wait_closed(1000));
    EXPECT_GE(p.wait_line("mav socket init ok", 3000, from), 0);

    Phone second(phone_config());
    ASSERT_TRUE(second.connect(5000));
    second.start_heartbeats(300);
    EXPECT_TRUE(second.wait_for_count(0, 4, 3000)) << p.all_output();
    EXPECT_FALSE(second.peer_closed());
    second.stop_heartbeats();
}

TEST_F(MavlinkLink, StickDatagramsPassTheFilterToTheFlightController)
{
    Phone ph(phone_config());
    ASSERT_TRUE(ph.connect(5000));
    ph.start_heartbeats(300);
    ASSERT_TRUE(ph.wait_for_count(0, 1, 3000));
    std::this_thread::sleep_for(ms(400)); // the phone's HEARTBEAT has linked it

    struct Step {
        uint16_t counter, servo1;
        int out; // servo1_raw sent on, -1 dropped
    } steps[] = {{1, 1500, 1500}, {2, 1510, 1510}, {3, 1520, 1520}, {10, 1500, -1}, {11, 1500, 1500},
                 {4999, 1500, -1}, {5000, 1500, 1500}, {1, 1600, 1535}, {2, 1600, 1600}};
    size_t want = 0;
    for (const Step &s : steps) {
        uint16_t servo[8] = {s.servo1, 1000, 1000, 1000, 1000, 1000, s.counter, 1000};
        ASSERT_TRUE(ph.send_stick(servo));
        if (s.out >= 0) ++want;
        std::this_thread::sleep_for(ms(30));
    }
    // A stranger's datagram is dropped with a log line.
    PhoneConfig other = phone_config();
    other.stick_source_ip = "127.0.0.2";
    Phone stranger(other);
    uint16_t servo[8] = {1600, 1000, 1000, 1000, 1000, 1000, 3, 1000};
    ASSERT_TRUE(stranger.send_stick(servo));
    EXPECT_GE(p.wait_line("stick datagram from 127.0.0.2 dropped", 3000), 0) << p.all_output();

    auto fcf = fc_frames(want, 3000);
    ASSERT_EQ(fcf.size(), want);
    size_t k = 0;
    for (const Step &s : steps) {
        if (s.out < 0) continue;
        const Frame &f = fcf[k++];
        EXPECT_TRUE(f.crc_ok);
        EXPECT_EQ(f.msgid, 36);
        EXPECT_EQ(simpeers::rd_u16(f.payload, 4), s.out) << "counter " << s.counter;
        EXPECT_EQ(simpeers::rd_u16(f.payload, 16), s.counter);
    }
    // Nothing more arrives (the stranger's datagram was not passed on).
    EXPECT_EQ(fc_frames(want + 1, 300).size(), want);
    ph.stop_heartbeats();
}

// The default video destination differs from the phone's address (both on
// loopback), so that video that is not pointed at the phone goes elsewhere.
class MavlinkLinkVideo : public MavlinkLink {
protected:
    void configure() override { p.env()["CAMLINK_VIDEO_DEFAULT_IP"] = "127.0.0.3"; }
};

// A UDP socket on the default destination's address and the video port.
int bind_default_destination(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Video fed through the net-fifo library reaches the phone on its video port
// once its HEARTBEAT has linked it, and not before; nothing goes to the
// default destination.
TEST_F(MavlinkLinkVideo, VideoGoesToThePhoneOnceItIsLinked)
{
    int dflt = bind_default_destination(phone_config().video_port);
    ASSERT_GE(dflt, 0);
    Phone ph(phone_config());
    ASSERT_TRUE(ph.open_video());
    ASSERT_TRUE(ph.connect(5000));
    clh::FeedClient f;
    ASSERT_TRUE(f.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000));
    ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0) << p.all_output();
    ASSERT_EQ(f.cmd("stream 0 main_stream 1"), "ok");
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576"), "ok");
    ASSERT_EQ(f.cmd("track 0 1 2 f 48000 1024 1002 48000 2 262144"), "ok");
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("fifos"), "ok 2");

    // Connected, no HEARTBEAT yet: the frame is dropped.
    ASSERT_EQ(f.cmd("pattern 0 0 1 0 20000 7"), "ok");
    ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
    std::this_thread::sleep_for(ms(200));
    EXPECT_TRUE(ph.video().empty());

    ph.start_heartbeats(300);
    // Linked once the daemon has taken a HEARTBEAT: small probe frames until
    // one reaches the phone (probes are told apart by their size below).
    const size_t kProbe = 100;
    bool linked = false;
    for (int t = 0; t < 50 && !linked; ++t) {
        ASSERT_EQ(f.cmd("pattern 0 0 1 0 " + std::to_string(kProbe) + " 99"), "ok");
        ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
        linked = clh::wait_until([&] { return !ph.video().empty(); }, 100);
    }
    ASSERT_TRUE(linked) << p.all_output();
    Bytes want;
    for (int i = 0; i < 3; ++i) {
        uint32_t size = 20000 + 1000 * (uint32_t)i;
        ASSERT_EQ(f.cmd("pattern 0 0 2 " + std::to_string(3003 * (i + 1)) + " " + std::to_string(size) + " " +
                        std::to_string(i)),
                  "ok");
        Bytes b = clh::pattern_bytes(size, (uint32_t)i);
        want.insert(want.end(), b.begin(), b.end());
        ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
    }
    Bytes got;
    for (int t = 0; t < 100 && got.size() < want.size(); ++t) {
        std::this_thread::sleep_for(ms(20));
        got.clear();
        for (const Bytes &d : ph.video())
            if (d.size() != kProbe) got.insert(got.end(), d.begin(), d.end());
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    char b[16];
    EXPECT_EQ(recv(dflt, b, sizeof b, MSG_DONTWAIT), -1) << "video went to the default destination";
    close(dflt);
    ph.stop_heartbeats();
}

} // namespace
