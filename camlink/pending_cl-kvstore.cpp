// Weak stand-ins for calls into modules that other work builds.
#include "pending_cl-kvstore.h"

#include "cmdrun.h"

#include <cstdio>
#include <unistd.h>

__attribute__((weak)) void run_shell_quiet(const char *cmd)
{
    FILE *fp = cl_popen(cmd, "r");
    if (fp == nullptr) {
        perror("poen failed!");
        return;
    }
    cl_pclose(fp);
    usleep(10 * 1000);
}
