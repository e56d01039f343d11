/*
 * Kernel-layer services without an operating system. The program runs one
 * thread with interrupts masked, so the semaphore calls exclude nothing; they
 * exist so that the C library's heap lock has something to call.
 */
#include "ZelkSys.h"

ZELK_KAL_SEM_t _ZelkNewlibSemaphore = {};

extern "C" int ZelkKAL_SemTake(ZELK_KAL_SEM_t *pSem, uint32_t Timeout)
{
    (void)pSem;
    (void)Timeout;
    return 0;
}

extern "C" int ZelkKAL_SemGive(ZELK_KAL_SEM_t *pSem)
{
    (void)pSem;
    return 0;
}

#ifndef ZELK_HOST_BUILD
/* The C library's heap lock hooks (the host build keeps its own C library's). */
struct _reent;

extern "C" void __malloc_lock(struct _reent *pReent)
{
    (void)pReent;
    ZelkKAL_SemTake(&_ZelkNewlibSemaphore, ZELK_KAL_WAIT_FOREVER);
}

extern "C" void __malloc_unlock(struct _reent *pReent)
{
    (void)pReent;
    ZelkKAL_SemGive(&_ZelkNewlibSemaphore);
}
#endif
