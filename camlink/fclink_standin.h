// The phone link's call into the flight-controller link, which is not written
// yet. fclink_standin.cpp gives a weak stand-in that writes the raw frame to
// the flight-controller port.
#ifndef CAMLINK_FCLINK_STANDIN_H
#define CAMLINK_FCLINK_STANDIN_H

#include "mavlink.h"

// Flight-controller link: writes the message's wire bytes to the flight
// controller only while the phone link is linked.
void fc_send_if_linked(MavlinkMessage msg);

#endif
