// Calls of the phone link into modules that other work provides (the
// flight-controller link, the device configuration store). Declared here
// until their own headers are in this tree; weak stand-ins in
// pending_cl-mavlink.cpp let the daemon link meanwhile.
#ifndef CAMLINK_PENDING_CL_MAVLINK_H
#define CAMLINK_PENDING_CL_MAVLINK_H

#include "mavlink.h"

// Flight-controller link: writes the message's wire bytes to the flight
// controller only while the phone link is linked.
void fc_send_if_linked(MavlinkMessage msg);

// Device configuration store.
int CclRelease(void);

#endif
