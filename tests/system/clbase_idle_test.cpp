// System tests of the real daemon's frame loop and image sender at rest and
// under a difficult net-fifo library: both sleep while there is nothing to
// do, a failing peek does not make the loop spin, and a library whose event
// processing does not return after a stop neither hangs the set-up nor the
// end of a recording.
#include "camlink_harness.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using clh::CamlinkProcess;
using clh::FeedClient;

namespace {

// Context switches of each thread of the process, by thread name (the main
// thread as "main").
std::map<std::string, long long> switches_by_thread(pid_t pid)
{
    std::map<std::string, long long> m;
    for (const auto &t : clh::thread_use(pid)) m[t.first == pid ? "main" : t.second.name] += t.second.switches;
    return m;
}

TEST(ClbaseIdle, FrameLoopAndImageSenderSleepWhileThereIsNothingToDo)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    usleep(100000);
    auto a = switches_by_thread(p.pid());
    ASSERT_TRUE(a.count("main") && a.count("udp_image_send")) << "threads not found";
    usleep(500000);
    auto b = switches_by_thread(p.pid());
    // they polled every 10 ms and every 1 ms: about 50 and 500 here
    EXPECT_LE(b["main"] - a["main"], 3);
    EXPECT_LE(b["udp_image_send"] - a["udp_image_send"], 3);
}

TEST(ClbaseIdle, FailingPeekDoesNotMakeTheLoopSpin)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    ASSERT_EQ(f.cmd("stream 0 main_stream 1"), "ok");
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576"), "ok");
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("fail peek 1000000000 -7"), "ok");
    ASSERT_EQ(f.cmd("pattern 0 0 1 0 5000 1"), "ok");
    usleep(500000);
    ASSERT_EQ(f.cmd("fail peek 0 0"), "ok");   // the library recovers
    ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
    usleep(50000);
    int fails = p.count_lines("process_video_frame: Fail to do ZelpFifo_PeekEntry.(-7)");
    EXPECT_GE(fails, 2);
    EXPECT_LE(fails, 150);   // about one try per 10 ms, not a spin
    EXPECT_TRUE(p.running());
}

// CAMLINK_NETFIFO_STOP_MODE=hang: the library's event processing stays after
// a stop. The first three set-up passes fail after their event thread has
// started (the stream list cannot be read): each stops its thread, leaves it
// in the library and starts over; the fourth succeeds and its thread alone
// delivers the recording.
struct HangCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const HangCase &c, std::ostream *os) { *os << c.name; }

class ClbaseStayingEventThread : public ::testing::TestWithParam<HangCase> {};

TEST_P(ClbaseStayingEventThread, SetUpStartsOverAndTheRecordingEnds)
{
    const HangCase &c = GetParam();
    CamlinkProcess p;
    FeedClient f;
    p.env()["CAMLINK_NETFIFO_STOP_MODE"] = "hang";
    p.env()["CAMLINK_NETFIFO_FAIL"] = "list:3";
    ASSERT_TRUE(clh::start_with_feed(p, f, c.args)) << p.all_output();
    EXPECT_EQ(p.count_lines("main: Fail to create fifo!!"), 3) << p.all_output();
    EXPECT_EQ(p.count_lines("event thread still in ZelkNetFifo_ExecEventProcess after the stop, left there"), 3);
    // one delivering (once it has entered the library), three held
    std::string threads;
    for (int i = 0; i < 300 && threads != "ok 1 3"; ++i) {
        threads = f.cmd("threads");
        if (threads != "ok 1 3") usleep(10000);
    }
    EXPECT_EQ(threads, "ok 1 3");
    ASSERT_EQ(f.cmd("stream 0 main_stream 1"), "ok");
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576"), "ok");
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("fifos"), "ok 1");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(f.cmd("pattern 0 0 2 0 3000 " + std::to_string(i)), "ok");
    ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
    ASSERT_EQ(f.cmd("ctrl 2"), "ok");
    int st = 0;
    if (c.args.size() == 1) {
        // without -d: the stop returns 0, the kill ends the process
        ASSERT_TRUE(p.wait_exit(5000, &st)) << p.all_output();
        ASSERT_TRUE(WIFSIGNALED(st)) << p.all_output();
        EXPECT_EQ(WTERMSIG(st), SIGKILL);
    } else {
        std::string got;
        // status 2 of each failed pass, then 1 2 2 of the recording
        for (int i = 0; i < 300 && got != "ok 2 2 2 1 2 2"; ++i) {
            usleep(10000);
            got = f.cmd("status");
        }
        EXPECT_EQ(got, "ok 2 2 2 1 2 2");
        ASSERT_TRUE(p.send_signal(SIGTERM));
        ASSERT_TRUE(p.wait_exit(5000, &st));
        ASSERT_TRUE(WIFEXITED(st)) << p.all_output();
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    EXPECT_EQ(p.count_lines("process_video_frame: Fail"), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, ClbaseStayingEventThread,
                         ::testing::Values(HangCase{"WithoutDaemonOption", {"-f"}},
                                           HangCase{"WithDaemonOption", {"-f", "-d"}}),
                         [](const ::testing::TestParamInfo<HangCase> &i) { return std::string(i.param.name); });

} // namespace
