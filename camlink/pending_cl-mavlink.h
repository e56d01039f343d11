// The phone link's call into the flight-controller link, which other work
// provides. Declared here until its own header is in this tree; a weak
// stand-in in pending_cl-mavlink.cpp lets the daemon link meanwhile.
#ifndef CAMLINK_PENDING_CL_MAVLINK_H
#define CAMLINK_PENDING_CL_MAVLINK_H

#include "mavlink.h"

// Flight-controller link: writes the message's wire bytes to the flight
// controller only while the phone link is linked.
void fc_send_if_linked(MavlinkMessage msg);

#endif
