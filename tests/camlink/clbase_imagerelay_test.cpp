// Unit tests of the frame ring, the datagram cutting of the UDP image send,
// the socket helpers and the unused frame queue and callback table. The
// sender thread is not started here: the ring keeps what was pushed.
#include "camlink_harness.h"
#include "imagerelay.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The list is a circle with no null end, so the walk is bounded by the node count. Index 0 of the
// result is the start node, not frame_ring.first, which lets a test state lengths relative to
// wherever the push position happens to be.
std::vector<uint32_t> node_lengths_from(FrameRingNode *start)
{
    std::vector<uint32_t> v;
    FrameRingNode *n = start;
    for (int i = 0; i < FRAME_RING_NODE_COUNT; ++i, n = n->next) v.push_back(n->length.load());
    return v;
}

// A length of 0 marks a node as empty. The push and pop positions and the buffer bytes stay as the
// previous test left them.
void empty_ring()
{
    FrameRingNode *n = frame_ring.first;
    for (int i = 0; i < FRAME_RING_NODE_COUNT; ++i, n = n->next) n->length.store(0);
}

class Ring : public ::testing::Test {
protected:
    // The ring is one global object set up once for the suite, so positions carry over from test
    // to test. Tests therefore read frame_ring.push or frame_ring.pop first instead of assuming
    // the first node.
    static void SetUpTestSuite() { ASSERT_EQ(frame_ring_init(), 0); }
    void SetUp() override { empty_ring(); }
};

TEST_F(Ring, HasFiveNodesLinkedInACircle)
{
    FrameRingNode *n = frame_ring.first;
    for (int i = 0; i < FRAME_RING_NODE_COUNT; ++i) {
        ASSERT_NE(n, nullptr);
        n = n->next;
    }
    EXPECT_EQ(n, frame_ring.first);
}

TEST_F(Ring, PushOf300000BytesFillsThreeNodes)
{
    FrameRingNode *start = frame_ring.push;
    // 300000 bytes need two full nodes of 131072 and a third with the remaining 37856. The third
    // node's data thus starts at offset 262144, and the push position moves on by three nodes.
    Bytes data = clh::pattern_bytes(300000, 1);
    ASSERT_EQ(frame_ring_push(data.data(), (int)data.size()), 0);
    EXPECT_EQ(node_lengths_from(start), std::vector<uint32_t>({131072, 131072, 37856, 0, 0}));
    EXPECT_EQ(frame_ring.push, start->next->next->next);
    EXPECT_EQ(Bytes(start->buffer, start->buffer + 131072), Bytes(data.begin(), data.begin() + 131072));
    FrameRingNode *third = start->next->next;
    EXPECT_EQ(Bytes(third->buffer, third->buffer + 37856), Bytes(data.begin() + 262144, data.end()));
}

TEST_F(Ring, PushSkipsTheNodeTheSenderHolds)
{
    FrameRingNode *start = frame_ring.push;
    // Holding the node's mutex stands in for a sender still busy with it. The push must neither
    // wait for the lock nor drop the data: the 100 bytes land in the next node and the held one
    // keeps length 0.
    pthread_mutex_lock(&start->mutex);
    Bytes data = clh::pattern_bytes(100, 2);
    ASSERT_EQ(frame_ring_push(data.data(), 100), 0);
    pthread_mutex_unlock(&start->mutex);
    EXPECT_EQ(node_lengths_from(start), std::vector<uint32_t>({0, 100, 0, 0, 0}));
}

TEST_F(Ring, SixPushesKeepTheFiveNewest)
{
    FrameRingNode *start = frame_ring.push;
    for (uint32_t i = 1; i <= 6; ++i) {
        // Each push has its own length and fill value, 10 bytes of 1 up to 60 bytes of 6, so a
        // node's content tells which push wrote it. Five pushes fill the circle and the sixth
        // returns to the start node.
        Bytes d(i * 10, (uint8_t)i);
        ASSERT_EQ(frame_ring_push(d.data(), (int)d.size()), 0);
    }
    // the sixth overwrote the first
    EXPECT_EQ(node_lengths_from(start), std::vector<uint32_t>({60, 20, 30, 40, 50}));
    EXPECT_EQ(start->buffer[0], 6);
}

TEST_F(Ring, PushRefusesBadArguments)
{
    FrameRingNode *start = frame_ring.push;
    uint8_t b = 1;
    EXPECT_EQ(frame_ring_push(nullptr, 10), -1);
    EXPECT_EQ(frame_ring_push(&b, 0), -1);
    EXPECT_EQ(frame_ring_push(&b, -5), -1);
    EXPECT_EQ(frame_ring.push, start);
    EXPECT_EQ(node_lengths_from(start), std::vector<uint32_t>({0, 0, 0, 0, 0}));
}

TEST_F(Ring, PopOnEmptyRingReturnsNoneAndKeepsPosition)
{
    FrameRingNode *pos = frame_ring.pop;
    EXPECT_EQ(frame_ring_pop(), nullptr);
    EXPECT_EQ(frame_ring.pop, pos);
}

TEST_F(Ring, PopReturnsNodesInPushOrder)
{
    // pop position and push position apart: the pop searches ahead
    Bytes a(10, 'a'), b(20, 'b');
    ASSERT_EQ(frame_ring_push(a.data(), 10), 0);
    ASSERT_EQ(frame_ring_push(b.data(), 20), 0);
    FrameRingNode *n1 = frame_ring_pop();
    ASSERT_NE(n1, nullptr);
    EXPECT_EQ(n1->length.load(), 10u);
    // The pop leaves the length in place for the taker, who stores 0 to mark the node as empty
    // again. The final pop finds nothing only because both nodes were given back this way.
    n1->length.store(0);
    FrameRingNode *n2 = frame_ring_pop();
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(n2->length.load(), 20u);
    n2->length.store(0);
    EXPECT_EQ(frame_ring_pop(), nullptr);
}

// ---- datagram cutting -------------------------------------------------------------------

class Sendto : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port has to be in the environment before initUdpSocket sets up the destination. Each
        // test has its own receiver, so the overwrite flag 1 is needed to replace the port of the
        // test before.
        setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(rx.port()).c_str(), 1);
        ASSERT_EQ(initUdpSocket("127.0.0.1"), 0);
    }
    void TearDown() override { close(image_relay.udp_sock); }
    clh::UdpReceiver rx;
};

TEST_F(Sendto, CutsIntoDatagramsOfAtMost64512Bytes)
{
    struct Case {
        int len;
        std::vector<size_t> sizes;
    };
    // The cases sit around the limit: 131072 is 2 * 64512 + 2048, exactly 64512 must not be
    // followed by an empty datagram, and 64513 leaves a last datagram of one byte.
    for (const Case &c : {Case{131072, {64512, 64512, 2048}}, Case{100, {100}}, Case{64512, {64512}},
                          Case{64513, {64512, 1}}}) {
        Bytes data = clh::pattern_bytes((uint32_t)c.len, (uint32_t)c.len);
        int r = udp_image_sendto(data.data(), c.len);
        // The result is the size of the last datagram, not the total: 2048 for an input of 131072
        // bytes.
        EXPECT_EQ(r, (int)c.sizes.back()) << c.len;
        auto got = rx.receive_bytes((size_t)c.len, 2000);
        std::vector<size_t> sizes;
        Bytes joined;
        for (auto &d : got) {
            sizes.push_back(d.size());
            joined.insert(joined.end(), d.begin(), d.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.len;
        EXPECT_EQ(joined, data) << c.len;
    }
}

TEST_F(Sendto, RefusesNoData)
{
    uint8_t b = 0;
    EXPECT_EQ(udp_image_sendto(nullptr, 10), -1);
    EXPECT_EQ(udp_image_sendto(&b, 0), -1);
    // The return values alone would not reveal a stray datagram, so the receiver must stay silent
    // too.
    EXPECT_TRUE(rx.receive_for(50).empty());
}

TEST_F(Sendto, DestinationFollowsTheAcceptedPhone)
{
    sockaddr_in before;
    udp_image_get_addr(&before);
    EXPECT_EQ(before.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(ntohs(before.sin_port), rx.port());

    testing::internal::CaptureStdout();
    // A null address is ignored: nothing is printed and the destination stays as it was.
    set_udp_image_addr(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    sockaddr_in same;
    udp_image_get_addr(&same);
    EXPECT_EQ(same.sin_addr.s_addr, before.sin_addr.s_addr);

    sockaddr_in phone{};
    phone.sin_family = AF_INET;
    phone.sin_port = htons(40000);   // the phone's TCP source port is not the video port
    phone.sin_addr.s_addr = inet_addr("127.0.0.2");
    testing::internal::CaptureStdout();
    set_udp_image_addr(&phone);
    std::string out = testing::internal::GetCapturedStdout();
    // The message is matched in two parts because a source line number stands between them.
    EXPECT_NE(out.find("set_udp_image_addr(line="), std::string::npos);
    EXPECT_NE(out.find("):set udp img client OK!\n"), std::string::npos);
    sockaddr_in now;
    udp_image_get_addr(&now);
    // Only the IP address is taken from the phone. Port 40000 is dropped and the configured video
    // port stays.
    EXPECT_EQ(now.sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_EQ(ntohs(now.sin_port), rx.port());
}

// ---- socket helpers -------------------------------------------------------------------------

TEST(SocketHelpers, SetNonblockNodelayAndNoLinger)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(socket_set_nonblock(s), 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(set_tcp_nodelay(s), 0);
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(set_no_linger(s), 0);
    linger l{};
    // getsockopt writes the returned size into len, so it must be set again for the larger linger
    // struct.
    len = sizeof l;
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    // Linger switched on with a time of 0 makes close drop unsent data and reset the connection
    // instead of finishing it in the background.
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 0);
    close(s);
}

TEST(SocketHelpers, FailOnAClosedDescriptor)
{
    // -1 is never a valid descriptor, whereas the number of a closed socket could be handed out
    // again.
    const int s = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(socket_set_nonblock(s), -1);
    EXPECT_EQ(set_tcp_nodelay(s), -1);
    EXPECT_EQ(set_no_linger(s), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fcntl(sock,GETFL)"), std::string::npos);
    EXPECT_NE(err.find("Couldn't setsockopt(TCP_NODELAY)"), std::string::npos);
    EXPECT_NE(err.find("Couldn't setsockopt(nolinger)"), std::string::npos);
}

// ---- frame queue and callback table ------------------------------------------------------------

TEST(FrameQueue, RefusesALengthOverItsSlot)
{
    FrameQueue *q = frame_queue_create();
    ASSERT_NE(q, nullptr);
    Bytes big(FRAME_QUEUE_SLOT_SIZE + 1, 1), fits(FRAME_QUEUE_SLOT_SIZE, 2);
    EXPECT_EQ(frame_queue_push(q, big.data(), (int)big.size()), -1);
    EXPECT_EQ(frame_queue_push(q, fits.data(), -1), -1);
    // Refused pushes must not use up a slot.
    EXPECT_EQ(q->count, 0);
    EXPECT_EQ(frame_queue_push(q, fits.data(), (int)fits.size()), 0);
    FrameQueueSlot *s = frame_queue_pop(q);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, (uint32_t)FRAME_QUEUE_SLOT_SIZE);
    frame_queue_destroy(q);
}

TEST(FrameQueue, FullAndEmpty)
{
    FrameQueue *q = frame_queue_create();
    uint8_t b[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    EXPECT_EQ(frame_queue_pop(q), nullptr);
    for (int i = 0; i < FRAME_QUEUE_SLOTS; ++i) ASSERT_EQ(frame_queue_push(q, b, 4), 0);
    EXPECT_EQ(q->full, 1);
    EXPECT_EQ(frame_queue_push(q, b, 4), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The exact match also proves that the successful pushes print nothing.
    EXPECT_EQ(out, "Queue:queue is empty!\nQueue:queue is full!\n");
    for (int i = 0; i < FRAME_QUEUE_SLOTS; ++i) ASSERT_NE(frame_queue_pop(q), nullptr);
    EXPECT_EQ(q->count, 0);
    EXPECT_EQ(q->full, 0);
    frame_queue_reset(q);
    frame_queue_destroy(q);
}

// Running totals that are not reset between calls. With the arguments 2 and 3, cb_a adds 6 and
// cb_b adds 5, so the two callbacks cannot be mistaken for each other.
int g_calls[2];
void cb_a(int a, int b) { g_calls[0] += a * b; }
void cb_b(int a, int b) { g_calls[1] += a + b; }

TEST(CallbackTable, SetCallClear)
{
    callback_table_init();
    EXPECT_EQ(callback_table_set(3, 0, cb_a), -1);
    EXPECT_EQ(callback_table_set(0, 5, cb_a), -1);
    EXPECT_EQ(callback_table_set(0, 0, nullptr), -1);
    EXPECT_EQ(callback_table_set(1, 0, cb_a), 0);
    EXPECT_EQ(callback_table_set(1, 4, cb_b), 0);
    // Row 1 has callbacks by now, yet a 0 as the second argument is refused. The totals checked
    // below show that neither refused call reached a callback.
    EXPECT_EQ(callback_table_call(1, 0, 3), -1);
    EXPECT_EQ(callback_table_call(3, 1, 3), -1);
    EXPECT_EQ(callback_table_call(1, 2, 3), 0);
    EXPECT_EQ(g_calls[0], 6);
    EXPECT_EQ(g_calls[1], 5);
    EXPECT_EQ(callback_table_clear(1, 0), 0);
    EXPECT_EQ(callback_table_clear(1, 5), -1);
    // With slot 0 cleared only cb_b still runs: its total goes from 5 to 10 while cb_a's stays at
    // 6.
    EXPECT_EQ(callback_table_call(1, 2, 3), 0);
    EXPECT_EQ(g_calls[0], 6);
    EXPECT_EQ(g_calls[1], 10);
    callback_table_destroy();
}

} // namespace
