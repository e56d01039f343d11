/* refuse32 COMMAND [ARG...]
 *
 * Runs COMMAND in a process tree in which no 32-bit x86 program runs, as on a
 * kernel built without 32-bit emulation: a seccomp filter, inherited by every
 * child, ends a process at its first 32-bit system call. 64-bit programs
 * (compilers, cmake, qemu-i386 and what it emulates) run as usual. The tests use
 * it to try, on a machine that runs 32-bit programs, what the host32 build does
 * on one that does not. It changes nothing outside its own process tree.
 *
 * Exit status: that of COMMAND; 126 when the filter cannot be set or COMMAND
 * cannot be started.
 */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: refuse32 COMMAND [ARG...]\n"
               "Runs COMMAND in a process tree in which no 32-bit x86 program runs, as on a kernel\n"
               "without 32-bit emulation. Exit status: COMMAND's; 126 when it cannot be started.\n");
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: refuse32 COMMAND [ARG...]\n");
        return 126;
    }
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof code / sizeof code[0]), code};
    /* The killed programs leave no core file behind. */
    struct rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        fprintf(stderr, "refuse32: cannot set the filter: %s\n", strerror(errno));
        return 126;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "refuse32: cannot run %s: %s\n", argv[1], strerror(errno));
    return 126;
}
