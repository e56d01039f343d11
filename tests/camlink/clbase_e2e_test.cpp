// End to end inside one process: frames fed into the net-fifo library go
// through the frame loop (on a thread of its own), the frame ring and the UDP
// image sender to a receiver on loopback, byte for byte and in order, cut at
// the ring's 128 KiB nodes and into datagrams of at most 64512 bytes.
#include "camlink_harness.h"
#include "imagerelay.h"
#include "maintask.h"
#include "zelk_netfifo_feed.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
