// Calls into modules that are built on other branches (phone-side server,
// device configuration store). Weak stand-ins in pending_cl-base.cpp let the
// daemon link until those modules are merged.
#ifndef CAMLINK_PENDING_CL_BASE_H
#define CAMLINK_PENDING_CL_BASE_H

#include <pthread.h>

// Phone-side MAVLink server.
void MavlinkServerStart(void);
int mutex_trylock_retry(pthread_mutex_t *mutex, int max_tries);
void mutex_release(pthread_mutex_t *mutex);

// Device configuration store.
int CclInit(void);

#endif
