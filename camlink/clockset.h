// Setting the Linux clock. With the setting CAMLINK_CLOCK_FILE empty this is
// settimeofday(2); otherwise the time is written to that file as
// "<seconds> <microseconds>\n" and the system clock is left alone (tests).
#ifndef CAMLINK_CLOCKSET_H
#define CAMLINK_CLOCKSET_H

#include <sys/time.h>

int cl_settimeofday(const struct timeval *tv);

#endif
