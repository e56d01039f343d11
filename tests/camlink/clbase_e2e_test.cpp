// End to end inside one process: frames fed into the net-fifo library go
// through the frame loop (on a thread of its own), the frame ring and the UDP
// image sender to a receiver on loopback, byte for byte and in order, cut at
// the ring's 128 KiB nodes and into datagrams of at most 64512 bytes.
#include "camlink_harness.h"
#include "imagerelay.h"
#include "maintask.h"
#include "zelk_netfifo_feed.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static clh::InProcessSettings settings;   // fake runner, loopback only
        rx = new clh::UdpReceiver;
        setenv("CAMLINK_VIDEO_DEFAULT_IP", "127.0.0.1", 1);
        setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(rx->port()).c_str(), 1);
        image_relay_init();
    }
    static void TearDownTestSuite() { delete rx; }

    void SetUp() override
    {
        nf_feed_reset();
        en_daemon.store(1);
        ASSERT_EQ(nf_feed_set_stream(0, "main_stream", 1), 0);
        ASSERT_EQ(nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, 4u << 20}), 0);
        ASSERT_EQ(netfifo_setup_once(), 0);
        stop_ = false;
        loop_ = std::thread([this] {
            while (!stop_.load())
                if (netfifo_frame_pass() == 0) usleep(1000);
        });
        udp_image_enable_set(1);
        rx->receive_for(20);   // nothing left over from an earlier test
    }

    void TearDown() override
    {
        stop_ = true;
        loop_.join();
        netfifo_shutdown();
        nf_feed_reset();
    }

    static clh::UdpReceiver *rx;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

clh::UdpReceiver *EndToEnd::rx = nullptr;

std::vector<size_t> expected_datagrams(size_t frame)
{
    std::vector<size_t> v;
    while (frame) {
        size_t node = frame < FRAME_RING_NODE_SIZE ? frame : FRAME_RING_NODE_SIZE;
        frame -= node;
        while (node) {
            size_t d = node < UDP_IMAGE_DATAGRAM_MAX ? node : UDP_IMAGE_DATAGRAM_MAX;
            v.push_back(d);
            node -= d;
        }
    }
    return v;
}

TEST_F(EndToEnd, FramesArriveByteForByteInOrderAndCut)
{
    const uint32_t sizes[] = {100, 64512, 64513, 131072, 131073, 300000, 1, 500000};
    uint32_t seed = 0;
    for (uint32_t size : sizes) {
        Bytes f = clh::pattern_bytes(size, ++seed);
        ASSERT_EQ(nf_feed_frame(0, 0, seed == 1 ? 1 : 2, seed * 3003ull, f.data(), size, 2000), 0);
        auto got = rx->receive_bytes(size, 3000);
        std::vector<size_t> dsizes;
        Bytes joined;
        for (auto &d : got) {
            dsizes.push_back(d.size());
            joined.insert(joined.end(), d.begin(), d.end());
        }
        EXPECT_EQ(dsizes, expected_datagrams(size)) << size;
        EXPECT_TRUE(joined == f) << size;
    }
}

TEST_F(EndToEnd, WrappedFrameArrivesWhole)
{
    // a small track buffer, its write position near the end
    stop_ = true;
    loop_.join();
    netfifo_shutdown();
    nf_feed_reset();
    ASSERT_EQ(nf_feed_set_stream(0, "main_stream", 1), 0);
    ASSERT_EQ(nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, 200000}), 0);
    ASSERT_EQ(netfifo_setup_once(), 0);
    ASSERT_EQ(nf_feed_set_write_offset(0, 0, 150000), 0);
    stop_ = false;
    loop_ = std::thread([this] {
        while (!stop_.load())
            if (netfifo_frame_pass() == 0) usleep(1000);
    });
    Bytes f = clh::pattern_bytes(120000, 77);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), (uint32_t)f.size(), 2000), 0);
    auto got = rx->receive_bytes(f.size(), 3000);
    std::vector<size_t> dsizes;
    Bytes joined;
    for (auto &d : got) {
        dsizes.push_back(d.size());
        joined.insert(joined.end(), d.begin(), d.end());
    }
    // two pushes: 50000 bytes up to the limit, then 70000 from the base
    EXPECT_EQ(dsizes, std::vector<size_t>({50000, 64512, 5488}));
    EXPECT_TRUE(joined == f);
}

TEST_F(EndToEnd, NothingIsSentWhileThePhoneLinkIsDown)
{
    udp_image_enable_set(0);
    Bytes f = clh::pattern_bytes(5000, 1);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), 5000, 2000), 0);
    ASSERT_EQ(nf_feed_wait_drained(0, 0, 2000), 0);
    EXPECT_TRUE(rx->receive_for(100).empty());
    // the node was emptied, not kept for later
    udp_image_enable_set(1);
    EXPECT_TRUE(rx->receive_for(50).empty());
    Bytes g = clh::pattern_bytes(700, 2);
    ASSERT_EQ(nf_feed_frame(0, 0, 2, 0, g.data(), 700, 2000), 0);
    auto got = rx->receive_bytes(700, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == g);
}

TEST_F(EndToEnd, SenderIgnoresSigpipe)
{
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

} // namespace

// ---- the sender's waits ------------------------------------------------------------------

namespace {

// The sender thread's id, found by its name.
pid_t sender_tid()
{
    pid_t found = 0;
    for (const auto &t : clh::thread_use(getpid()))
        if (t.second.name == "udp_image_send") found = (pid_t)t.first;
    return found;
}

long long switches_of(pid_t tid) { return clh::thread_use(getpid())[tid].switches; }

TEST_F(EndToEnd, SenderSleepsWhileTheRingIsEmpty)
{
    pid_t tid = sender_tid();
    ASSERT_GT(tid, 0);
    long long a = switches_of(tid);
    usleep(300000);
    EXPECT_LE(switches_of(tid) - a, 3);   // it polled every 1 ms: about 300
    // and a node pushed now goes out
    Bytes f = clh::pattern_bytes(900, 4);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), 900, 2000), 0);
    auto got = rx->receive_bytes(900, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == f);
}

// Receiver with the kernel's arrival time of each datagram.
struct StampedReceiver {
    int fd = -1;
    int port = 0;
    StampedReceiver()
    {
        fd = clh::udp_loopback_socket(4 << 20, &port);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    ~StampedReceiver() { close(fd); }
    // (size, arrival in ns) of each datagram until `total` bytes came.
    std::vector<std::pair<size_t, int64_t>> receive(size_t total, int timeout_ms)
    {
        std::vector<std::pair<size_t, int64_t>> v;
        std::vector<uint8_t> buf(70000);
        size_t got = 0;
        while (got < total) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            char ctl[256];
            iovec iov{buf.data(), buf.size()};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = ctl;
            m.msg_controllen = sizeof ctl;
            ssize_t n = recvmsg(fd, &m, 0);
            if (n < 0) break;
            int64_t at = 0;
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = ts.tv_sec * 1000000000LL + ts.tv_nsec;
                }
            v.push_back({(size_t)n, at});
            got += (size_t)n;
        }
        return v;
    }
};

TEST_F(EndToEnd, SenderSendsAtMostOneNodeAMillisecond)
{
    StampedReceiver srx;
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(srx.port).c_str(), 1);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    set_udp_image_addr(&dst);
    // five nodes filled at once (a frame of five 128 KiB parts)
    Bytes f = clh::pattern_bytes(5 * FRAME_RING_NODE_SIZE, 6);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), (uint32_t)f.size(), 2000), 0);
    auto got = srx.receive(f.size(), 3000);
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(rx->port()).c_str(), 1);
    set_udp_image_addr(&dst);
    ASSERT_EQ(got.size(), 15u);   // 64512 + 64512 + 2048 per node
    // the first datagram of each node is at least 1 ms after the previous node's
    for (size_t node = 1; node < 5; ++node) {
        int64_t gap = got[3 * node].second - got[3 * node - 1].second;
        EXPECT_GE(gap, 1000000) << "node " << node;
    }
}

} // namespace
