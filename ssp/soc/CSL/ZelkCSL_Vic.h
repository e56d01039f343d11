/*
 * Vectored interrupt controller register layer. Three controllers serve 32
 * interrupts each (interrupt i: controller i / 32, bit i % 32). The *Int /
 * *ClrInt registers take the bit number of one interrupt and set or clear its
 * bit in the matching bitmap. Priorities are 5-bit fields, six per word, and
 * take effect with a 1-then-0 pulse of VicIntRePrioritizeEn bit 0.
 */
#ifndef ZELK_CSL_VIC_H
#define ZELK_CSL_VIC_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_NUM_VIC 3
#define ZELK_NUM_VIC_INTERRUPT 96
#define ZELK_VIC0_BASE_ADDR 0xE0003000u
#define ZELK_VIC1_BASE_ADDR 0xE0010000u
#define ZELK_VIC2_BASE_ADDR 0xE001C000u

typedef enum {
    ZELK_VIC_INT_HIGH_LEVEL_TRIGGER = 0,
    ZELK_VIC_INT_LOW_LEVEL_TRIGGER = 1,
    ZELK_VIC_INT_RISING_EDGE_TRIGGER = 2,
    ZELK_VIC_INT_FALLING_EDGE_TRIGGER = 3,
    ZELK_VIC_INT_BOTH_EDGE_TRIGGER = 4
} ZELK_VIC_INT_CONFIG_e;

typedef struct {
    volatile uint32_t VicIrqStatus;          /* 0x00 */
    volatile uint32_t VicFiqStatus;          /* 0x04 */
    volatile uint32_t VicRawIntr;            /* 0x08 */
    volatile uint32_t VicIntSelect;          /* 0x0C */
    volatile uint32_t VicIntEnable;          /* 0x10 */
    volatile uint32_t VicIntEnClear;         /* 0x14 */
    volatile uint32_t VicSoftInt;            /* 0x18 */
    volatile uint32_t VicSoftIntClear;       /* 0x1C */
    volatile uint32_t VicProtection;         /* 0x20 */
    volatile uint32_t VicSense;              /* 0x24: 1 = level, 0 = edge */
    volatile uint32_t VicBothEdge;           /* 0x28 */
    volatile uint32_t VicEvent;              /* 0x2C: 1 = high level / rising edge */
    volatile uint32_t VicIntPtr0Reg;         /* 0x30 */
    volatile uint32_t Reserved0;             /* 0x34 */
    volatile uint32_t VicEdgeClear;          /* 0x38 */
    volatile uint32_t VicIntSelectInt;       /* 0x3C */
    volatile uint32_t VicIntSelectClrInt;    /* 0x40 */
    volatile uint32_t VicIntEnINT;           /* 0x44: bits 0-4 IntEnInt */
    volatile uint32_t VicIntEnClrINT;        /* 0x48 */
    volatile uint32_t VicSoftIntInt;         /* 0x4C */
    volatile uint32_t VicSoftIntClrInt;      /* 0x50 */
    volatile uint32_t VicIntSenseInt;        /* 0x54 */
    volatile uint32_t VicIntSenseClrInt;     /* 0x58 */
    volatile uint32_t VicIntBothEdgeInt;     /* 0x5C */
    volatile uint32_t VicIntBothEdgeClrInt;  /* 0x60 */
    volatile uint32_t VicIntEvtInt;          /* 0x64 */
    volatile uint32_t VicIntEvtClrInt;       /* 0x68 */
    volatile uint32_t VicIntPending;         /* 0x6C */
    volatile uint32_t VicIntRePrioritizeEn;  /* 0x70: bit 0 IntRePrioitize */
    volatile uint32_t VicIntPriority[6];     /* 0x74 */
    volatile uint32_t VicDelayEn;            /* 0x8C */
    volatile uint32_t VicIntDelay;           /* 0x90 */
} ZELK_VIC_REG_s;

static_assert(sizeof(ZELK_VIC_REG_s) == 148, "VIC layout");
static_assert(offsetof(ZELK_VIC_REG_s, VicIntPriority) == 0x74, "VIC layout");

extern ZELK_VIC_REG_s *const _pZelkVIC_Reg[ZELK_NUM_VIC];

/* Replaces the interrupt's 5-bit priority field (Priority 0-31) and pulses
 * the re-prioritise bit. Both return -1, writing nothing, for an interrupt
 * above 95. */
int32_t ZelkCSL_VicIntSetPriority(uint32_t IntID, uint32_t Priority);

/* Sets the interrupt's trigger; an unknown trigger value writes nothing. */
int32_t ZelkCSL_VicIntConfig(uint32_t IntID, uint32_t IntConfig);

#endif
