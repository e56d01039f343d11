// Flight-controller serial link: the port, its reader and dispatcher, the
// automatic bitrate by distance, and the senders towards the flight
// controller. Frames built here carry system id 3 and component id 0;
// relayed frames keep their own header, sequence number and checksum.
#ifndef CAMLINK_FCLINK_H
#define CAMLINK_FCLINK_H

#include "mavlink.h"

#include <cstdint>

// Opens and configures the port and starts the reader (not in test mode).
int fc_link_start(void);

// The message's wire bytes, as they are, only while the phone link has seen
// a HEARTBEAT.
void fc_send_if_linked(MavlinkMessage msg);
// The same, always.
void fc_send(MavlinkMessage msg);
// COMMAND_ACK: command in bits 0-15, result in bits 16-23 (while linked).
void fc_send_command_ack(uint32_t word);
// COMMAND_LONG 520 at start-up (always sent while the port is open).
void fc_request_capabilities(void);
// COMMAND_LONG command 2 with param1 = event: 1 photo taken, 3 recording
// started, 4 recording stopped (while linked).
void fc_notify_camera_event(int event);

void fc_bitrate_applied_set(int v);
int fc_bitrate_cap_set(int v);

#endif
