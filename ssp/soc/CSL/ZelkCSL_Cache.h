/*
 * Level-2 cache controller (PL310) registers at 0xF0002000, as far as the
 * cache maintenance uses them. Line operations take a physical address.
 */
#ifndef ZELK_CSL_CACHE_H
#define ZELK_CSL_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_L2CC_BASE_ADDR 0xF0002000u

typedef struct {
    volatile uint32_t Reserved0[64];       /* 0x000 */
    volatile uint32_t Control;             /* 0x100: non-zero = L2 enabled */
    volatile uint32_t Reserved1[395];      /* 0x104 */
    volatile uint32_t CacheSync;           /* 0x730 */
    volatile uint32_t Reserved2[15];       /* 0x734 */
    volatile uint32_t InvalidateLinePA;    /* 0x770 */
    volatile uint32_t Reserved3[2];        /* 0x774 */
    volatile uint32_t InvalidateByWay;     /* 0x77C: reads 0 once done */
    volatile uint32_t Reserved4[12];       /* 0x780 */
    volatile uint32_t CleanLinePA;         /* 0x7B0 */
    volatile uint32_t Reserved5[15];       /* 0x7B4 */
    volatile uint32_t CleanInvLinePA;      /* 0x7F0 */
} ZELK_L2CC_REG_s;

static_assert(offsetof(ZELK_L2CC_REG_s, Control) == 0x100, "L2CC layout");
static_assert(offsetof(ZELK_L2CC_REG_s, CacheSync) == 0x730, "L2CC layout");
static_assert(offsetof(ZELK_L2CC_REG_s, InvalidateLinePA) == 0x770, "L2CC layout");
static_assert(offsetof(ZELK_L2CC_REG_s, InvalidateByWay) == 0x77C, "L2CC layout");
static_assert(offsetof(ZELK_L2CC_REG_s, CleanLinePA) == 0x7B0, "L2CC layout");
static_assert(offsetof(ZELK_L2CC_REG_s, CleanInvLinePA) == 0x7F0, "L2CC layout");

#define _pZelkL2CC_Reg ((ZELK_L2CC_REG_s *)ZELK_L2CC_BASE_ADDR)

#define ZELK_L2CC_ALL_WAYS 0xFFFFu

#endif
