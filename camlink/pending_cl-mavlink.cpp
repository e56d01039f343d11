// Weak stand-ins of the calls declared in pending_cl-mavlink.h; the modules
// that own these operations replace them.
#include "pending_cl-mavlink.h"

// No flight-controller link yet: nothing is relayed.
__attribute__((weak)) void fc_send_if_linked(MavlinkMessage msg) { (void)msg; }

__attribute__((weak)) int CclRelease(void) { return 0; }
