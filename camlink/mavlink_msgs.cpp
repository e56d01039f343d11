/*
 * Converts between payload records and little-endian wire bytes, and builds complete messages on
 * top of that. A builder clears the message and sets its id, encodes the record into the payload,
 * then finalizes, in that order, because clearing wipes the payload and the checksum covers it.
 * Decoders first copy the payload into a local buffer of the full message length, zero-filled
 * where the frame was shorter, and pick fields from fixed offsets. Messages for the phone share
 * one sequence counter, while the servo message draws from a second one defined here.
 */
#include "mavlink_msgs.h"

#include <climits>
#include <cmath>
#include <cstring>

// Kept apart from the packers' counter so that servo messages do not leave gaps in the numbering
// of the phone messages.
std::atomic<uint8_t> mavlink_tx_seq_stick{0};

namespace {

// Little-endian field writers and readers.
inline uint8_t *put8(uint8_t *p, uint8_t v)
{
    *p = v;
    return p + 1;
}
inline uint8_t *put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}
inline uint8_t *put32(uint8_t *p, uint32_t v)
{
    // Shifting the value instead of copying its memory gives the same bytes on any host:
    // 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
    return p + 4;
}
inline uint8_t *put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
    return p + 8;
}
inline uint8_t *putf(uint8_t *p, float f)
{
    // The float's bits are moved through an integer, which gets the byte order from put32 without
    // converting the value.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return put32(p, v);
}
inline uint8_t *putn(uint8_t *p, const void *src, size_t n)
{
    std::memcpy(p, src, n);
    return p + n;
}

inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p)
{
    // Widening before the shift matters: p[3] would otherwise be promoted to int, and a byte of
    // 0x80 or more would be shifted into the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t get64(const uint8_t *p)
{
    return (uint64_t)get32(p) | ((uint64_t)get32(p + 4) << 32);
}
inline float getf(const uint8_t *p)
{
    uint32_t v = get32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// A fresh message with the id set, for the builders.
inline void start_msg(MavlinkMessage *msg, uint8_t msgid)
{
    // Must run before the encoder, as it wipes the payload; it also keeps leftovers of an earlier
    // use out of the record.
    std::memset(msg, 0, sizeof *msg);
    msg->msgid = msgid;
}

// Call after encoding, since the checksum is taken over the len payload bytes already in msg.
inline uint16_t finish_for_phone(MavlinkMessage *msg, uint8_t len, uint8_t crc_extra)
{
    return mavlink_finalize_message(msg, MAVLINK_PHONE_SYSID, MAVLINK_PHONE_COMPID, len, crc_extra);
}

} // namespace

uint8_t mavlink_heartbeat_encode(uint8_t *p, const MavlinkHeartbeat *m)
{
    // Each put call returns the position after its field, so the order of the calls is the wire
    // layout. The sizes must add up to the returned length, here 4 + 5 * 1 = 9; a field added or
    // moved has to change in the decoder too.
    p = put32(p, m->custom_mode);
    p = put8(p, m->type);
    p = put8(p, m->autopilot);
    p = put8(p, m->base_mode);
    p = put8(p, m->system_status);
    put8(p, m->mavlink_version);
    return MAVLINK_MSG_LEN_HEARTBEAT;
}

uint8_t mavlink_config_pair_encode(uint8_t *p, const MavlinkConfigPair *m)
{
    p = put32(p, m->value);
    p = put16(p, m->count);
    p = put16(p, m->index);
    // Both texts go out at full width, 16 and 30 bytes, with no terminator added. Whatever follows
    // a shorter string in the record is sent as well, so the caller should clear the record first.
    p = putn(p, m->key, sizeof m->key);
    p = putn(p, m->text, sizeof m->text);
    put8(p, m->type);
    return MAVLINK_MSG_LEN_CONFIG_PAIR;
}

uint8_t mavlink_servo_output_raw_encode(uint8_t *p, const MavlinkServoOutputRaw *m)
{
    p = put32(p, m->time_usec);
    p = put16(p, m->servo1_raw);
    p = put16(p, m->servo2_raw);
    p = put16(p, m->servo3_raw);
    p = put16(p, m->servo4_raw);
    p = put16(p, m->servo5_raw);
    p = put16(p, m->servo6_raw);
    p = put16(p, m->servo7_raw);
    p = put16(p, m->servo8_raw);
    put8(p, m->port);
    return MAVLINK_MSG_LEN_SERVO_OUTPUT_RAW;
}

uint8_t mavlink_setting_ack_encode(uint8_t *p, const MavlinkSettingAck *m)
{
    p = put8(p, m->reserved0);
    p = put8(p, m->setting);
    p = put8(p, m->ack_msgid);
    p = put8(p, m->ack_info);
    p = put8(p, m->result);
    p = put8(p, m->value);
    put8(p, m->reserved6);
    return MAVLINK_MSG_LEN_SETTING_ACK;
}

uint8_t mavlink_card_report_encode(uint8_t *p, const MavlinkCardReport *m)
{
    p = putf(p, m->total);
    p = putf(p, m->free);
    // The reserved bytes are sent as the caller left them and keep card_code at offset 10.
    p = putn(p, m->reserved, sizeof m->reserved);
    put8(p, m->card_code);
    return MAVLINK_MSG_LEN_CARD_REPORT;
}

uint8_t mavlink_command_long_encode(uint8_t *p, const MavlinkCommandLong *m)
{
    p = putf(p, m->param1);
    p = putf(p, m->param2);
    p = putf(p, m->param3);
    p = putf(p, m->param4);
    p = putf(p, m->param5);
    p = putf(p, m->param6);
    p = putf(p, m->param7);
    p = put16(p, m->command);
    p = put8(p, m->target_system);
    p = put8(p, m->target_component);
    put8(p, m->confirmation);
    return MAVLINK_MSG_LEN_COMMAND_LONG;
}

uint8_t mavlink_command_ack_encode(uint8_t *p, const MavlinkCommandAck *m)
{
    p = put16(p, m->command);
    put8(p, m->result);
    return MAVLINK_MSG_LEN_COMMAND_ACK;
}

uint8_t mavlink_timesync_encode(uint8_t *p, const MavlinkTimeSync *m)
{
    // The cast keeps the bit pattern, so negative times survive the trip; the decoder casts back.
    p = put64(p, (uint64_t)m->tc1);
    put64(p, (uint64_t)m->ts1);
    return MAVLINK_MSG_LEN_TIMESYNC;
}

void mavlink_heartbeat_decode(const MavlinkMessage *msg, MavlinkHeartbeat *m)
{
    // The buffer has the full message length, so the fixed offsets below stay inside it even for a
    // short frame. The message id is not checked here; the caller picks the decoder that matches
    // msgid.
    uint8_t b[MAVLINK_MSG_LEN_HEARTBEAT];
    mavlink_payload_read(msg, b, sizeof b);
    m->custom_mode = get32(b);
    m->type = b[4];
    m->autopilot = b[5];
    m->base_mode = b[6];
    m->system_status = b[7];
    m->mavlink_version = b[8];
}

void mavlink_local_position_ned_decode(const MavlinkMessage *msg, MavlinkLocalPositionNed *m)
{
    uint8_t b[MAVLINK_MSG_LEN_LOCAL_POSITION_NED];
    mavlink_payload_read(msg, b, sizeof b);
    m->time_boot_ms = get32(b);
    m->x = getf(b + 4);
    m->y = getf(b + 8);
    m->z = getf(b + 12);
    m->vx = getf(b + 16);
    m->vy = getf(b + 20);
    m->vz = getf(b + 24);
}

void mavlink_servo_output_raw_decode(const MavlinkMessage *msg, MavlinkServoOutputRaw *m)
{
    uint8_t b[MAVLINK_MSG_LEN_SERVO_OUTPUT_RAW];
    mavlink_payload_read(msg, b, sizeof b);
    m->time_usec = get32(b);
    m->servo1_raw = get16(b + 4);
    m->servo2_raw = get16(b + 6);
    m->servo3_raw = get16(b + 8);
    m->servo4_raw = get16(b + 10);
    m->servo5_raw = get16(b + 12);
    m->servo6_raw = get16(b + 14);
    m->servo7_raw = get16(b + 16);
    m->servo8_raw = get16(b + 18);
    m->port = b[20];
}

void mavlink_command_long_decode(const MavlinkMessage *msg, MavlinkCommandLong *m)
{
    uint8_t b[MAVLINK_MSG_LEN_COMMAND_LONG];
    // Offsets follow the encoder: seven floats fill bytes 0 to 27, command takes 28 and 29, and
    // three single bytes end at 32.
    mavlink_payload_read(msg, b, sizeof b);
    m->param1 = getf(b);
    m->param2 = getf(b + 4);
    m->param3 = getf(b + 8);
    m->param4 = getf(b + 12);
    m->param5 = getf(b + 16);
    m->param6 = getf(b + 20);
    m->param7 = getf(b + 24);
    m->command = get16(b + 28);
    m->target_system = b[30];
    m->target_component = b[31];
    m->confirmation = b[32];
}

void mavlink_command_ack_decode(const MavlinkMessage *msg, MavlinkCommandAck *m)
{
    uint8_t b[MAVLINK_MSG_LEN_COMMAND_ACK];
    mavlink_payload_read(msg, b, sizeof b);
    m->command = get16(b);
    m->result = b[2];
}

void mavlink_timesync_decode(const MavlinkMessage *msg, MavlinkTimeSync *m)
{
    uint8_t b[MAVLINK_MSG_LEN_TIMESYNC];
    mavlink_payload_read(msg, b, sizeof b);
    m->tc1 = (int64_t)get64(b);
    m->ts1 = (int64_t)get64(b + 8);
}

uint16_t mavlink_build_heartbeat(MavlinkMessage *msg, const uint8_t mac[6], int bind_locked, int recording)
{
    MavlinkHeartbeat hb;
    // The six mac bytes travel in fields with other names: four in custom_mode, the last two in
    // type and autopilot. mac 02 11 22 33 gives 0x02112233, which little-endian encoding puts on
    // the wire as 33 22 11 02, so a reader must rebuild the integer rather than copy the bytes.
    hb.custom_mode = ((uint32_t)mac[0] << 24) | ((uint32_t)mac[1] << 16) | ((uint32_t)mac[2] << 8) | mac[3];
    hb.type = mac[4];
    hb.autopilot = mac[5];
    hb.base_mode = bind_locked ? 0 : 2;
    // Keeps the low 8 bits of recording.
    hb.system_status = (uint8_t)recording;
    hb.mavlink_version = 3;
    start_msg(msg, MAVLINK_MSG_ID_HEARTBEAT);
    uint8_t len = mavlink_heartbeat_encode(msg->payload, &hb);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_HEARTBEAT);
}

uint16_t mavlink_build_config_pair(MavlinkMessage *msg, const MavlinkConfigPair *pair)
{
    start_msg(msg, MAVLINK_MSG_ID_CONFIG_PAIR);
    uint8_t len = mavlink_config_pair_encode(msg->payload, pair);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_CONFIG_PAIR);
}

uint16_t mavlink_build_setting_ack(MavlinkMessage *msg, const MavlinkSettingAck *ack)
{
    start_msg(msg, MAVLINK_MSG_ID_SETTING_ACK);
    uint8_t len = mavlink_setting_ack_encode(msg->payload, ack);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_SETTING_ACK);
}

uint16_t mavlink_build_card_report(MavlinkMessage *msg, const MavlinkCardReport *report)
{
    start_msg(msg, MAVLINK_MSG_ID_CARD_REPORT);
    uint8_t len = mavlink_card_report_encode(msg->payload, report);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_CARD_REPORT);
}

uint16_t mavlink_build_command_long(MavlinkMessage *msg, const MavlinkCommandLong *command)
{
    start_msg(msg, MAVLINK_MSG_ID_COMMAND_LONG);
    uint8_t len = mavlink_command_long_encode(msg->payload, command);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_COMMAND_LONG);
}

uint16_t mavlink_build_command_ack(MavlinkMessage *msg, uint32_t command_result)
{
    MavlinkCommandAck ack;
    // Two values are packed in one argument: the command in bits 0 to 15, the result in bits 16 to
    // 23, and the top byte is ignored. 0x000400CB gives command 203 and result 4.
    ack.command = (uint16_t)(command_result & 0xFFFF);
    ack.result = (uint8_t)((command_result >> 16) & 0xFF);
    start_msg(msg, MAVLINK_MSG_ID_COMMAND_ACK);
    uint8_t len = mavlink_command_ack_encode(msg->payload, &ack);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_COMMAND_ACK);
}

uint16_t mavlink_build_timesync(MavlinkMessage *msg, int64_t tc1, int64_t ts1)
{
    MavlinkTimeSync ts;
    ts.tc1 = tc1;
    ts.ts1 = ts1;
    start_msg(msg, MAVLINK_MSG_ID_TIMESYNC);
    uint8_t len = mavlink_timesync_encode(msg->payload, &ts);
    return finish_for_phone(msg, len, MAVLINK_MSG_CRC_TIMESYNC);
}

// Unlike the builders above, takes the system and component id from the caller and numbers the
// message from mavlink_tx_seq_stick.
uint16_t mavlink_pack_servo_output_raw(uint8_t system_id, uint8_t component_id, MavlinkMessage *msg,
                                       uint32_t time_usec, uint16_t servo1_raw, uint16_t servo2_raw,
                                       uint16_t servo3_raw, uint16_t servo4_raw, uint16_t servo5_raw,
                                       uint16_t servo6_raw, uint16_t servo7_raw, uint16_t servo8_raw,
                                       uint8_t port)
{
    MavlinkServoOutputRaw s;
    s.time_usec = time_usec;
    s.servo1_raw = servo1_raw;
    s.servo2_raw = servo2_raw;
    s.servo3_raw = servo3_raw;
    s.servo4_raw = servo4_raw;
    s.servo5_raw = servo5_raw;
    s.servo6_raw = servo6_raw;
    s.servo7_raw = servo7_raw;
    s.servo8_raw = servo8_raw;
    s.port = port;
    start_msg(msg, MAVLINK_MSG_ID_SERVO_OUTPUT_RAW);
    uint8_t len = mavlink_servo_output_raw_encode(msg->payload, &s);
    return mavlink_finalize_message_seq(msg, system_id, component_id, len, MAVLINK_MSG_CRC_SERVO_OUTPUT_RAW,
                                        &mavlink_tx_seq_stick);
}

int mavlink_float_to_int(float f)
{
    // NaN needs its own test first: it compares false with both limits below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(f)) return 0;
    // 2^31 is exact as a float; every float below it and above -2^31 - 1
    // truncates into the int range.
    if (f >= 2147483648.0f) return INT_MAX;
    // -2^31 is itself a valid int, so including it in this test does not change its result. What
    // remains is in range: -1.9 becomes -1.
    if (f <= -2147483648.0f) return INT_MIN;
    return (int)f;
}

uint32_t mavlink_command_long_param_bits(const MavlinkMessage *msg, int n)
{
    uint8_t b[MAVLINK_MSG_LEN_COMMAND_LONG];
    // Bounds the offset below: n 1 reads bytes 0 to 3, n 7 reads bytes 24 to 27.
    if (n < 1 || n > 7) return 0;
    mavlink_payload_read(msg, b, sizeof b);
    // A param cut by the frame's end keeps the bytes that arrived: with len 26, param7 has its two
    // low bytes from the frame and zeros above.
    return get32(b + 4 * (n - 1));
}
