/*
 * Frames MAVLink version 1 messages in both directions. Received bytes pass singly through a state
 * machine whose progress lives in the channel, so a frame may be split anywhere between calls; the
 * checksum runs along and is compared with the two trailing bytes. After a bad checksum,
 * mavlink_parse_char puts the machine back in step. To transmit, the caller fills message id and
 * payload, finalizing adds ids, sequence number and checksum, and the result is then flattened
 * into wire bytes, which copies the stored checksum without recomputing it.
 */
#include "mavlink.h"

#include <cstring>

// CRC-extra bytes by message id (0 where the daemon knows no message; such an
// id then uses the extra byte 0, on receive and on build alike).
const uint8_t mavlink_crc_extra_table[256] = {
    50, 124, 137, 0, 237, 217, 104, 119, 0, 0, 0, 89, 0, 0, 0, 0,              //   0- 15
    0, 0, 0, 0, 214, 159, 49, 244, 24, 23, 170, 144, 67, 115, 39, 246,         //  16- 31
    185, 104, 237, 244, 222, 212, 9, 254, 230, 28, 28, 132, 221, 232, 11, 153, //  32- 47
    41, 39, 78, 30, 221, 221, 15, 3, 150, 229, 132, 24, 0, 153, 183, 51,       //  48- 63
    59, 118, 148, 21, 0, 243, 124, 0, 0, 38, 20, 158, 152, 143, 0, 0,          //  64- 79
    0, 106, 49, 22, 143, 140, 5, 150, 0, 231, 183, 63, 54, 0, 0, 0,            //  80- 95
    0, 0, 0, 0, 175, 102, 158, 208, 56, 93, 138, 108, 32, 185, 84, 34,         //  96-111
    174, 124, 237, 4, 76, 128, 56, 116, 134, 237, 203, 250, 87, 203, 220, 25,  // 112-127
    226, 46, 29, 223, 85, 6, 229, 203, 1, 195, 109, 168, 181, 148, 72, 0,      // 128-143
    0, 0, 103, 154, 178, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // 144-159
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 160-175
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 176-191
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 192-207
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 208-223
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 224-239
    0, 90, 104, 85, 95, 0, 0, 0, 8, 204, 49, 170, 44, 83, 46, 0,               // 240-255
};

std::atomic<uint8_t> mavlink_tx_seq_packers{0};

void mavlink_crc_accumulate(uint8_t data, uint16_t *crc)
{
    // Does the eight bit steps of the CRC at once with shifts. With *crc 0xFFFF and data 0, t
    // becomes 0xFF, then 0x0F, and the result is 0x0F87. The casts drop the bits that integer
    // promotion would keep above bit 7.
    uint8_t t = (uint8_t)(data ^ (uint8_t)(*crc & 0xFF));
    t = (uint8_t)(t ^ (uint8_t)(t << 4));
    *crc = (uint16_t)((*crc >> 8) ^ ((uint16_t)t << 8) ^ ((uint16_t)t << 3) ^ ((uint16_t)t >> 4));
}

uint16_t mavlink_crc_calculate(const uint8_t *buf, size_t len)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) mavlink_crc_accumulate(buf[i], &crc);
    return crc;
}

// The record is packed: its checksum field may be unaligned, so update a copy.
static inline void acc_msg(MavlinkMessage *m, uint8_t c)
{
    uint16_t crc = m->checksum;
    mavlink_crc_accumulate(c, &crc);
    m->checksum = crc;
}

// Leaves payload and packet_idx alone: old payload bytes stay until overwritten, and the index is
// reset when the length arrives. The start byte stays out of the checksum.
static void start_frame(MavlinkMessage *rxmsg, MavlinkParseStatus *status)
{
    status->parse_state = MAVLINK_PARSE_STATE_GOT_STX;
    rxmsg->len = 0;
    rxmsg->magic = MAVLINK_STX;
    rxmsg->checksum = 0xFFFF;
}

uint8_t mavlink_parse_byte(MavlinkMessage *rxmsg, MavlinkParseStatus *status, uint8_t c,
                           MavlinkMessage *r_message, MavlinkParseStatus *r_status)
{
    status->msg_received = MAVLINK_FRAMING_INCOMPLETE;

    switch (status->parse_state) {
    case MAVLINK_PARSE_STATE_UNINIT:
    case MAVLINK_PARSE_STATE_IDLE:
        if (c == MAVLINK_STX) start_frame(rxmsg, status);
        break;
    case MAVLINK_PARSE_STATE_GOT_STX:
        rxmsg->len = c;
        status->packet_idx = 0;
        acc_msg(rxmsg, c);
        // The enum values do not follow wire order (length is 4, sequence 3), so states cannot be
        // advanced by counting up.
        status->parse_state = MAVLINK_PARSE_STATE_GOT_LENGTH;
        break;
    case MAVLINK_PARSE_STATE_GOT_LENGTH:
        rxmsg->seq = c;
        acc_msg(rxmsg, c);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_SEQ;
        break;
    case MAVLINK_PARSE_STATE_GOT_SEQ:
        rxmsg->sysid = c;
        acc_msg(rxmsg, c);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_SYSID;
        break;
    case MAVLINK_PARSE_STATE_GOT_SYSID:
        rxmsg->compid = c;
        acc_msg(rxmsg, c);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_COMPID;
        break;
    case MAVLINK_PARSE_STATE_GOT_COMPID:
        rxmsg->msgid = c;
        acc_msg(rxmsg, c);
        // An empty payload must skip the payload state, which stores a byte before it compares the
        // index and would take the checksum bytes as data.
        status->parse_state = rxmsg->len != 0 ? MAVLINK_PARSE_STATE_GOT_MSGID
                                              : MAVLINK_PARSE_STATE_GOT_PAYLOAD;
        break;
    case MAVLINK_PARSE_STATE_GOT_MSGID:
        rxmsg->payload[status->packet_idx++] = c;
        acc_msg(rxmsg, c);
        if (status->packet_idx == rxmsg->len) status->parse_state = MAVLINK_PARSE_STATE_GOT_PAYLOAD;
        break;
    case MAVLINK_PARSE_STATE_GOT_PAYLOAD:
        // The running CRC now covers length to last payload byte, so the extra byte is folded in
        // here, once per frame; c itself is compared, not accumulated.
        acc_msg(rxmsg, mavlink_crc_extra_table[rxmsg->msgid]);
        rxmsg->payload[status->packet_idx] = c;
        // A wrong low byte does not end the frame: the state remembers the mismatch and the high
        // byte is still consumed.
        status->parse_state = c == (uint8_t)(rxmsg->checksum & 0xFF) ? MAVLINK_PARSE_STATE_GOT_CRC1
                                                                     : MAVLINK_PARSE_STATE_GOT_BAD_CRC1;
        break;
    case MAVLINK_PARSE_STATE_GOT_CRC1:
    case MAVLINK_PARSE_STATE_GOT_BAD_CRC1:
        // packet_idx still equals len, so at len 255 the checksum bytes land at 255 and 256,
        // within the 264-byte area.
        rxmsg->payload[status->packet_idx + 1] = c;
        if (status->parse_state == MAVLINK_PARSE_STATE_GOT_CRC1 && c == (uint8_t)(rxmsg->checksum >> 8))
            status->msg_received = MAVLINK_FRAMING_OK;
        else
            status->msg_received = MAVLINK_FRAMING_BAD_CRC;
        status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        // Bad frames are copied too, so the return value must be checked before r_message is used.
        std::memcpy(r_message, rxmsg, sizeof *rxmsg);
        break;
    default:
        // Not a state of the machine: start over outside a frame.
        status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        if (c == MAVLINK_STX) start_frame(rxmsg, status);
        break;
    }

    if (status->msg_received == MAVLINK_FRAMING_OK) {
        status->current_rx_seq = rxmsg->seq;
        if (status->packet_rx_success_count == 0) status->packet_rx_drop_count = 0;
        status->packet_rx_success_count++;
    }

    r_message->len = rxmsg->len;
    if (r_status) {
        r_status->parse_state = status->parse_state;
        r_status->packet_idx = status->packet_idx;
        // The snapshot holds the sequence number expected next: after a good frame numbered 255 it
        // reads 0.
        r_status->current_rx_seq = (uint8_t)(status->current_rx_seq + 1);
        r_status->packet_rx_success_count = status->packet_rx_success_count;
        // mavlink_parse_char raises parse_error after this function returns, so a dropped frame
        // shows up in the snapshot of the following byte and is then cleared.
        r_status->packet_rx_drop_count = status->parse_error;
    }
    status->parse_error = 0;

    if (status->msg_received == MAVLINK_FRAMING_BAD_CRC) {
        // The caller's copy gets the received checksum in place of the computed one: bytes 0x34,
        // 0x12 give 0x1234.
        r_message->checksum = (uint16_t)(rxmsg->payload[status->packet_idx] +
                                         (rxmsg->payload[status->packet_idx + 1] << 8));
    }
    return status->msg_received;
}

uint8_t mavlink_parse_char(MavlinkChannel *chan, uint8_t c, MavlinkMessage *r_message,
                           MavlinkParseStatus *r_status)
{
    uint8_t res = mavlink_parse_byte(&chan->rxmsg, &chan->status, c, r_message, r_status);
    if (res == MAVLINK_FRAMING_BAD_CRC) {
        chan->status.msg_received = MAVLINK_FRAMING_INCOMPLETE;
        chan->status.parse_error++;
        // The last byte of a failed frame may be the start of the next one, for example after a
        // byte was lost. Going idle without this test would miss that frame.
        if (c == MAVLINK_STX)
            start_frame(&chan->rxmsg, &chan->status);
        else
            chan->status.parse_state = MAVLINK_PARSE_STATE_IDLE;
        return 0;
    }
    return res;
}

void mavlink_parse_bytes(MavlinkChannel *chan, const uint8_t *buf, int len, MavlinkMessage *msg,
                         MavlinkParseStatus *status, int (*on_message)(MavlinkMessage))
{
    // A frame cut off at the end of buf continues in the next call, since its state is in chan. A
    // len of 0 or less does nothing.
    for (int i = 0; i < len; ++i)
        if (mavlink_parse_char(chan, buf[i], msg, status)) on_message(*msg);
}

uint8_t mavlink_next_tx_seq(std::atomic<uint8_t> *counter)
{
    return counter->fetch_add(1);
}

// msgid and payload must be set beforehand because the checksum covers them. crc_extra must equal
// the table entry for msgid, or mavlink_parse_byte would reject the frame.
uint16_t mavlink_finalize_message_seq(MavlinkMessage *msg, uint8_t system_id, uint8_t component_id,
                                      uint8_t length, uint8_t crc_extra,
                                      std::atomic<uint8_t> *counter)
{
    msg->sysid = system_id;
    msg->compid = component_id;
    msg->len = length;
    msg->magic = MAVLINK_STX;
    // Drawn before the checksum, which covers it.
    msg->seq = mavlink_next_tx_seq(counter);

    uint16_t crc = 0xFFFF;
    mavlink_crc_accumulate(msg->len, &crc);
    mavlink_crc_accumulate(msg->seq, &crc);
    mavlink_crc_accumulate(msg->sysid, &crc);
    mavlink_crc_accumulate(msg->compid, &crc);
    mavlink_crc_accumulate(msg->msgid, &crc);
    for (unsigned i = 0; i < length; ++i) mavlink_crc_accumulate(msg->payload[i], &crc);
    mavlink_crc_accumulate(crc_extra, &crc);

    msg->checksum = crc;
    msg->payload[length] = (uint8_t)(crc & 0xFF);
    msg->payload[length + 1] = (uint8_t)(crc >> 8);
    return (uint16_t)(length + MAVLINK_NUM_NON_PAYLOAD_BYTES);
}

uint16_t mavlink_finalize_message(MavlinkMessage *msg, uint8_t system_id, uint8_t component_id,
                                  uint8_t length, uint8_t crc_extra)
{
    return mavlink_finalize_message_seq(msg, system_id, component_id, length, crc_extra,
                                        &mavlink_tx_seq_packers);
}

// A message changed after finalizing must be finalized again, since the checksum field is used as
// it stands. With len 9, 15 bytes are copied, the checksum goes to buf[15] and buf[16], and 17 is
// returned.
uint16_t mavlink_msg_to_send_buffer(uint8_t *buf, const MavlinkMessage *msg)
{
    // magic .. msgid, then the payload: the record's bytes from magic on.
    std::memcpy(buf, &msg->magic, 6u + msg->len);
    buf[6 + msg->len] = (uint8_t)(msg->checksum & 0xFF);
    buf[7 + msg->len] = (uint8_t)(msg->checksum >> 8);
    return (uint16_t)(msg->len + MAVLINK_NUM_NON_PAYLOAD_BYTES);
}

void mavlink_payload_read(const MavlinkMessage *msg, void *dst, size_t n)
{
    // With len 2 and n 3, two bytes are copied and the third is set to 0; payload[2] itself would
    // be a checksum byte. A payload longer than n is cut.
    size_t have = msg->len;
    if (have > n) have = n;
    if (have > sizeof msg->payload) have = sizeof msg->payload;
    std::memcpy(dst, msg->payload, have);
    if (n > have) std::memset((uint8_t *)dst + have, 0, n - have);
}

uint64_t mavlink_u64_identity(uint64_t value) { return value; }

uint64_t mavlink_u64_zero(void) { return 0; }

int mavlink_int_zero(void) { return 0; }
