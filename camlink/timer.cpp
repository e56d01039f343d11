#include "timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Runs on the thread the system's thread notification made for this expiry:
// glibc creates a new thread (detached, with the attributes of the timer's
// sigevent, here the defaults) for every expiry it delivers, so the callback
// runs right here, on a thread of its own, and a callback that runs longer
// than the period overlaps with the next expiry's, which has its own.
void on_expiry(union sigval sv)
{
    const cl_timer *t = (const cl_timer *)sv.sival_ptr;
    union sigval arg;
    arg.sival_ptr = nullptr;
    arg.sival_int = t->arg;
    t->cb(arg);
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
        // No timer behind this handle (its creation failed or never ran):
        // refused as the system refuses an id it does not know, and never
        // handed on, since the id may be another timer's.
        errno = EINVAL;
        std::perror("timer_settime");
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
