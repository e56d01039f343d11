#include "timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

struct expiry {
    cl_timer_cb cb;
    int arg;
};

void *expiry_thread(void *p)
{
    expiry e = *(expiry *)p;
    delete (expiry *)p;
    union sigval sv;
    sv.sival_ptr = nullptr;
    sv.sival_int = e.arg;
    e.cb(sv);
    return nullptr;
}

// Runs on the system's notification thread: every expiry gets a thread of its
// own with default attributes (detached once started, as nothing joins it).
void on_expiry(union sigval sv)
{
    const cl_timer *t = (const cl_timer *)sv.sival_ptr;
    expiry *e = new expiry{t->cb, t->arg};
    pthread_t th;
    if (pthread_create(&th, nullptr, expiry_thread, e) == 0) {
        pthread_detach(th);
    } else {
        expiry_thread(e); // no thread to be had: run it here rather than lose it
    }
}

} // namespace

int cl_timer_create_quiet(cl_timer *timer, cl_timer_cb cb, int arg)
{
    if (!timer || !cb) return -1;
    // A handle that is created again gives up the old one: mark it unusable
    // while the new id is written, so no other thread arms a half-written id.
    timer->created.store(0);

    struct sigevent sev;
    std::memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = on_expiry;
    sev.sigev_notify_attributes = nullptr;
    sev.sigev_value.sival_ptr = timer;
    timer->cb = cb;
    timer->arg = arg;

    timer_t id;
    if (timer_create(CLOCK_REALTIME, &sev, &id) != 0) {
        std::puts("timer_create error!");
        return -1;
    }
    timer->id = id;
    timer->created.store(1);
    return 0;
}

void create_timer_with_arg(cl_timer *timer, cl_timer_cb cb, int arg)
{
    if (!timer || !cb) return;
    if (cl_timer_create_quiet(timer, cb, arg) != 0) return;
    if (timer->id == (timer_t)(long)-1) std::puts("timer_create error,id equ -1!");
    std::puts("kvl init timer ok!");
}

void create_timer(cl_timer *timer, cl_timer_cb cb)
{
    create_timer_with_arg(timer, cb, 0);
}

int set_timer_period_ms(cl_timer *timer, int ms)
{
    if (ms < 0) return -1;
    if (!timer || timer->created.load() != 1) {
        std::fputs("timer_settime: no such timer\n", stderr);
        return -1;
    }
    struct itimerspec its;
    its.it_value.tv_sec = ms / 1000;
    its.it_value.tv_nsec = (long)(ms % 1000) * 1000000L;
    its.it_interval = its.it_value;
    if (timer_settime(timer->id, 0, &its, nullptr) != 0) {
        std::perror("timer_settime");
        return -1;
    }
    return 0;
}
