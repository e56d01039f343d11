// System tests of the real daemon with the simulated camera, phone and flight
// controller: recording, photo, mode switch with a pending record, every
// setting with its acknowledgement, the 300 ms status report, card
// notifications, a camera that restarts, replies that arrive together, a
// camera that never answers, and the IDR data connection. Each test runs its
// own daemon and peers.
#include "camlink_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

using clh::CameraRig;
using clh::wait_until;
using simpeers::Payload;

namespace {

using ms = std::chrono::milliseconds;

std::string hex(const std::vector<uint8_t> &b) { return simpeers::hex(b); }

std::string setting_ack(int setting, int result, int value)
{
    return hex({0, (uint8_t)setting, 76, 180, (uint8_t)result, (uint8_t)value, 0});
}

std::string command_ack(int command, int result)
{
    return hex({(uint8_t)(command & 0xFF), (uint8_t)(command >> 8), (uint8_t)result});
}

// COMMAND_LONG command 2 to the flight controller: a camera event.
std::string camera_event(float event)
{
    Payload p;
    p.f32(event).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u16(2).u8(100).u8(0).u8(0);
    return hex(p.data());
}

std::vector<uint8_t> command_long(uint16_t command, std::vector<float> params)
{
    Payload p;
    for (size_t i = 0; i < 7; ++i) p.f32(i < params.size() ? params[i] : 0.0f);
    p.u16(command).u8(1).u8(100).u8(0);
    return p.data();
}

using clh::read_file;

using clh::exists;

long median_gap_ms(const std::vector<simpeers::Received> &v)
{
    std::vector<long> gaps;
    for (size_t i = 1; i < v.size(); ++i)
        gaps.push_back((long)std::chrono::duration_cast<ms>(v[i].at - v[i - 1].at).count());
    if (gaps.empty()) return -1;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// The status reports among the phone's COMMAND_LONGs.
std::vector<simpeers::Received> status_reports(CameraRig &r)
{
    std::vector<simpeers::Received> out;
    for (const simpeers::Received &x : r.phone_frames(76))
        if (simpeers::rd_u16(x.frame.payload, 28) == 2) out.push_back(x);
    return out;
}

class CameraJson : public ::testing::Test {
protected:
    // The daemon, its session with the camera and a linked phone.
    void bring_up(const std::vector<std::string> &args)
    {
        ASSERT_TRUE(r.start(args)) << r.p.all_output();
        ASSERT_TRUE(r.wait_session()) << r.p.all_output();
        ASSERT_TRUE(r.link_phone()) << r.p.all_output();
        token = std::to_string(r.cam->token());
    }

    // Movie-mode sub-command from the phone (COMMAND_LONG 2).
    void movie(int sub, float level = 0) { ASSERT_TRUE(r.phone_command(2, {(float)sub, level})); }
    // Camera setting from the phone (COMMAND_LONG 180, the setting in target_component).
    void setting(int number, float value) { ASSERT_TRUE(r.phone_command(180, {value}, (uint8_t)number)); }

    void to_video_mode()
    {
        size_t from = r.phone->received().size();
        movie(2);
        ASSERT_GE(r.wait_phone_payload(52, setting_ack(10, 0, 1), 5000, from), 0) << r.p.all_output();
    }

    CameraRig r;
    std::string token;
};

// A recording started from the phone reaches the camera as message 513 with
// the session token; the reply produces COMMAND_ACK and the camera event;
// the record time ticks every second; the encoder's frames reach the phone;
// the stop ends the process (no -d).
TEST_F(CameraJson, RecordingFromThePhoneEndsTheProcessWithoutDaemonOption)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f"}));
    ASSERT_NO_FATAL_FAILURE(to_video_mode());
    EXPECT_EQ(r.cam->requests_of(772).back().text, "{\"msg_id\":772,\"token\":" + token + "}");
    size_t from = r.phone->received().size();
    movie(3);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2500, 0), 5000, from), 0) << r.p.all_output();
    ASSERT_EQ(r.cam->count(513), 1u);
    EXPECT_EQ(r.cam->requests_of(513)[0].text, "{\"msg_id\":513,\"token\":" + token + "}");
    EXPECT_TRUE(r.wait_fc_payload(76, camera_event(3), 3000));
    // HEARTBEAT system_status = recording
    ASSERT_TRUE(wait_until([&] {
        auto hb = r.phone_frames(0);
        return !hb.empty() && hb.back().frame.payload.size() == 9 && hb.back().frame.payload[7] == 1;
    }, 3000));
    // the record time, every second
    ASSERT_TRUE(wait_until([&] { return r.phone_frames(111).size() >= 3; }, 6000)) << r.p.all_output();
    std::vector<simpeers::Received> ticks = r.phone_frames(111);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(simpeers::rd_i64(ticks[i].frame.payload, 0), 0);
        EXPECT_EQ(simpeers::rd_i64(ticks[i].frame.payload, 8), (int64_t)(i + 1));
    }
    long gap = median_gap_ms(ticks);
    EXPECT_GE(gap, 900);
    EXPECT_LE(gap, 1100);
    // the encoder's frames
    ASSERT_TRUE(wait_until([&] { return r.cam->frames_fed() >= 20; }, 5000));
    from = r.phone->received().size();
    movie(4);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2501, 0), 5000, from), 0) << r.p.all_output();
    EXPECT_EQ(r.cam->requests_of(514)[0].text, "{\"msg_id\":514,\"token\":" + token + "}");
    EXPECT_TRUE(r.wait_fc_payload(76, camera_event(4), 3000));
    int st = 0;
    ASSERT_TRUE(r.p.wait_exit(10000, &st)) << r.p.all_output();
    ASSERT_TRUE(WIFSIGNALED(st)) << r.p.all_output();
    EXPECT_EQ(WTERMSIG(st), SIGKILL);
    std::vector<uint8_t> fed = r.cam->fed_bytes();
    ASSERT_TRUE(clh::wait_video_bytes(*r.phone, fed.size(), 3000));
    EXPECT_TRUE(clh::joined(r.phone->video()) == fed);
    EXPECT_TRUE(r.cam->feed_errors().empty());
}

TEST_F(CameraJson, PhotoFromThePhone)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    size_t from = r.phone->received().size();
    movie(1);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2001, 0), 5000, from), 0) << r.p.all_output();
    EXPECT_EQ(r.cam->requests_of(769)[0].text, "{\"msg_id\":769,\"token\":" + token + "}");
    EXPECT_EQ(r.cam->photos(), 1);
    EXPECT_TRUE(r.wait_fc_payload(76, camera_event(1), 3000));
    // once answered, the next photo goes out
    from = r.phone->received().size();
    movie(1);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2001, 0), 5000, from), 0);
    EXPECT_EQ(r.cam->photos(), 2);
}

// The flight controller's record command in photo mode: the camera switches
// first, the recording follows the switch reply after 500 ms, its start is
// acknowledged to the flight controller; with -d the daemon stays after the
// stop.
TEST_F(CameraJson, ModeSwitchThenPendingRecordFromTheFlightController)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    ASSERT_TRUE(r.fc_send(76, command_long(203, {0, 0, 0, 0, 0, 0, 3})));
    ASSERT_TRUE(r.cam->wait_for(513, 1, 5000)) << r.p.all_output();
    ASSERT_EQ(r.cam->count(772), 1u);
    auto gap = r.cam->requests_of(513)[0].at - r.cam->requests_of(772)[0].at;
    EXPECT_GE(std::chrono::duration_cast<ms>(gap).count(), 480);
    EXPECT_TRUE(r.wait_fc_payload(77, command_ack(2500, 0), 3000));
    EXPECT_TRUE(r.wait_fc_payload(76, camera_event(3), 3000));
    EXPECT_TRUE(r.cam->wait_recording(true, 1000));
    std::this_thread::sleep_for(ms(300));
    for (const simpeers::Received &x : r.phone_frames(77))   // not to the phone
        EXPECT_NE(hex(x.frame.payload), command_ack(2500, 0));

    size_t from = r.phone->received().size();
    ASSERT_TRUE(r.fc_send(76, command_long(203, {0, 0, 0, 0, 0, 0, 2})));
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2501, 0), 5000, from), 0) << r.p.all_output();
    EXPECT_TRUE(r.cam->wait_recording(false, 1000));
    std::this_thread::sleep_for(ms(500));
    EXPECT_TRUE(r.p.running());
}

// Every camera setting of the phone, each with its SETTING_ACK once the
// camera has answered, the settings file following the confirmed values.
TEST_F(CameraJson, EverySettingWithItsAcknowledgement)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    ASSERT_NO_FATAL_FAILURE(to_video_mode());
    const std::string conf = r.p.env()["CAMLINK_CAM_CONF"];
    struct Step {
        int setting;
        float value;
        std::vector<std::string> acks;   // in order
        std::string camera_type, camera_value;
    };
    const Step steps[] = {
        {1, 0, {setting_ack(1, 0, 0)}, "", ""},
        {2, 4, {setting_ack(2, 0, 4)}, "video_resolution", "1920x1080 30P 16:9"},
        {3, 2, {setting_ack(3, 0, 2)}, "color_style", "VIVID"},
        {4, 1, {setting_ack(4, 0, 1)}, "video_quality", "fine"},
        {5, 1, {setting_ack(5, 0, 1)}, "scene_white_balance", "Day"},
        {6, 400, {setting_ack(6, 0, 400 & 0xFF)}, "fix_iso_value", "400"},
        {7, 2, {setting_ack(7, 0, 2)}, "fix_exposure", "2"},
        {8, 1, {setting_ack(8, 0, 1)}, "set_manual_ae_mode", "on"},
        {8, 0,
         {setting_ack(8, 0, 0), setting_ack(7, 0, 0), setting_ack(7, 0, 0), setting_ack(6, 0, 0), setting_ack(6, 0, 0)},
         "fix_iso_value", "Auto"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("setting " + std::to_string(s.setting));
        size_t from = r.phone->received().size();
        setting(s.setting, s.value);
        for (const std::string &a : s.acks) {
            int at = r.wait_phone_payload(52, a, 5000, from);
            ASSERT_GE(at, 0) << a << "\n" << r.p.all_output();
            from = (size_t)at + 1;
        }
        if (!s.camera_type.empty()) EXPECT_EQ(r.cam->settings()[s.camera_type], s.camera_value);
    }
    EXPECT_EQ(r.cam->requests_of(4)[0].text, "{\"msg_id\":4,\"token\":" + token + ",\"param\":\"C\"}");
    EXPECT_EQ(r.cam->requests_of(259)[0].text, "{\"msg_id\":259,\"param\":\"none_force\",\"token\":" + token + "}");
    // manual exposure on asked the camera for its ISO and exposure
    EXPECT_EQ(r.cam->count(1), 2u);
    EXPECT_EQ(read_file(conf), "resolution=4\ncolstyle=2\nwblance=1\n");

    // the clock from the phone's TIMESYNC, then only acknowledged
    size_t from = r.phone->received().size();
    ASSERT_TRUE(r.phone->send_timesync(1700000000000LL, 8));
    const std::string clock_ack = hex({0, 0, 111, 0, 0, 0, 0});
    ASSERT_GE(r.wait_phone_payload(52, clock_ack, 5000, from), 0) << r.p.all_output();
    EXPECT_EQ(r.cam->settings()["camera_clock"], "2023-11-15 06:13:20");
    from = r.phone->received().size();
    ASSERT_TRUE(r.phone->send_timesync(1700000000000LL, 8));
    ASSERT_GE(r.wait_phone_payload(52, clock_ack, 5000, from), 0);
    size_t clocks = 0;
    for (const simpeers::CameraRequest &q : r.cam->requests_of(2)) clocks += q.get("type") == "camera_clock" ? 1 : 0;
    EXPECT_EQ(clocks, 1u);

    // the defaults: acknowledged, and the settings file is gone
    from = r.phone->received().size();
    setting(9, 0);
    ASSERT_GE(r.wait_phone_payload(52, setting_ack(9, 0, 0), 5000, from), 0) << r.p.all_output();
    EXPECT_FALSE(exists(conf));
    EXPECT_EQ(r.cam->count(260), 2u);
    for (const simpeers::CameraRequest &q : r.cam->requests()) EXPECT_TRUE(q.valid) << q.text;
    EXPECT_EQ(r.cam->stray_bytes(), "");
}

// The settings file of an earlier run: loaded when the session starts, sent
// to the camera, confirmed and acknowledged, and part of the status word.
TEST_F(CameraJson, SettingsFileOfAnEarlierRunIsLoadedAtTheSession)
{
    std::ofstream(r.p.env()["CAMLINK_CAM_CONF"]) << "resolution=6\ncolstyle=3\nwblance=2\n";
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    ASSERT_TRUE(r.cam->wait_for(2, 2, 5000));
    EXPECT_EQ(r.cam->settings()["color_style"], "70FILM");
    EXPECT_EQ(r.cam->settings()["scene_white_balance"], "Cloudy");
    ASSERT_TRUE(wait_until([&] {
        auto s = status_reports(r);
        return !s.empty() && (simpeers::rd_u32(s.back().frame.payload, 0) & 0xFFF) == 0x236;
    }, 5000)) << r.p.all_output();
}

// The status COMMAND_LONG every 300 ms from the session on, with the packed
// words and the card space.
TEST_F(CameraJson, StatusReportEvery300msWithThePackedWords)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    ASSERT_NO_FATAL_FAILURE(to_video_mode());
    size_t from = r.phone->received().size();
    setting(3, 2);
    ASSERT_GE(r.wait_phone_payload(52, setting_ack(3, 0, 2), 5000, from), 0);
    from = r.phone->received().size();
    setting(6, 400);
    ASSERT_GE(r.wait_phone_payload(52, setting_ack(6, 0, 400 & 0xFF), 5000, from), 0);
    std::this_thread::sleep_for(ms(3000));
    std::vector<simpeers::Received> s = status_reports(r);
    ASSERT_GE(s.size(), 9u) << r.p.all_output();
    long gap = median_gap_ms(s);
    EXPECT_GE(gap, 250);
    EXPECT_LE(gap, 350);
    const std::vector<uint8_t> &last = s.back().frame.payload;
    // video mode, color style 2, card ready (link code 0); ISO 400
    EXPECT_EQ(simpeers::rd_u32(last, 0), 0x10020u);
    EXPECT_EQ(simpeers::rd_u32(last, 4), 400u);
    EXPECT_EQ(simpeers::rd_f32(last, 8), 31116288 / 1024);
    EXPECT_EQ(simpeers::rd_f32(last, 12), 30408704 / 1024);
    EXPECT_EQ(simpeers::rd_f32(last, 24), 1.0f);
    EXPECT_EQ(simpeers::rd_u16(last, 28), 2);
}

TEST_F(CameraJson, CardNotificationsAndTheCardReport)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    // the phone asks for the card: query, total, free, then the report
    size_t from = r.phone->received().size();
    ASSERT_TRUE(r.phone->send_msg(56, {}));
    Payload rep;
    rep.f32(31116288 / 1024).f32(30408704 / 1024).u8(0).u8(0).u8(0);
    ASSERT_GE(r.wait_phone_payload(57, hex(rep.data()), 5000, from), 0) << r.p.all_output();

    // recording, then the card is removed: the recording state ends
    ASSERT_NO_FATAL_FAILURE(to_video_mode());
    from = r.phone->received().size();
    movie(3);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2500, 0), 5000, from), 0);
    ASSERT_TRUE(r.cam->notify(2, "SD_CARD_REMOVED"));
    ASSERT_TRUE(wait_until([&] {
        auto s = status_reports(r);
        auto hb = r.phone_frames(0);
        return !s.empty() && (simpeers::rd_u32(s.back().frame.payload, 0) >> 20) == 1 &&
               simpeers::rd_f32(s.back().frame.payload, 8) == 0.0f && !hb.empty() && hb.back().frame.payload[7] == 0;
    }, 3000)) << r.p.all_output();
    size_t ticks = r.phone_frames(111).size();
    std::this_thread::sleep_for(ms(1300));
    EXPECT_EQ(r.phone_frames(111).size(), ticks);   // the record time stopped

    // inserted again: the card is queried and ready
    size_t queries = r.cam->count(4097);
    ASSERT_TRUE(r.cam->notify(1, "SD_CARD_INSERTED"));
    ASSERT_TRUE(r.cam->wait_for(4097, queries + 1, 3000));
    ASSERT_TRUE(wait_until([&] {
        auto s = status_reports(r);
        return !s.empty() && (simpeers::rd_u32(s.back().frame.payload, 0) >> 20) == 0 &&
               simpeers::rd_f32(s.back().frame.payload, 8) == 31116288 / 1024;
    }, 3000));

    // no space: reported as card code 7
    from = r.phone->received().size();
    ASSERT_TRUE(r.cam->notify(8, "SD_NO_SPACE"));
    ASSERT_GE(r.wait_phone_payload(57, hex({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}), 3000, from), 0) << r.p.all_output();
}

// The camera application restarts: the daemon connects again, opens a new
// session and goes on with the new token.
TEST_F(CameraJson, ARestartedCameraIsReconnectedAndItsSessionReopened)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    const int before = r.cam->connections();
    r.cam->restart(500);
    ASSERT_TRUE(wait_until([&] { return r.cam->connections() > before; }, 8000)) << r.p.all_output();
    ASSERT_TRUE(r.cam->wait_for(257, 2, 5000));
    EXPECT_EQ(r.cam->requests_of(257)[1].text, "{\"msg_id\":257,\"token\":0}");
    const std::string fresh = std::to_string(r.cam->token());
    ASSERT_NE(fresh, token);
    ASSERT_TRUE(r.cam->wait_for(4097, 2, 5000));
    EXPECT_EQ(r.cam->requests_of(4097)[1].text, "{\"msg_id\":4097,\"token\":" + fresh + "}");
    size_t from = r.phone->received().size();
    movie(1);
    ASSERT_GE(r.wait_phone_payload(77, command_ack(2001, 0), 5000, from), 0) << r.p.all_output();
    EXPECT_EQ(r.cam->requests_of(769).back().text, "{\"msg_id\":769,\"token\":" + fresh + "}");
    EXPECT_TRUE(r.p.running());
}

// Replies written together in one piece, and a reply written in two pieces,
// are all handled.
TEST_F(CameraJson, RepliesBackToBackOrInPiecesAreAllHandled)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    size_t from = r.phone->received().size();
    r.cam->join_next_replies(2);
    setting(3, 1);
    setting(5, 2);
    int a = r.wait_phone_payload(52, setting_ack(3, 0, 1), 5000, from);
    int b = r.wait_phone_payload(52, setting_ack(5, 0, 2), 5000, from);
    EXPECT_GE(a, 0) << r.p.all_output();
    EXPECT_GE(b, 0) << r.p.all_output();
    r.cam->split_replies(80);
    from = r.phone->received().size();
    setting(3, 3);
    EXPECT_GE(r.wait_phone_payload(52, setting_ack(3, 0, 3), 5000, from), 0) << r.p.all_output();
}

// A camera that takes every request and never answers: the daemon goes on
// serving the phone, and nothing it sends waits for the camera.
TEST_F(CameraJson, ACameraThatNeverAnswersLeavesTheDaemonServingThePhone)
{
    simpeers::ReplyRule never;
    never.withhold = true;
    // The rule is in place before the camera takes the daemon's connection.
    ASSERT_TRUE(r.start({"-f", "-d"}, false));
    r.cam->set_rule(-1, never);
    ASSERT_TRUE(r.cam->start());
    ASSERT_TRUE(r.cam->wait_for(257, 1, 8000)) << r.p.all_output();
    ASSERT_TRUE(r.link_phone());
    movie(1);              // a photo that is never answered
    movie(1);              // refused while it is pending
    setting(3, 2);         // refused while the photo is pending
    ASSERT_TRUE(r.phone->send_msg(56, {}));
    ASSERT_TRUE(r.phone->send_timesync(1700000000000LL, 8));
    std::this_thread::sleep_for(ms(3000));
    EXPECT_FALSE(r.phone->peer_closed());
    std::vector<simpeers::Received> hb = r.phone_frames(0);
    ASSERT_GE(hb.size(), 8u);
    EXPECT_LE(median_gap_ms(hb), 350);
    EXPECT_LT(std::chrono::duration_cast<ms>(simpeers::Clock::now() - hb.back().at).count(), 700);
    EXPECT_TRUE(r.phone_frames(77).empty());
    EXPECT_TRUE(status_reports(r).empty());   // no session, no status report
    EXPECT_EQ(r.cam->count(769), 1u);
    EXPECT_EQ(r.cam->count(2), 1u);           // the clock only
    EXPECT_TRUE(r.p.running());
}

// No camera at first: the daemon serves the phone and connects once the
// camera is there.
TEST_F(CameraJson, ACameraThatComesLaterIsConnected)
{
    ASSERT_TRUE(r.start({"-f", "-d"}, false));
    ASSERT_TRUE(r.link_phone());
    std::this_thread::sleep_for(ms(2500));
    EXPECT_FALSE(r.phone->peer_closed());
    EXPECT_GE(r.p.count_lines("connect json error!"), 1);
    ASSERT_TRUE(r.cam->start());
    ASSERT_TRUE(r.wait_session()) << r.p.all_output();
    EXPECT_EQ(r.cam->requests_of(257)[0].text, "{\"msg_id\":257,\"token\":0}");
}

// The camera's registration replies open the IDR data connection, each
// one closing the one before.
TEST_F(CameraJson, EachRegistrationReplyReplacesTheIdrConnection)
{
    ASSERT_NO_FATAL_FAILURE(bring_up({"-f", "-d"}));
    ASSERT_TRUE(r.cam->send_raw("{\"rval\":0,\"msg_id\":261}"));
    ASSERT_TRUE(wait_until([&] { return r.cam->idr_connections() == 1; }, 3000)) << r.p.all_output();
    ASSERT_TRUE(r.cam->send_raw("{\"rval\":0,\"msg_id\":261}"));
    ASSERT_TRUE(wait_until([&] { return r.cam->idr_connections() == 2 && r.cam->idr_closed() == 1; }, 3000));
    EXPECT_GE(r.p.count_lines("idr data socket ok!"), 2);
}

} // namespace
