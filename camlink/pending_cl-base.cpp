// Weak stand-ins for the phone-side server and the device configuration
// store until their modules are merged; the real definitions replace them.
#include "pending_cl-base.h"

#include <unistd.h>

__attribute__((weak)) void MavlinkServerStart(void) {}

__attribute__((weak)) int mutex_trylock_retry(pthread_mutex_t *mutex, int max_tries)
{
    int tries = 0;
    for (;;) {
        if (pthread_mutex_trylock(mutex) == 0) return 1;
        ++tries;
        if (max_tries > 0 && tries >= max_tries) return 0;
        usleep(10000);
    }
}

__attribute__((weak)) void mutex_release(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }

__attribute__((weak)) int CclInit(void) { return 0; }
