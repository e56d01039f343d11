// The camera JSON client's sending side in process: every request text byte
// for byte, what each operation records, the operations that send nothing,
// the mode gates, the phone-setting wrappers, the send path (not connected,
// a failed send, a short write, concurrent senders) and the parsers.
#include "k47json_fixture.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <chrono>
#include <functional>
#include <thread>

using k47test::JsonClient;

namespace {

// One row is run on its own: state is reset, the mode is set, the call is made, and both its
// return value and the texts that reached the camera are compared. An empty list in texts means
// that the call must send nothing, which is not the same as failing: "record in photo" sends
// nothing and still returns 0.
struct RequestCase {
    const char *name;
    int mode;                          // confirmed camera mode before the call
    std::function<int()> call;
    int result;
    std::vector<std::string> texts;    // what the camera receives, in order
};

class Requests : public JsonClient {};

TEST_F(Requests, EveryRequestTextByteForByte)
{
    // The rows run with token 4660, and the expected bytes fix the key order too, which differs
    // between requests: the clock text has type before param, while the resolution text has param
    // before type. The session request carries token 0 even though a token is set.
    const RequestCase cases[] = {
        {"session", 0, [] { return json_start_session(); }, 0, {"{\"msg_id\":257,\"token\":0}"}},
        {"switch", 0, [] { return json_switch_mode(1); }, 0, {"{\"msg_id\":772,\"token\":4660}"}},
        {"query mode", 0, [] { return json_query_mode(); }, 0, {"{\"msg_id\":773,\"token\":4660}"}},
        {"record in video", 1, [] { return json_start_record(); }, 0, {"{\"msg_id\":513,\"token\":4660}"}},
        {"record in photo", 0, [] { return json_start_record(); }, 0, {}},
        {"stop in photo", 0, [] { return json_stop_record(); }, 0, {"{\"msg_id\":514,\"token\":4660}"}},
        {"photo in photo", 0, [] { return json_take_photo(); }, 0, {"{\"msg_id\":769,\"token\":4660}"}},
        {"photo in video", 1, [] { return json_take_photo(); }, 0, {}},
        {"card", 0, [] { return json_query_card(); }, 0, {"{\"msg_id\":4097,\"token\":4660}"}},
        {"pre change", 0, [] { return json_pre_change_request(); }, 0, {"{\"msg_id\":260,\"token\":4660}"}},
        {"post resolution", 0, [] { return json_post_resolution_request(); }, 0,
         {"{\"msg_id\":259,\"param\":\"none_force\",\"token\":4660}"}},
        {"total space", 0, [] { return json_query_space(7); }, 0,
         {"{\"msg_id\":5,\"token\":4660,\"type\":\"total\"}"}},
        {"free space", 0, [] { return json_query_space(0); }, 0,
         {"{\"msg_id\":5,\"token\":4660,\"type\":\"free\"}"}},
        {"bitrate 2048", 0, [] { return json_set_bitrate(2048); }, 0,
         {"{\"msg_id\":16,\"token\":4660,\"param\":\"2048\"}"}},
        {"bitrate 1", 0, [] { return json_set_bitrate(1); }, 0, {"{\"msg_id\":16,\"token\":4660,\"param\":\"1\"}"}},
        {"bitrate 0", 0, [] { return json_set_bitrate(0); }, 0, {}},
        {"bitrate 2049", 0, [] { return json_set_bitrate(2049); }, 0, {}},
        {"setting 1", 0, [] { return json_send_setting1(); }, 0, {"{\"msg_id\":4,\"token\":4660,\"param\":\"C\"}"}},
        {"get iso", 0, [] { return json_get_iso(); }, 0, {"{\"msg_id\":1,\"token\":4660,\"type\":\"fix_iso_value\"}"}},
        {"get exposure", 0, [] { return json_get_exposure(); }, 0,
         {"{\"msg_id\":1,\"token\":4660,\"type\":\"fix_exposure\"}"}},
        {"clock", 0, [] { return json_set_camera_clock("2023-11-15 06:13:20"); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"type\":\"camera_clock\",\"param\":\"2023-11-15 06:13:20\"}"}},
        {"clock null", 0, [] { return json_set_camera_clock(nullptr); }, 0, {}},
        {"resolution 0", 0, [] { return json_set_video_resolution(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"3840x2160 30P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 2", 0, [] { return json_set_video_resolution(2); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"2880x2160 30P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 4", 0, [] { return json_set_video_resolution(4); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"1920x1080 30P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 5", 0, [] { return json_set_video_resolution(5); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"1920x1080 60P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 6", 0, [] { return json_set_video_resolution(6); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"1280x720 30P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 7", 0, [] { return json_set_video_resolution(7); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"1280x720 60P 16:9\",\"type\":\"video_resolution\"}"}},
        {"resolution 1", 0, [] { return json_set_video_resolution(1); }, 0, {}},
        {"resolution 3", 0, [] { return json_set_video_resolution(3); }, 0, {}},
        {"resolution 8", 0, [] { return json_set_video_resolution(8); }, 0, {}},
        {"resolution -1", 0, [] { return json_set_video_resolution(-1); }, 0, {}},
        {"color 0", 0, [] { return json_set_color_style(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"Auto\",\"type\":\"color_style\"}"}},
        {"color 1", 0, [] { return json_set_color_style(1); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"BlackAndWhite\",\"type\":\"color_style\"}"}},
        {"color 2", 0, [] { return json_set_color_style(2); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"VIVID\",\"type\":\"color_style\"}"}},
        {"color 3", 0, [] { return json_set_color_style(3); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"70FILM\",\"type\":\"color_style\"}"}},
        {"color 4", 0, [] { return json_set_color_style(4); }, 0, {}},
        {"quality 0", 0, [] { return json_set_video_quality(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"sfine\",\"type\":\"video_quality\"}"}},
        {"quality 1", 0, [] { return json_set_video_quality(1); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"fine\",\"type\":\"video_quality\"}"}},
        {"quality 2", 0, [] { return json_set_video_quality(2); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"normal\",\"type\":\"video_quality\"}"}},
        {"quality -1", 0, [] { return json_set_video_quality(-1); }, 0, {}},
        {"white balance 0", 0, [] { return json_set_white_balance(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"Auto\",\"type\":\"scene_white_balance\"}"}},
        {"white balance 1", 0, [] { return json_set_white_balance(1); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"Day\",\"type\":\"scene_white_balance\"}"}},
        {"white balance 2", 0, [] { return json_set_white_balance(2); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"Cloudy\",\"type\":\"scene_white_balance\"}"}},
        {"white balance 3", 0, [] { return json_set_white_balance(3); }, 0, {}},
        {"iso auto", 0, [] { return json_set_iso(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"Auto\",\"type\":\"fix_iso_value\"}"}},
        {"iso 400", 0, [] { return json_set_iso(400); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"400\",\"type\":\"fix_iso_value\"}"}},
        {"exposure 0", 0, [] { return json_set_exposure(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"0\",\"type\":\"fix_exposure\"}"}},
        {"exposure -3", 0, [] { return json_set_exposure(-3); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"-3\",\"type\":\"fix_exposure\"}"}},
        {"manual ae 5", 0, [] { return json_set_manual_ae(5); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"on\",\"type\":\"set_manual_ae_mode\"}"}},
        {"manual ae 0", 0, [] { return json_set_manual_ae(0); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"off\",\"type\":\"set_manual_ae_mode\"}"}},
        {"defaults", 0, [] { return json_restore_defaults(); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"on\",\"type\":\"default_setting\"}"}},
        {"register", 0, [] { return json_register_tcp_client(); }, 0,
         {"{\"msg_id\":261,\"token\":4660,\"type\":\"TCP\",\"param\":\"127.0.0.1\"}"}},
        {"idr", 0, [] { return json_request_idr("CLIP0001.MP4"); }, 0,
         {"{\"msg_id\":1025,\"token\":4660,\"type\":\"idr\",\"param\":\"CLIP0001.MP4\"}"}},
        {"idr named empty", 0, [] { return json_request_idr_named(""); }, 0, {}},
        {"idr named null", 0, [] { return json_request_idr_named(nullptr); }, 0, {}},
        {"phone resolution 3", 1, [] { return request_video_resolution(3); }, 3, {}},
        {"phone resolution 1", 1, [] { return request_video_resolution(1); }, 1, {}},
        {"phone resolution 4 in photo", 0, [] { return request_video_resolution(4); }, 0, {}},
        {"phone resolution 4 in video", 1, [] { return request_video_resolution(4); }, 0,
         {"{\"msg_id\":260,\"token\":4660}"}},
        {"phone resolution 8 refused", 1, [] { return request_video_resolution(8); }, -1, {}},
        {"phone resolution -2 refused", 1, [] { return request_video_resolution(-2); }, -1, {}},
        {"phone defaults", 0, [] { return request_restore_defaults(); }, 0, {"{\"msg_id\":260,\"token\":4660}"}},
        {"manual ae on", 0, [] { return apply_manual_ae(3); }, 0,
         {"{\"msg_id\":2,\"token\":4660,\"param\":\"on\",\"type\":\"set_manual_ae_mode\"}"}},
        {"record any mode in video", 1, [] { return start_record_any_mode(); }, 0, {"{\"msg_id\":513,\"token\":4660}"}},
        {"record any mode in photo", 0, [] { return start_record_any_mode(); }, 0, {"{\"msg_id\":772,\"token\":4660}"}},
        {"photo any mode in photo", 0, [] { return take_photo_any_mode(); }, 0, {"{\"msg_id\":769,\"token\":4660}"}},
        {"photo any mode in video", 1, [] { return take_photo_any_mode(); }, 0, {"{\"msg_id\":772,\"token\":4660}"}},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the token and mode are set, so that a row does not inherit what
        // the one before it recorded, such as a requested resolution or a pending switch.
        reset_state();
        JsonSession.token = 4660;
        set_mode(c.mode);
        EXPECT_EQ(c.call(), c.result);
        std::vector<std::string> got = camera_texts(5);
        // The whole list is compared, so an extra text fails the row just as a missing or changed
        // one does.
        EXPECT_EQ(got, c.texts);
        for (const std::string &t : got) {
            std::vector<std::pair<std::string, std::string>> m;
            // A second check beside the byte comparison: the text must also parse as a flat JSON
            // object, which catches a mistake made alike in the client and in the expected string.
            EXPECT_TRUE(simpeers::read_flat_object(t, &m)) << t;
        }
    }
}

TEST_F(Requests, WhatEachOperationRecords)
{
    // The requested mode has to be kept in req_mode, because the 772 text has no field for it: a
    // switch to photo and a switch to video send the same bytes.
    json_switch_mode(0);
    EXPECT_EQ(CameraSettings.req_mode, 0);
    json_switch_mode(1);
    EXPECT_EQ(CameraSettings.req_mode, 1);
    json_set_video_resolution(6);
    json_set_color_style(3);
    json_set_video_quality(2);
    json_set_white_balance(1);
    json_set_iso(800);
    json_set_exposure(-2);
    // Settings are recorded as passed except this one, which is reduced to on or off: 9 is stored
    // as 1.
    json_set_manual_ae(9);
    EXPECT_EQ(CameraSettings.req_resolution, 6);
    EXPECT_EQ(CameraSettings.req_color_style, 3);
    EXPECT_EQ(CameraSettings.req_video_quality, 2);
    EXPECT_EQ(CameraSettings.req_white_balance, 1);
    EXPECT_EQ(CameraSettings.req_iso, 800);
    EXPECT_EQ(CameraSettings.req_exposure, -2);
    EXPECT_EQ(CameraSettings.req_manual_ae, 1);
    // An index without a text sends and records nothing.
    json_set_video_resolution(3);
    // As with resolution 3 above, the index is checked before anything is stored, so the value
    // from the last accepted call must survive: colour stays 3, quality 2 and white balance 1.
    json_set_color_style(4);
    json_set_video_quality(-1);
    json_set_white_balance(3);
    EXPECT_EQ(CameraSettings.req_resolution, 6);
    EXPECT_EQ(CameraSettings.req_color_style, 3);
    EXPECT_EQ(CameraSettings.req_video_quality, 2);
    EXPECT_EQ(CameraSettings.req_white_balance, 1);
    EXPECT_EQ(camera_texts().size(), 9u);   // two switches and seven settings

    // The call notes which kind of space was asked for, nonzero for total and 0 for free.
    json_query_space(1);
    EXPECT_EQ(JsonSession.space_query, 1);
    json_query_space(0);
    EXPECT_EQ(JsonSession.space_query, 0);

    // Video mode is needed here, since in photo mode request_video_resolution sends nothing and
    // returns 0.
    set_mode(1);
    // In video mode this sends the 260 text and not the resolution itself, so the wanted index has
    // to be held in req_resolution in the meantime.
    request_video_resolution(5);
    EXPECT_EQ(CameraSettings.req_resolution, 5);
    request_video_resolution(9);   // refused: the requested index stays
    EXPECT_EQ(CameraSettings.req_resolution, 5);
    // Restoring defaults also starts with the 260 text; defaults_pending holds the fact that
    // defaults, and not a resolution, were asked for.
    request_restore_defaults();
    EXPECT_EQ(CameraSettings.defaults_pending, 1);
}

TEST_F(Requests, ModeGatesClearTheCallersBusyByte)
{
    // Recording is refused in photo mode, and a photo in video mode. The caller has already set
    // its busy byte, and as no request goes out no reply could clear it, so the gate itself must.
    // The return value is 0 either way and does not tell a refusal from a sent request.
    set_mode(0);
    camera_status_set_recording(1);
    EXPECT_EQ(json_start_record(), 0);
    EXPECT_EQ(camera_status_get_recording(), 0);
    set_mode(1);
    camera_status_set_photo_busy(1);
    EXPECT_EQ(json_take_photo(), 0);
    EXPECT_EQ(camera_status_get_photo_busy(), 0);
    EXPECT_TRUE(camera_texts().empty());

    // Switching first: the pending flag and the mode asked for; the switch
    // commands leave mode_switching alone.
    set_mode(1);
    // From video mode the photo cannot be taken at once, so only the switch is sent and
    // photo_after_switch keeps the photo for later. The recording case below mirrors it, from mode
    // 0 to mode 1.
    take_photo_any_mode();
    EXPECT_EQ(JsonSession.photo_after_switch, 1);
    EXPECT_EQ(CameraSettings.req_mode, 0);
    set_mode(0);
    start_record_any_mode();
    EXPECT_EQ(JsonSession.record_after_switch, 1);
    EXPECT_EQ(CameraSettings.req_mode, 1);
    EXPECT_EQ(camera_status_get_mode_switching(), 0);
    // The two switches are the only texts: neither 769 nor 513 goes out with them. The token is 0
    // because this test sets none.
    EXPECT_EQ(camera_texts(), std::vector<std::string>({"{\"msg_id\":772,\"token\":0}", "{\"msg_id\":772,\"token\":0}"}));
}

TEST_F(Requests, ManualExposureOffSendsFiveTextsWithAPauseBeforeTheIso)
{
    JsonSession.token = 9;
    // The steady clock is used because a change of the system time during the call would falsify
    // the measured pause.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(apply_manual_ae(0), 0);
    auto spent = std::chrono::steady_clock::now() - t0;
    // Only a lower bound is checked, so a slow machine cannot fail the test. The time covers the
    // whole call; the order of the texts is checked separately below.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 200);
    // Switching manual exposure on sends one text, but switching it off also puts exposure back to
    // 0 and ISO back to Auto, each sent twice. The "off" text must come first.
    EXPECT_EQ(camera_texts(), std::vector<std::string>({
                                  "{\"msg_id\":2,\"token\":9,\"param\":\"off\",\"type\":\"set_manual_ae_mode\"}",
                                  "{\"msg_id\":2,\"token\":9,\"param\":\"0\",\"type\":\"fix_exposure\"}",
                                  "{\"msg_id\":2,\"token\":9,\"param\":\"0\",\"type\":\"fix_exposure\"}",
                                  "{\"msg_id\":2,\"token\":9,\"param\":\"Auto\",\"type\":\"fix_iso_value\"}",
                                  "{\"msg_id\":2,\"token\":9,\"param\":\"Auto\",\"type\":\"fix_iso_value\"}",
                              }));
    EXPECT_EQ(CameraSettings.req_manual_ae, 0);
}

TEST_F(Requests, ATokenAtTheLimitsStillGivesWholeTexts)
{
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied. It is also the widest token, 11 characters with its sign, so it
    // gives the longest texts.
    for (int token : {-2147483647 - 1, 2147483647}) {
        JsonSession.token = token;
        const std::string t = std::to_string(token);
        json_set_video_resolution(0);
        json_register_tcp_client();
        // A clock text of 34 characters still fits with the widest token.
        json_set_camera_clock("2023-11-15 06:13:20 +0000 (UTC)..!");
        std::vector<std::string> got = camera_texts();
        // This stops the test when a text is missing, since the lines below index into the list.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], "{\"msg_id\":2,\"token\":" + t + ",\"param\":\"3840x2160 30P 16:9\",\"type\":\"video_resolution\"}");
        EXPECT_EQ(got[2], "{\"msg_id\":2,\"token\":" + t +
                              ",\"type\":\"camera_clock\",\"param\":\"2023-11-15 06:13:20 +0000 (UTC)..!\"}");
        EXPECT_LT(got[0].size(), 100u);
        // With the 11-character token the clock text comes to exactly 99 characters: 31 up to the
        // end of the token, 32 more to the opening quote of param, 34 of clock text and 2 to
        // close. A longer key or one more clock character would pass the bound.
        EXPECT_LE(got[2].size(), 99u);
    }
}

// A caller's text is sent as one JSON string: quotes and control bytes are
// escaped, and a text that would not fit is refused instead of going out
// cut off (which would not be JSON).
TEST_F(Requests, CallersTextsAreEscapedAndNeverCut)
{
    JsonSession.token = 1;
    // The argument is six characters: a, a double quote, b, a backslash, c and a newline. Three of
    // them need escaping in JSON.
    EXPECT_EQ(json_set_camera_clock("a\"b\\c\n"), 0);
    std::vector<std::string> got = camera_texts();
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::pair<std::string, std::string>> m;
    ASSERT_TRUE(simpeers::read_flat_object(got[0], &m)) << got[0];
    ASSERT_EQ(m.size(), 4u);
    // The clock text has its keys in the order msg_id, token, type, param, so param is the fourth
    // member. Its decoded value must equal the caller's unescaped text.
    EXPECT_EQ(m[3].first, "param");
    EXPECT_EQ(m[3].second, "a\"b\\c\n");

    // Unescaped, these would make texts of 135 and 749 characters. Both are refused with -1, and
    // the empty list below shows that not even a part of them was sent.
    EXPECT_EQ(json_set_camera_clock(std::string(80, '1').c_str()), -1);
    EXPECT_EQ(json_request_idr(std::string(700, 'c').c_str()), -1);
    EXPECT_TRUE(camera_texts().empty());
    // the longest clip name that fits
    EXPECT_EQ(json_request_idr(std::string(600, 'c').c_str()), 0);
    got = camera_texts();
    ASSERT_EQ(got.size(), 1u);
    // With the one-digit token the 600-character name gives 649 characters, the name plus 49
    // around it; the widest token would add 10 more.
    EXPECT_LE(got[0].size(), 661u);
}

TEST_F(Requests, NotConnectedGivesMinusTwoSendsNothingButRecords)
{
    // Only the flag is cleared and the socket pair stays open, so a text sent in spite of the flag
    // would still show up in camera_texts.
    JsonSession.connected = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(json_set_color_style(2), -2);
    EXPECT_EQ(json_query_card(), -2);
    EXPECT_EQ(json_start_session(), -2);
    std::string out = testing::internal::GetCapturedStdout();
    // The setting is stored before the send is tried, so it stays recorded although the call
    // returned -2. An index without a text, by contrast, is not recorded at all.
    EXPECT_EQ(CameraSettings.req_color_style, 2);
    // The message contains a source line number, so the text before it and the text after it are
    // looked for separately.
    EXPECT_NE(out.find("k47_json_send(line="), std::string::npos) << out;
    EXPECT_NE(out.find("):json is disconnected!\n"), std::string::npos) << out;
    EXPECT_TRUE(camera_texts().empty());
}

TEST_F(Requests, AFailedSendIsAFailureAndMarksTheConnectionLost)
{
    close(camera_fd);   // the camera has gone: no SIGPIPE, a failure
    // camera_fd gets a valid descriptor again, so that later use or closing of it does not act on
    // a number that is already closed or has been given to something else.
    camera_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    testing::internal::CaptureStdout();
    EXPECT_EQ(json_query_card(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("):send error!\n"), std::string::npos) << out;
    EXPECT_EQ(JsonSession.connected, 0);
    // The first call failed in the send itself with -1 and cleared connected; this one is turned
    // away by that flag, hence the different code.
    EXPECT_EQ(json_query_card(), -2);
}

// A send that the socket takes only in part (here: interrupted by a signal
// while the camera does not read) is continued until the whole text is out.
void on_usr2(int) {}

TEST_F(Requests, AShortWriteIsCompleted)
{
    struct sigaction sa, old;
    // Zeroing the structure leaves sa_flags at 0, which is what keeps SA_RESTART off.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr2;   // no SA_RESTART: the blocked send returns what it took
    // The handler must be in place before the poker thread starts, because the default action of
    // SIGUSR2 ends the process.
    sigaction(SIGUSR2, &sa, &old);
    // A fill of 1 << 20, or 1048576, characters is far more than a socket buffer usually holds, so
    // the send blocks with part of the text taken until the reader starts.
    std::string big = "{\"msg_id\":9,\"fill\":\"" + std::string(1 << 20, 'x') + "\"}";
    std::string got;
    // Taken here, on the thread that will send; inside the lambda pthread_self would name the
    // poker thread. The signal has to hit the sending thread to interrupt its send.
    const pthread_t sender = pthread_self();
    std::atomic<bool> sent{false};
    std::thread poker([&] {
        // Ten signals 20 ms apart take about 200 ms, while the reader waits 250 ms before its
        // first receive. The signals therefore fall in the time when the send is stuck.
        for (int i = 0; i < 10 && !sent; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(sender, SIGUSR2);
        }
    });
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        char b[65536];
        while (got.size() < big.size()) {
            pollfd p{camera_fd, POLLIN, 0};
            // If nothing arrives for 5 seconds the reader gives up, so a text that was cut short
            // shows as a wrong size below and not as an endless wait.
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = recv(camera_fd, b, sizeof b, 0);
            if (n <= 0) break;
            got.append(b, (size_t)n);
        }
    });
    // The send function is called directly, as the request functions refuse or never build a text
    // of this length. It must return 0 only once the remainder has gone out too.
    EXPECT_EQ(k47_json_send(&JsonSession, big.data(), (int)big.size()), 0);
    sent = true;
    poker.join();
    reader.join();
    // The old handler comes back only after the poker has been joined; a late SIGUSR2 would
    // otherwise meet the restored action, which by default ends the process.
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(got.size(), big.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
    EXPECT_TRUE(got == big);
    // An interrupted or partial send does not count as a lost connection, unlike the failed send
    // in the test before.
    EXPECT_EQ(JsonSession.connected, 2);
}

TEST_F(Requests, ConcurrentSendersNeverInterleave)
{
    const int kThreads = 6, kEach = 300;
    std::vector<std::thread> th;
    std::string bytes;
    std::atomic<bool> stop{false};
    // The reader empties the socket while the senders run; otherwise a full buffer would block
    // them and the joins below would never return. Its last drain, after stop, collects what
    // arrived since the loop's final pass.
    std::thread reader([&] {
        while (!stop) bytes += k47test::drain(camera_fd, 5);
        bytes += k47test::drain(camera_fd, 20);
    });
    for (int i = 0; i < kThreads; ++i)
        th.emplace_back([i] {
            for (int k = 0; k < kEach; ++k) {
                // Odd threads send clock texts and even ones resolution texts, so two texts of
                // different length and content compete for the socket. Indexes 1 and 3 have no
                // text and send nothing.
                if (i % 2) json_set_camera_clock("2024-01-01 00:00:00");
                else json_set_video_resolution(k % 8);
            }
        });
    for (std::thread &t : th) t.join();
    // Set only after the senders have been joined, so that the reader's last drain comes after the
    // final write. bytes is read only once the reader has been joined as well, and so needs no
    // lock.
    stop = true;
    reader.join();
    std::string stray;
    std::vector<std::string> texts = splitter.feed(bytes.data(), bytes.size(), &stray);
    // Bytes outside a whole object would be left here if one text had been written into the middle
    // of another.
    EXPECT_EQ(stray, "");
    size_t want = 0;
    // The three odd threads give 900 texts. Each even thread gives 6 for every 8 calls: 37 full
    // rounds make 222, and the last four calls (0, 1, 2, 3) add 2, so 224 each and 672 together.
    // The total wanted is 1572.
    for (int i = 0; i < kThreads; ++i)
        for (int k = 0; k < kEach; ++k) want += (i % 2 || json_video_resolution_text(k % 8)) ? 1 : 0;
    EXPECT_EQ(texts.size(), want);
    for (const std::string &t : texts) EXPECT_TRUE(simpeers::read_flat_object(t, nullptr)) << t;
}

TEST(JsonParsers, CardStates)
{
    // The names are searched for anywhere in the text and with regard to case, so
    // "xxSD_SPEED_OKxx" gives 3 and "sd_error" gives 9. When two names occur, the order of the
    // checks decides and not their place in the text: SD_ERROR wins although SD_CARD_REMOVED
    // stands first.
    const std::pair<const char *, int> cases[] = {
        {"SD_SPEED_CHECKING", 1}, {"SD_SPEED_LOW", 2}, {"SD_SPEED_OK", 3}, {"SD_NO_SPACE", 4},
        {"SD_ERROR", 5}, {"SD_FORMAT_EXFAT", 6}, {"SD_CARD_INSERTED", 7}, {"SD_CARD_REMOVED", 8},
        {"SD_CARD_REMOVED SD_ERROR", 5}, {"xxSD_SPEED_OKxx", 3}, {"sd_error", 9}, {"", 9},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_card_state(c.first), c.second) << c.first;
    EXPECT_EQ(parse_card_state(nullptr), 9);
}

TEST(JsonParsers, SettingTypesAndCameraMode)
{
    // The value is searched for a known name and need not equal it. A missing type, an unknown one
    // or one that is not a string gives 10.
    const std::pair<const char *, int> types[] = {
        {"{\"type\":\"camera_clock\"}", 1},
        {"{\"type\":\"video_resolution\"}", 2},
        {"{\"type\":\"color_style\"}", 3},
        {"{\"type\":\"video_quality\"}", 4},
        {"{\"type\":\"scene_white_balance\"}", 5},
        {"{\"type\":\"fix_iso_value\"}", 6},
        {"{\"type\":\"set_manual_ae_mode\"}", 7},
        {"{\"type\":\"fix_exposure\"}", 8},
        {"{\"type\":\"default_setting\"}", 9},
        {"{\"TYPE\":\"fix_exposure\"}", 8},                 // keys without regard to case
        {"{\"type\":\"color_style video_resolution\"}", 3}, // the first in table order decides
        {"{\"type\":\"other\"}", 10},
        {"{\"type\":3}", 10},
        {"{}", 10},
    };
    for (const auto &c : types) {
        cJSON *t = cJSON_Parse(c.first);
        // A null tree also gives 10, so without this check a row with broken JSON could pass as an
        // unknown type.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(parse_setting_type(t), c.second) << c.first;
        cJSON_Delete(t);
    }
    EXPECT_EQ(parse_setting_type(nullptr), 10);

    // PHOTO_MODE is looked for first, so it wins even when it stands second in the text. A param
    // that is missing, unknown or not a string gives 2.
    const std::pair<const char *, int> modes[] = {
        {"{\"param\":\"PHOTO_MODE\"}", 0}, {"{\"param\":\"VIDEO_MODE\"}", 1},
        {"{\"param\":\"VIDEO_MODE PHOTO_MODE\"}", 0}, {"{\"param\":\"OTHER\"}", 2},
        {"{\"param\":1}", 2}, {"{}", 2},
    };
    for (const auto &c : modes) {
        cJSON *t = cJSON_Parse(c.first);
        EXPECT_EQ(parse_camera_mode(t), c.second) << c.first;
        cJSON_Delete(t);
    }
}

TEST(JsonParsers, CardLinkCodes)
{
    // The index is the card state that parse_card_state returns: an inserted card, state 7,
    // becomes 0, a removed one, state 8, becomes 1, and SD_ERROR, state 5, becomes 8. States 0, 9
    // and 10 have no code of their own and give 2.
    const int want[] = {2, 4, 5, 6, 7, 8, 9, 0, 1, 2, 2};
    for (int s = 0; s <= 10; ++s) EXPECT_EQ(card_state_to_link_code(s), want[s]) << s;
    // A negative state cannot index the table above, so it is checked apart; it gives the same 2
    // as the other states without a code.
    EXPECT_EQ(card_state_to_link_code(-1), 2);
}

} // namespace
