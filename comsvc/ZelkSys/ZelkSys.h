/*
 * Common services without an operating system: the standard CRC-32, the
 * aligned 32-byte block copies used around the flash DMA bounce buffer, and
 * the kernel-layer semaphore stubs behind the C library's heap lock.
 */
#ifndef ZELK_SYS_H
#define ZELK_SYS_H

#include <stdint.h>

/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
 * final XOR 0xFFFFFFFF). A Size of 0 gives 0 and does not read pBuf. */
extern "C" uint32_t ZelkUtility_Crc32(const uint8_t *pBuf, uint32_t Size);

/* Block copies of Len / 32 passes of 32 bytes each (a remainder below 32 is
 * not copied; a Len below 32 copies nothing). The first argument is always
 * the word-aligned side. */
extern "C" void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len);
extern "C" void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len);

/* Kernel-layer semaphore: this program has one thread, so take and give do
 * nothing. */
typedef struct _ZELK_KAL_SEM_t_ {
    uint32_t Data[8];
} ZELK_KAL_SEM_t;

#define ZELK_KAL_WAIT_FOREVER 0xFFFFFFFFu

extern "C" int ZelkKAL_SemTake(ZELK_KAL_SEM_t *pSem, uint32_t Timeout);
extern "C" int ZelkKAL_SemGive(ZELK_KAL_SEM_t *pSem);

extern "C" ZELK_KAL_SEM_t _ZelkNewlibSemaphore;

#endif
