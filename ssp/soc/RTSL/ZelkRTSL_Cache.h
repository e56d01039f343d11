/*
 * Data cache maintenance for the flash DMA: L1 (Cortex-A9, 4 ways x 256 sets
 * x 32-byte lines) and the PL310 L2. The range operations act on every
 * 32-byte line that holds a byte of [StartAddr, StartAddr + Size); a Size of
 * 0 does nothing. The L2 work is bracketed by the critical-section callbacks,
 * which do nothing without an operating system.
 */
#ifndef ZELK_RTSL_CACHE_H
#define ZELK_RTSL_CACHE_H

#include <stdint.h>

#include "ZelkCSL_Cache.h"

#define ZELK_CACHE_LINE_SIZE 32u
#define ZELK_CACHE_L1_WAYS 4u
#define ZELK_CACHE_L1_SETS 256u
#define ZELK_CACHE_PAGE_SIZE 4096u
#define ZELK_CACHE_L2_CHUNK 512u

/* Discards the whole data cache, L2 then L1 (dirty lines are lost). */
void ZelkRTSL_CacheInvalidateEntireDataCache(void);

/* Invalidate (after the DMA wrote memory), clean (before the DMA reads it),
 * flush = clean and invalidate (before a transfer that will fill it). */
void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t StartAddr, uint32_t Size);
void ZelkRTSL_CacheCleanDataCacheRange(uint32_t StartAddr, uint32_t Size);
void ZelkRTSL_CacheFlushDataCacheRange(uint32_t StartAddr, uint32_t Size);

/* Critical-section hooks around each L2 chunk. Enter returns 0 to go on. */
typedef int32_t (*ZELK_CACHE_ENTER_CS_f)(uint32_t *pState);
typedef int32_t (*ZELK_CACHE_EXIT_CS_f)(uint32_t State);

extern ZELK_CACHE_ENTER_CS_f _ZelkRTSL_CacheEnterCriticalSectionCallBack;
extern ZELK_CACHE_EXIT_CS_f _ZelkRTSL_CacheExitCriticalSectionCallBack;

int32_t CacheEnterCriticalSectionNonOS(uint32_t *pState);
int32_t CacheExitCriticalSectionNonOs(uint32_t State);

#endif
