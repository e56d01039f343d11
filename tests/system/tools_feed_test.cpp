// The net-fifo feed as the by-hand recipe drives it: the daemon makes a
// track's fifo only once its frame loop has taken the encoder start, so a
// frame sent right after "ctrl 1" may find none. "fifo S T MS" waits for it;
// a frame sent without a fifo is answered with what to do.
#include "camlink_harness.h"

#include <gtest/gtest.h>

using clh::CamlinkProcess;
using clh::FeedClient;

namespace {

TEST(ToolFeed, FifoWaitsUntilTheDaemonMadeTheFifo)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    ASSERT_EQ(f.cmd("stream 0 main 1"), "ok");
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576"), "ok");
    EXPECT_EQ(f.cmd("fifo 0 0 50"),
              "err -1 (no fifo on track 0 0 after 50 ms: has the encoder started, ctrl 1?)");
    EXPECT_EQ(f.cmd("pattern 0 0 1 0 40000 1"),
              "err -1 (no fifo on track 0 0 yet: the reader makes it after ctrl 1; wait with: fifo 0 0 2000)");
    EXPECT_EQ(f.cmd("fifo 0 7 50"), "err -2");   // no such track
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(f.cmd("ctrl 1"), "ok") << round;
        ASSERT_EQ(f.cmd("fifo 0 0 10000"), "ok") << round;
        EXPECT_EQ(f.cmd("pattern 0 0 1 0 40000 1"), "ok") << round;
        ASSERT_EQ(f.cmd("eos 0 0 type"), "ok") << round;
        ASSERT_EQ(f.cmd("ctrl 2"), "ok") << round;
        ASSERT_EQ(f.cmd("events 5000"), "ok") << round;
        // The daemon (-d) tears the fifo down on the end mark and waits for the next start.
        for (int i = 0; i < 1000 && f.cmd("fifos") != "ok 0"; ++i) usleep(10000);
        ASSERT_EQ(f.cmd("fifos"), "ok 0") << round << p.all_output();
    }
    EXPECT_TRUE(p.running());
}

} // namespace
