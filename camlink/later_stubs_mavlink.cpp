// Stand-ins of the phone-command handlers until the handler module is built:
// each one logs that it was reached and does nothing else. The handler module
// removes them when it lands.
#include "handlers.h"

#include "mavlink_msgs.h"
#include "mavlink_server.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {
// Flags kept for the weak accessors below, all starting at 0. Each is atomic on its own, so a
// setter and a getter may run on different threads, but two flags read one after the other are not
// a consistent pair.
struct CameraStatusBytes {
    std::atomic<uint8_t> recording{0};
    std::atomic<uint8_t> mode_switching{0};
    std::atomic<uint8_t> photo_busy{0};
    std::atomic<uint8_t> record_from_fc{0};
    std::atomic<uint8_t> setting1_busy{0};
};
CameraStatusBytes CameraStatus;
} // namespace

// Decodes the message only to name the command in the log; the result is 0 whatever the command
// is.
__attribute__((weak)) int MavlinkCommandLongHandler(MavlinkMessage msg)
{
    MavlinkCommandLong cmd;
    mavlink_command_long_decode(&msg, &cmd);
    printf("%s(line=%d):command %u (stand-in)\n", __func__, __LINE__, (unsigned)cmd.command);
    return 0;
}

__attribute__((weak)) int MavlinkTimeSyncHandler(MavlinkMessage msg)
{
    MavlinkTimeSync ts;
    mavlink_timesync_decode(&msg, &ts);
    // The casts to long long make the arguments match %lld whatever type the decoded fields have.
    printf("%s(line=%d):tc1=%lld ts1=%lld (stand-in)\n", __func__, __LINE__, (long long)ts.tc1,
           (long long)ts.ts1);
    return 0;
}

__attribute__((weak)) int MavlinkParamRequestListHandler(void)
{
    printf("%s(line=%d):(stand-in)\n", __func__, __LINE__);
    return 0;
}

__attribute__((weak)) int request_card_report(void)
{
    printf("%s(line=%d):(stand-in)\n", __func__, __LINE__);
    return 0;
}

// Reads the live value from MavlinkContext, so the result follows whatever was last stored there.
__attribute__((weak)) int mavlink_manual_bitrate_get(void)
{
    return MavlinkContext.ManualBitrate.load();
}

// The setters keep the low eight bits of v: 1 reads back as 1, but 256 reads back as 0 and -1 as
// 255.
__attribute__((weak)) void camera_status_set_recording(int v) { CameraStatus.recording = (uint8_t)v; }
__attribute__((weak)) int camera_status_get_recording(void) { return CameraStatus.recording; }
__attribute__((weak)) void camera_status_set_mode_switching(int v) { CameraStatus.mode_switching = (uint8_t)v; }
__attribute__((weak)) int camera_status_get_mode_switching(void) { return CameraStatus.mode_switching; }
__attribute__((weak)) void camera_status_set_photo_busy(int v) { CameraStatus.photo_busy = (uint8_t)v; }
__attribute__((weak)) int camera_status_get_photo_busy(void) { return CameraStatus.photo_busy; }
__attribute__((weak)) void camera_status_set_record_from_fc(int v) { CameraStatus.record_from_fc = (uint8_t)v; }
__attribute__((weak)) int camera_status_get_record_from_fc(void) { return CameraStatus.record_from_fc; }
__attribute__((weak)) void camera_status_set_setting1_busy(int v) { CameraStatus.setting1_busy = (uint8_t)v; }
__attribute__((weak)) int camera_status_get_setting1_busy(void) { return CameraStatus.setting1_busy; }

__attribute__((weak)) int report_card_state(int) { return 0; }
__attribute__((weak)) int report_card_code(int) { return 0; }
__attribute__((weak)) void record_time_tick(union sigval) {}
// Echoes its argument and stores nothing.
__attribute__((weak)) int set_clock_confirmed(int v) { return v; }
__attribute__((weak)) void card_report_request_set(int) {}
// Stays 0 even after card_report_request_set(1), because that setter drops its argument.
__attribute__((weak)) int card_report_requested(void) { return 0; }
