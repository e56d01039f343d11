// Weak stand-ins for the phone-side server and the device configuration
// store until their modules are merged; the real definitions replace them.
#include "pending_cl-base.h"

#include <unistd.h>

// MavlinkServerStart, mutex_trylock_retry and mutex_release: mavlink_server.cpp.

__attribute__((weak)) int CclInit(void) { return 0; }
