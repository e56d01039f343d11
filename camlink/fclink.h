// Flight-controller serial link: the port, its reader and dispatcher, the
// automatic bitrate by distance, and the senders towards the flight
// controller. Frames built here carry system id 3 and component id 0;
// relayed frames keep their own header, sequence number and checksum.
#ifndef CAMLINK_FCLINK_H
#define CAMLINK_FCLINK_H

#include "mavlink.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct FcLinkContextRecord {
    // Descriptor of the port; meaningful only while port_open is 1 (the port
    // may well be descriptor 0 in a daemon started without standard input).
    int uart_fd;
    // 1 once fc_link_start has opened the port (never in test mode, never
    // after a failed open); tested before the write lock is taken.
    std::atomic<int> port_open;
    pthread_t reader_thread;
    pthread_mutex_t write_mutex;     // held around the write of each whole frame
};

extern FcLinkContextRecord FcLinkContext;

// Parse channels of the link; the serial stream uses channel 2.
extern MavlinkChannel fc_link_channels[MAVLINK_COMM_NUM_BUFFERS];
// The link's transmit counter: every frame built for the flight controller.
extern std::atomic<uint8_t> fc_tx_seq;

// Automatic bitrate (reader thread, but bitrate_applied and bitrate_cap).
extern int bitrate_level;                // -1, or the band: 0 near, 1 middle, 2 far
extern int last_bitrate;                 // -1, or the bitrate last chosen by the rule
extern std::atomic<int> bitrate_applied; // 1 when the camera accepted a bitrate request
extern std::atomic<int> bitrate_cap;     // non-zero: the near band (2048) is never chosen

// Opens and configures the port and starts the reader (not in test mode):
// -1 when the port cannot be opened or configured, 0 in test mode, else the
// result of setting the reader's scheduling.
int fc_link_start(void);
// Closes the port and destroys the write mutex (nothing calls it).
void fc_link_close(void);

// The message's wire bytes, as they are, only while the phone link has seen
// a HEARTBEAT.
void fc_send_if_linked(MavlinkMessage msg);
// The same, always.
void fc_send(MavlinkMessage msg);
// COMMAND_ACK: command in bits 0-15, result in bits 16-23 (while linked).
void fc_send_command_ack(uint32_t word);
// COMMAND_LONG 520 at start-up (always sent while the port is open).
void fc_request_capabilities(void);
// COMMAND_LONG with these fields and confirmation 0 (while linked).
void fc_send_command_long(uint8_t target_system, uint8_t target_component, uint16_t command, float param1,
                          float param2, float param3, float param4, float param5, float param6,
                          float param7);
// COMMAND_LONG command 2 with param1 = event: 1 photo taken, 3 recording
// started, 4 recording stopped (while linked).
void fc_notify_camera_event(int event);
// Raw bytes (while linked); nothing calls it.
void fc_send_raw_if_linked(const uint8_t *bytes, int length);

// Completes a message whose msgid and payload are filled: start byte,
// length, the link's sequence number, system id 3, component id 0, checksum.
// Returns length + 8.
int fc_finalize_message(MavlinkMessage *msg, uint8_t length, uint8_t crc_extra);
// The wire bytes (length + 8) into buffer (at least MAVLINK_MAX_FRAME_LEN).
int fc_msg_to_bytes(uint8_t *buffer, const MavlinkMessage *msg);
// One write of the bytes to the port; what the write returns (-1 while the
// port is not open). The caller holds the write mutex.
int fc_uart_write(const uint8_t *bytes, int length);

void fc_bitrate_applied_set(int v);
int fc_bitrate_cap_set(int v);

void *fc_uart_read_thread(void *arg);
void fc_parse_bytes(const uint8_t *bytes, int count);
int fc_message_dispatch(MavlinkMessage msg);
int fc_auto_bitrate(MavlinkMessage msg);
int fc_command_long_handler(MavlinkMessage msg);

#endif
