// System tests of the factory test mode: the real daemon with the test marker
// present, the simulated test station on the far end of the pseudo-terminal
// that stands for the serial port. Every command gets its NUL-ended reply and
// nothing else comes on the port (the flight-controller link stays closed);
// every driver, process and file command goes to the fake runner and none is
// carried out; the record test drives the simulated camera. One "second" of
// the test mode is CAMLINK_WIFI_SECOND_MS.
#include "camlink_camera.h"
#include "camlink_harness.h"
#include "camlink_seams.h"
#include "sim_camera.h"
#include "sim_teststation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using clh::CamlinkProcess;
using simpeers::TestStation;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

using Strings = std::vector<std::string>;

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

long ms_since(Clock::time_point t) { return (long)std::chrono::duration_cast<ms>(Clock::now() - t).count(); }

class TestMode : public ::testing::Test {
protected:
    // One second of the test mode, in ms.
    virtual int second_ms() { return 20; }
    virtual void configure() {}

    void SetUp() override
    {
        ASSERT_TRUE(station.open_pty());
        p.env()["CAMLINK_FC_TTY"] = station.slave_path();
        p.env()["CAMLINK_WIFI_SECOND_MS"] = std::to_string(second_ms());
        p.set_test_marker(true);
        // Something on the card that only a carried-out command would remove.
        video = p.env()["CAMLINK_SD_VIDEO_DIR"];
        photos = p.env()["CAMLINK_SD_PHOTO_DIR"];
        for (const std::string &d : {p.dir().file("SD0"), p.dir().file("SD0/picture"), video, photos})
            mkdir(d.c_str(), 0755);
        std::ofstream(video + "/clip.mp4") << "clip";
        std::ofstream(photos + "/photo.jpg") << "photo";
        configure();
        started = Clock::now();
        ASSERT_TRUE(p.start({"-f", "-d"}));
        // The port is open and raw before the station speaks.
        ASSERT_GE(p.wait_line("set done!", 10000), 0) << p.all_output();
        ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
    }

    void TearDown() override
    {
        // Nothing the daemon ran was carried out.
        EXPECT_TRUE(exists(video + "/clip.mp4"));
        EXPECT_TRUE(exists(photos + "/photo.jpg"));
    }

    // Commands logged from index `from` on.
    Strings commands_from(size_t from)
    {
        Strings all = p.commands();
        return from < all.size() ? Strings(all.begin() + (long)from, all.end()) : Strings{};
    }

    // Waits for n commands after `from`.
    Strings wait_commands_from(size_t from, size_t n, int timeout_ms)
    {
        p.wait_commands(from + n, timeout_ms);
        return commands_from(from);
    }

    TestStation station{-1};
    CamlinkProcess p;
    std::string video, photos;
    Clock::time_point started;
};

struct Exchange {
    const char *command;
    Strings replies;
};

void PrintTo(const Exchange &e, std::ostream *os) { *os << e.command; }

TEST_F(TestMode, EveryCommandGetsItsReplyAndNothingElseComesOnThePort)
{
    const std::vector<Exchange> table = {
        {"uart_test", {"uart_test_ok"}},
        {"sdcard_test", {"sdcard_test_ok"}},
        {"snap_test", {"snap_test_ok"}},
        {"record_test", {"record_start", "record_over"}},
        {"uart_test", {"uart_test_ok"}},
    };
    std::string want_bytes;
    for (const Exchange &e : table) {
        SCOPED_TRACE(e.command);
        EXPECT_EQ(station.run(e.command, 5000), e.replies) << p.all_output();
        for (const std::string &r : e.replies) want_bytes += r + std::string(1, '\0');
    }
    // Not exactly a command: no reply.
    for (const std::string &t : {std::string("uart_test\n"), std::string("uart_tes"), std::string("uart_test_ok"),
                                 std::string("UART_TEST"), std::string("sdcard_test\r"), std::string("uart_test", 10),
                                 std::string(100, 'x')}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(station.send(t));
        EXPECT_EQ(station.replies_for(300), Strings{}) << p.all_output();
    }
    // Each reply is its text and one NUL (uart_test_ok: 13 bytes), and the
    // flight-controller link wrote nothing: no capability request, no relay.
    EXPECT_EQ(std::string("uart_test_ok").size() + 1, 13u);
    EXPECT_EQ(station.received(), want_bytes);
    EXPECT_EQ(station.received().find('\xFE'), std::string::npos);
    EXPECT_GE(p.count_lines("testmod_uart_read_thread(line="), 1);
    EXPECT_EQ(p.count_lines("):get uart_test cmd!"), 2);
    EXPECT_EQ(p.count_lines("):get record_test cmd!"), 1);
}

// The harness camera takes every request and answers none: the requests of
// the tests as they reach the camera.
TEST_F(TestMode, SnapAndRecordTestsEmptyTheCardFoldersAndDriveTheCamera)
{
    simpeers::Camera *cam = p.harness_camera();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->wait_for(257, 1, 5000)) << p.all_output();   // connected
    size_t from_req = cam->requests().size();
    size_t from_cmd = p.commands().size();
    size_t from_line = p.lines().size();
    ASSERT_EQ(station.run("snap_test", 5000), Strings{"snap_test_ok"});
    EXPECT_EQ(commands_from(from_cmd), Strings{"rm -rf " + photos + "/*"});
    from_cmd = p.commands().size();
    ASSERT_EQ(station.run("record_test", 5000), (Strings{"record_start", "record_over"}));
    EXPECT_EQ(commands_from(from_cmd), (Strings{"rm -rf " + video + "/*", "rm -rf " + video + "/*"}));
    EXPECT_GE(p.wait_line("testmode_record_timeout(line=", 1000, from_line), 0);
    EXPECT_GE(p.wait_line("):testmode record timeout!", 1000, from_line), 0);
    // The camera counts as in photo mode: a photo at once; for the recording
    // a switch to video mode (only the camera's reply to it would start the
    // recording), then the stop.
    Strings req = clh::wait_camera_requests(p, 3, 3000, from_req);
    EXPECT_EQ(req, (Strings{"{\"msg_id\":769,\"token\":0}", "{\"msg_id\":772,\"token\":0}",
                            "{\"msg_id\":514,\"token\":0}"}))
        << p.all_output();
}

// The record test with the simulated camera answering: the camera switches
// to video mode, records (its encoder feeding the daemon) and stops, and the
// station gets both replies.
class TestModeWithCamera : public TestMode {
protected:
    // Long enough that the daemon's 500 ms pause after the mode switch ends
    // well within the 7 s of recording.
    int second_ms() override { return 250; }
    void configure() override
    {
        p.set_harness_camera(false);
        simpeers::CameraConfig c = clh::camera_config(p);
        c.mode = 0;   // photo mode: the test switches it first
        cam = std::make_unique<simpeers::Camera>(c);
        ASSERT_TRUE(cam->start());
    }
    std::unique_ptr<simpeers::Camera> cam;
};

TEST_F(TestModeWithCamera, TheRecordTestRecordsOnTheCamera)
{
    ASSERT_TRUE(cam->wait_for(257, 1, 5000)) << p.all_output();
    const int token = cam->token();
    ASSERT_TRUE(station.send("record_test"));
    std::string r;
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_start");
    ASSERT_TRUE(cam->wait_recording(true, 5000)) << p.all_output();
    ASSERT_TRUE(station.next_reply(&r, 10000)) << p.all_output();
    EXPECT_EQ(r, "record_over");
    EXPECT_FALSE(cam->recording());
    EXPECT_EQ(cam->mode(), 1);
    EXPECT_GT(cam->frames_fed(), 0u);
    // The switch, the start once the switch was answered, the stop: each
    // with the session's token.
    std::vector<int> ids;
    for (const simpeers::CameraRequest &q : cam->requests()) {
        if (q.msg_id != 772 && q.msg_id != 513 && q.msg_id != 514) continue;
        ids.push_back(q.msg_id);
        EXPECT_EQ(q.token, token) << q.text;
    }
    EXPECT_EQ(ids, (std::vector<int>{772, 513, 514}));
    // The recording lasted about seven seconds of the test mode, less the
    // switch and the daemon's 500 ms pause after it.
    std::vector<simpeers::CameraRequest> start = cam->requests_of(513), stop = cam->requests_of(514);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(stop.size(), 1u);
    long rec_ms = (long)std::chrono::duration_cast<ms>(stop[0].at - start[0].at).count();
    EXPECT_GE(rec_ms, 7 * 250 - 1000);
    EXPECT_LE(rec_ms, 7 * 250 + 1500);
    EXPECT_TRUE(p.running());
}

TEST_F(TestMode, TheWifiTransmitTestReloadsTheDriverOnceAndRunsNothingForReal)
{
    const std::string tx = "/usr/local/ath6kl/athtcmd -i wlan0 --tx tx99 --txfreq 9 --txrate 11 --txpwr 20 --txchain ";
    size_t from = p.commands().size();
    ASSERT_TRUE(station.send("wifi_start_1"));
    Strings got = wait_commands_from(from, 6, 5000);
    EXPECT_EQ(got, (Strings{"/bin/rm -f " + video + "/*", "/bin/rm -f " + photos + "/*", "killall wpa_supplicant",
                            "rmmod ath6kl_usb",
                            "/sbin/insmod /usr/local/share/script/PXS70/ath6kl_usb.ko testmode=0x01", tx + "1"}));
    from = p.commands().size();
    ASSERT_TRUE(station.send("wifi_start_1"));
    EXPECT_EQ(wait_commands_from(from, 1, 5000), Strings{tx + "1"});
    from = p.commands().size();
    ASSERT_TRUE(station.send("wifi_start_2"));
    EXPECT_EQ(wait_commands_from(from, 1, 5000), Strings{tx + "2"});
    from = p.commands().size();
    ASSERT_TRUE(station.send("wifi_stop"));
    EXPECT_EQ(wait_commands_from(from, 1, 5000), Strings{"/usr/local/ath6kl/athtcmd -i wlan0 -tx off"});
    // None of them answers.
    EXPECT_EQ(station.replies_for(300), Strings{});
    EXPECT_EQ(station.received(), "");
}

// One second of 100 ms, so that the pauses can be told apart.
class TestModeTimed : public TestMode {
protected:
    int second_ms() override { return 100; }
};

TEST_F(TestModeTimed, TheRecordTestAnswersAtItsStartAndAboutTenSecondsLater)
{
    auto t0 = Clock::now();
    ASSERT_TRUE(station.send("record_test"));
    std::string r;
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_start");
    long start = ms_since(t0);
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_over");
    long over = ms_since(t0);
    EXPECT_GE(start, 100);          // one second after the folder was emptied
    EXPECT_GE(over - start, 900);   // 1 + 7 + 2 seconds (less what the first reply took to arrive)
    EXPECT_LT(over - start, 4000);
    // Commands wait in the port meanwhile and are then answered in turn.
    ASSERT_TRUE(station.send("record_test"));
    std::this_thread::sleep_for(ms(300));
    ASSERT_TRUE(station.send("uart_test"));
    EXPECT_EQ(station.replies_for(3000), (Strings{"record_start", "record_over", "uart_test_ok"}));
}

// With the second marker the supervisor repeats the record test by itself,
// the first about eleven seconds after it started.
class TestModeAutoRecord : public TestMode {
protected:
    int second_ms() override { return 50; }
    void configure() override { std::ofstream(p.env()["CAMLINK_AUTOREC_MARKER"]) << "\n"; }
};

TEST_F(TestModeAutoRecord, TheRecordTestRepeatsWithoutACommand)
{
    std::string r;
    ASSERT_TRUE(station.next_reply(&r, 10000)) << p.all_output();
    EXPECT_EQ(r, "record_start");
    long first = ms_since(started);
    EXPECT_GE(first, 11 * 50);
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_over");
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_start");
    ASSERT_TRUE(station.next_reply(&r, 5000));
    EXPECT_EQ(r, "record_over");
    // The reader answers a command meanwhile, between the supervisor's replies.
    ASSERT_TRUE(station.send("uart_test"));
    bool answered = false;
    for (int i = 0; i < 4 && !answered; ++i) answered = station.next_reply(&r, 3000) && r == "uart_test_ok";
    EXPECT_TRUE(answered);
}

// Without the marker file the test mode stays off: the port is the flight
// controller's, and a test command gets no reply.
TEST(TestModeOff, WithoutTheMarkerThePortIsTheFlightControllers)
{
    TestStation station(-1);
    ASSERT_TRUE(station.open_pty());
    CamlinkProcess p;
    p.env()["CAMLINK_FC_TTY"] = station.slave_path();
    p.set_cmd_script({CamlinkProcess::kRuleStation, CamlinkProcess::kRuleOwnMac});
    p.set_test_marker(false);
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
    // The capability request (a MAVLink frame) comes, no test-mode reply.
    std::this_thread::sleep_for(ms(300));
    ASSERT_TRUE(station.send("uart_test"));
    station.replies_for(500);
    EXPECT_EQ(station.received().find("uart_test_ok"), std::string::npos);
    EXPECT_NE(station.received().find('\xFE'), std::string::npos) << p.all_output();
    EXPECT_EQ(p.count_lines("get uart_test cmd!"), 0);
}

// The port cannot be opened: the lines of the failure, no reader, and the
// automatic record tests still run (their replies are lost) without harm.
TEST(TestModeNoPort, APortThatCannotBeOpenedLeavesTheRestRunning)
{
    CamlinkProcess p;
    p.env()["CAMLINK_FC_TTY"] = p.dir().file("no-such-tty");
    p.env()["CAMLINK_WIFI_SECOND_MS"] = "10";
    p.set_test_marker(true);
    std::ofstream(p.env()["CAMLINK_AUTOREC_MARKER"]) << "\n";
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("can't open seria port ttyS0", 10000), 0) << p.all_output();
    ASSERT_GE(p.wait_line("open_port error", 10000), 0) << p.all_output();
    ASSERT_GE(p.wait_line("testmode record timeout!", 10000), 0) << p.all_output();
    EXPECT_EQ(p.count_lines("set done!"), 0);
    EXPECT_TRUE(p.running());
}

} // namespace
