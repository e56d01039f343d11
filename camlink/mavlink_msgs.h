// The MAVLink dialect of the daemon: message ids, lengths, CRC-extra bytes,
// payload records, and the builders of the messages for the phone. Nothing
// here sends: the packers that hand a message to the phone link are the
// phone server's (mavlink_server.h).
//
// The payload records are laid out byte for byte as the payloads on the wire
// (packed). Packers and decoders move every field explicitly little-endian,
// so the wire bytes do not depend on the host's byte order.
#ifndef CAMLINK_MAVLINK_MSGS_H
#define CAMLINK_MAVLINK_MSGS_H

#include "mavlink.h"

#include <cstdint>

// Ids of the messages the daemon builds: for the phone (SysId and CompId of
// MavlinkContext hold these) and for the flight controller.
#define MAVLINK_PHONE_SYSID 1
#define MAVLINK_PHONE_COMPID 100
#define MAVLINK_FC_SYSID 3
#define MAVLINK_FC_COMPID 0

#define MAVLINK_MSG_ID_HEARTBEAT 0
#define MAVLINK_MSG_ID_PARAM_REQUEST_LIST 21
#define MAVLINK_MSG_ID_CONFIG_PAIR 22
#define MAVLINK_MSG_ID_LOCAL_POSITION_NED 32
#define MAVLINK_MSG_ID_SERVO_OUTPUT_RAW 36
#define MAVLINK_MSG_ID_SETTING_ACK 52
#define MAVLINK_MSG_ID_CARD_REPORT_REQUEST 56
#define MAVLINK_MSG_ID_CARD_REPORT 57
#define MAVLINK_MSG_ID_WIFI_SET 59
#define MAVLINK_MSG_ID_COMMAND_LONG 76
#define MAVLINK_MSG_ID_COMMAND_ACK 77
#define MAVLINK_MSG_ID_TIMESYNC 111

#define MAVLINK_MSG_LEN_HEARTBEAT 9
#define MAVLINK_MSG_LEN_PARAM_REQUEST_LIST 2
#define MAVLINK_MSG_LEN_CONFIG_PAIR 55
#define MAVLINK_MSG_LEN_LOCAL_POSITION_NED 28
#define MAVLINK_MSG_LEN_SERVO_OUTPUT_RAW 21
#define MAVLINK_MSG_LEN_SETTING_ACK 7
#define MAVLINK_MSG_LEN_CARD_REPORT 11
#define MAVLINK_MSG_LEN_COMMAND_LONG 33
#define MAVLINK_MSG_LEN_COMMAND_ACK 3
#define MAVLINK_MSG_LEN_TIMESYNC 16

#define MAVLINK_MSG_CRC_HEARTBEAT 50
#define MAVLINK_MSG_CRC_PARAM_REQUEST_LIST 159
#define MAVLINK_MSG_CRC_CONFIG_PAIR 49
#define MAVLINK_MSG_CRC_LOCAL_POSITION_NED 185
#define MAVLINK_MSG_CRC_SERVO_OUTPUT_RAW 222
#define MAVLINK_MSG_CRC_SETTING_ACK 221
#define MAVLINK_MSG_CRC_CARD_REPORT_REQUEST 150
#define MAVLINK_MSG_CRC_CARD_REPORT 229
#define MAVLINK_MSG_CRC_WIFI_SET 24
#define MAVLINK_MSG_CRC_COMMAND_LONG 152
#define MAVLINK_MSG_CRC_COMMAND_ACK 143
#define MAVLINK_MSG_CRC_TIMESYNC 34

struct __attribute__((packed)) MavlinkHeartbeat {
    uint32_t custom_mode;
    uint8_t type;
    uint8_t autopilot;
    uint8_t base_mode;
    uint8_t system_status;
    uint8_t mavlink_version;
};

struct __attribute__((packed)) MavlinkParamRequestList {
    uint8_t target_system;
    uint8_t target_component;
};

struct __attribute__((packed)) MavlinkConfigPair {
    uint32_t value;
    uint16_t count;
    uint16_t index;
    char key[16];
    char text[30];
    uint8_t type;
};

struct __attribute__((packed)) MavlinkLocalPositionNed {
    uint32_t time_boot_ms;
    float x, y, z, vx, vy, vz;
};

struct __attribute__((packed)) MavlinkServoOutputRaw {
    uint32_t time_usec;
    uint16_t servo1_raw, servo2_raw, servo3_raw, servo4_raw;
    uint16_t servo5_raw, servo6_raw, servo7_raw, servo8_raw;
    uint8_t port;
};

struct __attribute__((packed)) MavlinkSettingAck {
    uint8_t reserved0;
    uint8_t setting;
    uint8_t ack_msgid;
    uint8_t ack_info;
    uint8_t result;
    uint8_t value;
    uint8_t reserved6;
};

struct __attribute__((packed)) MavlinkCardReport {
    float total;
    float free;
    uint8_t reserved[2];
    uint8_t card_code;
};

struct __attribute__((packed)) MavlinkCommandLong {
    float param1, param2, param3, param4, param5, param6, param7;
    uint16_t command;
    uint8_t target_system;
    uint8_t target_component;
    uint8_t confirmation;
};

struct __attribute__((packed)) MavlinkCommandAck {
    uint16_t command;
    uint8_t result;
};

struct __attribute__((packed)) MavlinkTimeSync {
    int64_t tc1;
    int64_t ts1;
};

static_assert(sizeof(MavlinkHeartbeat) == MAVLINK_MSG_LEN_HEARTBEAT, "layout");
static_assert(sizeof(MavlinkConfigPair) == MAVLINK_MSG_LEN_CONFIG_PAIR, "layout");
static_assert(sizeof(MavlinkLocalPositionNed) == MAVLINK_MSG_LEN_LOCAL_POSITION_NED, "layout");
static_assert(sizeof(MavlinkServoOutputRaw) == MAVLINK_MSG_LEN_SERVO_OUTPUT_RAW, "layout");
static_assert(sizeof(MavlinkSettingAck) == MAVLINK_MSG_LEN_SETTING_ACK, "layout");
static_assert(sizeof(MavlinkCardReport) == MAVLINK_MSG_LEN_CARD_REPORT, "layout");
static_assert(sizeof(MavlinkCommandLong) == MAVLINK_MSG_LEN_COMMAND_LONG, "layout");
static_assert(sizeof(MavlinkCommandAck) == MAVLINK_MSG_LEN_COMMAND_ACK, "layout");
static_assert(sizeof(MavlinkTimeSync) == MAVLINK_MSG_LEN_TIMESYNC, "layout");

// Payload encoders: write the record's fields little-endian into payload
// (which holds at least the message's length). They return the length.
uint8_t mavlink_heartbeat_encode(uint8_t *payload, const MavlinkHeartbeat *m);
uint8_t mavlink_config_pair_encode(uint8_t *payload, const MavlinkConfigPair *m);
uint8_t mavlink_servo_output_raw_encode(uint8_t *payload, const MavlinkServoOutputRaw *m);
uint8_t mavlink_setting_ack_encode(uint8_t *payload, const MavlinkSettingAck *m);
uint8_t mavlink_card_report_encode(uint8_t *payload, const MavlinkCardReport *m);
uint8_t mavlink_command_long_encode(uint8_t *payload, const MavlinkCommandLong *m);
uint8_t mavlink_command_ack_encode(uint8_t *payload, const MavlinkCommandAck *m);
uint8_t mavlink_timesync_encode(uint8_t *payload, const MavlinkTimeSync *m);

// Payload decoders of received messages. A field beyond the frame's length
// reads as 0 (see mavlink_payload_read).
void mavlink_heartbeat_decode(const MavlinkMessage *msg, MavlinkHeartbeat *m);
void mavlink_local_position_ned_decode(const MavlinkMessage *msg, MavlinkLocalPositionNed *m);
void mavlink_servo_output_raw_decode(const MavlinkMessage *msg, MavlinkServoOutputRaw *m);
void mavlink_command_long_decode(const MavlinkMessage *msg, MavlinkCommandLong *m);
void mavlink_command_ack_decode(const MavlinkMessage *msg, MavlinkCommandAck *m);
void mavlink_timesync_decode(const MavlinkMessage *msg, MavlinkTimeSync *m);

// The builders behind the phone packers (mavlink_server.h): fill msg with
// the phone link's ids (MAVLINK_PHONE_SYSID, MAVLINK_PHONE_COMPID), number it
// with the packers' counter and return its frame length. They only build:
// the packers hand the message to mavlink_send. The HEARTBEAT values are
// taken as arguments.
uint16_t mavlink_build_heartbeat(MavlinkMessage *msg, const uint8_t mac[6], int bind_locked,
                                 int recording);
uint16_t mavlink_build_config_pair(MavlinkMessage *msg, const MavlinkConfigPair *pair);
uint16_t mavlink_build_setting_ack(MavlinkMessage *msg, const MavlinkSettingAck *ack);
uint16_t mavlink_build_card_report(MavlinkMessage *msg, const MavlinkCardReport *report);
uint16_t mavlink_build_command_long(MavlinkMessage *msg, const MavlinkCommandLong *command);
uint16_t mavlink_build_command_ack(MavlinkMessage *msg, uint32_t command_result);
uint16_t mavlink_build_timesync(MavlinkMessage *msg, int64_t tc1, int64_t ts1);

// The phone server's own transmit counter: the stick messages it re-packs.
extern std::atomic<uint8_t> mavlink_tx_seq_stick;

// SERVO_OUTPUT_RAW for the flight controller (the stick filter's re-packed
// message), numbered with the phone server's own counter; returns 29.
uint16_t mavlink_pack_servo_output_raw(uint8_t system_id, uint8_t component_id, MavlinkMessage *msg,
                                       uint32_t time_usec, uint16_t servo1_raw, uint16_t servo2_raw,
                                       uint16_t servo3_raw, uint16_t servo4_raw, uint16_t servo5_raw,
                                       uint16_t servo6_raw, uint16_t servo7_raw, uint16_t servo8_raw,
                                       uint8_t port);

// The one conversion of a float from the phone or the flight controller into
// an int: truncation toward zero; NaN gives 0; a value beyond the int range
// gives INT_MAX or INT_MIN. The same on every host (a plain cast of such a
// value is undefined and differs between ARM and x86).
int mavlink_float_to_int(float f);

// The raw 32 bits of COMMAND_LONG's param1 .. param7 (n 1 to 7) from the
// payload bytes, never passed through a float (a float register may change
// the bits of a NaN pattern). 0 for a param past the frame's length or n
// outside 1 to 7.
uint32_t mavlink_command_long_param_bits(const MavlinkMessage *msg, int n);

#endif
