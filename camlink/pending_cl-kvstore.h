// Calls into modules that other work builds; removed when they land.
#ifndef CAMLINK_PENDING_CL_KVSTORE_H
#define CAMLINK_PENDING_CL_KVSTORE_H

// Main task: runs a command through the command runner for reading, closes the
// pipe at once and sleeps 10 ms.
void run_shell_quiet(const char *cmd);

#endif
