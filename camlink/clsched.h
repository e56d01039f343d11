// Real-time scheduling of the daemon's threads. Where the system refuses
// SCHED_RR (no privilege) the refusal is logged once per process and the
// thread goes on with its default policy.
#ifndef CAMLINK_CLSCHED_H
#define CAMLINK_CLSCHED_H

#include <pthread.h>

// pthread_setschedparam(thread, SCHED_RR, priority); returns its result.
int cl_set_sched_rr(pthread_t thread, int priority);

// Starts fn(nullptr) on a new thread, stores its id in *thread and gives it
// SCHED_RR at priority: -1 after perror("pthread_create") when the thread
// cannot be started, else the result of cl_set_sched_rr.
int cl_start_rr_thread(void *(*fn)(void *), int priority, pthread_t *thread);

#endif
