// System tests of the real daemon's video path and process life: frames fed
// through the net-fifo library reach the simulated phone's video port once
// the phone link is up; the fault handler; the daemon form without -f.
#include "camlink_phone.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using clh::CamlinkProcess;
using clh::FeedClient;
using clh::joined;
using clh::wait_video_bytes;

namespace {

using Bytes = std::vector<uint8_t>;

void define_video(FeedClient &f)
{
    ASSERT_EQ(f.cmd("stream 0 main_stream 1"), "ok");
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 4194304"), "ok");
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("fifos"), "ok 1");
}

TEST(ClbaseVideo, FramesReachThePhoneOnlyWhileItsLinkIsUp)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    define_video(f);

    simpeers::Phone ph(clh::phone_config(p));
    ASSERT_TRUE(ph.open_video());
    // before any phone: the video goes to the default address, which here is
    // loopback as well, but the send switch is off
    ASSERT_EQ(f.cmd("pattern 0 0 1 0 50000 1"), "ok");
    ASSERT_EQ(f.cmd("drained 0 0 2000"), "ok");
    usleep(100000);
    EXPECT_TRUE(ph.video().empty());

    ASSERT_TRUE(ph.connect());
    ph.start_heartbeats(200);
    ASSERT_TRUE(ph.wait_for_count(0, 1, 3000));   // linked: the module's HEARTBEATs flow
    usleep(300000);
    size_t total = 0;
    Bytes want;
    const uint32_t sizes[] = {1000, 131072, 200000, 64513};
    uint32_t seed = 10;
    for (uint32_t s : sizes) {
        ASSERT_EQ(f.cmd("pattern 0 0 2 0 " + std::to_string(s) + " " + std::to_string(seed)), "ok");
        Bytes b = clh::pattern_bytes(s, seed++);
        want.insert(want.end(), b.begin(), b.end());
        total += s;
        ASSERT_TRUE(wait_video_bytes(ph, total, 3000)) << s;
    }
    std::vector<size_t> dsizes;
    Bytes got = joined(ph.video(), &dsizes);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(dsizes, std::vector<size_t>({1000, 64512, 64512, 2048, 64512, 64512, 2048, 64512, 4416, 64512, 1}));
    ph.stop_heartbeats();
}

TEST(ClbaseProcess, FaultHandlerPrintsBacktraceAndExitsOne)
{
    CamlinkProcess p;
    p.set_test_marker(true);
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0);
    ASSERT_TRUE(p.send_signal(SIGSEGV));
    int st = 0;
    ASSERT_TRUE(p.wait_exit(5000, &st));
    ASSERT_TRUE(WIFEXITED(st)) << p.all_output();
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_GE(p.wait_line("Got signal 11, faulty address is ", 10), 0) << p.all_output();
    int bt = p.wait_line("[bt] Execution path:", 10);
    ASSERT_GE(bt, 0);
    EXPECT_GE(p.wait_line("[bt] ", 10, (size_t)bt + 1), 0);
}

TEST(ClbaseProcess, WithoutForegroundOptionBecomesADaemon)
{
    CamlinkProcess p;
    p.set_test_marker(true);
    ASSERT_TRUE(p.start({"-d"}));
    int st = 0;
    ASSERT_TRUE(p.wait_exit(5000, &st));   // the parent returns at once
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The daemon is re-parented to this process (the harness adopts
    // orphans), which ends and reaps it on every path out of the test.
    pid_t child = p.daemon_pid(5000);
    ASSERT_GT(child, 1);
    ASSERT_NE(child, p.pid());
    FeedClient f;
    ASSERT_TRUE(f.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 5000));
    std::string r = f.cmd("pid");
    ASSERT_EQ(r.rfind("ok ", 0), 0u);
    EXPECT_EQ((pid_t)std::atoi(r.c_str() + 3), child);
    char cwd[PATH_MAX] = {0};
    ASSERT_GT(readlink(("/proc/" + std::to_string(child) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_STREQ(cwd, "/");
    // its log lines still reach the same standard output
    ASSERT_EQ(kill(child, SIGTERM), 0);
    ASSERT_TRUE(p.wait_daemon_exit(5000, &st));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_GE(p.wait_line("maintask: Got signal 15, program exits!", 1000), 0) << p.all_output();
}

// A test that stops early (a failed check, or a harness that goes out of
// scope while the daemon still runs) leaves no daemon behind: the harness
// ends it and reaps it.
TEST(ClbaseProcess, HarnessEndsTheDaemonItLeavesBehind)
{
    pid_t child = -1;
    {
        CamlinkProcess p;
        p.set_test_marker(true);
        ASSERT_TRUE(p.start({"-d"}));
        int st = 0;
        ASSERT_TRUE(p.wait_exit(5000, &st));
        child = p.daemon_pid(5000);
        ASSERT_GT(child, 1);
        ASSERT_EQ(kill(child, 0), 0);   // running
    }
    // Ended and reaped: no child of this process has that number any more.
    int st = 0;
    errno = 0;
    EXPECT_EQ(waitpid(child, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace

namespace {

// A signal while frames flow: the exit path runs the at-exit release while
// the frame loop and the event thread are still at work, and the process
// still ends cleanly with status 0 (no crash, no hang).
TEST(ClbaseProcess, SignalWhileFramesFlowEndsWithStatusZero)
{
    for (int round = 0; round < 4; ++round) {
        CamlinkProcess p;
        FeedClient f;
        ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
        clh::BusyFeed busy;
        ASSERT_TRUE(busy.start(f));
        usleep(50000 + round * 20000);
        ASSERT_TRUE(p.send_signal(SIGTERM));
        int st = 0;
        bool ended = p.wait_exit(5000, &st);
        busy.stop();
        ASSERT_TRUE(ended) << round;
        ASSERT_TRUE(WIFEXITED(st)) << round << "\n" << p.all_output().substr(0, 4000);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_GE(p.wait_line("maintask: Got signal 15, program exits!", 10), 0);
    }
}

} // namespace
