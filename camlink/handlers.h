// Phone-command handlers and the camera status bytes.
//
// The phone receive thread calls the handlers for COMMAND_LONG, TIMESYNC,
// PARAM_REQUEST_LIST and CARD_REPORT_REQUEST. A handler turns a phone command
// into camera requests (k47json.h), MAC binding operations (macbind.h), a
// bitrate decision or a relay to the flight controller (fclink.h); it never
// waits for the camera.
#ifndef CAMLINK_HANDLERS_H
#define CAMLINK_HANDLERS_H

#include "mavlink.h"
#include "mavlink_msgs.h"

#include <atomic>
#include <csignal>
#include <cstdint>

// Five status bytes shared by the handlers, the camera JSON client and the
// flight-controller link; each 0 or 1, all 0 at start, never reset.
struct CameraStatusRecord {
    std::atomic<uint8_t> recording;       // the camera records
    std::atomic<uint8_t> mode_switching;  // a camera mode switch is pending
    std::atomic<uint8_t> photo_busy;      // a photo is pending
    std::atomic<uint8_t> record_from_fc;  // the last flight-controller record command was a start
    std::atomic<uint8_t> setting1_busy;   // the setting 1 request is pending
};

extern CameraStatusRecord CameraStatus;

int MavlinkCommandLongHandler(MavlinkMessage msg);
// sub from param1, level from param2: 0 done or nothing to do, -1 refused or
// no such sub-command, 1 a photo is pending or a recording runs.
int MovieModeHandler(int sub, int level);
// Command 180: 0 for a null record, -1 refused, else the camera request's result.
int mavlink_set_parameter_handler(const MavlinkCommandLong *command);
int MavlinkTimeSyncHandler(MavlinkMessage msg);
int MavlinkParamRequestListHandler(void);
int request_card_report(void);

// CARD_REPORT with zero space: the card code of a card state, or a code as given.
int report_card_state(int state);
int report_card_code(int code);
// Callback of the 1 s record-time timer.
void record_time_tick(union sigval sv);

// Flags of the handler module.
int set_clock_confirmed(int v);
void card_report_request_set(int v);
int card_report_requested(void);

int mavlink_manual_bitrate_get(void);

// A flight-controller frame of the COMMAND_LONG (system id 3, component id
// CompId, a counter of its own) through fc_send_if_linked; nothing calls it.
void mavlink_commandlong_copy_to_uart(MavlinkCommandLong command);

// Camera status bytes: each setter stores the low 8 bits, each getter returns
// the byte as an int.
void camera_status_set_recording(int v);
int camera_status_get_recording(void);
void camera_status_set_mode_switching(int v);
int camera_status_get_mode_switching(void);
void camera_status_set_photo_busy(int v);
int camera_status_get_photo_busy(void);
void camera_status_set_record_from_fc(int v);
int camera_status_get_record_from_fc(void);
void camera_status_set_setting1_busy(int v);
int camera_status_get_setting1_busy(void);

#endif
