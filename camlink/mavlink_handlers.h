// The phone-command handlers and the camera status bytes that the phone link
// calls into. Minimal stand-ins are in later_stubs_mavlink.cpp until the
// handler module is built.
#ifndef CAMLINK_MAVLINK_HANDLERS_H
#define CAMLINK_MAVLINK_HANDLERS_H

#include "mavlink.h"

int MavlinkCommandLongHandler(MavlinkMessage msg);
int MavlinkTimeSyncHandler(MavlinkMessage msg);
int MavlinkParamRequestListHandler(void);
int request_card_report(void);

int mavlink_manual_bitrate_get(void);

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
