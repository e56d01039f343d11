/*
 * Turns phone messages into camera requests, MAC binding changes, clock settings and relayed
 * flight-controller frames. COMMAND_LONG enters through one dispatcher, which hands movie-mode,
 * parameter and binding commands to their own handlers and passes the rest on to the flight
 * controller. The bytes in CameraStatus decide which camera requests may go out: a handler tests
 * them, raises one around its request and leaves the clearing to a later camera reply. The other
 * entry points set the system and camera clocks, send the stored settings as key and value pairs,
 * and report card state and recording time.
 */
#include "handlers.h"

#include "ccl.h"
#include "clockset.h"
#include "cmdrun.h"
#include "fclink.h"
#include "k47json.h"
#include "macbind.h"
#include "mavlink_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

CameraStatusRecord CameraStatus;

namespace {

// Only the value 1 counts as confirmed: the TIMESYNC handler then acknowledges without touching
// the clock, and any other value lets it set the clock.
std::atomic<int> clock_confirmed{0};
std::atomic<int> card_report_pending{0};
// The COMMAND_LONG copy's own transmit counter.
std::atomic<uint8_t> commandlong_copy_tx_seq{0};

// These numbers arrive from the phone in param1, so they are fixed by the protocol and cannot be
// renumbered. Values in the gap, such as 5, end in the default branch of MovieModeHandler.
enum {
    KOVREL_MSG_ENTER_SNAP = 0,
    KOVREL_MSG_SNAP = 1,
    KOVREL_MSG_ENTER_RECORD = 2,
    KOVREL_MSG_RECORD_BEGIN = 3,
    KOVREL_MSG_RECORD_STOP = 4,
    KOVREL_MSG_BITRATE = 9,
};

// The phone's bitrate level (sub-command 9). Level 1 caps the automatic
// bitrate at 1024 for the rest of the process and leaves it in charge; any
// other level takes the bitrate over (2 to 100) or hands it back (the rest).
void bitrate_level_request(int level)
{
    // This branch returns before the store to ManualBitrate, so the flag keeps whatever value it
    // had.
    if (level == 1) {
        json_set_bitrate(1024);
        fc_bitrate_cap_set(1);
        return;
    }
    // Zero stands for "no manual bitrate". Level 55 gives 1024, raises the flag and sends 1024;
    // level 0 or 150 leaves 0, lowers the flag and sends nothing.
    int bitrate = 0;
    if (level >= 70 && level <= 100)
        bitrate = 2048;
    else if (level >= 40 && level <= 69)
        bitrate = 1024;
    else if (level >= 2 && level <= 39)
        bitrate = 512;
    // One store: the flight-controller reader never sees a passing 1 while
    // the level hands the bitrate back.
    MavlinkContext.ManualBitrate = bitrate != 0 ? 1 : 0;
    if (bitrate != 0) json_set_bitrate(bitrate);
}

// Sets a pending byte, sends the request and clears the byte again when the
// request could not be sent (no camera connection): only a camera reply can
// clear it otherwise, and a request that never left would lock out every
// later command that the byte gates.
int send_pending(std::atomic<uint8_t> &byte, int (*request)(void))
{
    // Raised before the request goes out: a reply that clears the byte might come in before
    // request() returns, and raising it afterwards would leave it at 1 with nothing pending.
    byte = 1;
    int r = request();
    if (r < 0) byte = 0;
    return r;
}

// These two wrappers give json_switch_mode the argument-free form that send_pending takes. The
// mode numbers, 0 for photo and 1 for video, are the ones MovieModeHandler compares with
// get_camera_mode.
int switch_to_photo(void) { return json_switch_mode(0); }
int switch_to_video(void) { return json_switch_mode(1); }

// Param1 selects the action. Both bind actions apply the table and set MacBindLocked only after
// their set steps have succeeded; both clear actions end with the lock at 0.
int mac_bind_command(const MavlinkMessage *msg, const MavlinkCommandLong *cmd)
{
    MavlinkContextRecord &c = MavlinkContext;
    int action = mavlink_float_to_int(cmd->param1);
    int result = 0;
    switch (action) {
    case 0:
        printf("%s(line=%d):bind mobile phone!\n", __func__, __LINE__);
        if (set_mac_bind(c.HBConnFd.load()) < 0) {
            result = 1;
        } else {
            bind_macaddr_from_table();
            c.MacBindLocked = 1;
        }
        break;
    case 1:
        printf("%s(line=%d):bind mobile phone and repeater!\n", __func__, __LINE__);
        // The repeaters' MAC bytes are bit patterns in the params: taken from
        // the payload bytes, never through a float.
        if (set_mac_bind(c.HBConnFd.load()) < 0 ||
            set_mac_bind_repeater(mavlink_command_long_param_bits(msg, 2), mavlink_command_long_param_bits(msg, 3)) < 0 ||
            set_mac_bind_repeater(mavlink_command_long_param_bits(msg, 4), mavlink_command_long_param_bits(msg, 5)) < 0) {
            result = 1;
        } else {
            bind_macaddr_from_table();
            c.MacBindLocked = 1;
        }
        break;
    case 2:
        printf("%s(line=%d):clear current mac bind!\n", __func__, __LINE__);
        cl_system("iptables --flush");
        // A flush removes the rules but keeps the chain's default policy, so the policy is opened
        // separately. With a DROP policy left behind, the empty INPUT chain would refuse all
        // traffic.
        cl_system("iptables -P INPUT ACCEPT");
        c.MacBindLocked = 0;
        set_mac_bind(c.HBConnFd.load());
        bind_macaddr_from_table();
        break;
    case 3:
        printf("%s(line=%d):clear mac bind table!\n", __func__, __LINE__);
        clear_mac_bind_table();
        set_mac_bind(c.HBConnFd.load());
        bind_macaddr_from_table();
        c.MacBindLocked = 0;
        break;
    default:
        // An unknown action leaves here without an acknowledgement, unlike a failed bind, which
        // still sends one.
        return -1;
    }
    // The command number sits in the low 16 bits and the result above it: success sends 2500,
    // failure sends 2500 + 65536 = 68036.
    mavlink_send_command_ack(2500u | ((uint32_t)result << 16));
    return result == 0 ? 0 : -1;
}

} // namespace

// ---- camera status ---------------------------------------------------------------

void camera_status_set_recording(int v) { CameraStatus.recording = (uint8_t)v; }
int camera_status_get_recording(void) { return CameraStatus.recording; }
void camera_status_set_mode_switching(int v) { CameraStatus.mode_switching = (uint8_t)v; }
int camera_status_get_mode_switching(void) { return CameraStatus.mode_switching; }
void camera_status_set_photo_busy(int v) { CameraStatus.photo_busy = (uint8_t)v; }
int camera_status_get_photo_busy(void) { return CameraStatus.photo_busy; }
void camera_status_set_record_from_fc(int v) { CameraStatus.record_from_fc = (uint8_t)v; }
int camera_status_get_record_from_fc(void) { return CameraStatus.record_from_fc; }
void camera_status_set_setting1_busy(int v) { CameraStatus.setting1_busy = (uint8_t)v; }
int camera_status_get_setting1_busy(void) { return CameraStatus.setting1_busy; }

int mavlink_manual_bitrate_get(void) { return MavlinkContext.ManualBitrate.load(); }

int set_clock_confirmed(int v)
{
    clock_confirmed = v;
    return v;
}

void card_report_request_set(int v) { card_report_pending = v; }

int card_report_requested(void) { return card_report_pending.load(); }

// ---- COMMAND_LONG ------------------------------------------------------------------

int MavlinkCommandLongHandler(MavlinkMessage msg)
{
    MavlinkCommandLong cmd;
    // The raw message is kept beside the decoded record because mac_bind_command reads MAC bytes
    // from the payload, and the default branch relays the frame itself.
    mavlink_command_long_decode(&msg, &cmd);
    switch (cmd.command) {
    case 180:
        return mavlink_set_parameter_handler(&cmd);
    case 2500:
        return mac_bind_command(&msg, &cmd);
    case 2:
        return MovieModeHandler(mavlink_float_to_int(cmd.param1), mavlink_float_to_int(cmd.param2));
    default:
        fc_send_if_linked(msg);
        return 0;
    }
}

int MovieModeHandler(int sub, int level)
{
    CameraStatusRecord &s = CameraStatus;
    // Read once, so that the log line and the checks below work on the same mode even if the
    // camera changes it meanwhile.
    int mode = get_camera_mode();
    printf("%s(line=%d):status:%d,%d,%d,%d\n", __func__, __LINE__, (int)s.recording.load(),
           (int)s.photo_busy.load(), mode, (int)s.mode_switching.load());
    switch (sub) {
    case KOVREL_MSG_ENTER_SNAP:
        printf("%s(line=%d):KOVREL_MSG_ENTER_SNAP\n", __func__, __LINE__);
        // This test comes before the mode test, so a running recording or a pending photo refuses
        // the command even when the camera is already in photo mode.
        if (s.recording || s.photo_busy) return -1;
        if (mode == 0) return 0;
        if (s.mode_switching) return -1;
        send_pending(s.mode_switching, switch_to_photo);
        return 0;
    case KOVREL_MSG_SNAP:
        printf("%s(line=%d):KOVREL_MSG_SNAP,%d\n", __func__, __LINE__, (int)s.photo_busy.load());
        if (s.mode_switching) return -1;
        // A repeated snap while a photo is pending is answered with the byte itself, 1, and sends
        // no second request.
        if (s.photo_busy) return s.photo_busy;
        if (mode != 0) return -1;
        send_pending(s.photo_busy, json_take_photo);
        return 0;
    case KOVREL_MSG_ENTER_RECORD:
        printf("%s(line=%d):KOVREL_MSG_ENTER_RECORD\n", __func__, __LINE__);
        if (s.recording || s.photo_busy) return -1;
        if (mode == 1) return 0;
        if (s.mode_switching) return -1;
        send_pending(s.mode_switching, switch_to_video);
        return 0;
    case KOVREL_MSG_RECORD_BEGIN:
        printf("%s(line=%d):KOVREL_MSG_RECORD_BEGIN\n", __func__, __LINE__);
        if (s.mode_switching || mode != 1) return -1;
        if (s.recording) return s.recording;
        // No pending byte is raised here, and the recording byte is left for
        // camera_status_set_recording to change.
        json_start_record();
        return 0;
    case KOVREL_MSG_RECORD_STOP:
        printf("%s(line=%d):KOVREL_MSG_RECORD_STOP\n", __func__, __LINE__);
        // Sent whatever the status bytes say, so a stop still reaches the camera when the
        // recording byte is out of step with it.
        json_stop_record();
        return 0;
    case KOVREL_MSG_BITRATE:
        bitrate_level_request(level);
        return 0;
    default:
        printf("%s(line=%d):unknown command long:%d!\n", __func__, __LINE__, sub);
        return -1;
    }
}

int mavlink_set_parameter_handler(const MavlinkCommandLong *command)
{
    if (!command) return 0;
    CameraStatusRecord &s = CameraStatus;
    // No setting is changed while a mode switch or a photo is pending; this holds for the restore
    // of defaults too.
    if (s.mode_switching || s.photo_busy) return -1;
    // The target_component field carries the setting number here, not an address, and param1
    // carries its value.
    int setting = command->target_component;
    int value = mavlink_float_to_int(command->param1);
    printf("%s(line=%d):mavlink_set_parameter_handler,%d,%d\n", __func__, __LINE__, setting, value);
    switch (setting) {
    case 1:
        // A repeat while the first request is pending counts as done and is not sent again.
        if (s.setting1_busy) return 0;
        return send_pending(s.setting1_busy, json_send_setting1);
    case 2:
        return request_video_resolution(value);
    case 3:
        return json_set_color_style(value);
    case 4:
        return json_set_video_quality(value);
    case 5:
        return json_set_white_balance(value);
    case 6:
        return json_set_iso(value);
    case 7:
        return json_set_exposure(value);
    case 8:
        return apply_manual_ae(value);
    case 9:
        return request_restore_defaults();
    default:
        // An unknown setting number returns 0, the same as a repeated setting 1.
        return 0;
    }
}

void mavlink_commandlong_copy_to_uart(MavlinkCommandLong command)
{
    MavlinkMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msgid = MAVLINK_MSG_ID_COMMAND_LONG;
    // The payload must be encoded first, because the finalize call needs the length that the
    // encoder returns.
    uint8_t len = mavlink_command_long_encode(msg.payload, &command);
    mavlink_finalize_message_seq(&msg, MAVLINK_FC_SYSID, MavlinkContext.CompId.load(), len,
                                 MAVLINK_MSG_CRC_COMMAND_LONG, &commandlong_copy_tx_seq);
    printf("%s(line=%d):command_long.command=%d!\n", __func__, __LINE__, (int)command.command);
    fc_send_if_linked(msg);
}

// ---- TIMESYNC ------------------------------------------------------------------------

int MavlinkTimeSyncHandler(MavlinkMessage msg)
{
    // The field ts1 counts hours to add and tc1 counts milliseconds. With ts1 = 8 and tc1 =
    // 1600000000999 the clock is set to 1600000000 + 28800 = 1600028800 seconds.
    MavlinkTimeSync ts;
    mavlink_timesync_decode(&msg, &ts);
    MavlinkSettingAck ack;
    std::memset(&ack, 0, sizeof ack);
    ack.ack_msgid = MAVLINK_MSG_ID_TIMESYNC;
    if (clock_confirmed.load() == 1) {
        mavlink_send_setting_ack(ack);
        return 0;
    }
    // Seconds in unsigned 32-bit arithmetic (it wraps, never overflows), the
    // millisecond division a signed 64-bit one truncated toward zero; the 32
    // bits are then read as the module's signed 32-bit seconds, the same on
    // every host.
    uint32_t t = (uint32_t)ts.ts1 * 3600u + (uint32_t)(ts.tc1 / 1000);
    // The sign is worked out by hand: 0xFFFFFFFF becomes 4294967295 - 4294967296 = -1.
    int64_t seconds = t <= 0x7FFFFFFFu ? (int64_t)t : (int64_t)t - 0x100000000LL;
    struct timeval tv;
    tv.tv_sec = (time_t)seconds;
    tv.tv_usec = 0;
    if (cl_settimeofday(&tv) != 0) {
        ack.ack_info = 4;
        mavlink_send_setting_ack(ack);
        printf("%s(line=%d):settimeof day failed!\n", __func__, __LINE__);
        return 0;
    }
    char text[50];
    struct tm tmv;
    time_t sec = tv.tv_sec;
    // Formatted as UTC because the hours from ts1 are already in the value; local time could shift
    // it a second time. When either call fails the buffer has no dependable content, so it is cut
    // to an empty string before it is used.
    if (!gmtime_r(&sec, &tmv) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tmv) == 0) text[0] = '\0';
    printf("set time:%s\n", text);
    // The camera gets the same time as text. This path sends no acknowledgement and leaves
    // clock_confirmed as it is.
    json_set_camera_clock(text);
    return 0;
}

// ---- PARAM_REQUEST_LIST ---------------------------------------------------------------

int MavlinkParamRequestListHandler(void)
{
    // A walk of its own over the store, from the least key.
    kv_store walk = ccl_snapshot;
    // Counted once before the walk, so that each pair carries the same total.
    int n = CclCount();
    for (kv_pair *p = kv_store_next(&walk); p != nullptr; p = kv_store_next(&walk)) {
        // Tested before each pair, so a link lost halfway ends the walk with -1 although earlier
        // pairs may already have gone out.
        if (MavlinkContext.LinkState.load() == MAVLINK_LINK_IDLE || MavlinkContext.SendEnable.load() == 0) {
            printf("%s(line=%d):lost connect!\n", __func__, __LINE__);
            return -1;
        }
        printf("%s(line=%d):\n", __func__, __LINE__);
        MavlinkConfigPair pair;
        std::memset(&pair, 0, sizeof pair);
        pair.value = 0;
        pair.count = (uint16_t)n;
        pair.index = 0;
        // The record was zeroed and the copy stops one byte short, so a key or text that is too
        // long is cut but still ends in a zero byte.
        std::strncpy(pair.key, p->key, sizeof pair.key - 1);
        std::strncpy(pair.text, p->value, sizeof pair.text - 1);
        pair.type = 11;
        mavlink_send_config_pair(pair);
        usleep(10);
    }
    return 0;
}

// ---- card and recording time -------------------------------------------------------------

int request_card_report(void)
{
    // Set before the query, so that an answer arriving at once already finds the request noted.
    card_report_pending = 1;
    return json_query_card();
}

int report_card_code(int code)
{
    MavlinkCardReport r;
    std::memset(&r, 0, sizeof r);
    r.total = 0.0f;
    r.free = 0.0f;
    r.card_code = (uint8_t)code;
    mavlink_send_card_report(r);
    return 0;
}

int report_card_state(int state) { return report_card_code(card_state_to_link_code(state)); }

// The fetch_add returns the count before the tick, hence the added 1: with 41 stored, 42 is both
// the new count and the value sent.
void record_time_tick(union sigval sv)
{
    (void)sv;
    // The counter wraps in two's complement instead of overflowing.
    int seconds = (int)((unsigned)CameraSettings.record_seconds.fetch_add(1) + 1u);
    mavlink_send_timesync(0, (int64_t)seconds);
}
