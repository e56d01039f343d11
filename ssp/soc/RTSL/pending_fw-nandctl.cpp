/*
 * Weak stand-ins for the units that pending_fw-nandctl.h names, so that the
 * flash layers link before those units are in the tree. Each is replaced by
 * the unit's own strong definition as soon as that is linked.
 */
#include <string.h>

#include "pending_fw-nandctl.h"

#ifdef ZELK_PENDING_NANDCTL_PLL
/* The clock tree as main leaves it: core PLL 432 MHz, core clock 216 MHz. */
__attribute__((weak)) ZELK_CLK_DOMAIN_CTRL_s ZelkClkDomainCtrl = {
    24000000u,
    {24000000u, 24000000u, 24000000u, 24000000u, 24000000u,
     24000000u, 24000000u, 24000000u, 24000000u, 24000000u},
    {0, 0, 0, 264000000u, 0, 432000000u, 0, 0, 504000000u, 0},
    {0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
#endif

#ifdef ZELK_PENDING_NANDCTL_CACHE
__attribute__((weak)) void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t, uint32_t) {}
__attribute__((weak)) void ZelkRTSL_CacheCleanDataCacheRange(uint32_t, uint32_t) {}
__attribute__((weak)) void ZelkRTSL_CacheFlushDataCacheRange(uint32_t, uint32_t) {}
#endif

#ifdef ZELK_PENDING_NANDCTL_MMU
__attribute__((weak)) uint32_t ZelkRTSL_MmuVirtToPhys(uint32_t VirtAddr) { return VirtAddr; }
#endif

/* The block copies' unit is not in the tree yet (only their header may be). */
__attribute__((weak)) void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len) { memcpy(pDst, pSrc, Len); }
