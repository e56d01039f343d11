// The phone-side server in process, with the simulated phone on loopback:
// sends that cannot complete end the link, concurrent senders give whole
// frames, the MAC binding on accept, stick datagrams only from the phone,
// and no send reaching a descriptor after the connection was replaced.
#include "imagerelay.h"
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "camlink_harness.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using simpeers::Phone;
using simpeers::PhoneConfig;
using ms = std::chrono::milliseconds;

namespace {
std::atomic<int> mac_bind_result{0};
std::atomic<int> mac_bind_calls{0}, rules_rebuilt{0}, rules_cleared{0};
std::mutex fc_lock;
std::vector<MavlinkMessage> fc_out;
} // namespace

// Stand-ins that record what the server asks of the MAC binding and the
// flight-controller link.
int set_mac_bind(int sock)
{
    ++mac_bind_calls;
    return sock == 0 ? -1 : mac_bind_result.load();
}
void bind_macaddr_from_table(void) { ++rules_rebuilt; }
void clear_mac_bind(void) { ++rules_cleared; }
void fc_send_if_linked(MavlinkMessage msg)
{
    if (MavlinkContext.LinkState != MAVLINK_LINK_LINKED) return;
    std::lock_guard<std::mutex> lk(fc_lock);
    fc_out.push_back(msg);
}

namespace {

int tcp_port, udp_port;

bool wait_until(const std::function<bool()> &f, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + ms(timeout_ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(ms(5));
    }
    return true;
}

class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool started = false;
        if (started) return;
        started = true;
        tcp_port = clh::free_port(SOCK_STREAM);
        udp_port = clh::free_port(SOCK_DGRAM);
        setenv("CAMLINK_PHONE_TCP_PORT", std::to_string(tcp_port).c_str(), 1);
        setenv("CAMLINK_PHONE_UDP_PORT", std::to_string(udp_port).c_str(), 1);
        setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(clh::free_port(SOCK_DGRAM)).c_str(), 1);
        MavlinkServerStart();
    }

    void SetUp() override
    {
        // The server is back to waiting for a phone (its listen socket is new).
        ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd == 0 && MavlinkContext.ListenFd > 0; }, 5000));
        std::this_thread::sleep_for(ms(50));
        mac_bind_result = 0;
        MavlinkContext.MacBindLocked = 0;
    }

    PhoneConfig cfg()
    {
        PhoneConfig c;
        c.tcp_port = tcp_port;
        c.stick_port = udp_port;
        return c;
    }

    // The accepted connection is set up (SendEnable and HbAccept may still
    // be 1 from the last phone, so the state tells).
    static bool set_up()
    {
        if (!wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_CONNECTED; }, 3000)) return false;
        std::this_thread::sleep_for(ms(30));
        return MavlinkContext.SendEnable == 1 && MavlinkContext.HbAccept == 1;
    }

    // A phone that has sent its first HEARTBEAT: the link is in state 2.
    void link(Phone &ph)
    {
        ASSERT_TRUE(ph.connect(5000));
        ASSERT_TRUE(set_up());
        ASSERT_TRUE(ph.send_heartbeat());
        ASSERT_TRUE(wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_LINKED; }, 3000));
    }

    void drop(Phone &ph)
    {
        ph.disconnect();
        ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd == 0; }, 5000));
    }
};

TEST_F(Server, SendThatCannotCompleteEndsTheLink)
{
    PhoneConfig c = cfg();
    c.tcp_rcvbuf = 4096;
    Phone ph(c);
    link(ph);
    ASSERT_TRUE(wait_until([] { return image_relay.send_flag == 1; }, 2000));
    ph.pause_reading(true);

    MavlinkCommandLong cl{};
    cl.command = 2;
    int sends = 0;
    while (MavlinkContext.LinkState != MAVLINK_LINK_IDLE && sends < 500000) {
        cl.param3 = (float)sends++;
        mavlink_send_command_long(cl);
    }
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_IDLE) << "after " << sends << " sends";
    EXPECT_EQ(MavlinkContext.SendEnable.load(), 0);
    EXPECT_EQ(MavlinkContext.HbAccept.load(), 0);
    EXPECT_EQ(image_relay.send_flag.load(), 0);

    // Messages after the failure are dropped, not sent.
    mavlink_send_command_long(cl);
    ph.pause_reading(false);
    ASSERT_TRUE(ph.wait_closed(5000));
    // Everything the phone got is whole frames with their checksums, in
    // order; whatever was only partly sent is not followed by anything.
    auto rx = ph.received();
    float last = -1;
    for (const auto &r : rx) {
        EXPECT_TRUE(r.frame.crc_ok);
        if (r.frame.msgid == 76) {
            float v = simpeers::rd_f32(r.frame.payload, 8);
            EXPECT_EQ(v, last + 1);
            last = v;
        }
    }
    EXPECT_GE(last, 0);
    EXPECT_LT(last, (float)sends - 1);
    drop(ph);
}

TEST_F(Server, ConcurrentSendersGiveWholeFrames)
{
    Phone ph(cfg());
    link(ph);
    const int per = 400;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([t] {
            MavlinkCommandLong cl{};
            cl.command = (uint16_t)(100 + t);
            for (int i = 0; i < per; ++i) {
                cl.param1 = (float)i;
                mavlink_send_command_long(cl);
                if (i % 50 == 0) std::this_thread::sleep_for(ms(1));
            }
        });
    }
    for (auto &t : ts) t.join();
    ASSERT_TRUE(ph.wait_for_count(76, 4 * per, 5000));
    EXPECT_EQ(ph.bad_frames(), 0u);
    std::vector<int> next(4, 0);
    for (const auto &r : ph.received()) {
        if (r.frame.msgid != 76) continue;
        int t = simpeers::rd_u16(r.frame.payload, 28) - 100;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 4);
        EXPECT_EQ(simpeers::rd_f32(r.frame.payload, 0), (float)next[t]++);
    }
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_LINKED);
    drop(ph);
}

TEST_F(Server, RulesAreRebuiltOnAcceptOnlyWhenTheMacWasFound)
{
    const struct {
        int bind_result;
        int locked;
        int calls, rebuilt;
    } rows[] = {{0, 0, 1, 1}, {-1, 0, 1, 0}, {0, 1, 0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "set_mac_bind " << r.bind_result << " locked " << r.locked);
        ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd == 0 && MavlinkContext.ListenFd > 0; }, 5000));
        std::this_thread::sleep_for(ms(50));
        mac_bind_result = r.bind_result;
        MavlinkContext.MacBindLocked = (uint8_t)r.locked;
        mac_bind_calls = 0;
        rules_rebuilt = 0;
        Phone ph(cfg());
        ASSERT_TRUE(ph.connect(5000));
        ASSERT_TRUE(set_up());
        EXPECT_EQ(mac_bind_calls.load(), r.calls);
        EXPECT_EQ(rules_rebuilt.load(), r.rebuilt);
        rules_cleared = 0;
        drop(ph);
        // Going back to waiting clears the rules unless the binding is locked.
        ASSERT_TRUE(wait_until([] { return MavlinkContext.ListenFd > 0 && MavlinkContext.HBConnFd == 0; }, 3000));
        std::this_thread::sleep_for(ms(50));
        EXPECT_EQ(rules_cleared.load(), r.locked ? 0 : 1);
    }
    MavlinkContext.MacBindLocked = 0;
}

TEST_F(Server, StickDatagramsOnlyFromTheConnectedPhone)
{
    Phone ph(cfg());
    link(ph);
    {
        std::lock_guard<std::mutex> lk(fc_lock);
        fc_out.clear();
    }
    stick_last_counter = 0;
    stick_last_servo1 = 0;
    PhoneConfig oc = cfg();
    oc.stick_source_ip = "127.0.0.2";
    Phone stranger(oc);
    uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_TRUE(stranger.send_stick(servo));
    std::this_thread::sleep_for(ms(200));
    servo[6] = 1; // the phone's own counter 1 still follows on: the stranger changed nothing
    ASSERT_TRUE(ph.send_stick(servo));
    servo[6] = 2;
    ASSERT_TRUE(ph.send_stick(servo));
    ASSERT_TRUE(wait_until(
        [] {
            std::lock_guard<std::mutex> lk(fc_lock);
            return fc_out.size() >= 2;
        },
        3000));
    std::this_thread::sleep_for(ms(100));
    std::lock_guard<std::mutex> lk(fc_lock);
    ASSERT_EQ(fc_out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        MavlinkServoOutputRaw s;
        mavlink_servo_output_raw_decode(&fc_out[i], &s);
        EXPECT_EQ(s.servo7_raw, i + 1);
        EXPECT_EQ(fc_out[i].sysid, 255);
    }
    drop(ph);
}

// Threads keep sending while phones come and go; sockets that the test opens
// right after each loss (and that may get the old descriptor number) never
// receive a byte.
TEST_F(Server, NoSendReachesADescriptorAfterTheConnectionIsGone)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&stop] {
            while (!stop) {
                mavlink_send_command_ack(2500);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::vector<int> probes;
    for (int round = 0; round < 8; ++round) {
        Phone ph(cfg());
        link(ph);
        std::this_thread::sleep_for(ms(20));
        ph.disconnect();
        // Open sockets at once, while the server notices the loss.
        for (int k = 0; k < 4; ++k) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            probes.push_back(sv[0]);
            probes.push_back(sv[1]);
        }
        ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd == 0 && MavlinkContext.ListenFd > 0; }, 5000));
        std::this_thread::sleep_for(ms(50));
    }
    stop = true;
    for (auto &t : senders) t.join();
    for (int fd : probes) {
        char b[16];
        EXPECT_EQ(recv(fd, b, sizeof b, MSG_DONTWAIT), -1) << "bytes on probe socket " << fd;
    }
    for (int fd : probes) close(fd);
}

// The first-heartbeat timeout in state 1: a HEARTBEAT that comes before the
// receive thread has gone back to waiting is ignored, and the connection is
// closed within 2 s.
TEST_F(Server, HeartbeatAfterFirstHeartbeatTimeoutIsIgnored)
{
    Phone ph(cfg());
    ASSERT_TRUE(ph.connect(5000));
    ASSERT_TRUE(set_up());
    union sigval sv;
    sv.sival_int = 0;
    MavlinkTimeoutNormal(sv);
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_IDLE);
    EXPECT_EQ(MavlinkContext.HbAccept.load(), 0);
    EXPECT_EQ(MavlinkContext.SendEnable.load(), 0);
    ASSERT_TRUE(ph.send_heartbeat());
    std::this_thread::sleep_for(ms(100));
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_IDLE);
    EXPECT_EQ(image_relay.send_flag.load(), 0);
    EXPECT_TRUE(ph.wait_closed(3000));
    drop(ph);
}

// The disconnect timeout ends the link at once: the phone sees the close
// without waiting for the receive thread's 2 s poll.
TEST_F(Server, DisconnectTimeoutEndsTheLinkAtOnce)
{
    Phone ph(cfg());
    link(ph);
    ASSERT_TRUE(wait_until([] { return image_relay.send_flag == 1; }, 2000));
    union sigval sv;
    sv.sival_int = 0;
    auto t0 = std::chrono::steady_clock::now();
    MavlinkTimeoutDisconn(sv);
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_IDLE);
    EXPECT_EQ(image_relay.send_flag.load(), 0);
    ASSERT_TRUE(ph.wait_closed(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ms(500));
    drop(ph);
}

TEST_F(Server, RawSendRefusesBadLengthsAndSendsTheBytes)
{
    Phone ph(cfg());
    link(ph);
    std::vector<uint8_t> big(4097, 0);
    testing::internal::CaptureStderr();
    mavlink_send_buff(big.data(), 4097);
    mavlink_send_buff(nullptr, 10);
    mavlink_send_buff(big.data(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused 4097 bytes"), std::string::npos) << err;
    EXPECT_EQ(MavlinkContext.LinkState.load(), MAVLINK_LINK_LINKED);
    std::vector<uint8_t> f = simpeers::encode_frame(9, 3, 4, 77, {0xC4, 0x09, 0x00});
    mavlink_send_buff(f.data(), (int)f.size());
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto &r : ph.received())
                if (r.frame.wire == f) return true;
            return false;
        },
        2000));
    drop(ph);
}

TEST(MutexRetry, GivesUpAfterMaxTriesAndWaitsWithoutLimit)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(mutex_trylock_retry(&m, 3), 1);
    std::atomic<int> got{-1};
    auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] { got = mutex_trylock_retry(&m, 3); });
    other.join();
    EXPECT_EQ(got.load(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, ms(15)); // two pauses of 10 ms
    got = -1;
    std::thread waiter([&] { got = mutex_trylock_retry(&m, 0); });
    std::this_thread::sleep_for(ms(50));
    EXPECT_EQ(got.load(), -1);
    mutex_release(&m);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    mutex_release(&m);
}

} // namespace
