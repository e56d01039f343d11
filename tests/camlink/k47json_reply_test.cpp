// The camera JSON client's receiving side in process, as a table of camera
// texts: what each reply and notification sends the camera next, what the
// phone receives (decoded with the simulated peers' own framing), and the
// state it leaves. Then the 300 ms status report, the splitting of the byte
// stream into texts, and the IDR data connection.
#include "k47json_fixture.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

using k47test::JsonClient;

namespace {

// Gives the payload in the text form that phone_frames returns, so the expected frames built below
// compare as plain strings with the received ones.
std::string hexbytes(const std::vector<uint8_t> &b) { return simpeers::hex(b); }

// SETTING_ACK {setting, 76, 180, result, value} as the phone receives it.
std::string ack(int setting, int result, int value)
{
    // Only the low byte of value fits in the frame: an ISO of 400 arrives as 144 (400 & 0xFF). The
    // result byte is 0 for success and 4 for a refusal, whatever non-zero rval the camera gave.
    return "52:" + hexbytes({0, (uint8_t)setting, 76, 180, (uint8_t)result, (uint8_t)value, 0});
}

// The clock reply uses message 52 as well, but with a layout of its own: 111 in the third byte and
// the result straight after it, one place earlier than in ack.
std::string clock_ack(int result) { return "52:" + hexbytes({0, 0, 111, (uint8_t)result, 0, 0, 0}); }

std::string cmd_ack(int command, int result)
{
    // The command number goes out low byte first, so 2500 (0x09C4) becomes C4 09. The third byte
    // is the result, 0 or 4 as in ack.
    return "77:" + hexbytes({(uint8_t)(command & 0xFF), (uint8_t)(command >> 8), (uint8_t)result});
}

// The payload of message 57: two floats, two zero bytes and the report code. Both sizes are in the
// phone's unit, which is the camera's figure divided by 1024.
std::string card(float total, float free_space, int code)
{
    // The fields are appended in wire order, so changing the order of these calls changes the
    // frame that is expected.
    simpeers::Payload p;
    p.f32(total).f32(free_space).u8(0).u8(0).u8((uint8_t)code);
    return "57:" + hexbytes(p.data());
}

// Builds the plain request that has no type or param. The default token 77 is the one that run
// puts into the session before each case, so a case names a token only when the camera has handed
// out a new one.
std::string rq(int msg_id, int token = 77) { return "{\"msg_id\":" + std::to_string(msg_id) + ",\"token\":" + std::to_string(token) + "}"; }

// One row of a table. The requests and phone lists are compared whole and in order, so an empty
// list is a claim too: nothing may be sent on that side. setup and check may be nullptr, which run
// tests before it calls them.
struct ReplyCase {
    const char *name;
    std::function<void()> setup;
    std::vector<std::string> texts;       // from the camera, one handle_camera_message each
    std::vector<std::string> requests;    // what the camera receives next
    std::vector<std::string> phone;       // what the phone receives
    std::function<void()> check;
};

class Replies : public JsonClient {
protected:
    // Plays one case from a fresh state: prepare, feed the camera texts, then compare what went
    // out on both links and what state remains. The mismatches are EXPECT failures and not
    // ASSERTs, so the check and the stopping of the timers at the end still run after one.
    void run(const ReplyCase &c)
    {
        // All cases share the same EXPECT lines, so without the name in the trace a failure would
        // not tell which row of the table it came from.
        SCOPED_TRACE(c.name);
        reset_state();
        JsonSession.token = 77;
        // setup has to run after reset_state and after the token is set: the reset would otherwise
        // wipe the values a case relies on, and this order also lets a case replace the token.
        if (c.setup) c.setup();
        for (const std::string &t : c.texts) handle_camera_message(&JsonSession, t.c_str());
        EXPECT_EQ(camera_texts(), c.requests);
        EXPECT_EQ(phone_frames(), c.phone);
        if (c.check) c.check();
        // A case may leave the 1000 ms record timer or the 300 ms status timer running. Stopped
        // here, they cannot change counters or send reports while the next case is being checked.
        json_record_timer_set(&JsonSession, 0);
        json_status_timer_set(&JsonSession, 0);
    }
};

// The request expected when req_resolution is 4. Two cases use it, once directly after a 260 reply
// and once after the defaults have been dealt with.
const std::string kRes4 = "{\"msg_id\":2,\"token\":77,\"param\":\"1920x1080 30P 16:9\",\"type\":\"video_resolution\"}";

// Covers the replies selected by msg_id. A missing rval does not mean the same everywhere, and the
// table pins this down: 513 and 260 take it as a refusal, 5 takes it as success, and 4097 leaves
// the card state alone and sends nothing.
TEST_F(Replies, RepliesByMessageNumber)
{
    const ReplyCase cases[] = {
        {"not JSON changes nothing, not even photo_busy", [] { camera_status_set_photo_busy(1); },
         {"{\"msg_id\":769,\"rval\":0", "hello", ""}, {}, {},
         [] { EXPECT_EQ(camera_status_get_photo_busy(), 1); }},
        {"a number without a case only clears photo_busy", [] { camera_status_set_photo_busy(1); },
         {"{\"msg_id\":3,\"rval\":0}"}, {}, {}, [] { EXPECT_EQ(camera_status_get_photo_busy(), 0); }},
        {"record start", [] { CameraSettings.record_seconds = 9; }, {"{\"rval\":0,\"msg_id\":513}"}, {},
         {cmd_ack(2500, 0)},
         [&] {
             // record_seconds was set to 9 beforehand, so the 0 shows that a new recording
             // restarts the count, which the 1000 ms timer then drives.
             EXPECT_EQ(camera_status_get_recording(), 1);
             EXPECT_EQ(CameraSettings.record_seconds, 0);
             EXPECT_EQ(timer_period_ms(JsonSession.record_timer), 1000);
         }},
        {"record start without rval", nullptr, {"{\"msg_id\":513}"}, {}, {cmd_ack(2500, 4)},
         [&] {
             // Without an rval the start counts as failed: the phone gets result 4, and neither
             // the recording flag nor the timer may be switched on.
             EXPECT_EQ(camera_status_get_recording(), 0);
             EXPECT_EQ(timer_period_ms(JsonSession.record_timer), 0);
         }},
        {"record start from the flight controller: no COMMAND_ACK to the phone",
         [] { camera_status_set_record_from_fc(1); }, {"{\"rval\":0,\"msg_id\":513}"}, {}, {},
         [] { EXPECT_EQ(camera_status_get_recording(), 1); }},
        {"record stop refused still ends the recording and asks for the card",
         [&] {
             // The timer is armed here so that the period of 0 in the check proves it was stopped,
             // and not merely that it had never been started.
             camera_status_set_recording(1);
             json_record_timer_set(&JsonSession, 1000);
         },
         {"{\"rval\":-1,\"msg_id\":514}"}, {rq(4097)}, {cmd_ack(2501, 4)},
         [&] {
             // The recording ends although the camera answered -1. The phone still learns of the
             // refusal through result 4, while the client's own state goes back to idle.
             EXPECT_EQ(camera_status_get_recording(), 0);
             EXPECT_EQ(timer_period_ms(JsonSession.record_timer), 0);
         }},
        {"record stop", [] { camera_status_set_recording(1); }, {"{\"rval\":0,\"msg_id\":514}"}, {rq(4097)},
         {cmd_ack(2501, 0)}, nullptr},
        {"photo", [] { camera_status_set_photo_busy(1); }, {"{\"rval\":0,\"msg_id\":769,\"param\":\"IMG.JPG\"}"}, {},
         {cmd_ack(2001, 0)}, [] { EXPECT_EQ(camera_status_get_photo_busy(), 0); }},
        {"photo failed", nullptr, {"{\"rval\":-9,\"msg_id\":769}"}, {}, {cmd_ack(2001, 4)}, nullptr},
        {"keys without regard to case", nullptr, {"{\"RVAL\":0,\"Msg_Id\":769}"}, {}, {cmd_ack(2001, 0)}, nullptr},
        {"card query: no card", nullptr, {"{\"rval\":-2,\"msg_id\":4097}"}, {}, {card(0, 0, 1)},
         [] { EXPECT_EQ(CardInfo.state, 8); }},
        {"card query without rval", [] { CardInfo.state = 3; }, {"{\"msg_id\":4097}"}, {}, {},
         [] { EXPECT_EQ(CardInfo.state, 3); }},
        {"card query: other rval", [] { CardInfo.state = 3; }, {"{\"rval\":-5,\"msg_id\":4097}"}, {}, {},
         [] { EXPECT_EQ(CardInfo.state, 3); }},
        {"card ready: total then free space, no report unasked", nullptr,
         {"{\"rval\":0,\"msg_id\":4097}", "{\"rval\":0,\"msg_id\":5,\"type\":\"total\",\"param\":31116288}",
          "{\"rval\":0,\"msg_id\":5,\"type\":\"free\",\"param\":30408704}"},
         {"{\"msg_id\":5,\"token\":77,\"type\":\"total\"}", "{\"msg_id\":5,\"token\":77,\"type\":\"free\"}"}, {},
         [] {
             // The three replies draw exactly two requests, total before free. The figures are
             // stored as the camera sent them; the division by 1024 is seen only in what the phone
             // gets. Nobody asked for a report here, so the phone list is empty.
             EXPECT_EQ(CardInfo.state, 7);
             EXPECT_EQ(CardInfo.total_space, 31116288);
             EXPECT_EQ(CardInfo.free_space, 30408704);
         }},
        {"space reply without rval counts as success", [] { JsonSession.space_query = 0; },
         {"{\"msg_id\":5,\"param\":2048}"}, {}, {}, [] { EXPECT_EQ(CardInfo.free_space, 2048); }},
        {"bitrate", nullptr, {"{\"rval\":0,\"msg_id\":16}", "{\"rval\":-1,\"msg_id\":16}"}, {}, {}, nullptr},
        {"setting 1", [] { camera_status_set_setting1_busy(1); }, {"{\"rval\":0,\"msg_id\":4}"}, {}, {ack(1, 0, 0)},
         [] { EXPECT_EQ(camera_status_get_setting1_busy(), 0); }},
        {"setting 1 failed", [] { camera_status_set_setting1_busy(1); }, {"{\"rval\":1,\"msg_id\":4}"}, {},
         {ack(1, 4, 0)}, [] { EXPECT_EQ(camera_status_get_setting1_busy(), 0); }},
        {"get iso and exposure", nullptr,
         {"{\"rval\":0,\"msg_id\":1,\"type\":\"fix_iso_value\",\"param\":\"400\"}",
          "{\"rval\":0,\"msg_id\":1,\"type\":\"fix_exposure\",\"param\":\" -2\"}"},
         {}, {},
         [] {
             // The values arrive as JSON strings and are parsed from the text, a leading blank
             // included: " -2" gives -2. The next case shows the other side of this rule: param
             // 400 as a JSON number is ignored.
             EXPECT_EQ(CameraSettings.conf_iso, 400);
             EXPECT_EQ(CameraSettings.conf_exposure, -2);
         }},
        {"get reply failed, without a text, or of another type changes nothing",
         [] { CameraSettings.conf_iso = 5; },
         {"{\"rval\":-1,\"msg_id\":1,\"type\":\"fix_iso_value\",\"param\":\"400\"}",
          "{\"rval\":0,\"msg_id\":1,\"type\":\"fix_iso_value\",\"param\":400}",
          "{\"rval\":0,\"msg_id\":1,\"type\":\"color_style\",\"param\":\"400\"}"},
         {}, {}, [] { EXPECT_EQ(CameraSettings.conf_iso, 5); }},
        {"get reply without digits reads 0", [] { CameraSettings.conf_exposure = 5; },
         {"{\"rval\":0,\"msg_id\":1,\"type\":\"fix_exposure\",\"param\":\"abc\"}"}, {}, {},
         [] { EXPECT_EQ(CameraSettings.conf_exposure, 0); }},
        {"260 then the resolution", [] { CameraSettings.req_resolution = 4; }, {"{\"rval\":0,\"msg_id\":260}"},
         {kRes4}, {}, nullptr},
        {"260 after a defaults request restores the defaults, the next one a resolution",
         [] {
             // Both the pending defaults and a resolution are set, because the two 260 replies are
             // identical and only this flag tells them apart. The first reply uses up the flag and
             // sends default_setting; the second finds it cleared and sends the resolution.
             CameraSettings.defaults_pending = 1;
             CameraSettings.req_resolution = 4;
         },
         {"{\"rval\":0,\"msg_id\":260}", "{\"rval\":0,\"msg_id\":260}"},
         {"{\"msg_id\":2,\"token\":77,\"param\":\"on\",\"type\":\"default_setting\"}", kRes4}, {},
         [] { EXPECT_EQ(CameraSettings.defaults_pending, 0); }},
        {"260 refused", [] { CameraSettings.conf_resolution = 6; }, {"{\"rval\":-1,\"msg_id\":260}"}, {},
         {ack(2, 4, 6)}, nullptr},
        {"260 refused after a defaults request", [] { CameraSettings.defaults_pending = 1; },
         {"{\"msg_id\":260}"}, {}, {ack(9, 4, 0)}, [] { EXPECT_EQ(CameraSettings.defaults_pending, 0); }},
        {"resolution accepted asks for 259", [] { CameraSettings.req_resolution = 4; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"video_resolution\"}"},
         {"{\"msg_id\":259,\"param\":\"none_force\",\"token\":77}"}, {}, nullptr},
        {"resolution refused", [] { CameraSettings.conf_resolution = 2; },
         {"{\"rval\":-3,\"msg_id\":2,\"type\":\"video_resolution\"}"}, {}, {ack(2, 4, 2)}, nullptr},
        {"259 confirms the resolution, resets iso and exposure",
         [] {
             // Manual exposure starts at 1 so that the 0 in the check shows a reset. The 259 reply
             // itself names no resolution, so the 5 in the acknowledgement can only come from
             // req_resolution.
             CameraSettings.req_resolution = 5;
             CameraSettings.conf_manual_ae = 1;
         },
         {"{\"rval\":0,\"msg_id\":259}"},
         {"{\"msg_id\":2,\"token\":77,\"param\":\"Auto\",\"type\":\"fix_iso_value\"}",
          "{\"msg_id\":2,\"token\":77,\"param\":\"0\",\"type\":\"fix_exposure\"}"},
         {ack(2, 0, 5)},
         [] {
             // The requested value becomes the confirmed one only at this last step of 260, 2 and
             // 259. When 259 is refused, as in the next case, conf_resolution keeps its old value
             // and that value is what the phone is told.
             EXPECT_EQ(CameraSettings.conf_resolution, 5);
             EXPECT_EQ(CameraSettings.conf_manual_ae, 0);
         }},
        {"259 refused", [] { CameraSettings.req_resolution = 5; }, {"{\"rval\":1,\"msg_id\":259}"}, {},
         {ack(2, 4, 0)}, [] { EXPECT_EQ(CameraSettings.conf_resolution, 0); }},
        {"switch to video", [] {
             CameraSettings.req_mode = 1;
             camera_status_set_mode_switching(1);
         },
         {"{\"rval\":0,\"msg_id\":772}"}, {}, {ack(10, 0, 1)},
         [] {
             // The reply carries no mode, so the new mode is the one kept in req_mode. The
             // switching flag has to fall as well, here and after a refusal.
             EXPECT_EQ(get_camera_mode(), 1);
             EXPECT_EQ(camera_status_get_mode_switching(), 0);
         }},
        {"switch refused keeps the mode", [] {
             CameraSettings.req_mode = 1;
             camera_status_set_mode_switching(1);
         },
         {"{\"rval\":-1,\"msg_id\":772}"}, {}, {ack(10, 4, 0)},
         [] {
             // The acknowledgement carries the mode still in force, 0, and not the 1 that was
             // asked for.
             EXPECT_EQ(get_camera_mode(), 0);
             EXPECT_EQ(camera_status_get_mode_switching(), 0);
         }},
        {"switch with both pending: only the recording, after 500 ms",
         [] {
             // Both follow-up actions are pending at once, which shows their precedence: only the
             // 513 request may go out.
             CameraSettings.req_mode = 1;
             JsonSession.record_after_switch = 1;
             JsonSession.photo_after_switch = 1;
         },
         {"{\"rval\":0,\"msg_id\":772}"}, {rq(513)}, {ack(10, 0, 1)},
         [] {
             // Only the flag that was acted on is cleared. The photo stays pending and no photo
             // request is sent for it.
             EXPECT_EQ(JsonSession.record_after_switch, 0);
             EXPECT_EQ(JsonSession.photo_after_switch, 1);
         }},
        {"switch refused with a pending photo: the photo is tested against the mode",
         [] {
             // The current mode is 1 and the switch to 0 is refused, so the mode stays at 1 when
             // the pending photo is looked at.
             set_mode(1);
             CameraSettings.req_mode = 0;
             JsonSession.photo_after_switch = 1;
             camera_status_set_photo_busy(1);
         },
         {"{\"rval\":-1,\"msg_id\":772}"}, {}, {ack(10, 4, 1)},
         [] {
             // The pending photo is used up without a request to the camera, and photo_busy must
             // not stay set for a photo that will not be taken.
             EXPECT_EQ(JsonSession.photo_after_switch, 0);
             EXPECT_EQ(camera_status_get_photo_busy(), 0);
         }},
        {"session without param", nullptr, {"{\"rval\":0,\"msg_id\":257}"}, {}, {},
         [] {
             // An rval of 0 alone does not open a session: without a param there is no token to
             // use, so the old token 77 stays in place.
             EXPECT_EQ(JsonSession.session_open, 0);
             EXPECT_EQ(JsonSession.token, 77);
         }},
        {"session", nullptr, {"{\"rval\":0,\"msg_id\":257,\"param\":4242}"}, {rq(4097, 4242)}, {},
         [&] {
             // The new token counts from the very next request: the card query that follows
             // already carries 4242 and not 77.
             EXPECT_EQ(JsonSession.token, 4242);
             EXPECT_EQ(JsonSession.session_open, 1);
             EXPECT_EQ(timer_period_ms(JsonSession.status_timer), 300);
         }},
        {"IDR clip size", nullptr, {"{\"rval\":0,\"msg_id\":1025,\"size\":9000}"}, {}, {},
         [] { EXPECT_EQ(CameraSettings.idr_size, 9000); }},
        {"IDR clip refused", [] { CameraSettings.idr_size = 5; }, {"{\"rval\":-1,\"msg_id\":1025,\"size\":9000}"}, {},
         {}, [] { EXPECT_EQ(CameraSettings.idr_size, 0); }},
        {"a reply that is also a notification: the reply first",
         [] {
             // Both values differ from what the text should leave behind. The 514 part accounts
             // for the acknowledgement and the card query, and state 8 shows that the notification
             // part of the same text was handled too.
             CardInfo.state = 9;
             camera_status_set_recording(1);
         },
         {"{\"rval\":0,\"msg_id\":514,\"notify_id\":2,\"param\":\"SD_CARD_REMOVED\"}"}, {rq(4097)},
         {cmd_ack(2501, 0)}, [] { EXPECT_EQ(CardInfo.state, 8); }},
    };
    for (const ReplyCase &c : cases) run(c);
}

// These replies all have msg_id 2, and the type picks the setting number in the acknowledgement.
// For color style, white balance, ISO, exposure and manual exposure, success copies the requested
// value into the confirmed one. An unknown or missing type is still answered, as setting 0.
TEST_F(Replies, SetSettingReplies)
{
    const ReplyCase cases[] = {
        {"clock", nullptr, {"{\"rval\":0,\"msg_id\":2,\"type\":\"camera_clock\"}"}, {}, {clock_ack(0)}, nullptr},
        {"clock refused", nullptr, {"{\"rval\":-1,\"msg_id\":2,\"type\":\"camera_clock\"}"}, {}, {clock_ack(4)},
         nullptr},
        {"color style", [] { CameraSettings.req_color_style = 2; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"color_style\"}"}, {}, {ack(3, 0, 2)},
         [] { EXPECT_EQ(CameraSettings.conf_color_style, 2); }},
        {"color style refused", [] {
             // Requested and confirmed values differ on purpose: the acknowledgement of a refusal
             // has to carry the confirmed 1, and the requested 2 must not be taken over.
             CameraSettings.req_color_style = 2;
             CameraSettings.conf_color_style = 1;
         },
         {"{\"rval\":-1,\"msg_id\":2,\"type\":\"color_style\"}"}, {}, {ack(3, 4, 1)},
         [] { EXPECT_EQ(CameraSettings.conf_color_style, 1); }},
        {"white balance", [] { CameraSettings.req_white_balance = 1; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"scene_white_balance\"}"}, {}, {ack(5, 0, 1)},
         [] { EXPECT_EQ(CameraSettings.conf_white_balance, 1); }},
        {"iso", [] { CameraSettings.req_iso = 400; }, {"{\"rval\":0,\"msg_id\":2,\"type\":\"fix_iso_value\"}"}, {},
         {ack(6, 0, 400 & 0xFF)}, [] { EXPECT_EQ(CameraSettings.conf_iso, 400); }},
        {"exposure is acknowledged as setting 7", [] { CameraSettings.req_exposure = 3; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"fix_exposure\"}"}, {}, {ack(7, 0, 3)},
         [] { EXPECT_EQ(CameraSettings.conf_exposure, 3); }},
        {"manual exposure on is setting 8 and asks for iso and exposure", [] { CameraSettings.req_manual_ae = 1; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"set_manual_ae_mode\"}"},
         {"{\"msg_id\":1,\"token\":77,\"type\":\"fix_iso_value\"}", "{\"msg_id\":1,\"token\":77,\"type\":\"fix_exposure\"}"},
         {ack(8, 0, 1)}, [] { EXPECT_EQ(CameraSettings.conf_manual_ae, 1); }},
        {"manual exposure off", [] { CameraSettings.conf_manual_ae = 1; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"set_manual_ae_mode\"}"}, {}, {ack(8, 0, 0)}, nullptr},
        {"defaults", nullptr, {"{\"rval\":0,\"msg_id\":2,\"type\":\"default_setting\"}"}, {}, {ack(9, 0, 0)},
         nullptr},
        {"video quality carries the quality asked for", [] { CameraSettings.req_video_quality = 2; },
         {"{\"rval\":0,\"msg_id\":2,\"type\":\"video_quality\"}"}, {}, {ack(4, 0, 2)}, nullptr},
        {"a type nobody knows", nullptr, {"{\"rval\":0,\"msg_id\":2,\"type\":\"zoom\"}", "{\"msg_id\":2}"}, {},
         {ack(0, 0, 0), ack(0, 4, 0)}, nullptr},
    };
    for (const ReplyCase &c : cases) run(c);
}

// Here the text in param decides together with notify_id: the same SD_CARD_REMOVED that counts
// under number 2 does nothing under 3, 6, 7 or 10. What an insertion does depends on the state
// before it, so most of these cases set CardInfo.state first.
TEST_F(Replies, CardNotifications)
{
    const ReplyCase cases[] = {
        {"inserted while exFAT: nothing", [] { CardInfo.state = 6; },
         {"{\"notify_id\":1,\"param\":\"SD_CARD_INSERTED\"}"}, {}, {}, [] { EXPECT_EQ(CardInfo.state, 6); }},
        {"inserted while in error: a card query, the state stays", [] { CardInfo.state = 5; },
         {"{\"notify_id\":1,\"param\":\"SD_CARD_INSERTED\"}"}, {rq(4097)}, {}, [] { EXPECT_EQ(CardInfo.state, 5); }},
        {"inserted at start: a card query, state 7, no report", nullptr,
         {"{\"notify_id\":1,\"param\":\"SD_CARD_INSERTED\"}"}, {rq(4097)}, {}, [] { EXPECT_EQ(CardInfo.state, 7); }},
        {"removed ends the recording", [&] {
             // Everything that a removal has to clear is given a non-zero value first; otherwise
             // the zeros in the check would prove nothing.
             CardInfo.state = 7;
             CardInfo.total_space = 100;
             CardInfo.free_space = 50;
             camera_status_set_recording(1);
             camera_status_set_photo_busy(1);
             json_record_timer_set(&JsonSession, 1000);
         },
         {"{\"notify_id\":2,\"param\":\"SD_CARD_REMOVED\"}"}, {}, {},
         [&] {
             // State 8 is also what a card query answered with -2 leaves, so both ways of learning
             // that there is no card end in the same state. Unlike that query, the notification
             // sends the phone nothing.
             EXPECT_EQ(CardInfo.state, 8);
             EXPECT_EQ(CardInfo.total_space, 0);
             EXPECT_EQ(CardInfo.free_space, 0);
             EXPECT_EQ(camera_status_get_recording(), 0);
             EXPECT_EQ(camera_status_get_photo_busy(), 0);
             EXPECT_EQ(timer_period_ms(JsonSession.record_timer), 0);
         }},
        {"notification 3, 6, 7, 10 and one without a text: nothing", [] { CardInfo.state = 7; },
         {"{\"notify_id\":3,\"param\":\"SD_CARD_REMOVED\"}", "{\"notify_id\":6,\"param\":\"SD_CARD_REMOVED\"}",
          "{\"notify_id\":7,\"param\":\"SD_CARD_REMOVED\"}", "{\"notify_id\":10,\"param\":\"SD_CARD_REMOVED\"}",
          "{\"notify_id\":2}", "{\"notify_id\":2,\"param\":8}"},
         {}, {}, [] { EXPECT_EQ(CardInfo.state, 7); }},
        {"no known text: state 9", [] { CardInfo.state = 7; }, {"{\"notify_id\":4,\"param\":\"SD_WHATEVER\"}"}, {},
         {}, [] { EXPECT_EQ(CardInfo.state, 9); }},
    };
    for (const ReplyCase &c : cases) run(c);
}

// The card reports go out through the handler module's report_card_state and
// report_card_code; the space report only when the phone asked for it, once.
TEST_F(Replies, CardReportsToThePhone)
{
    // The code sent to the phone is not CardInfo.state itself. In these cases state 6 goes out as
    // code 9, state 4 as 7, state 1 as 4 and state 3 as 6, so a change to either numbering has to
    // keep the mapping between them.
    const ReplyCase cases[] = {
        {"card query: exFAT", nullptr, {"{\"rval\":-1,\"msg_id\":4097}"}, {}, {card(0, 0, 9)},
         [] { EXPECT_EQ(CardInfo.state, 6); }},
        {"space query failed: card error, photo_busy stays", [] { camera_status_set_photo_busy(1); },
         {"{\"rval\":-3,\"msg_id\":5}"}, {}, {card(0, 0, 8)}, [] { EXPECT_EQ(camera_status_get_photo_busy(), 1); }},
        {"free space the phone asked for: reported once",
         [] {
             // The same reply is fed twice, and the first one uses up the request flag, which is
             // why a single report is expected. Its figures are 31116288 / 1024 = 30387 and
             // 30408704 / 1024 = 29696.
             card_report_request_set(1);
             CardInfo.total_space = 31116288;
             // With space_query at 0 a space reply counts as the free space, as the earlier case
             // of a reply without a type shows. It stands in for the query that would normally
             // have gone before.
             JsonSession.space_query = 0;
         },
         {"{\"rval\":0,\"msg_id\":5,\"type\":\"free\",\"param\":30408704}",
          "{\"rval\":0,\"msg_id\":5,\"type\":\"free\",\"param\":30408704}"},
         {}, {card(30387, 29696, 0)}, [] { EXPECT_EQ(card_report_requested(), 0); }},
        {"no space ends the recording", [&] {
             CardInfo.state = 7;
             camera_status_set_recording(1);
             json_record_timer_set(&JsonSession, 1000);
         },
         {"{\"notify_id\":8,\"param\":\"SD_NO_SPACE\"}"}, {}, {card(0, 0, 7)},
         [&] {
             // The client ends the recording on its own account here: the camera has sent no 514
             // reply, and the phone gets the card report but no COMMAND_ACK.
             EXPECT_EQ(CardInfo.state, 4);
             EXPECT_EQ(camera_status_get_recording(), 0);
             EXPECT_EQ(timer_period_ms(JsonSession.record_timer), 0);
         }},
        {"card error", [] { camera_status_set_recording(1); }, {"{\"notify_id\":4,\"param\":\"SD_ERROR\"}"}, {},
         {card(0, 0, 8)}, [] { EXPECT_EQ(camera_status_get_recording(), 0); }},
        {"speed check", nullptr, {"{\"notify_id\":9,\"param\":\"SD_SPEED_CHECKING\"}"}, {}, {card(0, 0, 4)},
         [] { EXPECT_EQ(CardInfo.state, 1); }},
        {"speed OK after the check: a card query", [] { CardInfo.state = 1; },
         {"{\"notify_id\":1,\"param\":\"SD_SPEED_OK\"}"}, {rq(4097)}, {card(0, 0, 6)},
         [] { EXPECT_EQ(CardInfo.state, 3); }},
        {"notification 5: code 255", nullptr, {"{\"notify_id\":5,\"param\":\"anything\"}"}, {}, {card(0, 0, 255)},
         nullptr},
    };
    for (const ReplyCase &c : cases) run(c);
}

// The status word with the values of a session: resolution 4, color style
// 2, white balance 1, manual exposure 0, video mode, card ready; ISO 400 and
// exposure 2; the space in the phone's unit; param7 1.0.
TEST_F(Replies, StatusReportPacksTheConfirmedValues)
{
    // The first word is built from these values: 4 in bits 0 to 3, color style 2 as 0x20, white
    // balance 1 as 0x100 and mode 1 as 0x10000, together 0x10124. The second word holds ISO 400
    // (0x190) in its low half and exposure 2 in its high half: 0x20190.
    CameraSettings.conf_resolution = 4;
    CameraSettings.conf_color_style = 2;
    CameraSettings.conf_white_balance = 1;
    CameraSettings.conf_mode = 1;
    CameraSettings.conf_iso = 400;
    CameraSettings.conf_exposure = 2;
    CardInfo.state = 7;
    CardInfo.total_space = 31116288;
    CardInfo.free_space = 30408704;
    // The timer's function is called directly, which gives one report at once and keeps the test
    // independent of the 300 ms period.
    send_camera_status(sigval{});
    std::vector<std::string> got = phone_frames(true);
    simpeers::Payload p;
    // The two words take the first two of seven four-byte places as raw bits, not converted to
    // floats. The command number and three single bytes follow them.
    p.u32(0x10124).u32(0x20190).f32(30387.0f).f32(29696.0f).f32(0).f32(0).f32(1.0f).u16(2).u8(0).u8(0).u8(0);
    EXPECT_EQ(got, std::vector<std::string>({"76:" + simpeers::hex(p.data())}));

    // A value wider than its place stays in its own bits.
    CameraSettings.conf_iso = 70000;
    // An exposure of -1 fills the whole upper half with ones (0xFFFF0000), and ISO 70000 keeps
    // only its low 16 bits, 4464. Neither may spill into the other half.
    CameraSettings.conf_exposure = -1;
    // 0x13 does not fit in four bits: 3 remains, and the extra 0x10 must not disturb the color
    // style next to it.
    CameraSettings.conf_resolution = 0x13;
    CardInfo.state = 2;
    send_camera_status(sigval{});
    got = phone_frames(true);
    // An ASSERT, because got[0] is read below and does not exist when no frame arrived.
    ASSERT_EQ(got.size(), 1u);
    simpeers::Payload q;
    // Card state 2 appears as 5 from bit 20 upwards, so the status word too carries a translated
    // number and not the state. In the first report the ready state 7 gave 0 in that place.
    q.u32(0x3 | 0x20 | 0x100 | 0x10000 | (5u << 20)).u32((70000u & 0xFFFF) | 0xFFFF0000u);
    // Only the two words are compared. The length is 3 characters for "76:" plus 8 bytes at three
    // characters each, less the separator that the last byte does not have: 26.
    EXPECT_EQ(got[0].substr(0, 3 + 8 * 3 - 1), "76:" + simpeers::hex(q.data())) << got[0];
}

TEST_F(Replies, StatusReportEvery300msOnceTheSessionStarted)
{
    // The reply to 257 is what starts the status timer; the test itself neither arms it nor asks
    // for a report.
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":257,\"param\":5}");
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> reports;
    // Waits for four reports, but for no more than about five seconds, so a timer that never fires
    // makes the test fail instead of hang.
    while (reports.size() < 4 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        for (const std::string &f : phone_frames(true, 50))
            if (f.rfind("76:", 0) == 0) reports.push_back(f);
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(reports.size(), 4u);
    // Four reports span at least three periods, 900 ms; 100 ms are allowed for jitter, leaving
    // 800. Only a lower bound is checked, because a busy machine may deliver late but reports must
    // not come too fast.
    EXPECT_GE(spent, 3 * 300 - 100);
}

// ---- the byte stream --------------------------------------------------------------------

std::vector<std::string> g_seen;

// Stands in for the real handler and keeps each text in g_seen, as the tests pass no session
// through which it could hand them back. The tree is printed again without blanks, so the expected
// texts have to be written in that compact form to match.
void record_text(JsonSessionRecord *, const cJSON *tree)
{
    char *s = cJSON_PrintUnformatted(tree);
    g_seen.push_back(s ? s : "?");
    // The printed text belongs to the caller of cJSON_PrintUnformatted. It is freed only after
    // push_back has made its copy.
    cJSON_free(s);
}

// Feeds the receives one after another into a freshly reset stream and returns the texts found. A
// caller passes its own stream when it wants to read the counters or the kept length afterwards.
std::vector<std::string> split(const std::vector<std::string> &receives, JsonStream *st = nullptr)
{
    static JsonStream s;
    JsonStream *use = st ? st : &s;
    json_stream_reset(use);
    g_seen.clear();
    for (const std::string &r : receives) json_stream_feed(use, r.data(), (int)r.size(), record_text, nullptr);
    return g_seen;
}

TEST(JsonStreamSplit, TextsTogetherAreEachHandledAndSplitTextsJoined)
{
    const std::string a = "{\"rval\":0,\"msg_id\":513}";
    // The string value holds both braces and an escaped quote. A splitter that counted braces
    // inside strings, or took \" for the end of the string, would cut this text in the wrong
    // place.
    const std::string b = "{\"msg_id\":2,\"type\":\"a}b{\\\"c\",\"param\":\"x\"}";
    const std::string c = "{\"notify_id\":1,\"param\":\"SD_CARD_INSERTED\"}";
    // The first two texts touch, and a newline stands between the second and the third, so both
    // forms have to give the same three texts.
    const std::string whole = a + b + "\n" + c;
    const std::vector<std::string> want = {a, b, c};
    EXPECT_EQ(split({whole}), want);
    // every place to cut it in two, and in three
    for (size_t i = 1; i < whole.size(); ++i) {
        // The cut falls at each position in turn, including between a backslash and the quote it
        // escapes, so what the splitter knows about strings and escapes has to survive from one
        // receive to the next.
        ASSERT_EQ(split({whole.substr(0, i), whole.substr(i)}), want) << i;
        // The second cut moves in steps of 7, which keeps the number of combinations small while
        // it still lands in many different places.
        for (size_t j = i + 1; j < whole.size(); j += 7)
            ASSERT_EQ(split({whole.substr(0, i), whole.substr(i, j - i), whole.substr(j)}), want) << i << "," << j;
    }
    // one byte a receive
    std::vector<std::string> bytes;
    // The hardest case for the kept state: no receive holds more than a single byte.
    for (char ch : whole) bytes.push_back(std::string(1, ch));
    EXPECT_EQ(split(bytes), want);
}

TEST(JsonStreamSplit, WhatIsNoTextIsDroppedAndTheNextTextStillCounts)
{
    // The test keeps its own stream because it reads the counters after split has returned.
    static JsonStream s;
    EXPECT_EQ(split({"garbage {\"msg_id\":1}"}, &s), std::vector<std::string>({"{\"msg_id\":1}"}));
    // The word "garbage" and the blank after it make 8 bytes that lie outside a text.
    EXPECT_EQ(s.dropped_bytes, 8u);
    // The braces match, so this is cut out as a text, but the trailing comma makes it invalid
    // JSON. It is counted in dropped_texts and never reaches the handler, while the text in the
    // next receive is still found.
    EXPECT_EQ(split({"{\"msg_id\":1,}", "{\"msg_id\":4}"}, &s), std::vector<std::string>({"{\"msg_id\":4}"}));
    EXPECT_EQ(s.dropped_texts, 1u);
    EXPECT_EQ(split({"{{{}}}"}, &s), std::vector<std::string>());
    // Only objects count as texts: the array is skipped although it is valid JSON by itself.
    EXPECT_EQ(split({"[1,2]{\"a\":1}"}, &s), std::vector<std::string>({"{\"a\":1}"}));
    // The length 15 is given explicitly (7 + 1 + 7), since the string would otherwise end at the
    // zero byte. That byte is skipped like other bytes between texts, and the text after it still
    // counts.
    EXPECT_EQ(split({std::string("{\"a\":1}\0{\"b\":2}", 15)}, &s),
              std::vector<std::string>({"{\"a\":1}", "{\"b\":2}"}));
    // A text still to be finished is kept, and nothing more.
    const std::string part = "{\"msg_id\":5,\"param\":\"12";
    EXPECT_EQ(split({part}, &s), std::vector<std::string>());
    // All 23 bytes must be kept, since the next receive may finish the text.
    EXPECT_EQ(s.len, (int)part.size());
}

TEST(JsonStreamSplit, AnUnfinishedTextIsBounded)
{
    static JsonStream s;
    json_stream_reset(&s);
    g_seen.clear();
    // The string is never closed, so the stream cannot hand over a text and has to keep
    // collecting: 3021 bytes now and 3000 more with each round below.
    std::string open = "{\"msg_id\":2,\"param\":\"" + std::string(3000, 'p');
    json_stream_feed(&s, open.data(), (int)open.size(), record_text, nullptr);
    for (int i = 0; i < 3; ++i) {
        std::string more(3000, 'q');
        json_stream_feed(&s, more.data(), (int)more.size(), record_text, nullptr);
        // Checked after each receive, because the bound has to hold all the time and not just at
        // the end.
        EXPECT_LE(s.len, K47_JSON_TAIL_MAX);
    }
    // One unfinished text counts as one overflow, even though more of its bytes arrive after the
    // drop.
    EXPECT_EQ(s.overflows, 1u);
    // after the drop the stream finds the next text
    std::string next = "\"}{\"msg_id\":3}";
    // The quote and brace at the front are the tail of the dropped text. They must be passed over,
    // and the quote must not be taken as opening a string, or the text behind it would be lost.
    json_stream_feed(&s, next.data(), (int)next.size(), record_text, nullptr);
    EXPECT_EQ(g_seen, std::vector<std::string>({"{\"msg_id\":3}"}));
    // a text just below the bound is still whole
    std::string big = "{\"p\":\"" + std::string(K47_JSON_TAIL_MAX - 20, 'z') + "\"}";
    // The text is 12 bytes shorter than the bound: 6 in front, K47_JSON_TAIL_MAX - 20 in the
    // middle and 2 at the end. It comes in three receives, so the unfinished part really has to be
    // kept.
    EXPECT_EQ(split({big.substr(0, 4000), big.substr(4000, 4000), big.substr(8000)}),
              std::vector<std::string>({big}));
}

// Two replies that reach the client in one receive are both acted on.
TEST_F(Replies, TwoRepliesInOneReceiveAreBothHandled)
{
    reset_state();
    JsonSession.token = 77;
    CameraSettings.req_iso = 200;
    CameraSettings.req_exposure = 1;
    static JsonStream s;
    json_stream_reset(&s);
    std::string two =
        "{\"rval\":0,\"msg_id\":2,\"type\":\"fix_iso_value\"}{\"rval\":0,\"msg_id\":2,\"type\":\"fix_exposure\"}";
    // The return value is the number of texts handed to the handler. The real handler is used
    // here, so the acknowledgements below also show that the texts were handled in the order they
    // came in.
    EXPECT_EQ(json_stream_feed(&s, two.data(), (int)two.size(), handle_camera_tree, &JsonSession), 2);
    EXPECT_EQ(phone_frames(), std::vector<std::string>({ack(6, 0, 200), ack(7, 0, 1)}));
}

// ---- the IDR data connection ------------------------------------------------------------------

TEST_F(Replies, EachRegistrationReplyReplacesTheIdrConnection)
{
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one and getsockname reads it back below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(lfd, (sockaddr *)&sa, sizeof sa), 0);
    // The test is a single thread: the client's connect completes through the listen backlog,
    // before accept is called further down.
    ASSERT_EQ(listen(lfd, 4), 0);
    ASSERT_EQ(getsockname(lfd, (sockaddr *)&sa, &len), 0);
    // The port has to be set before a 261 reply makes the client connect.
    setenv("CAMLINK_CAMERA_IDR_PORT", std::to_string(ntohs(sa.sin_port)).c_str(), 1);

    // A refused registration gives -1 and must not leave a connection waiting in the backlog, or
    // the first accept below would pick up the wrong one.
    handle_camera_message(&JsonSession, "{\"rval\":-1,\"msg_id\":261}");
    EXPECT_EQ(IdrContext.open_result, -1);
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":261}");
    EXPECT_EQ(IdrContext.open_result, 0);
    int first = accept(lfd, nullptr, nullptr);
    ASSERT_GE(first, 0);
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":261}");
    int second = accept(lfd, nullptr, nullptr);
    ASSERT_GE(second, 0);
    // the earlier connection was closed by the module
    char b;
    // A close by the other side makes the socket readable, and recv then returns 0. The timeout
    // keeps the test from blocking when the old connection was left open.
    pollfd p{first, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(recv(first, &b, 1, 0), 0);
    pollfd q{second, POLLIN, 0};
    EXPECT_EQ(poll(&q, 1, 100), 0);   // the new one is open
    close(first);
    close(second);
    // The listener is closed before the last reply, so that the connection attempt is refused.
    close(lfd);
    // nobody listens: -1 and no connection kept
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":261}");
    EXPECT_EQ(IdrContext.open_result, -1);
    // The socket field has to be -1 as well: the second connection was given up for the new
    // attempt, and its old descriptor must not be kept after that attempt failed.
    EXPECT_EQ(IdrContext.idr_socket, -1);
}

} // namespace
