// Every shell command of the daemon goes through here: system() and popen()
// uses alike. With the setting CAMLINK_CMD_RUNNER empty the command runs under
// /bin/sh as usual; otherwise that program is started with the command text as
// its only argument (no shell in between), which is how tests record and answer
// the daemon's commands.
#ifndef CAMLINK_CMDRUN_H
#define CAMLINK_CMDRUN_H

#include <cstdio>
#include <string>

// Like system(3): the wait status of the command, -1 when it could not be run.
int cl_system(const char *cmd);
// Like popen(3) with mode "r" or "w"; close with cl_pclose.
FILE *cl_popen(const char *cmd, const char *mode);
int cl_pclose(FILE *fp);

// A text (a path) as one shell word. Plain texts (the module's own paths) go
// in as they are; anything else is single-quoted, so that the text can never
// add to the command or change what it does.
std::string cl_shell_word(const char *s);

// Runs the command for reading, closes the pipe at once (the command's output
// is not read) and sleeps 10 ms; reports perror("poen failed!") when the
// pipe cannot be opened.
void run_shell_quiet(const char *cmd);

// ---- commands without a shell ----------------------------------------------
#include <cstddef>

// Runs argv[0] (searched in PATH) with the argument vector argv (ending in a
// null pointer), without a shell: no byte of an argument can change what
// runs. With CAMLINK_CMD_RUNNER set, that program is started instead as
// "RUNNER --argv argv[0] argv[1] ...". Returns the wait status, -1 when the
// command could not be started.
int cl_run_argv(const char *const argv[]);
// The argument vector as one line, words joined by single spaces (for logs).
void cl_argv_text(const char *const argv[], char *buf, size_t size);

#endif
