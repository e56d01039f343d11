/*
 * The few system calls the C library's formatted output can reach in this
 * program without an operating system. The heap is a small fixed region
 * below the result area (flashwriter.ld); it never grows past it.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

extern "C" {

extern char __heap_start[];
extern char __heap_end[];

static char *ZelkHeapTop;

void *_sbrk(ptrdiff_t Incr)
{
    if (ZelkHeapTop == NULL)
        ZelkHeapTop = __heap_start;
    char *Prev = ZelkHeapTop;
    if (Incr > __heap_end - ZelkHeapTop || Incr < __heap_start - ZelkHeapTop) {
        errno = ENOMEM;
        return (void *)-1;
    }
    ZelkHeapTop += Incr;
    return Prev;
}

/* No files: the console is written through the UART driver, not stdio. */
int _write(int Fd, const void *pBuf, size_t Len) { errno = ENOSYS; return -1; }
int _read(int Fd, void *pBuf, size_t Len) { errno = ENOSYS; return -1; }
int _close(int Fd) { errno = EBADF; return -1; }
off_t _lseek(int Fd, off_t Offset, int Whence) { errno = ESPIPE; return -1; }
int _fstat(int Fd, struct stat *pSt) { pSt->st_mode = S_IFCHR; return 0; }
int _isatty(int Fd) { return 1; }
int _getpid(void) { return 1; }
int _kill(int Pid, int Sig) { errno = EINVAL; return -1; }
void _exit(int Status)
{
    for (;;) {
    }
}

} // extern "C"
