// Component tests of the net-fifo frame loop against the net-fifo library:
// the loop's passes run on the test thread, the library's event thread
// delivers the feed's events, and video frames land in the frame ring (no
// sender thread in this program, so the ring keeps what was pushed).
#include "camlink_harness.h"
#include "imagerelay.h"
#include "maintask.h"
#include "zelk_netfifo.h"
#include "zelk_netfifo_feed.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is (seed + i) * 131 + 7 cut to eight bits, so seed 1 starts 138, 13. The sequence repeats
// after 256 bytes and another seed only shifts it. Lost, swapped or moved parts therefore show in
// a compare unless the shift is a multiple of 256.
Bytes pattern(uint32_t size, uint32_t seed)
{
    Bytes v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = (uint8_t)((seed + i) * 131u + 7u);
    return v;
}

// Every node that holds data, in ring order from the pop position; emptied.
std::vector<Bytes> drain_ring()
{
    std::vector<Bytes> out;
    // The bytes are copied out before the length is set to 0, because a length of 0 gives the node
    // back for the next push. The loop ends at the first null from the pop, so afterwards the ring
    // is empty for the next check.
    while (FrameRingNode *n = frame_ring_pop()) {
        out.emplace_back(n->buffer, n->buffer + n->length.load());
        n->length.store(0);
    }
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The needle must not be empty, as an empty one matches at each position.
int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Fixture for tests that drive the loop by hand. The usual order is media() to describe the
// stream, setup() to create the fifos, the feed calls to add entries, pump() to run passes, and
// drain_ring() to see what came out. The streams, flags and ring are globals shared by all tests
// of the program, so both SetUp and TearDown clean up.
class FrameLoop : public ::testing::Test {
protected:
    // The derived fixtures inherit this and googletest runs it once for each test suite, so the
    // ring's init is called several times in one process and has to return 0 each time.
    static void SetUpTestSuite() { ASSERT_EQ(frame_ring_init(), 0); }

    void SetUp() override
    {
        nf_feed_reset();
        drain_ring();
        // Daemon mode is the default here: a finished recording leaves the loop ready for the next
        // one. Tests of the other mode store 0 after this.
        en_daemon.store(1);
    }

    void TearDown() override
    {
        // The shutdown comes before the feed is reset, so the event thread and the fifos are gone
        // before the data under them is cleared. Tests whose set-up failed never set running_ and
        // skip it.
        if (running_) netfifo_shutdown();
        nf_feed_reset();
        drain_ring();
    }

    // Describes one active stream with video as track 0 and audio as track 1. The sizes are those
    // of the track buffers, 1 MiB and 512 KiB by default; a test passes a small one to reach the
    // wrap or the limit with little data. It must run before the fifos are created, since their
    // creation reads these values.
    void media(uint32_t vbuf = 1u << 20, uint32_t abuf = 512u << 10, uint32_t audio_timescale = 48000)
    {
        ASSERT_EQ(nf_feed_set_stream(0, "main_stream", 1), 0);
        ASSERT_EQ(nf_feed_set_track(0, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x1001, 0, 0, vbuf}), 0);
        ASSERT_EQ(nf_feed_set_track(0, 1, nf_track_def{2, 0xf, audio_timescale, 1024, 0x1002, 48000, 2, abuf}), 0);
    }

    // A failed ASSERT leaves only this helper, not the test that called it. running_ then stays
    // false and TearDown does not shut down a set-up that never succeeded.
    void setup()
    {
        ASSERT_EQ(netfifo_setup_once(), 0);
        running_ = true;
    }

    // Runs passes until cond() holds (events delivered first); returns it.
    bool pump(const std::function<bool()> &cond, int ms = 2000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // The result of the wait is ignored on purpose: a pass runs even when no event came,
            // which the retry tests need. The condition is checked after the pass, so at least one
            // pass always runs, and the deadline is looked at last, so the call can overrun ms by
            // one wait and one pass.
            nf_feed_wait_events(200);
            last_pass_ = netfifo_frame_pass();
            if (cond()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
    }

    // Both sides must be done: the feed has no entry left and the loop has no announced entry left
    // to take. A negative entry count passes as well. Tests read the ring right after this holds,
    // so a frame has to be in the ring before its pending count drops.
    bool drained(int track) { return nf_feed_entries(0, track) <= 0 && (track ? audio_stream : video_stream).pending.load() == 0; }

    bool running_ = false;
    // Result of the latest pass run by pump(). The value 2 is the loop's request to end the
    // process.
    int last_pass_ = 0;
};

TEST_F(FrameLoop, CreatesBothFifosAtSetUpAndReportsStart)
{
    media();
    testing::internal::CaptureStdout();
    setup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(video_stream.fifo.load(), nullptr);
    EXPECT_NE(audio_stream.fifo.load(), nullptr);
    EXPECT_EQ(nf_feed_fifo_count(), 2);
    // One start report covers both fifos; a second one would show here as {1, 1}.
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({1}));
    EXPECT_NE(out.find("video stream: codec=0x1b, TimeScale=90000, TimePerFrame=3003\n"), std::string::npos) << out;
    EXPECT_NE(out.find("audio stream: codec=0xf, samplerate=48000, channels=2, TimeScale=48000, TimePerFrame=1024\n"),
              std::string::npos);
    EXPECT_NE(out.find("create_vfifo success\n"), std::string::npos);
    EXPECT_EQ(video_stream.base.load(), nf_feed_track_base(0, 0));
    // The limit is the first address behind the buffer, here the base plus 1 MiB, not the last
    // valid byte.
    EXPECT_EQ(video_stream.limit.load(), nf_feed_track_base(0, 0) + (1u << 20));
}

TEST_F(FrameLoop, FramesReachTheRingInOrder)
{
    media();
    setup();
    // The middle frame has exactly the size of a ring node, 128 KiB, so it must stay one push. The
    // three frames go in with types 1, 2 and 4, and each of these is taken as video.
    Bytes a = pattern(1000, 1), b = pattern(131072, 2), c = pattern(7, 3);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, a.data(), a.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 0, 2, 3003, b.data(), b.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 0, 4, 6006, c.data(), c.size(), 1000), 0);
    ASSERT_TRUE(pump([&] { return drained(0); }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({a, b, c}));
}

TEST_F(FrameLoop, FrameWrappingPastTheLimitIsPushedInTwoParts)
{
    media(4096);
    setup();
    // From offset 3800 only 4096 - 3800 = 296 bytes fit before the limit. The other 704 bytes of
    // the frame lie at the base, so the loop has to push twice, and in this order.
    ASSERT_EQ(nf_feed_set_write_offset(0, 0, 3800), 0);
    Bytes f = pattern(1000, 9);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_TRUE(pump([&] { return drained(0); }));
    std::vector<Bytes> ring = drain_ring();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0], Bytes(f.begin(), f.begin() + 296));   // up to the limit first
    EXPECT_EQ(ring[1], Bytes(f.begin() + 296, f.end()));
}

TEST_F(FrameLoop, FrameEndingExactlyAtTheLimitIsOnePush)
{
    media(4096);
    setup();
    // 3096 + 1000 is exactly 4096, so the frame touches the limit without wrapping. A compare that
    // is off by one would add a second, empty push or split the frame.
    ASSERT_EQ(nf_feed_set_write_offset(0, 0, 3096), 0);
    Bytes f = pattern(1000, 4);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_TRUE(pump([&] { return drained(0); }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
}

// One end mark: track is 0 for video and 1 for audio, by_size chooses a mark told by its size
// field instead of its entry type, and line is the log text expected for it. The two kinds differ
// in the size printed, ffffff or 0.
struct EndMarkCase {
    int track;
    bool by_size;
    const char *line;
};

// googletest finds this overload by the argument's type and uses it to name the case in its
// output; without it the raw bytes of the struct would be printed.
void PrintTo(const EndMarkCase &c, std::ostream *os)
{
    *os << (c.track ? "audio" : "video") << " end mark by " << (c.by_size ? "size" : "type");
}

class FrameLoopEndMark : public FrameLoop, public ::testing::WithParamInterface<EndMarkCase> {};

// A normal frame goes in ahead of the mark, so the pass has to work through the data first and
// delete the fifo only at the mark. The other track's fifo must survive, hence the count of 1.
TEST_P(FrameLoopEndMark, DeletesTheFifo)
{
    const EndMarkCase &c = GetParam();
    media();
    setup();
    NetFifoStream &s = c.track ? audio_stream : video_stream;
    Bytes f = pattern(500, 1);
    ASSERT_EQ(nf_feed_frame(0, c.track, c.track ? 8 : 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_EQ(nf_feed_end_mark(0, c.track, c.by_size), 0);
    testing::internal::CaptureStdout();
    bool ok = pump([&] { return s.fifo.load() == nullptr; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // The count must not outlive the fifo, or later passes would try to take entries from a handle
    // that is gone.
    EXPECT_EQ(s.pending.load(), 0);
    EXPECT_EQ(nf_feed_fifo_count(), 1);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(":rval == -99!"), std::string::npos);
    if (c.track) EXPECT_NE(out.find("process_audio_frame:-99\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ByTypeAndSize, FrameLoopEndMark,
    ::testing::Values(EndMarkCase{0, false, "process_video_frame: video size is EOS mark!(0)"},
                      EndMarkCase{0, true, "process_video_frame: video size is EOS mark!(ffffff)"},
                      EndMarkCase{1, false, "process_audio_frame: audio size is EOS mark!(0)"},
                      EndMarkCase{1, true, "process_audio_frame: audio size is EOS mark!(ffffff)"}));

TEST_F(FrameLoop, AudioFrameOver128KiBIsNotCopiedButRemoved)
{
    media();
    setup();
    // The sizes sit on both sides of the limit: 131073 is one byte too many and 131072 just fits.
    // The second frame also shows that the first was taken out of the fifo and does not block what
    // follows.
    Bytes big = pattern(131073, 1), fits = pattern(131072, 2);
    ASSERT_EQ(nf_feed_frame(0, 1, 8, 0, big.data(), big.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 1, 8, 1024, fits.data(), fits.size(), 1000), 0);
    testing::internal::CaptureStderr();
    bool ok = pump([&] { return drained(1); });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_EQ(count_of(err, "Audio Frame too large!(131073/131072) Skip retrieve operation!\n"), 1) << err;
    // The skipped frame counts as well, so the counter tells frames seen, not frames copied.
    EXPECT_EQ(audio_frame_count.load(), 2u);
    EXPECT_TRUE(drain_ring().empty());   // audio never reaches the ring
}

TEST_F(FrameLoop, PeekFailureIsRetriedAndLeavesTheEntry)
{
    media();
    setup();
    // The next three peeks fail with -7. The frame is announced only once, so the pending count
    // has to stay up through the failures for the later passes to try again. Exactly three log
    // lines and one copy in the ring show that nothing was lost or doubled.
    ASSERT_EQ(nf_feed_fail("peek", 3, -7), 0);
    Bytes f = pattern(2000, 5);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    testing::internal::CaptureStdout();
    bool ok = pump([&] { return drained(0); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(count_of(out, "process_video_frame: Fail to do ZelpFifo_PeekEntry.(-7)\n"), 3) << out;
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
}

// A stop code and the complete status lists expected after it: at_stop once the event is handled
// but before a pass ran, at_end once the fifos are gone. The leading 1 in both is the start report
// of the set-up.
struct StopCase {
    uint32_t code;
    std::vector<uint32_t> at_stop;
    std::vector<uint32_t> at_end;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << "stop code " << c.code; }

class FrameLoopStop : public FrameLoop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FrameLoopStop, ReportsStatusAtStopAndOnceBothFifosAreGone)
{
    const StopCase &c = GetParam();
    media();
    setup();
    Bytes f = pattern(800, 1);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 1, 8, 0, f.data(), f.size(), 1000), 0);
    ASSERT_EQ(nf_feed_control(c.code), 0);
    // No pass has run yet, so what is checked next was done by the event thread alone. The status
    // after the stop does not wait for the loop to drain the fifos.
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(nf_feed_statuses(), c.at_stop);
    EXPECT_EQ(encode_aborted.load(), c.code == 3 ? 1 : 0);
    // fifo_created is part of the condition because the next encode start depends on it: null
    // handles alone do not prove that the recording is closed. The abort and end flags are checked
    // after this, when they must be back at 0.
    ASSERT_TRUE(pump([&] { return !video_stream.fifo.load() && !audio_stream.fifo.load() && !fifo_created.load(); }));
    EXPECT_EQ(nf_feed_statuses(), c.at_end);
    EXPECT_EQ(encode_aborted.load(), 0);
    EXPECT_EQ(eos_video.load(), 0);
    EXPECT_EQ(eos_audio.load(), 0);
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));   // drained before the end
    EXPECT_NE(last_pass_, 2);   // -d: the loop goes on
}

INSTANTIATE_TEST_SUITE_P(Codes, FrameLoopStop,
                         ::testing::Values(StopCase{2, {1, 2}, {1, 2, 2}}, StopCase{3, {1, 2}, {1, 2, 3}},
                                           StopCase{6, {1, 2}, {1, 2, 2}}));

TEST_F(FrameLoop, WithoutDaemonOptionThePassAsksToEndTheProcess)
{
    en_daemon.store(0);
    media();
    setup();
    ASSERT_EQ(nf_feed_control(2), 0);
    // The same stop that leaves a daemon running makes the pass return 2 here, but not before the
    // final status went out, as the third entry of the list shows.
    ASSERT_TRUE(pump([&] { return last_pass_ == 2; }));
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({1, 2, 2}));
}

// An empty stream list is not an error: the recorder may just not have started. Set-up succeeds
// without a fifo or a start report, and the encode start event creates the fifos later. A list
// with streams of which none is active does fail; NoActiveStreamFailsSetUpWithoutLeaks covers
// that.
TEST_F(FrameLoop, NoStreamListedSetUpSucceedsAndEncodeStartCreatesFifos)
{
    testing::internal::CaptureStdout();
    setup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("create_vfifo: There is no valid stream. Maybe video record does not started yet.\n"),
              std::string::npos);
    EXPECT_NE(out.find("create_vfifo success\n"), std::string::npos);
    EXPECT_EQ(nf_feed_fifo_count(), 0);
    EXPECT_EQ(netfifo_frame_pass(), 0);   // idle
    EXPECT_TRUE(nf_feed_statuses().empty());
    media();
    ASSERT_EQ(nf_feed_control(1), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(nf_feed_fifo_count(), 2);
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({1}));
    // a second start while the fifos exist creates nothing
    ASSERT_EQ(nf_feed_control(1), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    EXPECT_EQ(nf_feed_fifo_count(), 2);
}

TEST_F(FrameLoop, DaemonModeHandlesTheNextRecording)
{
    media();
    setup();
    // The first round uses the fifos made by setup(); the second needs an encode start to get new
    // ones. Each round adds 1, 2, 2 to the statuses: start, stop, and the end once both fifos are
    // gone.
    for (int rec = 0; rec < 2; ++rec) {
        Bytes f = pattern(3000, (uint32_t)rec);
        if (rec) {
            ASSERT_EQ(nf_feed_control(1), 0);
            ASSERT_EQ(nf_feed_wait_events(1000), 0);
        }
        ASSERT_EQ(nf_feed_fifo_count(), 2);
        ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
        ASSERT_EQ(nf_feed_control(2), 0);
        ASSERT_TRUE(pump([&] { return !fifo_created.load() && !video_stream.fifo.load(); }));
        EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
    }
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({1, 2, 2, 1, 2, 2}));
}

// An encoder stop races with the loop's end of a recording: its end flags
// may land after the loop deleted the fifos and cleared them. Such a late
// flag must not end the next recording as soon as its fifos are made.
TEST_F(FrameLoop, AnEndFlagLeftFromTheLastRecordingDoesNotEndTheNext)
{
    media();
    setup();
    Bytes first = pattern(3000, 1);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, first.data(), first.size(), 1000), 0);
    ASSERT_EQ(nf_feed_control(2), 0);
    ASSERT_TRUE(pump([&] { return !fifo_created.load() && !video_stream.fifo.load(); }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({first}));
    // The late stores of the stop.
    eos_video.store(1);
    eos_audio.store(1);

    // The loop's own clearing at the end of the recording came before the two stores above, so it
    // cannot catch them. The flags have to be cleared again when this start creates the new fifos.
    ASSERT_EQ(nf_feed_control(1), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    ASSERT_EQ(nf_feed_fifo_count(), 2);
    // Three bare passes with no data: a flag still set would find the fifos drained and delete
    // them here.
    for (int i = 0; i < 3; ++i) netfifo_frame_pass();
    EXPECT_EQ(nf_feed_fifo_count(), 2);
    EXPECT_NE(video_stream.fifo.load(), nullptr);
    EXPECT_NE(audio_stream.fifo.load(), nullptr);
    Bytes second = pattern(2000, 2);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, second.data(), second.size(), 1000), 0);
    ASSERT_TRUE(pump([&] { return drained(0); }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({second}));
}

TEST_F(FrameLoop, NoActiveStreamFailsSetUpWithoutLeaks)
{
    ASSERT_EQ(nf_feed_set_stream(0, "s0", 0), 0);
    ASSERT_EQ(nf_feed_set_stream(1, "s1", 0), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Called directly and not through setup(), because the failure is expected and running_ must
    // stay false until a set-up succeeds.
    EXPECT_EQ(netfifo_setup_once(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("create_vfifo: Checking s0 .. inactive\n"), std::string::npos);
    EXPECT_NE(out.find("create_vfifo: Checking s1 .. inactive\n"), std::string::npos);
    EXPECT_NE(err.find("create_vfifo: There is no active stream. Please check the net stream table.\n"),
              std::string::npos);
    EXPECT_NE(err.find("main: Fail to create fifo!!\n"), std::string::npos);
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({2}));
    // the next pass starts from a clean state and succeeds
    ASSERT_EQ(nf_feed_set_stream(1, "s1", 1), 0);
    ASSERT_EQ(nf_feed_set_track(1, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x2001, 0, 0, 65536}), 0);
    setup();
    EXPECT_EQ(nf_feed_fifo_count(), 1);
}

TEST_F(FrameLoop, FailedFifoCreationDeletesTheFifosOfThatPass)
{
    media();
    // the audio track names the video track's encoder: its fifo cannot be created
    ASSERT_EQ(nf_feed_set_track(0, 1, nf_track_def{2, 0xf, 48000, 1024, 0x1001, 48000, 2, 65536}), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netfifo_setup_once(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("create_vfifo: Fail to do ZelkNetFifo_Create()\n"), std::string::npos);
    // The video fifo is created first, so it exists when the audio one fails. Both the library's
    // count and the stream's own pointer must be cleared, or the next set-up would meet a fifo
    // that belongs to no recording.
    EXPECT_EQ(nf_feed_fifo_count(), 0);
    EXPECT_EQ(video_stream.fifo.load(), nullptr);
}

TEST_F(FrameLoop, SetUpStartsOverAfterLibraryFailures)
{
    media();
    // The second argument is how many of the next calls fail. Each failure is used up by the
    // set-up right after it, so every new call meets the next failing step with the earlier ones
    // working again. The final setup() proves that no failed pass left something behind that
    // blocks a later one.
    ASSERT_EQ(nf_feed_fail("init", 2, 0), 0);
    EXPECT_EQ(netfifo_setup_once(), -1);
    EXPECT_EQ(netfifo_setup_once(), -1);
    ASSERT_EQ(nf_feed_fail("hndlr", 1, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netfifo_setup_once(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("@@ invalid event_hndlr(-1)\n"), std::string::npos);
    for (const char *op : {"list", "info", "cfg"}) {
        ASSERT_EQ(nf_feed_fail(op, 1, 0), 0);
        EXPECT_EQ(netfifo_setup_once(), -1) << op;
        EXPECT_EQ(nf_feed_fifo_count(), 0) << op;
    }
    setup();
    EXPECT_EQ(nf_feed_fifo_count(), 2);
}

TEST_F(FrameLoop, PendingCountWithoutFifoIsResetAndThePassIdles)
{
    setup();   // no stream: no fifo
    // Counts without a fifo have no entries behind them. If the pass left them as they are, the
    // loop would see work that can never be done, so it has to set both to 0 and report an idle
    // pass.
    video_stream.pending.store(3);
    audio_stream.pending.store(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(netfifo_frame_pass(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(video_stream.pending.load(), 0);
    EXPECT_EQ(audio_stream.pending.load(), 0);
    EXPECT_NE(out.find("process_audio_frame:-1\n"), std::string::npos);
    EXPECT_EQ(netfifo_frame_pass(), 0);
}

TEST_F(FrameLoop, EntryOutsideTheTrackBufferIsDroppedAndRemoved)
{
    media(8192, 8192);
    setup();
    uint32_t vb = nf_feed_track_base(0, 0), ab = nf_feed_track_base(0, 1);
    // With buffers of 8192 bytes, each raw entry breaks the range in its own way: a start at the
    // limit, a start four bytes before the base, and a size one byte over the buffer. The audio
    // entry starts inside, but its 9000 bytes exceed the whole buffer, so wrapping cannot make it
    // fit. That gives the four dropped lines counted below.
    ASSERT_EQ(nf_feed_raw_entry(0, 0, 1, 0, vb + 8192, 16), 0);   // starts at the limit
    ASSERT_EQ(nf_feed_raw_entry(0, 0, 1, 0, vb - 4, 16), 0);      // before the base
    ASSERT_EQ(nf_feed_raw_entry(0, 0, 1, 0, vb, 8193), 0);        // larger than the buffer
    ASSERT_EQ(nf_feed_raw_entry(0, 1, 8, 0, ab + 100, 9000), 0);
    Bytes ok = pattern(64, 3);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, ok.data(), ok.size(), 1000), 0);
    testing::internal::CaptureStdout();
    bool done = pump([&] { return drained(0) && drained(1); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(count_of(out, "outside the track buffer, dropped!"), 4) << out;
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({ok}));
}

TEST_F(FrameLoop, EntryOfUnexpectedTypeIsRemovedWithoutUse)
{
    media();
    setup();
    Bytes odd = pattern(100, 1), good = pattern(200, 2);
    // Type 5 is not taken as video and type 3 not as audio. Such entries must still be removed,
    // because entries are taken in order and the good frame behind would otherwise never be
    // reached.
    ASSERT_EQ(nf_feed_frame(0, 0, 5, 0, odd.data(), odd.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, good.data(), good.size(), 1000), 0);
    ASSERT_EQ(nf_feed_frame(0, 1, 3, 0, odd.data(), odd.size(), 1000), 0);
    testing::internal::CaptureStdout();
    bool done = pump([&] { return drained(0) && drained(1); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_NE(out.find("process_audio_frame: It is not Audio frame!(3)\n"), std::string::npos);
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({good}));
}

TEST_F(FrameLoop, StreamAndTrackCountsAreCappedAtTheRecords)
{
    // Only the last of the 16 records is active, so the search must visit all of them, which gives
    // 15 inactive lines, and still stop there although the count claims 40. The track count of 9
    // is cut to 4 in the same way; reading on would go past the end of the records.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(nf_feed_set_stream(i, ("s" + std::to_string(i)).c_str(), i == 15), 0);
    nf_feed_set_stream_count(40);
    ASSERT_EQ(nf_feed_set_track(15, 0, nf_track_def{1, 0x1b, 90000, 3003, 0x3001, 0, 0, 65536}), 0);
    nf_feed_set_track_count(15, 9);
    testing::internal::CaptureStdout();
    setup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, ".. inactive"), 15);
    EXPECT_NE(out.find("create_vfifo: stream count 40, the list holds 16\n"), std::string::npos);
    EXPECT_NE(out.find("create_vfifo: track count 9, the media info holds 4\n"), std::string::npos);
    EXPECT_EQ(nf_feed_fifo_count(), 1);
}

TEST_F(FrameLoop, AudioTimeScaleZeroBecomes90000)
{
    media(1u << 20, 512u << 10, 0);
    testing::internal::CaptureStdout();
    setup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio stream: codec=0xf, samplerate=48000, channels=2, TimeScale=90000, TimePerFrame=1024\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(audio_info.TimeScale, 90000u);
    // The ratio turns time stamps into samples by dividing by the time scale, so a zero cannot be
    // kept. With 90000 in its place, a stamp of 90000 becomes 90000 * 48000 / 90000 = 48000
    // samples, the number in the log line below.
    EXPECT_DOUBLE_EQ(audio_info.ratio, 48000.0 / 90000.0);
    // every 256th audio frame logs its time stamp in samples
    Bytes f = pattern(16, 1);
    // All 256 frames are fed before a pass runs, so the fifo must hold that many entries. They
    // carry the same time stamp, which makes the one on the 256th frame known.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nf_feed_frame(0, 1, 8, 90000, f.data(), f.size(), 1000), 0);
    testing::internal::CaptureStdout();
    bool done = pump([&] { return drained(1); });
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_NE(out.find("process_audio_frame: got 256 audio frames. PTS=90000 (48000@SR)\n"), std::string::npos);
}

TEST_F(FrameLoop, EventsForUnknownHandlesAreIgnored)
{
    media();
    setup();
    testing::internal::CaptureStdout();
    // The callbacks are called straight from the test thread. The handle is a made-up number, so
    // the callback may compare it but must not follow it.
    EXPECT_EQ(cbFrameReady((void *)0x1234, ZELK_NETFIFO_EVENT_FRAME_READY), 0);
    // The end of stream is logged even for a null handle, yet it belongs to neither stream, so
    // eos_video must still be 0 at the end.
    EXPECT_EQ(cbFrameReady(nullptr, ZELK_NETFIFO_EVENT_EOS), 0);
    EXPECT_EQ(cbFrameReady(video_stream.fifo.load(), 0x77), 0);
    EXPECT_EQ(cbCtrlEvent(9), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "cbFrameReady: unknown hndlr. ignore\n"), 2);
    EXPECT_NE(out.find("cbFrameReady: Got EOS (04000001)\n"), std::string::npos);
    EXPECT_NE(out.find("cbFrameReady: unhandled event (00000077)\n"), std::string::npos);
    EXPECT_NE(out.find("cbCtrlEvent: unhandled cmd 9\n"), std::string::npos);
    EXPECT_EQ(video_stream.pending.load(), 0);
    EXPECT_EQ(eos_video.load(), 0);
}

TEST_F(FrameLoop, FifoEndOfStreamEventEndsTheStreamOnceDrained)
{
    media();
    setup();
    Bytes f = pattern(900, 1);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    // The event reaches one fifo while its frame is still waiting. The video stream may end only
    // after that frame is in the ring, and the audio fifo is not touched by it.
    ASSERT_EQ(nf_feed_fifo_eos(0, 0), 0);
    ASSERT_TRUE(pump([&] { return video_stream.fifo.load() == nullptr; }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
    EXPECT_NE(audio_stream.fifo.load(), nullptr);
}

} // namespace

namespace {

// An encode start that is waiting when the event thread starts runs
// create_vfifo on the event thread while the set-up runs it on the main
// thread: each track still gets exactly one fifo and the set-up succeeds.
TEST_F(FrameLoop, EncodeStartDuringSetUpCreatesEachFifoOnce)
{
    media();
    for (int i = 0; i < 5; ++i) {
        // a slow media info keeps the set-up's creation open while the
        // event thread takes the encode start
        ASSERT_EQ(nf_feed_fail("info_delay", 2, 30), 0);
        ASSERT_EQ(nf_feed_control(1), 0);
        testing::internal::CaptureStdout();
        // The result is kept and checked only after the capture has ended, so a failed assertion
        // does not leave the output redirected. Each round shuts down by hand because the next one
        // needs a fresh set-up.
        int r = netfifo_setup_once();
        ASSERT_EQ(nf_feed_wait_events(1000), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0) << i;
        EXPECT_EQ(nf_feed_fifo_count(), 2) << i;
        netfifo_shutdown();
    }
}

} // namespace

// ---- the loop as it runs: its waits --------------------------------------------------------

namespace {

// Adds up the two counters that Linux lists for a thread, voluntary and nonvoluntary: 12 and 3
// give 15. Both names end in the text searched for. A thread that is gone has no status file and
// gives 0, so the caller must keep it running while it measures.
long long switches_of(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    long long n = 0;
    while (std::getline(f, line))
        if (line.find("ctxt_switches:") != std::string::npos) n += std::atoll(line.c_str() + line.find(':') + 1);
    return n;
}

// The daemon's own loop on a thread of its own; the test reads how often
// that thread wakes (its context switches).
class FrameLoopRunning : public FrameLoop {
protected:
    void start_loop()
    {
        stop_ = 0;
        loop_ = std::thread([this] {
            tid_ = (pid_t)syscall(SYS_gettid);
            result_ = netfifo_frame_loop_until(&stop_);
            // Stored after the result, so a test that sees done_ at 1 can read the final result_.
            done_ = 1;
        });
        while (!tid_.load()) std::this_thread::yield();
    }

    void TearDown() override
    {
        // The loop thread must be joined before the base class shuts the library down, since the
        // loop still uses the fifos. A std::thread destroyed while joinable would also end the
        // whole process.
        stop_loop();
        FrameLoop::TearDown();
    }

    void stop_loop()
    {
        if (!loop_.joinable()) return;
        // The flag is set before the wake. The other way round, the loop could wake, find nothing
        // to do and sleep again, and without a recording the join would then wait forever. Calling
        // this twice is fine, as the second call finds nothing to join.
        stop_ = 1;
        netfifo_frame_wake();
        loop_.join();
    }

    // Context switches of the loop thread over ms milliseconds.
    long long wakeups_over(int ms)
    {
        long long a = switches_of(tid_);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return switches_of(tid_) - a;
    }

    std::atomic<int> stop_{0};
    std::atomic<pid_t> tid_{0};
    std::atomic<int> done_{0};
    std::atomic<int> result_{-1};
    std::thread loop_;
};

// Counterpart of pump() for tests with a running loop: it only polls the condition and runs no
// pass, because the loop thread does that.
bool wait_for(const std::function<bool()> &cond, int ms = 3000) { return clh::wait_until(cond, ms, 1); }

TEST_F(FrameLoopRunning, WithoutARecordingTheLoopSleepsUntilTheEncoderStarts)
{
    setup();   // no stream: no fifo
    start_loop();
    EXPECT_FALSE(netfifo_recording_runs());
    // Polling every 10 ms would show about 30 switches in these 300 ms, so a limit of 3 tells a
    // real sleep from it and still allows a stray wake.
    EXPECT_LE(wakeups_over(300), 3);   // no 10 ms polling
    // the encoder start reaches the sleeping loop, and so do the frames
    media();
    ASSERT_EQ(nf_feed_control(1), 0);
    ASSERT_TRUE(wait_for([] { return nf_feed_fifo_count() == 2; }));
    Bytes f = pattern(5000, 3);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_TRUE(wait_for([&] { return drained(0); }));
    stop_loop();
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
}

TEST_F(FrameLoopRunning, DuringARecordingTheLoopWakesAtLeastEvery10Ms)
{
    media();
    setup();
    start_loop();
    EXPECT_TRUE(netfifo_recording_runs());
    long long n = wakeups_over(300);
    // A wake every 10 ms gives about 30 in 300 ms. The bounds are wide because a busy machine
    // delays some wakes and one wake can cost more than one switch.
    EXPECT_GE(n, 5);     // on its own, with nothing reported
    EXPECT_LE(n, 100);   // but no spinning
}

TEST_F(FrameLoopRunning, FramesAreTakenAsTheyAreReported)
{
    media();
    setup();
    start_loop();
    std::vector<Bytes> want;
    for (uint32_t i = 0; i < 40; ++i) {
        // Both size and seed change with i, so a frame delivered twice, skipped or replaced by a
        // neighbour cannot pass for the expected one.
        want.push_back(pattern(100 + i, i));
        ASSERT_EQ(nf_feed_frame(0, 0, 2, i, want.back().data(), want.back().size(), 1000), 0);
        // each frame is taken before the next comes (the ring holds five)
        ASSERT_TRUE(wait_for([&] { return drained(0); })) << i;
        std::vector<Bytes> got = drain_ring();
        ASSERT_EQ(got, std::vector<Bytes>({want.back()})) << i;
    }
}

struct PeekFailCase {
    int track;
    uint8_t type;
    int code;
    const char *line;
};

void PrintTo(const PeekFailCase &c, std::ostream *os)
{
    *os << (c.track ? "audio" : "video") << " peek fails with " << c.code;
}

class FrameLoopPeekFail : public FrameLoopRunning, public ::testing::WithParamInterface<PeekFailCase> {};

// A peek that keeps failing is tried again after the loop's wait, not in a
// spin (before, about a million tries in 300 ms, each with its line).
TEST_P(FrameLoopPeekFail, IsRetriedAfterTheWaitNotInASpin)
{
    const PeekFailCase &c = GetParam();
    media();
    setup();
    // The failure count is far more than 300 ms of tries can use up, so the peek fails until the
    // test sets the count to 0. Only then can the entry be taken, and the frame must still be
    // there.
    ASSERT_EQ(nf_feed_fail("peek", 1 << 30, c.code), 0);
    Bytes f = pattern(3000, 8);
    testing::internal::CaptureStdout();
    start_loop();
    ASSERT_EQ(nf_feed_frame(0, c.track, c.type, 0, f.data(), f.size(), 1000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(nf_feed_fail("peek", 0, 0), 0);   // the library recovers
    bool ok = wait_for([&] { return drained(c.track); });
    stop_loop();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    int fails = count_of(out, c.line);
    EXPECT_GE(fails, 2) << "retried on its own";
    // At one try per 10 ms about 30 lines are expected. Fewer than two would mean that the loop
    // waits for a new event before it tries again, and hundreds would mean a spin.
    EXPECT_LE(fails, 100) << "at most about one try per 10 ms";
    if (c.track == 0) EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
}

INSTANTIATE_TEST_SUITE_P(
    VideoAndAudio, FrameLoopPeekFail,
    ::testing::Values(PeekFailCase{0, 1, -7, "process_video_frame: Fail to do ZelpFifo_PeekEntry.(-7)\n"},
                      PeekFailCase{1, 8, -9, "process_audio_frame: Fail to do ZelpFifo_PeekEntry.(-9)\n"}));

TEST_F(FrameLoopRunning, WithoutDaemonOptionTheLoopEndsOnceTheRecordingIsDrained)
{
    en_daemon.store(0);
    media();
    setup();
    start_loop();
    Bytes f = pattern(700, 2);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_EQ(nf_feed_control(2), 0);
    ASSERT_TRUE(wait_for([&] { return done_.load() == 1; }));
    // The loop has returned by itself, so it is joined without the stop flag or a wake. TearDown
    // then finds nothing to join.
    loop_.join();
    EXPECT_EQ(result_.load(), 2);
    EXPECT_EQ(nf_feed_statuses(), std::vector<uint32_t>({1, 2, 2}));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
}

// The at-exit release ends the library's event loop and joins its thread
// (under ThreadSanitizer a thread left unjoined is reported when the process
// ends); a thread that stays in the library after the release does not hold
// the exit for long. Run in a child process each: the release is done once.
TEST_F(FrameLoop, AtExitReleaseJoinsTheEventThreadWithoutHoldingTheExit)
{
    // In this style googletest starts the test program anew for the child instead of only forking,
    // so the child does not inherit a process whose other threads are missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "thread stays in the library" : "thread returns");
        // Each step leaves with its own code, 2 to 6, so the exit code of a failed child names the
        // step. _exit runs no exit handlers, which keeps the release called by hand the only one,
        // and it flushes nothing, hence the fflush before the last one.
        EXPECT_EXIT(
            {
                nf_feed_reset();
                media();
                if (netfifo_setup_once() != 0) _exit(2);
                if (!clh::wait_until([] { return nf_feed_event_threads(nullptr) == 1; }, 5000)) _exit(3);
                nf_feed_set_stop_mode(stays);
                auto t0 = std::chrono::steady_clock::now();
                netfifo_release_at_exit();
                auto took = std::chrono::steady_clock::now() - t0;
                if (took > std::chrono::seconds(2)) _exit(4);
                // Joined: the thread has left the event loop already; one
                // that stays is held in the library.
                if (stays && nf_feed_wait_held(1, 5000) != 0) _exit(5);
                int held = 0;
                if (nf_feed_event_threads(&held) != 0 || held != (stays ? 1 : 0)) _exit(6);
                std::fflush(stdout);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A library whose event processing does not return after a stop: a set-up
// pass that fails after its event thread started leaves that thread in the
// library and starts over; the next pass's thread alone delivers.
TEST_F(FrameLoop, FailedSetUpDoesNotHangOnAnEventThreadThatStays)
{
    nf_feed_set_stop_mode(true);
    ASSERT_EQ(nf_feed_set_stream(0, "s0", 0), 0);   // no active stream: the fifo creation fails
    for (int pass = 0; pass < 2; ++pass) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(netfifo_setup_once(), -1);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("main: Fail to create fifo!!\n"), std::string::npos) << err;
        EXPECT_NE(err.find("event thread still in ZelkNetFifo_ExecEventProcess after the stop, left there"),
                  std::string::npos)
            << err;
        int held = 0;
        nf_feed_event_threads(&held);
        // Each failed pass leaves one more thread behind, so the count is 1 and then 2. The
        // threads are given up and not joined, which is why the set-up returns at all.
        EXPECT_EQ(held, pass + 1);
    }
    media();
    setup();
    Bytes f = pattern(100, 1);
    ASSERT_EQ(nf_feed_frame(0, 0, 1, 0, f.data(), f.size(), 1000), 0);
    ASSERT_EQ(nf_feed_wait_events(1000), 0);
    // Read before any pass takes the entry. Two old threads are still held in the library at this
    // point; if one of them delivered as well, the count would be more than 1.
    EXPECT_EQ(video_stream.pending.load(), 1);   // announced once
    ASSERT_TRUE(pump([&] { return drained(0); }));
    EXPECT_EQ(drain_ring(), std::vector<Bytes>({f}));
    // TearDown's shutdown stops this pass's thread as well, without hanging
}

} // namespace
