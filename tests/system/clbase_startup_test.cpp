// System tests of the real daemon: options, Wi-Fi wait, signals, and the end
// of a recording fed through the net-fifo library.
#include "camlink_harness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using clh::CamlinkProcess;
using clh::FeedClient;

namespace {

// Serves both as the command pattern in the scripted answers and as the exact text expected in the
// command log, so it has to match the daemon's command character for character.
const char kIw[] = "iw dev wlan0 station dump";

// One Wi-Fi reset is these five commands in this order. The tests below count them as the 5 in
// their sums and as fixed indexes, so a command added here shifts those numbers too. The script
// path is read from the process's own environment, which gives the text the daemon is expected to
// run.
std::vector<std::string> reset_commands(CamlinkProcess &p)
{
    return {"killall hostapd", "rmmod ath6kl_usb", "rmmod cfg80211", "rmmod compat",
            "/bin/sh " + p.env()["CAMLINK_WIFI_STARTUP_SCRIPT"]};
}

// The grep lets through only a line containing ENABLED, so a start that prints none gives empty
// output.
std::string hostapd_cmd(CamlinkProcess &p)
{
    return "hostapd -B " + p.env()["CAMLINK_HOSTAPD_CONF"] + " | grep ENABLED";
}

TEST(ClbaseStartup, UnknownOptionPrintsUsageAndExits255)
{
    // Each option gets a fresh process, so the output and the command log checked below belong to
    // one run.
    for (const char *opt : {"-x", "--bogus"}) {
        CamlinkProcess p;
        p.set_test_marker(true);
        ASSERT_TRUE(p.start({opt}));
        int st = 0;
        ASSERT_TRUE(p.wait_exit(5000, &st)) << opt;
        ASSERT_TRUE(WIFEXITED(st)) << opt;
        EXPECT_EQ(WEXITSTATUS(st), 255) << opt;
        std::vector<std::string> out;
        // Only standard output is compared, as the whole list in order; lines on standard error
        // are left out.
        for (const clh::Line &l : p.lines())
            if (!l.err) out.push_back(l.text);
        std::vector<std::string> want = {"Usage: " + std::string(BUILD_DIR) + "/camlink [Options]", "Options:",
                                         "\t-d: run as daemon mode (will not exit while record stop)",
                                         "\t-f: run at foreground"};
        EXPECT_EQ(out, want) << opt;
        // The usage exit comes before the daemon has run a single shell command.
        EXPECT_TRUE(p.commands().empty()) << opt;
    }
}

TEST(ClbaseStartup, MarkerFileSkipsWifiWait)
{
    CamlinkProcess p;
    p.set_test_marker(true);
    ASSERT_TRUE(p.start({"-f"}));
    // This line comes after the Wi-Fi wait and the MAC read, so the command log already holds what
    // is checked below.
    ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0) << p.all_output();
    std::vector<std::string> cmds = p.commands();
    ASSERT_FALSE(cmds.empty());
    for (const std::string &c : cmds) EXPECT_EQ(c.find("iw dev"), std::string::npos) << c;
    // With the wait skipped, reading the MAC address is the very first command.
    EXPECT_EQ(cmds[0], "/sbin/ifconfig wlan0 | /bin/grep HWaddr | /usr/bin/awk '{print $5}'");
}

TEST(ClbaseStartup, StationOnFirstTryEndsWaitAndMacIsRead)
{
    CamlinkProcess p;
    p.env()["CAMLINK_WIFI_SECOND_MS"] = "100";
    // The fields of a rule are separated by tabs: the first says how many calls it answers (* for
    // no limit), the third is the command pattern and the last is the output. The ifconfig rule
    // answers for the whole pipeline, so its output is the bare address that awk would have
    // printed.
    p.set_cmd_script({std::string("*\t0\t") + kIw + "\tStation 11:22:33:44:55:66 (on wlan0)\\n",
                      "*\t0\t/sbin/ifconfig*\t00:1A:2b:Fc:4d:5e\\n"});
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("got connection:Station 11:22:33:44:55:66 (on wlan0)", 5000), 0) << p.all_output();
    ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0) << p.all_output();
    std::vector<std::string> cmds = p.commands();
    ASSERT_GE(cmds.size(), 2u);
    // Exactly one station query, then the MAC read: a station on the first try leads to no second
    // query.
    EXPECT_EQ(cmds[0], kIw);
    EXPECT_EQ(cmds[1].rfind("/sbin/ifconfig wlan0", 0), 0u);
    // The address mixes upper and lower case on purpose, and the log prints hex without leading
    // zeros: "00" becomes 0x0 and "Fc" becomes 0xfc.
    const char *bytes[] = {"0x0", "0x1a", "0x2b", "0xfc", "0x4d", "0x5e"};
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(p.wait_line("macaddr[" + std::to_string(i) + "]=" + bytes[i], 100), 0) << i;
}

TEST(ClbaseStartup, ShortMacLineGivesZeroBytes)
{
    CamlinkProcess p;
    p.set_test_marker(true);
    // Only one and a half bytes are given. "00" is byte 0; after the colon, byte 1 takes '1' as
    // its high digit and the newline as a low digit of 0, giving 0x10. The text ends there, and
    // byte 5 is expected as 0.
    p.set_cmd_script({"*\t0\t/sbin/ifconfig*\t00:1\\n"});
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0);
    EXPECT_GE(p.wait_line("macaddr[0]=0x0", 10), 0);
    EXPECT_GE(p.wait_line("macaddr[1]=0x10", 10), 0);   // '1' then the newline
    EXPECT_GE(p.count_lines("a2x(line="), 1);
    EXPECT_GE(p.wait_line("macaddr[5]=0x0", 10), 0);
}

// No station for 20 tries: reset commands in order, up to three access-point
// starts in the first reset, exactly one in every later reset.
TEST(ClbaseStartup, NoStationResetsWifiAndStartsAccessPoint)
{
    CamlinkProcess p;
    ASSERT_TRUE(p.start({"-f"}));
    // 20 + 5 + 6 (three starts) + 20 + 5 + 2 (one start) + a few more tries
    ASSERT_TRUE(p.wait_commands(62, 15000)) << p.commands().size();
    ASSERT_TRUE(p.send_signal(SIGTERM));
    int st;
    ASSERT_TRUE(p.wait_exit(5000, &st));
    std::vector<std::string> cmds = p.commands();
    std::vector<std::string> want;
    for (int series = 0; series < 2; ++series) {
        for (int i = 0; i < 20; ++i) want.push_back(kIw);
        for (const std::string &c : reset_commands(p)) want.push_back(c);
        // One access-point start is two commands, so the first series has 20 + 5 + 6 = 31 commands
        // and the second 20 + 5 + 2 = 27, 58 in all.
        for (int s = 0; s < (series == 0 ? 3 : 1); ++s) {
            want.push_back("killall hostapd");
            want.push_back(hostapd_cmd(p));
        }
    }
    ASSERT_GE(cmds.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(cmds[i], want[i]) << "command " << i;
    // Command 58 is the first try of the third series. A third reset would need 20 such tries, up
    // to command 77, so the signal sent after 62 commands leaves room before it.
    EXPECT_EQ(cmds[want.size()], kIw);
    // Two resets before the signal; the check goes on until the exit thread
    // has ended the process, so a line after the signal's is not counted.
    int resets = 0;
    for (const clh::Line &l : p.lines()) {
        if (l.text.find("Got signal 15") != std::string::npos) break;
        if (l.text.find("wifi_check(line=") != std::string::npos) ++resets;
    }
    EXPECT_EQ(resets, 2) << p.all_output();
}

TEST(ClbaseStartup, AccessPointEnabledMakesOneStartPerReset)
{
    CamlinkProcess p;
    // With ENABLED in the answer the first start counts as successful, so the first reset also
    // makes one start instead of three.
    p.set_cmd_script({"*\t0\thostapd -B*\twlan0: AP-ENABLED\\n"});
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_TRUE(p.wait_commands(20 + 5 + 2 + 20 + 5 + 2 + 1, 15000));
    ASSERT_GE(p.wait_line("hostapd enabled:wlan0: AP-ENABLED", 2000), 0) << p.all_output();
    p.send_signal(SIGTERM);
    int st;
    ASSERT_TRUE(p.wait_exit(5000, &st));
    std::vector<std::string> cmds = p.commands();
    // Commands 0 to 19 are tries and 20 to 24 the reset, so the start is at 25 and 26 and the next
    // try at 27. The second series lies 27 further on: 25 + 27 = 52.
    EXPECT_EQ(cmds[25], "killall hostapd");
    EXPECT_EQ(cmds[26], hostapd_cmd(p));
    EXPECT_EQ(cmds[27], kIw);
    EXPECT_EQ(cmds[52], "killall hostapd");
    EXPECT_EQ(cmds[53], hostapd_cmd(p));
    EXPECT_EQ(cmds[54], kIw);
}

TEST(ClbaseStartup, StationAfterResetEndsWait)
{
    CamlinkProcess p;
    // The limited rule has to come first: it answers the first 20 queries with nothing, and once
    // it is used up the second rule reports the station.
    p.set_cmd_script({std::string("20\t0\t") + kIw + "\t", std::string("*\t0\t") + kIw + "\tStation aa\\n"});
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("create_vfifo success", 10000), 0) << p.all_output();
    std::vector<std::string> cmds = p.commands();
    // 20 tries, reset, three starts, one more try that finds the station
    ASSERT_GE(cmds.size(), 20u + 5 + 6 + 1);
    // 20 tries, 5 reset commands and 6 for three starts fill 0 to 30, so 31 is the query that
    // finds the station and the MAC read follows at once.
    EXPECT_EQ(cmds[31], kIw);
    EXPECT_EQ(cmds[32].rfind("/sbin/ifconfig", 0), 0u);
}

TEST(ClbaseStartup, SigtermExitsWithStatusZero)
{
    // The default action of all five signals would kill the process. A normal exit with status 0
    // therefore shows that the daemon's own handling ran.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
        CamlinkProcess p;
        p.set_test_marker(true);
        ASSERT_TRUE(p.start({"-f"}));
        ASSERT_GE(p.wait_line("create_vfifo success", 5000), 0);
        ASSERT_TRUE(p.send_signal(sig));
        int st = 0;
        ASSERT_TRUE(p.wait_exit(5000, &st)) << sig << "\n" << p.all_output();
        ASSERT_TRUE(WIFEXITED(st)) << sig;
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_GE(p.wait_line("maintask: Got signal " + std::to_string(sig) + ", program exits!", 10), 0)
            << p.all_output();
    }
}

// ---- recordings fed through the net-fifo library -----------------------------------------

void define_media(FeedClient &f)
{
    // Needed once per process, before the first recording: the definitions stay for later
    // recordings, while the fifos are created anew for each. The two tracks are why record()
    // expects two fifos.
    ASSERT_EQ(f.cmd("stream 0 main_stream 1"), "ok");
    // video: H.264, 90 kHz; audio: AAC 48 kHz stereo
    ASSERT_EQ(f.cmd("track 0 0 1 1b 90000 3003 1001 0 0 1048576"), "ok");
    ASSERT_EQ(f.cmd("track 0 1 2 f 48000 1024 1002 48000 2 262144"), "ok");
}

// Feeds one complete, normally stopped recording. It returns void because gtest's ASSERT macros
// require that. Audio frames are sent inside the video loop, so no more than video_frames of them
// go out, whatever audio_frames says.
void record(FeedClient &f, int video_frames, int audio_frames)
{
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("fifos"), "ok 2");
    for (int i = 0; i < video_frames; ++i) {
        // The first video frame is of kind 1, the later ones of kind 2. Times step by the track's
        // 3003 and sizes grow by 1000: frame 2 is sent at 6006 with 22000 bytes and seed 2.
        ASSERT_EQ(f.cmd("pattern 0 0 " + std::to_string(i == 0 ? 1 : 2) + " " + std::to_string(i * 3003) + " " +
                        std::to_string(20000 + i * 1000) + " " + std::to_string(i)),
                  "ok");
        if (i < audio_frames)
            ASSERT_EQ(f.cmd("pattern 0 1 8 " + std::to_string(i * 1024) + " 600 " + std::to_string(i)), "ok");
    }
    // Both tracks must be empty before the stop is sent, so the frame counts checked by the tests
    // do not depend on how fast the daemon reads.
    ASSERT_EQ(f.cmd("drained 0 0 3000"), "ok");
    ASSERT_EQ(f.cmd("drained 0 1 3000"), "ok");
    ASSERT_EQ(f.cmd("ctrl 2"), "ok");
}

TEST(ClbaseRecording, WithoutDaemonOptionEndsBySigkillAfterRecording)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f"})) << p.all_output();
    define_media(f);
    record(f, 30, 20);
    int st = 0;
    ASSERT_TRUE(p.wait_exit(5000, &st)) << p.all_output();
    // SIGKILL cannot be caught, so this end shows as a signal and not as an exit status.
    ASSERT_TRUE(WIFSIGNALED(st)) << p.all_output();
    EXPECT_EQ(WTERMSIG(st), SIGKILL);
    EXPECT_GE(p.wait_line("cbCtrlEvent: RTOS Encode Started!!", 10), 0);
    EXPECT_GE(p.wait_line("cbCtrlEvent: RTOS Encode Stopped!!", 10), 0);
    EXPECT_EQ(p.count_lines("@@ Create new fifo"), 2);
    // One such line per audio frame, matching the 20 passed to record().
    EXPECT_EQ(p.count_lines("process_audio_frame:0"), 20);
    EXPECT_GE(p.wait_line("eos_video:", 10), 0);
    EXPECT_GE(p.wait_line("eos_audio!", 10), 0);
    // the exit line of the signal handler never appears: no at-exit release ran
    EXPECT_EQ(p.count_lines("Got signal"), 0);
}

TEST(ClbaseRecording, WithDaemonOptionWaitsForNextRecording)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    define_media(f);
    for (int rec = 0; rec < 2; ++rec) {
        // The status answer is a history of the whole process, so the second recording adds its
        // three values to those of the first.
        record(f, 10, 10);
        // status 1 at fifo creation, 2 at the stop event, 2 once both are drained
        std::string want = rec == 0 ? "ok 1 2 2" : "ok 1 2 2 1 2 2";
        std::string got;
        // The last status comes some time after record() has returned, so it is polled for up to
        // 300 times 10 ms, about 3 seconds.
        for (int i = 0; i < 300 && got != want; ++i) {
            usleep(10000);
            got = f.cmd("status");
        }
        ASSERT_EQ(got, want) << p.all_output();
        ASSERT_EQ(f.cmd("fifos"), "ok 0");
        ASSERT_TRUE(p.running());
    }
    // Two tracks in each of two recordings.
    EXPECT_EQ(p.count_lines("@@ Create new fifo"), 4);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    int st = 0;
    ASSERT_TRUE(p.wait_exit(5000, &st));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(ClbaseRecording, AbortedRecordingReportsStatusThree)
{
    CamlinkProcess p;
    FeedClient f;
    // The long option names are used here instead of -f and -d; the daemon still running after the
    // recording shows that the second one took effect.
    ASSERT_TRUE(clh::start_with_feed(p, f, {"--en_fg", "--en_daemon"})) << p.all_output();
    define_media(f);
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("pattern 0 0 1 0 5000 1"), "ok");
    // Code 3 is sent without waiting for the frame to be drained. The first two values stay as in
    // a normal recording; only the closing one turns from 2 into 3.
    ASSERT_EQ(f.cmd("ctrl 3"), "ok");
    std::string got;
    for (int i = 0; i < 300 && got != "ok 1 2 3"; ++i) {
        usleep(10000);
        got = f.cmd("status");
    }
    EXPECT_EQ(got, "ok 1 2 3");
    EXPECT_TRUE(p.running());
}

// An abort (code 3) while no stream has a fifo belongs to no recording: it
// only logs, and the next recording, stopped normally, reports status 2.
// An aborted recording does not mark the one after it either.
TEST(ClbaseRecording, AbortWithoutFifoDoesNotMarkTheNextRecording)
{
    CamlinkProcess p;
    FeedClient f;
    ASSERT_TRUE(clh::start_with_feed(p, f, {"-f", "-d"})) << p.all_output();
    // Sent before any stream is defined, so there is certainly no fifo yet.
    ASSERT_EQ(f.cmd("ctrl 3"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("status"), "ok");   // nothing reported
    define_media(f);
    // Returns the last answer even when the time runs out, so the caller's EXPECT_EQ shows what
    // was actually reported.
    auto wait_status = [&](const std::string &want) {
        std::string got;
        for (int i = 0; i < 300 && got != want; ++i) {
            usleep(10000);
            got = f.cmd("status");
        }
        return got;
    };
    record(f, 3, 3);
    EXPECT_EQ(wait_status("ok 1 2 2"), "ok 1 2 2") << p.all_output();
    // an aborted recording, then a normal one
    ASSERT_EQ(f.cmd("ctrl 1"), "ok");
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    ASSERT_EQ(f.cmd("pattern 0 0 1 0 5000 1"), "ok");
    ASSERT_EQ(f.cmd("ctrl 3"), "ok");
    EXPECT_EQ(wait_status("ok 1 2 2 1 2 3"), "ok 1 2 2 1 2 3") << p.all_output();
    // Makes sure the aborted recording's fifos are gone, otherwise the next abort would still
    // belong to it.
    ASSERT_EQ(f.cmd("fifos"), "ok 0");
    ASSERT_EQ(f.cmd("ctrl 3"), "ok");   // again with no fifo: only logged
    ASSERT_EQ(f.cmd("events 2000"), "ok");
    record(f, 3, 3);
    // Three values for each of three recordings: the two aborts without a fifo add none, and the
    // last value is 2 although an abort came just before.
    EXPECT_EQ(wait_status("ok 1 2 2 1 2 3 1 2 2"), "ok 1 2 2 1 2 3 1 2 2") << p.all_output();
    EXPECT_TRUE(p.running());
}

} // namespace
