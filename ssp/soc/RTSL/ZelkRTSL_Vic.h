/*
 * Interrupt controller runtime layer: the handler table and hooking and
 * enabling one interrupt. Interrupts stay masked at the core in this
 * program, so no handler is ever taken.
 */
#ifndef ZELK_RTSL_VIC_H
#define ZELK_RTSL_VIC_H

#include <stdint.h>

#include "ZelkCSL_Vic.h"

#define ZELK_VIC_INT_ID10_GPIO0 10
#define ZELK_VIC_INT_ID11_GPIO1 11
#define ZELK_VIC_INT_ID29_GPIO3 29
#define ZELK_VIC_INT_ID30_GPIO2 30

typedef void (*ZELK_VIC_ISR_f)(int32_t IntID);

/* A non-null entry marks the interrupt as taken. */
extern ZELK_VIC_ISR_f ZelkVIC_IsrTable[ZELK_NUM_VIC_INTERRUPT];

/* Sets priority and trigger and stores the handler; does not enable the
 * interrupt. -1 (nothing written) for a null handler, an interrupt above 95
 * or one already hooked. */
int32_t ZelkRTSL_VicIsrHook(uint32_t IntID, uint32_t Priority, ZELK_VIC_INT_CONFIG_e IntConfig,
                            ZELK_VIC_ISR_f IsrEntry);

/* Enables one interrupt at its controller; -1 above 95. */
int32_t ZelkRTSL_VicIntEnable(uint32_t IntID);

#endif
