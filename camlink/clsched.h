// Real-time scheduling of the daemon's threads. Where the system refuses
// SCHED_RR (no privilege) the refusal is logged once per process and the
// thread goes on with its default policy.
#ifndef CAMLINK_CLSCHED_H
#define CAMLINK_CLSCHED_H

#include <pthread.h>

// pthread_setschedparam(thread, SCHED_RR, priority); returns its result.
int cl_set_sched_rr(pthread_t thread, int priority);

#endif
