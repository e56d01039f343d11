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

void signal_exit_handler(int sig);
void segv_backtrace_handler(int sig, void *info, void *ctx);
int wifi_check(void);
void obtain_macaddr(void);
int a2x(char c);
void run_shell_quiet(const char *cmd);

#endif
