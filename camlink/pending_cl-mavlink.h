// Calls of the phone link into modules that other work provides (main task,
// image relay, MAC binding, flight-controller link, configuration store).
// Declared here until their own headers are in this tree; weak stand-ins in
// pending_cl-mavlink.cpp let the link build meanwhile.
#ifndef CAMLINK_PENDING_CL_MAVLINK_H
#define CAMLINK_PENDING_CL_MAVLINK_H

#include "mavlink.h"

#include <cstdint>
#include <netinet/in.h>

// Main task: the module's own wlan0 MAC address.
extern uint8_t macaddr[6];

// Image relay.
int udp_image_enable_set(int enable);
void set_udp_image_addr(struct sockaddr_in *addr);
void socket_set_nonblock(int sock);
void set_tcp_nodelay(int sock);
void set_no_linger(int sock);

// MAC binding.
int set_mac_bind(int sock);
int bind_macaddr_from_table(void);
void clear_mac_bind(void);

// Flight-controller link: writes the message's wire bytes to the flight
// controller only while the phone link is linked.
void fc_send_if_linked(MavlinkMessage msg);

// Device configuration store.
int CclRelease(void);

#endif
