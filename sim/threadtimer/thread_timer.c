/* POSIX interval timers that notify by thread (SIGEV_THREAD), for the
 * ThreadSanitizer build only, in place of the C library's.
 *
 * glibc delivers such a timer's expiries through a helper thread it starts
 * itself, outside pthread_create, so the sanitizer does not know the thread
 * and crashes in it. These definitions take the place of timer_create,
 * timer_settime, timer_gettime, timer_getoverrun and timer_delete in every
 * program of that build. They keep what the daemon relies on: every expiry
 * runs the notify function on a new detached thread (made with the sigevent's
 * attributes when it gives some), so a function that runs longer than the
 * period overlaps with the next one instead of delaying it; arming again
 * restarts the period; a zero value disarms. Each timer has one thread of its
 * own that waits for its next expiry, with every signal blocked, as the
 * notification threads of the C library have them. Only SIGEV_THREAD is offered; any other
 * notification is refused with EINVAL (nothing in this project asks for one).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct thread_timer {
    pthread_mutex_t lock;
    pthread_cond_t changed;   /* armed, disarmed or deleted */
    pthread_t waiter;
    clockid_t clock;          /* the clock the caller named (TIMER_ABSTIME values) */
    void (*fn)(union sigval);
    union sigval value;
    pthread_attr_t attr;
    int has_attr;
    int64_t next_ns;          /* next expiry on CLOCK_MONOTONIC; 0 when disarmed */
    int64_t interval_ns;
    int overrun;
    int quit;
};

struct expiry {
    void (*fn)(union sigval);
    union sigval value;
};

static int64_t now_ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int64_t ts_ns(const struct timespec *ts)
{
    return (int64_t)ts->tv_sec * 1000000000LL + ts->tv_nsec;
}

static struct timespec ns_ts(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000LL);
    ts.tv_nsec = (long)(ns % 1000000000LL);
    return ts;
}

static void *run_expiry(void *arg)
{
    struct expiry e = *(struct expiry *)arg;
    free(arg);
    e.fn(e.value);
    return NULL;
}

static void start_expiry(struct thread_timer *t)
{
    struct expiry *e = malloc(sizeof *e);
    if (e == NULL) {
        t->overrun++;
        return;
    }
    e->fn = t->fn;
    e->value = t->value;
    pthread_attr_t detached;
    pthread_attr_t *attr = &t->attr;
    if (!t->has_attr) {
        pthread_attr_init(&detached);
        attr = &detached;
    }
    pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    if (pthread_create(&th, attr, run_expiry, e) != 0) {
        free(e);
        t->overrun++;
    }
    if (!t->has_attr) pthread_attr_destroy(&detached);
}

static void *wait_expiries(void *arg)
{
    struct thread_timer *t = arg;
    pthread_mutex_lock(&t->lock);
    while (!t->quit) {
        if (t->next_ns == 0) {
            pthread_cond_wait(&t->changed, &t->lock);
            continue;
        }
        int64_t now = now_ns(CLOCK_MONOTONIC);
        if (now < t->next_ns) {
            struct timespec until = ns_ts(t->next_ns);
            pthread_cond_timedwait(&t->changed, &t->lock, &until);
            continue;
        }
        if (t->interval_ns > 0) {
            /* Expiries missed while the machine was busy count as overruns,
             * as the system counts them; one notification for them all. */
            int64_t missed = (now - t->next_ns) / t->interval_ns;
            t->overrun = (int)(missed > 0x7fffffff ? 0x7fffffff : missed);
            t->next_ns += (missed + 1) * t->interval_ns;
        } else {
            t->next_ns = 0;
        }
        start_expiry(t);
    }
    pthread_mutex_unlock(&t->lock);
    return NULL;
}

int timer_create(clockid_t clock, struct sigevent *restrict sev, timer_t *restrict id)
{
    if (sev == NULL || id == NULL || sev->sigev_notify != SIGEV_THREAD ||
        sev->sigev_notify_function == NULL ||
        (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC)) {
        errno = EINVAL;
        return -1;
    }
    struct thread_timer *t = calloc(1, sizeof *t);
    if (t == NULL) {
        errno = EAGAIN;
        return -1;
    }
    pthread_mutex_init(&t->lock, NULL);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&t->changed, &ca);
    pthread_condattr_destroy(&ca);
    t->clock = clock;
    t->fn = sev->sigev_notify_function;
    t->value = sev->sigev_value;
    if (sev->sigev_notify_attributes != NULL) {
        /* A copy of the caller's attributes: stack size, priority, policy. */
        const pthread_attr_t *a = sev->sigev_notify_attributes;
        pthread_attr_init(&t->attr);
        size_t stack;
        if (pthread_attr_getstacksize(a, &stack) == 0) pthread_attr_setstacksize(&t->attr, stack);
        int v;
        struct sched_param sp;
        if (pthread_attr_getinheritsched(a, &v) == 0) pthread_attr_setinheritsched(&t->attr, v);
        if (pthread_attr_getschedpolicy(a, &v) == 0) pthread_attr_setschedpolicy(&t->attr, v);
        if (pthread_attr_getschedparam(a, &sp) == 0) pthread_attr_setschedparam(&t->attr, &sp);
        t->has_attr = 1;
    }
    /* As the C library's helper, the waiting thread (and so every expiry
     * thread it starts) has every signal blocked: process signals go to the
     * program's own threads. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&t->waiter, NULL, wait_expiries, t);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (rc != 0) {
        if (t->has_attr) pthread_attr_destroy(&t->attr);
        pthread_cond_destroy(&t->changed);
        pthread_mutex_destroy(&t->lock);
        free(t);
        errno = EAGAIN;
        return -1;
    }
    *id = (timer_t)t;
    return 0;
}

static void remaining(const struct thread_timer *t, struct itimerspec *out)
{
    int64_t left = 0;
    if (t->next_ns != 0) {
        left = t->next_ns - now_ns(CLOCK_MONOTONIC);
        if (left < 1) left = 1;
    }
    out->it_value = ns_ts(left);
    out->it_interval = ns_ts(t->interval_ns);
}

static int valid(const struct timespec *ts)
{
    return ts->tv_sec >= 0 && ts->tv_nsec >= 0 && ts->tv_nsec < 1000000000L;
}

int timer_settime(timer_t id, int flags, const struct itimerspec *restrict value,
                  struct itimerspec *restrict old)
{
    struct thread_timer *t = (struct thread_timer *)id;
    if (t == NULL || value == NULL || !valid(&value->it_value) || !valid(&value->it_interval)) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&t->lock);
    if (old != NULL) remaining(t, old);
    int64_t v = ts_ns(&value->it_value);
    if (v == 0) {
        t->next_ns = 0;
    } else {
        if (flags & TIMER_ABSTIME) {
            v -= now_ns(t->clock);
            if (v < 1) v = 1;
        }
        t->next_ns = now_ns(CLOCK_MONOTONIC) + v;
    }
    t->interval_ns = ts_ns(&value->it_interval);
    t->overrun = 0;
    pthread_cond_signal(&t->changed);
    pthread_mutex_unlock(&t->lock);
    return 0;
}

int timer_gettime(timer_t id, struct itimerspec *value)
{
    struct thread_timer *t = (struct thread_timer *)id;
    if (t == NULL || value == NULL) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&t->lock);
    remaining(t, value);
    pthread_mutex_unlock(&t->lock);
    return 0;
}

int timer_getoverrun(timer_t id)
{
    struct thread_timer *t = (struct thread_timer *)id;
    if (t == NULL) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&t->lock);
    int n = t->overrun;
    pthread_mutex_unlock(&t->lock);
    return n;
}

int timer_delete(timer_t id)
{
    struct thread_timer *t = (struct thread_timer *)id;
    if (t == NULL) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&t->lock);
    t->quit = 1;
    pthread_cond_signal(&t->changed);
    pthread_mutex_unlock(&t->lock);
    pthread_join(t->waiter, NULL);
    if (t->has_attr) pthread_attr_destroy(&t->attr);
    pthread_cond_destroy(&t->changed);
    pthread_mutex_destroy(&t->lock);
    free(t);
    return 0;
}
