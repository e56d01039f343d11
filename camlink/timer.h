// Periodic timers of the daemon: POSIX interval timers on CLOCK_REALTIME that
// notify by thread, so that every expiry runs its callback on a new thread
// with default attributes. The callback gets the timer's int argument as the
// signal value (sv.sival_int). The system makes a new thread for every
// expiry it notifies and the callback runs on it, so a callback that runs
// longer than the period overlaps with the next expiry's instead of delaying
// it.
//
// A handle records whether its timer was really created. A handle that is all
// zero (a record zeroed at start) or whose creation failed names no timer:
// arming or stopping it fails with -1 and never reaches the system, so it can
// never act on some other timer whose system id happens to match.
#ifndef CAMLINK_TIMER_H
#define CAMLINK_TIMER_H

#include <atomic>
#include <csignal>
#include <ctime>

typedef void (*cl_timer_cb)(union sigval sv);

struct cl_timer {
    timer_t id;                // the system's timer id, valid only when created is 1
    cl_timer_cb cb;            // run on a new thread at every expiry
    int arg;                   // its argument
    std::atomic<int> created;  // 1 once timer_create has succeeded for this handle
};

// Creates a disarmed timer into *timer. A null handle or callback: nothing
// happens, nothing is printed. Prints "timer_create error!" on failure (the
// handle then stays unusable), otherwise "kvl init timer ok!".
void create_timer_with_arg(cl_timer *timer, cl_timer_cb cb, int arg);
// create_timer_with_arg with argument 0.
void create_timer(cl_timer *timer, cl_timer_cb cb);

// Arms the timer with a period of ms milliseconds (first expiry and interval),
// relative to now; arming again restarts the period; 0 disarms it.
// Returns 0 when done; -1 for a negative period (ignored silently), for a
// handle without a created timer (perror("timer_settime") with EINVAL, the
// system is not asked) or when the system refuses (perror("timer_settime")).
int set_timer_period_ms(cl_timer *timer, int ms);

// The same creation without the success line (the phone-link timers use it).
// Returns 0 when the timer was created, -1 otherwise.
int cl_timer_create_quiet(cl_timer *timer, cl_timer_cb cb, int arg);

#endif
