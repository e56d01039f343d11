// The net-fifo stand-in holds its reader to what the library asks: the
// configuration words of a fifo, the counts of peek and removal, the 256
// entries a fifo holds; and its stop mode in which the event processing does
// not return after a stop. Called directly, without the daemon's frame loop.
#include "camlink_harness.h"
#include "zelk_netfifo.h"
#include "zelk_netfifo_feed.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because the callbacks add to the counters on an event thread while the test thread reads
// them.
std::atomic<int> g_ready{0};
std::atomic<int> g_ctrl{0};

int on_fifo(void *, uint32_t event)
{
    // Other events are left out, so the exact count of 50 in OneEventLoopDeliversAtATime stands
    // for the frames fed alone.
    if (event == ZELK_NETFIFO_EVENT_FRAME_READY) ++g_ready;
    return 0;
}

int on_ctrl(uint32_t)
{
    ++g_ctrl;
    return 0;
}

class NetFifo : public ::testing::Test {
protected:
    void SetUp() override
    {
        nf_feed_reset();
        g_ready = 0;
        g_ctrl = 0;
        ASSERT_EQ(ZelkNetFifo_init(&hndlr_), 0);
        ASSERT_GE(hndlr_, 0);
        ZelkNetFifo_Reg_cbFifoEvent(on_fifo, 0);
        ZelkNetFifo_Reg_cbControlEvent(on_ctrl, 0);
        ASSERT_EQ(nf_feed_set_stream(0, "main_stream", 1), 0);
        // The 0x1001 here is the codec handle good_cfg() passes; a handle that belongs to no track
        // is refused by Create.
        ASSERT_EQ(nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, 1u << 20}), 0);
    }

    void TearDown() override
    {
        // The order matters: the stop ends a running event loop, the reset lets go a thread held
        // in hang mode, and then the joins can finish. Joining before the reset would wait forever
        // on a held thread.
        ZelkNetFifo_StopEventProcess();
        nf_feed_reset();   // releases event threads held after a stop
        for (std::thread &t : threads_) t.join();
        ZelkNetFifo_release();
    }

    // The configuration the reader has to pass: the defaults with the first
    // four words replaced.
    NetFifoCfg good_cfg()
    {
        NetFifoCfg c;
        // Starting from the defaults keeps the reserved words as the library filled them; Create
        // refuses a configuration in which word 4 or word 6 was changed.
        EXPECT_EQ(ZelkNetFifo_GetDefaultCFG(&c), 0);
        c.hCodec = 0x1001;
        c.entry_size = 256;
        c.mode = 1;
        c.event_hndlr = hndlr_;
        return c;
    }

    void start_event_thread()
    {
        // The thread is kept for TearDown to join, since destroying a std::thread that is still
        // joinable ends the process.
        threads_.emplace_back([] { ZelkNetFifo_ExecEventProcess(nullptr); });
    }

    static bool wait_until(const std::function<bool()> &cond, int ms = 2000) { return clh::wait_until(cond, ms, 1); }

    int32_t hndlr_ = -1;
    std::vector<std::thread> threads_;
};

TEST_F(NetFifo, DefaultConfigurationIsNotTheOneToPass)
{
    NetFifoCfg c;
    ASSERT_EQ(ZelkNetFifo_GetDefaultCFG(&c), 0);
    EXPECT_NE(c.entry_size, 256u);
    EXPECT_NE(c.mode, 1u);
    EXPECT_EQ(c.event_hndlr, -1);
    // With a valid codec handle, the refusal has to come from the words still at their defaults.
    c.hCodec = 0x1001;
    EXPECT_EQ(ZelkNetFifo_Create(&c), nullptr);   // taken as the library filled it: refused
    EXPECT_EQ(nf_feed_fifo_count(), 0);
}

TEST_F(NetFifo, CreateRefusesAConfigurationThatIsNotTheAskedOne)
{
    // The reason is a piece of text the last error must contain, so a refusal for some other cause
    // fails the case too.
    struct Case {
        const char *what;
        std::function<void(NetFifoCfg &)> change;
        const char *reason;
    };
    const Case cases[] = {
        {"codec handle 0", [](NetFifoCfg &c) { c.hCodec = 0; }, "codec handle 0"},
        {"unknown codec handle", [](NetFifoCfg &c) { c.hCodec = 0x7777; }, "no track"},
        {"entries 0", [](NetFifoCfg &c) { c.entry_size = 0; }, "0 entries"},
        {"entries 255", [](NetFifoCfg &c) { c.entry_size = 255; }, "255 entries"},
        {"entries 257", [](NetFifoCfg &c) { c.entry_size = 257; }, "257 entries"},
        {"mode 0", [](NetFifoCfg &c) { c.mode = 0; }, "mode 0"},
        {"mode 2", [](NetFifoCfg &c) { c.mode = 2; }, "mode 2"},
        {"event handler -7", [](NetFifoCfg &c) { c.event_hndlr = -7; }, "event handler -7"},
        {"another event handler", [](NetFifoCfg &c) { c.event_hndlr += 1; }, "event handler"},
        {"word 4 changed", [](NetFifoCfg &c) { c.reserved[0] = 0; }, "word 4"},
        {"word 6 changed", [](NetFifoCfg &c) { c.reserved[2] = 1; }, "word 6"},
        {"all of {0, 0, -7}",
         [](NetFifoCfg &c) {
             // Three words are wrong at once here; the message must at least speak of the entries.
             c.entry_size = 0;
             c.mode = 0;
             c.event_hndlr = -7;
         },
         "entries"},
    };
    for (const Case &k : cases) {
        // A fresh configuration for every case, so that one change cannot carry over and cause the
        // next refusal.
        NetFifoCfg c = good_cfg();
        k.change(c);
        EXPECT_EQ(ZelkNetFifo_Create(&c), nullptr) << k.what;
        EXPECT_NE(nf_feed_last_error().find(k.reason), std::string::npos) << k.what << ": " << nf_feed_last_error();
        EXPECT_EQ(nf_feed_fifo_count(), 0) << k.what;
    }
    // The unchanged configuration still passes after all the refusals, and the count going from 0
    // to 1 shows that they left no fifo behind.
    NetFifoCfg c = good_cfg();
    EXPECT_NE(ZelkNetFifo_Create(&c), nullptr);
    EXPECT_EQ(nf_feed_fifo_count(), 1);
}

TEST_F(NetFifo, CreateTakesOnlyTheIdOfTheLastInit)
{
    // This copy holds the id from SetUp, which the second init below makes out of date.
    NetFifoCfg c = good_cfg();
    int32_t again = -1;
    ASSERT_EQ(ZelkNetFifo_init(&again), 0);
    ASSERT_GE(again, 0);
    EXPECT_NE(again, hndlr_);
    EXPECT_EQ(ZelkNetFifo_Create(&c), nullptr);   // the id of the init before
    // Makes the next init return 0 and yet hand out -1; the init after that gives a valid id
    // again.
    ASSERT_EQ(nf_feed_fail("hndlr", 1, 0), 0);
    ASSERT_EQ(ZelkNetFifo_init(&again), 0);       // an init that gives no valid id
    EXPECT_EQ(again, -1);
    // Here the id equals what the last init gave, so a plain comparison would let it pass; a
    // negative id must be refused all the same.
    c.event_hndlr = -1;
    EXPECT_EQ(ZelkNetFifo_Create(&c), nullptr);
    ASSERT_EQ(ZelkNetFifo_init(&again), 0);
    c.event_hndlr = again;
    EXPECT_NE(ZelkNetFifo_Create(&c), nullptr);
}

TEST_F(NetFifo, PeekTakesCountZeroAndRemoveTheEntriesThatAreThere)
{
    NetFifoCfg c = good_cfg();
    void *f = ZelkNetFifo_Create(&c);
    ASSERT_NE(f, nullptr);
    // The first bytes 1, 2 and 3 tell the entries apart, so a peek shows which one is at the head.
    uint8_t b[3][10] = {{1}, {2}, {3}};
    for (auto &x : b) ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 100), 0);
    uint32_t h = (uint32_t)(uintptr_t)f;
    NetFifoEntryDesc d{};
    // The second word of a request is a count: peek wants 0 there, while removal wants between 1
    // and the number of entries present.
    NetFifoEntryReq peek1 = {h, 1};
    EXPECT_EQ(ZelkNetFifo_PeekEntry(&peek1, &d), -4);
    EXPECT_NE(nf_feed_last_error().find("peek: count 1"), std::string::npos);
    NetFifoEntryReq none = {h, 0};
    EXPECT_EQ(ZelkNetFifo_RemoveEnrty(&none), -4);   // 0 is no count of entries
    NetFifoEntryReq four = {h, 4};
    EXPECT_EQ(ZelkNetFifo_RemoveEnrty(&four), -4);   // more than there are
    // A removal is all or nothing: asking for 4 with 3 present leaves all 3 in place.
    EXPECT_EQ(nf_feed_entries(0, 0), 3);             // nothing removed
    NetFifoEntryReq peek = {h, 0};
    ASSERT_EQ(ZelkNetFifo_PeekEntry(&peek, &d), 0);
    EXPECT_EQ(*(const uint8_t *)(uintptr_t)d.addr, 1);
    NetFifoEntryReq two = {h, 2};
    // Removal takes from the oldest end: entries 1 and 2 go, and the next peek finds 3.
    EXPECT_EQ(ZelkNetFifo_RemoveEnrty(&two), 0);
    ASSERT_EQ(ZelkNetFifo_PeekEntry(&peek, &d), 0);
    EXPECT_EQ(*(const uint8_t *)(uintptr_t)d.addr, 3);
    NetFifoEntryReq one = {h, 1};
    EXPECT_EQ(ZelkNetFifo_RemoveEnrty(&one), 0);
    // An empty fifo answers -3, apart from the -4 of a wrong count.
    EXPECT_EQ(ZelkNetFifo_PeekEntry(&peek, &d), -3);   // empty
}

TEST_F(NetFifo, AFeedWaitsForTheFifoTheReaderMakes)
{
    EXPECT_EQ(nf_feed_wait_fifo(0, 5, 10), -2);   // no such track
    EXPECT_EQ(nf_feed_wait_fifo(0, 0, 20), -1);   // none made in time
    uint8_t x[4] = {9};
    EXPECT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 20), -1);   // dropped without a fifo
    NetFifoCfg c = good_cfg();
    // The delay lets the wait below begin before the fifo exists. The thread uses c by reference,
    // so it must be joined before c goes out of scope.
    std::thread reader([&c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ZelkNetFifo_Create(&c);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nf_feed_wait_fifo(0, 0, 10000), 0);
    // The fifo comes after about 50 ms and the wait may last 10 s, so the 5 s bound separates a
    // wake-up from a wait that ran to its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));   // woken, not timed out
    reader.join();
    EXPECT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 100), 0);
    EXPECT_EQ(nf_feed_wait_fifo(0, 0, 0), 0);   // already there
}

TEST_F(NetFifo, FifoHolds256Entries)
{
    NetFifoCfg c = good_cfg();
    void *f = ZelkNetFifo_Create(&c);
    ASSERT_NE(f, nullptr);
    uint8_t x[4] = {9};
    for (int i = 0; i < 256; ++i) ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 100), 0) << i;
    EXPECT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 20), -4);   // no entry free in time
    // An end mark needs an entry of its own, so a full fifo refuses it as well.
    EXPECT_EQ(nf_feed_end_mark(0, 0, false), -4);
    NetFifoEntryReq one = {(uint32_t)(uintptr_t)f, 1};
    // One removal frees one entry: 256 falls to 255, and the next frame brings it back to 256.
    ASSERT_EQ(ZelkNetFifo_RemoveEnrty(&one), 0);
    EXPECT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 100), 0);
    EXPECT_EQ(nf_feed_entries(0, 0), 256);
}

TEST_F(NetFifo, EventProcessingReturnsAfterAStopByDefault)
{
    start_event_thread();
    // Waits for the thread to be in its loop, so that the control event and the stop meet a
    // running one.
    ASSERT_TRUE(wait_until([] { return nf_feed_event_threads(nullptr) == 1; }));
    ASSERT_EQ(nf_feed_control(1), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(g_ctrl.load(), 1);
    ASSERT_EQ(ZelkNetFifo_StopEventProcess(), 0);
    threads_.back().join();   // returns
    // Taken out of the list because TearDown joins whatever is left in it, and a second join of
    // the same thread would throw.
    threads_.pop_back();
}

TEST_F(NetFifo, InHangModeTheEventThreadStaysAfterAStopAndDeliversNothing)
{
    nf_feed_set_stop_mode(true);
    start_event_thread();
    ASSERT_TRUE(wait_until([] { return nf_feed_event_threads(nullptr) == 1; }));
    ASSERT_EQ(ZelkNetFifo_StopEventProcess(), 0);
    // A held thread is counted apart from the running ones, hence 0 running and 1 held below.
    ASSERT_EQ(nf_feed_wait_held(1, 2000), 0);   // left its loop, still in the library
    int held = 0;
    EXPECT_EQ(nf_feed_event_threads(&held), 0);
    EXPECT_EQ(held, 1);
    pthread_t t = threads_.back().native_handle();
    // EBUSY means the thread has not ended; the try does not block and leaves it to be joined in
    // TearDown.
    EXPECT_EQ(pthread_tryjoin_np(t, nullptr), EBUSY);
    ASSERT_EQ(nf_feed_control(1), 0);
    // Gives a wrong delivery time to show; without the pause a count of 0 would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_ctrl.load(), 0);

    // a new init and event thread deliver, the held one does not
    int32_t h = -1;
    ASSERT_EQ(ZelkNetFifo_init(&h), 0);
    start_event_thread();
    // The control event fed while no loop ran was kept, and the new loop delivers it, so the count
    // becomes 1.
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(g_ctrl.load(), 1);
    ASSERT_EQ(nf_feed_control(2), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    // Exactly 2: a delivery by the held thread as well would have taken the count higher.
    EXPECT_EQ(g_ctrl.load(), 2);
}

// Two event threads of one init: the events are delivered once.
TEST_F(NetFifo, OneEventLoopDeliversAtATime)
{
    start_event_thread();
    start_event_thread();
    NetFifoCfg c = good_cfg();
    ASSERT_NE(ZelkNetFifo_Create(&c), nullptr);
    uint8_t x[4] = {1};
    // Nothing removes entries here, and 50 stays below the 256 a fifo holds, so no frame is
    // dropped.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, x, sizeof x, 100), 0);
    // Reaching 50 is not enough, as double delivery would pass it on the way to 100; the exact
    // check follows once the pending events are done.
    ASSERT_TRUE(wait_until([] { return g_ready.load() >= 50; }));
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(g_ready.load(), 50);
}

} // namespace
