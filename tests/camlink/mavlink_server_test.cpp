// The phone-side server in process, with the simulated phone on loopback:
// sends that cannot complete end the link, concurrent senders give whole
// frames, the MAC binding on accept, stick datagrams only from the phone,
// and no send reaching a descriptor after the connection was replaced.
#include "imagerelay.h"
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_seams.h"
#include "cmdrun.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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
} // namespace

// Stand-ins that record what the server asks of the MAC binding.
int set_mac_bind(int sock)
{
    ++mac_bind_calls;
    return sock == 0 ? -1 : mac_bind_result.load();
}
void bind_macaddr_from_table(void) { ++rules_rebuilt; }
void clear_mac_bind(void) { ++rules_cleared; }

namespace {

using clh::wait_until;

// The server runs in this process: commands to the fake runner, files in a
// temporary folder, phone sockets on loopback only, the flight-controller
// link on a pseudo-terminal whose far end tells what reaches the flight
// controller.
class Server : public clh::InProcessServerTest {
protected:
    void SetUp() override
    {
        InProcessServerTest::SetUp();
        if (HasFatalFailure()) return;
        mac_bind_result = 0;
        MavlinkContext.MacBindLocked = 0;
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
        ASSERT_TRUE(clh::InProcessServer::waiting());
        mac_bind_result = r.bind_result;
        MavlinkContext.MacBindLocked = (uint8_t)r.locked;
        mac_bind_calls = 0;
        rules_rebuilt = 0;
        Phone ph(cfg());
        ASSERT_TRUE(clh::InProcessServer::connect(ph));
        EXPECT_EQ(mac_bind_calls.load(), r.calls);
        EXPECT_EQ(rules_rebuilt.load(), r.rebuilt);
        rules_cleared = 0;
        drop(ph);
        // Going back to waiting clears the rules unless the binding is locked.
        ASSERT_TRUE(clh::InProcessServer::waiting(3000));
        EXPECT_EQ(rules_cleared.load(), r.locked ? 0 : 1);
    }
    MavlinkContext.MacBindLocked = 0;
}

TEST_F(Server, StickDatagramsOnlyFromTheConnectedPhone)
{
    Phone ph(cfg());
    link(ph);
    // The filter's state is the stick thread's own: the phone brings it to a
    // known one through the filter itself. Whatever came before, counter 100
    // leaves 100 remembered, so 101 follows on and passes; its arrival tells
    // that both were handled.
    uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 100, 0};
    ASSERT_TRUE(ph.send_stick(servo));
    servo[6] = 101;
    ASSERT_TRUE(ph.send_stick(servo));
    ASSERT_TRUE(wait_until(
        [] {
            for (const simpeers::Frame &f : clh::InProcessFcPort::get().take(0, 50))
                if (f.msgid == 36 && simpeers::rd_u16(f.payload, 16) == 101) return true;
            return false;
        },
        3000));
    clh::InProcessFcPort::get().take(0, 50);

    // A stranger's datagram, marked by its time field, that would follow on.
    PhoneConfig oc = cfg();
    oc.stick_source_ip = "127.0.0.2";
    Phone stranger(oc);
    servo[6] = 102;
    ASSERT_TRUE(stranger.send_stick(servo, 777));
    std::this_thread::sleep_for(ms(200));
    ASSERT_TRUE(ph.send_stick(servo)); // the phone's own 102 still follows on: the stranger changed nothing
    servo[6] = 103;
    ASSERT_TRUE(ph.send_stick(servo));
    std::vector<simpeers::Frame> fc_out = clh::InProcessFcPort::get().take(2, 3000);
    std::vector<simpeers::Frame> more = clh::InProcessFcPort::get().take(0, 100);
    fc_out.insert(fc_out.end(), more.begin(), more.end());
    ASSERT_EQ(fc_out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fc_out[i].msgid, 36);
        EXPECT_EQ(simpeers::rd_u16(fc_out[i].payload, 16), i + 102);
        EXPECT_EQ(simpeers::rd_u32(fc_out[i].payload, 0), 0u) << "the stranger's datagram went on";
        EXPECT_EQ(fc_out[i].sysid, 255);
    }
    drop(ph);
}

// A host that floods the stick port gets one log line, and after a second
// one more that tells how many datagrams went unlogged.
TEST_F(Server, StrangerStickDropsAreLoggedAtMostOnceASecond)
{
    Phone ph(cfg());
    link(ph);
    PhoneConfig oc = cfg();
    oc.stick_source_ip = "127.0.0.2";
    Phone stranger(oc);
    uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 1, 0};
    // Let any line of an earlier test's drop age past the second.
    std::this_thread::sleep_for(ms(1100));
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(stranger.send_stick(servo));
    std::this_thread::sleep_for(ms(300));
    std::string burst = testing::internal::GetCapturedStdout();
    std::this_thread::sleep_for(ms(900));
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stranger.send_stick(servo));
    std::this_thread::sleep_for(ms(200));
    std::string later = testing::internal::GetCapturedStdout();

    auto drop_lines = [](const std::string &text) {
        std::vector<std::string> v;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string l = text.substr(pos, nl - pos);
            if (l.find("dropped, not the connected phone!") != std::string::npos) v.push_back(l);
            pos = nl + 1;
        }
        return v;
    };
    std::vector<std::string> first = drop_lines(burst), second = drop_lines(later);
    ASSERT_EQ(first.size(), 1u) << burst;
    EXPECT_NE(first[0].find("):stick datagram from 127.0.0.2 dropped, not the connected phone!"), std::string::npos);
    EXPECT_EQ(first[0].back(), '!') << first[0];   // the first drop's line as it always was
    ASSERT_EQ(second.size(), 1u) << later;
    EXPECT_NE(second[0].find("dropped, not the connected phone! (49 more dropped since the last line)"),
              std::string::npos)
        << second[0];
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
        ASSERT_TRUE(clh::InProcessServer::waiting());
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
    ASSERT_TRUE(clh::InProcessServer::connect(ph));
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

// A command the daemon runs while a phone is linked inherits none of the
// phone sockets (hostapd -B stays behind as a daemon and would keep the
// port, so that no later listen socket could bind it).
TEST_F(Server, CommandsInheritNoPhoneSocket)
{
    Phone ph(cfg());
    link(ph);
    uint16_t servo[8] = {1500, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_TRUE(ph.send_stick(servo));
    std::string fdlog = std::string(getenv("FAKECMD_LOG")) + ".fds";
    setenv("FAKECMD_FDLOG", fdlog.c_str(), 1);
    unlink(fdlog.c_str());
    ASSERT_EQ(cl_system("hostapd -B /tmp/hostapd.conf"), 0);
    FILE *fp = cl_popen("iw dev wlan0 station dump", "r");
    ASSERT_NE(fp, nullptr);
    cl_pclose(fp);
    unsetenv("FAKECMD_FDLOG");

    std::ifstream f(fdlog);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("hostapd -B /tmp/hostapd.conf\t"), std::string::npos) << text;
    ASSERT_NE(text.find("iw dev wlan0 station dump\t"), std::string::npos) << text;
    // The server's descriptors are looked at through /proc, never used:
    // they are the server threads', which close them when the phone goes.
    const struct {
        const char *what;
        int fd;
    } socks[] = {{"listen", MavlinkContext.ListenFd.load()},
                 {"phone", MavlinkContext.HBConnFd.load()},
                 {"stick", MavlinkContext.StickFd.load()}};
    for (const auto &sk : socks) {
        std::string fdpath = "/proc/self/fd/" + std::to_string(sk.fd);
        char target[128] = {0};
        ssize_t n = readlink(fdpath.c_str(), target, sizeof target - 1);
        ASSERT_GT(n, 0) << sk.what;
        std::string name = "=" + std::string(target, (size_t)n);
        ASSERT_EQ(name.rfind("=socket:[", 0), 0u) << sk.what << ": " << name;
        EXPECT_EQ(text.find(name), std::string::npos) << sk.what << " socket inherited: " << text;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(sk.fd));
        std::string key;
        unsigned long flags = 0;
        while (info >> key && key != "flags:") {
        }
        ASSERT_TRUE(info >> std::oct >> flags) << sk.what;
        EXPECT_NE(flags & O_CLOEXEC, 0u) << sk.what;
    }
    drop(ph);
}

// The second SETTING_ACK packer sends exactly what the first one sends, with
// the next sequence number of the packers' counter.
TEST_F(Server, SecondSettingAckPackerSendsTheSameMessage)
{
    Phone ph(cfg());
    link(ph);
    ph.clear_received();
    MavlinkSettingAck ack{};
    ack.setting = 7;
    ack.ack_msgid = 180;
    ack.ack_info = 3;
    ack.result = 1;
    ack.value = 42;
    mavlink_send_setting_ack(ack);
    mavlink_send_setting_ack2(ack);
    ASSERT_TRUE(ph.wait_for_count(52, 2, 3000));
    std::vector<simpeers::Frame> acks;
    for (const auto &r : ph.received())
        if (r.frame.msgid == 52) acks.push_back(r.frame);
    ASSERT_EQ(acks.size(), 2u);
    const std::vector<uint8_t> want = {0, 7, 180, 3, 1, 42, 0};
    for (const auto &f : acks) {
        EXPECT_TRUE(f.crc_ok);
        EXPECT_EQ(f.payload, want);
        EXPECT_EQ(f.sysid, 1);
        EXPECT_EQ(f.compid, 100);
    }
    // numbered by the packers' counter (a HEARTBEAT may come in between)
    uint8_t step = (uint8_t)(acks[1].seq - acks[0].seq);
    EXPECT_TRUE(step == 1 || step == 2) << (int)step;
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
    // The waiter keeps trying while this thread holds the mutex, gets it
    // once released, and releases it itself (only the holder unlocks).
    std::thread waiter([&] {
        got = mutex_trylock_retry(&m, 0);
        mutex_release(&m);
    });
    std::this_thread::sleep_for(ms(50));
    EXPECT_EQ(got.load(), -1);
    mutex_release(&m);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    // Released by the waiter: free again.
    EXPECT_EQ(mutex_trylock_retry(&m, 1), 1);
    mutex_release(&m);
    pthread_mutex_destroy(&m);
}

} // namespace
