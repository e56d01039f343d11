// MAVLink version 1 framing, shared by the phone links and the
// flight-controller link.
//
// Frame: FE, length N, sequence, system id, component id, message id, N
// payload bytes, checksum (low byte first). The checksum is CRC-16/MCRF4XX
// (the X.25 checksum: reflected polynomial 0x1021, start 0xFFFF, no final
// XOR) over the bytes from the length to the last payload byte, continued
// over the message's CRC-extra byte, which is not sent.
#ifndef CAMLINK_MAVLINK_H
#define CAMLINK_MAVLINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#define MAVLINK_STX 0xFE
#define MAVLINK_MAX_PAYLOAD_LEN 255
#define MAVLINK_NUM_NON_PAYLOAD_BYTES 8
#define MAVLINK_MAX_FRAME_LEN (MAVLINK_MAX_PAYLOAD_LEN + MAVLINK_NUM_NON_PAYLOAD_BYTES)
#define MAVLINK_PAYLOAD_AREA 264

// One message. The payload area holds the N payload bytes followed by the two
// checksum bytes (low, high) as received or as built.
struct __attribute__((packed)) MavlinkMessage {
    uint16_t checksum;
    uint8_t magic;
    uint8_t len;
    uint8_t seq;
    uint8_t sysid;
    uint8_t compid;
    uint8_t msgid;
    uint8_t payload[MAVLINK_PAYLOAD_AREA];
};

enum MavlinkFramingResult : uint8_t {
    MAVLINK_FRAMING_INCOMPLETE = 0,
    MAVLINK_FRAMING_OK = 1,
    MAVLINK_FRAMING_BAD_CRC = 2,
};

enum MavlinkParseState : int32_t {
    MAVLINK_PARSE_STATE_UNINIT = 0,
    MAVLINK_PARSE_STATE_IDLE = 1,
    MAVLINK_PARSE_STATE_GOT_STX = 2,
    MAVLINK_PARSE_STATE_GOT_SEQ = 3,
    MAVLINK_PARSE_STATE_GOT_LENGTH = 4,
    MAVLINK_PARSE_STATE_GOT_SYSID = 5,
    MAVLINK_PARSE_STATE_GOT_COMPID = 6,
    MAVLINK_PARSE_STATE_GOT_MSGID = 7,
    MAVLINK_PARSE_STATE_GOT_PAYLOAD = 8,
    MAVLINK_PARSE_STATE_GOT_CRC1 = 9,
    MAVLINK_PARSE_STATE_GOT_BAD_CRC1 = 10,
};

// Receive state of one channel.
struct MavlinkParseStatus {
    uint8_t msg_received;       // result of the last byte (MavlinkFramingResult)
    uint8_t buffer_overrun;     // always 0
    uint8_t parse_error;        // frames dropped for a bad checksum, reported once
    MavlinkParseState parse_state;
    uint8_t packet_idx;         // payload bytes received of the current frame
    uint8_t current_rx_seq;     // sequence number of the last good frame
    uint8_t current_tx_seq;     // kept for the record's layout; the transmit
                                // counters are the atomics below
    uint16_t packet_rx_success_count;
    uint16_t packet_rx_drop_count;
};

// A parse channel: its status and its receive buffer. All zero at start.
struct MavlinkChannel {
    MavlinkParseStatus status;
    MavlinkMessage rxmsg;
};

#define MAVLINK_COMM_NUM_BUFFERS 16

// CRC-extra byte of every message id.
extern const uint8_t mavlink_crc_extra_table[256];

// One CRC-16/MCRF4XX step over one byte.
void mavlink_crc_accumulate(uint8_t data, uint16_t *crc);
// The checksum of a whole buffer from the start value 0xFFFF.
uint16_t mavlink_crc_calculate(const uint8_t *buf, size_t len);

// One byte through the channel's state machine; returns msg_received (0, 1, 2).
// r_message gets the whole receive buffer when a frame ends and its len after
// every byte; r_status (may be null) a snapshot after every byte.
uint8_t mavlink_parse_byte(MavlinkMessage *rxmsg, MavlinkParseStatus *status, uint8_t c,
                           MavlinkMessage *r_message, MavlinkParseStatus *r_status);
// mavlink_parse_byte plus recovery from a bad checksum; 1 exactly when
// r_message holds a message with a good checksum.
uint8_t mavlink_parse_char(MavlinkChannel *chan, uint8_t c, MavlinkMessage *r_message,
                           MavlinkParseStatus *r_status);
// Every byte of buf through the channel with mavlink_parse_char; on_message
// gets each message with a good checksum, in order. msg and status are the
// reading thread's own and kept from call to call.
void mavlink_parse_bytes(MavlinkChannel *chan, const uint8_t *buf, int len, MavlinkMessage *msg,
                         MavlinkParseStatus *status, int (*on_message)(MavlinkMessage));

// Transmit sequence counters, each read and advanced as one atomic step.
// The packers' counter numbers every message built for the phone.
extern std::atomic<uint8_t> mavlink_tx_seq_packers;
// Returns the counter's current value and advances it by one (255 -> 0).
uint8_t mavlink_next_tx_seq(std::atomic<uint8_t> *counter);

// Completes a message whose msgid and payload are filled: ids, length, start
// byte, a sequence number from *counter, checksum (in the field and after the
// payload). Returns len + 8.
uint16_t mavlink_finalize_message_seq(MavlinkMessage *msg, uint8_t system_id, uint8_t component_id,
                                      uint8_t length, uint8_t crc_extra,
                                      std::atomic<uint8_t> *counter);
// The same with the packers' counter.
uint16_t mavlink_finalize_message(MavlinkMessage *msg, uint8_t system_id, uint8_t component_id,
                                  uint8_t length, uint8_t crc_extra);

// The wire bytes of a message (len + 8 bytes: start byte to last payload
// byte, then the checksum low byte first) into buf, which holds at least
// MAVLINK_MAX_FRAME_LEN bytes. Returns len + 8.
uint16_t mavlink_msg_to_send_buffer(uint8_t *buf, const MavlinkMessage *msg);

// Copies the first n bytes of a received payload into dst, as a reader of the
// message's layout sees them: bytes past the frame's length read as zero
// (never as checksum bytes or as bytes of an earlier frame).
void mavlink_payload_read(const MavlinkMessage *msg, void *dst, size_t n);

// Three trivial operations of the framing module that the daemon does not
// call: a 64-bit value passed through unchanged, a 64-bit zero, the int 0.
uint64_t mavlink_u64_identity(uint64_t value);
uint64_t mavlink_u64_zero(void);
int mavlink_int_zero(void);

#endif
