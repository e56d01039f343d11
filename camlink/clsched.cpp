/*
 * Gives threads SCHED_RR; a refusal goes back to the caller while the thread keeps running.
 */
#include "clsched.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sched.h>

namespace {
std::atomic<int> g_refusal_logged{0};
}

int cl_set_sched_rr(pthread_t thread, int priority)
{
    struct sched_param sp;
    std::memset(&sp, 0, sizeof sp);
    sp.sched_priority = priority;
    int r = pthread_setschedparam(thread, SCHED_RR, &sp);
    // The exchange lets one caller print, even when several threads are refused at once.
    if (r != 0 && g_refusal_logged.exchange(1) == 0)
        std::fprintf(stderr, "%s(line=%d):SCHED_RR refused (%s), running with the default policy\n",
                     __func__, __LINE__, std::strerror(r));
    return r;
}

int cl_start_rr_thread(void *(*fn)(void *), int priority, pthread_t *thread)
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, fn, nullptr) != 0) {
        perror("pthread_create");
        return -1;
    }
    *thread = tid;
    // The thread already runs here, so a non-zero result does not mean it failed to start.
    return cl_set_sched_rr(tid, priority);
}
