/*
 * Weak stand-ins for the aligned block copies, whose unit is not in the tree
 * yet (only its header is), so that the flash I/O layer links. The unit's own
 * strong definitions replace them as soon as it is linked.
 */
#include <string.h>

#include "ZelkSys.h"

__attribute__((weak)) void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len) { memcpy(pDst, pSrc, Len); }
__attribute__((weak)) void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len) { memcpy(pDst, pSrc, Len); }
