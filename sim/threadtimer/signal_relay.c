/* Where asynchronous signals land, for the ThreadSanitizer build only.
 *
 * The sanitizer of this compiler loses a signal that reaches a thread as it
 * enters pthread_cond_timedwait: the handler never runs (a daemon idling in
 * its frame loop then ignores SIGTERM now and then). A signal that reaches a
 * thread blocked in accept4, recv or read is held back until that call
 * returns, which for a server waiting for a client may be never.
 *
 * So in every program of that build the signals that end or steer a program
 * (SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGTERM) are blocked in every thread but
 * one of our own, which only sleeps, in a call the sanitizer handles
 * signals in: the kernel hands each such signal to that thread, and the
 * program's handler (or the default action) runs there at once. Which thread
 * runs a handler is the kernel's choice anyway; handlers, dispositions and
 * exit statuses stay as they are.
 *
 * The sanitizer lets the child of a fork start no thread when the parent had
 * more than one, so the relay thread ends before every fork and the parent
 * starts a new one after it; the child gets the signals unblocked (a program
 * it executes starts as usual), and the child that daemon() goes on in gets
 * a relay thread of its own. The relay opens no descriptor: a program
 * started with one of 0, 1, 2 closed finds it free. Commands started
 * with posix_spawn, popen or system keep the blocked mask of their parent;
 * in the tests those are the fake command runner, which no test signals.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

static const int relayed[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGTERM};

static pthread_mutex_t relay_lock = PTHREAD_MUTEX_INITIALIZER;   /* held from a fork's start to its end */
static pthread_t relay;
static int relay_running;   /* under relay_lock */
static sem_t relay_stop;    /* posted to end the relay thread */

static void relayed_set(sigset_t *s)
{
    sigemptyset(s);
    for (unsigned i = 0; i < sizeof relayed / sizeof relayed[0]; ++i) sigaddset(s, relayed[i]);
}

static void unblock_here(void)
{
    sigset_t s;
    relayed_set(&s);
    pthread_sigmask(SIG_UNBLOCK, &s, NULL);
}

/* Waits in sem_wait, a call in which the sanitizer runs a handler at once. */
static void *relay_thread(void *arg)
{
    (void)arg;
    unblock_here();
    while (sem_wait(&relay_stop) != 0 && errno == EINTR) {
    }
    return NULL;
}

/* Blocks the signals in the calling thread (and so in every thread it starts
 * from now on) and starts the relay thread; without one they stay unblocked.
 * relay_lock held. */
static void start_relay_locked(void)
{
    if (relay_running) return;
    sigset_t s;
    relayed_set(&s);
    pthread_sigmask(SIG_BLOCK, &s, NULL);
    if (pthread_create(&relay, NULL, relay_thread, NULL) == 0)
        relay_running = 1;
    else
        unblock_here();
}

/* Ends the relay thread; the signals stay blocked in the calling thread until
 * a new one runs (a signal meanwhile waits in the kernel). relay_lock held. */
static void stop_relay_locked(void)
{
    if (!relay_running) return;
    sem_post(&relay_stop);
    pthread_join(relay, NULL);
    relay_running = 0;
}

static void before_fork(void)
{
    pthread_mutex_lock(&relay_lock);
    stop_relay_locked();
}

static void after_fork_parent(void)
{
    start_relay_locked();
    pthread_mutex_unlock(&relay_lock);
}

static void after_fork_child(void)
{
    relay_running = 0;
    unblock_here();
    pthread_mutex_unlock(&relay_lock);
}

__attribute__((constructor)) static void signal_relay_init(void)
{
    sem_init(&relay_stop, 0, 0);
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    pthread_mutex_lock(&relay_lock);
    start_relay_locked();
    pthread_mutex_unlock(&relay_lock);
}

int daemon(int nochdir, int noclose)
{
    static int (*real_daemon)(int, int);
    if (real_daemon == NULL) real_daemon = (int (*)(int, int))dlsym(RTLD_NEXT, "daemon");
    if (real_daemon == NULL) {
        errno = ENOSYS;
        return -1;
    }
    int r = real_daemon(nochdir, noclose);
    if (r == 0) {
        /* The child that goes on. */
        pthread_mutex_lock(&relay_lock);
        start_relay_locked();
        pthread_mutex_unlock(&relay_lock);
    }
    return r;
}
