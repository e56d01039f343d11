// Main task of camlink: start-up (options, daemon, signal handlers, Wi-Fi
// wait, own MAC address, module start order); the net-fifo frame loop that
// then runs on the main thread is in maintask_frameloop.h.
#ifndef CAMLINK_MAINTASK_H
#define CAMLINK_MAINTASK_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "maintask_frameloop.h"

extern std::atomic<uint8_t> en_daemon;
extern uint8_t macaddr[6];

int camlink_main(int argc, char **argv);

// Ends the process with this status: the at-exit release, the output
// flushed, then _exit. No destructor of a static object runs, so threads
// that are still at work never find their objects torn down under them (the
// way out of the signal handlers and of the flight controller's end command).
void camlink_end_process(int status);

void signal_exit_handler(int sig);
void segv_backtrace_handler(int sig, void *info, void *ctx);
int wifi_check(void);
void obtain_macaddr(void);
int a2x(char c);

#endif
