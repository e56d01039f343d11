/*
 * Sets the system clock, or writes the requested time to a file when a setting names one.
 */
#include "clockset.h"

#include "settings.h"

#include <cstdio>

int cl_settimeofday(const struct timeval *tv)
{
    if (!tv) return -1;
    const char *file = cl_setting("CAMLINK_CLOCK_FILE");
    if (!file || !*file) return settimeofday(tv, nullptr);
    FILE *fp = std::fopen(file, "we");
    if (!fp) return -1;
    std::fprintf(fp, "%ld %ld\n", (long)tv->tv_sec, (long)tv->tv_usec);
    // Buffered output may fail only at fclose, so its result decides.
    return std::fclose(fp) == 0 ? 0 : -1;
}
