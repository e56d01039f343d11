/*
 * Routines and records of other units that the NAND controller, flash I/O and
 * flash DMA layers call, taken from their own headers when those are in the
 * tree: the core PLL output in the clock-domain record, the cache range
 * operations, the virtual-to-physical translation and the aligned block
 * copies. pending_fw-nandctl.cpp gives weak stand-ins until their units land.
 */
#ifndef PENDING_FW_NANDCTL_H
#define PENDING_FW_NANDCTL_H

#include <stdint.h>

/* ---- clock-domain record ----------------------------------------------------- */
#if __has_include("ZelkRTSL_Pll.h")
#include "ZelkRTSL_Pll.h"
#else
#define ZELK_PENDING_NANDCTL_PLL 1
enum _ZELK_PLL_IDX_e_ {
    ZELK_PLL_VOUT_LCD = 0, ZELK_PLL_SD, ZELK_PLL_SENSOR, ZELK_PLL_IDSP, ZELK_PLL_DDRIO,
    ZELK_PLL_CORE, ZELK_PLL_AUDIO, ZELK_PLL_HDMI, ZELK_PLL_CORTEX, ZELK_PLL_ENET,
    ZELK_NUM_PLL
};

typedef struct {
    uint32_t VoutLcdFreq;
    uint32_t VoutTvFreq;
    uint32_t AudioFreq;
    uint32_t Audio1ChFreq;
    uint32_t SpClkSelection;
    uint32_t VaSrcClkFreq[5];
} ZELK_PLL_EXT_CLK_CONFIG_s;

typedef struct {
    uint32_t ClkRefFreq;
    uint32_t PllRefFreq[ZELK_NUM_PLL];
    uint32_t PllOutClkFreq[ZELK_NUM_PLL];
    ZELK_PLL_EXT_CLK_CONFIG_s ExtClkConfig;
    float fPllVcoFreq[ZELK_NUM_PLL];
} ZELK_CLK_DOMAIN_CTRL_s;

extern ZELK_CLK_DOMAIN_CTRL_s ZelkClkDomainCtrl;
#endif

/* ---- cache range operations ---------------------------------------------------- */
#if __has_include("ZelkRTSL_Cache.h")
#include "ZelkRTSL_Cache.h"
#else
#define ZELK_PENDING_NANDCTL_CACHE 1
void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t StartAddr, uint32_t Size);
void ZelkRTSL_CacheCleanDataCacheRange(uint32_t StartAddr, uint32_t Size);
void ZelkRTSL_CacheFlushDataCacheRange(uint32_t StartAddr, uint32_t Size);
#endif

/* ---- virtual-to-physical translation ---------------------------------------------- */
#if __has_include("ZelkRTSL_Mmu.h")
#include "ZelkRTSL_Mmu.h"
#else
#define ZELK_PENDING_NANDCTL_MMU 1
uint32_t ZelkRTSL_MmuVirtToPhys(uint32_t VirtAddr);
#endif

/* ---- aligned block copies ------------------------------------------------------------ */
#if __has_include("ZelkSys.h")
#include "ZelkSys.h"
#else
#define ZELK_PENDING_NANDCTL_MEMCPY 1
extern "C" void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len);
extern "C" void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len);
extern "C" void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len);
#endif

#endif
