/*
 * Memory map: virtual-to-physical translation for the DMA and the L2 line
 * operations, and whether an address is cached in L2. The fixed map covers
 * the SoC's register space; a user map may add regions.
 */
#ifndef ZELK_RTSL_MMU_H
#define ZELK_RTSL_MMU_H

#include <stdint.h>

typedef union {
    uint32_t Data;
    struct {
        uint32_t DescType : 2;   /* [1:0] */
        uint32_t Buffered : 1;   /* [2] */
        uint32_t Cached : 1;     /* [3] */
        uint32_t ExeNever : 1;   /* [4] */
        uint32_t Domain : 4;     /* [8:5] */
        uint32_t AP : 3;         /* [11:9] */
        uint32_t TEX : 3;        /* [14:12] */
        uint32_t Reserved0 : 1;  /* [15] */
        uint32_t Shared : 1;     /* [16] */
        uint32_t NotGlobal : 1;  /* [17] */
        uint32_t Reserved1 : 1;  /* [18] */
        uint32_t NonSecure : 1;  /* [19] */
        uint32_t Reserved2 : 12; /* [31:20] */
    } Bits;
} ZELK_MMU_MAP_ATTR_u;

/* A region covers VirtAddr up to, not including, VirtAddr + Size. */
typedef struct {
    uint32_t VirtAddr;
    uint32_t PhysAddr;
    uint32_t Size;
    ZELK_MMU_MAP_ATTR_u Attr;
} ZELK_MMU_MAP_INFO_s;

#define ZELK_MMU_NUM_MMIO_REGION 5
extern const ZELK_MMU_MAP_INFO_s MMU_MmioMap[ZELK_MMU_NUM_MMIO_REGION];

typedef struct {
    void (*MemMapInit)(void);
    ZELK_MMU_MAP_INFO_s *pMemMapInfo;
    int32_t MemMapNumRegion;
    uint8_t HighVectFlag;
} ZELK_MMU_USER_CTRL_s;

/* Nothing in the programmer fills it: the user map is empty. */
extern ZELK_MMU_USER_CTRL_s ZelkMmuUserCtrl;

/* Physical address of VirtAddr; an address in no region is its own. */
uint32_t ZelkRTSL_MmuVirtToPhys(uint32_t VirtAddr);

/* 0 when Addr is L2-cacheable, -1 otherwise (always -1 with the MMU or the
 * data cache off). */
int32_t ZelkRTSL_MmuIsL2Cacheable(uint32_t Addr);

#endif
