/*
 * RTC and power-control block (registers from 0xE8015020): the GPIO pull
 * enable and pull direction words, one per GPIO group, and the busy-loop
 * counts per millisecond of the RTC and power-control units.
 */
#ifndef ZELK_CSL_RTC_H
#define ZELK_CSL_RTC_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_RTC_BASE_ADDR 0xE8015020u

typedef struct {
    volatile uint32_t Reserved0[24];  /* 0x00 */
    volatile uint32_t GpioPullEn[4];  /* 0x60: 1 = pull enabled, one bit per pin */
    volatile uint32_t Reserved1;      /* 0x70 */
    volatile uint32_t GpioPullDir[4]; /* 0x74: 1 = pull up, 0 = pull down */
} ZELK_RTC_REG_s;

static_assert(offsetof(ZELK_RTC_REG_s, GpioPullEn) == 0x60, "RTC layout");
static_assert(offsetof(ZELK_RTC_REG_s, GpioPullDir) == 0x74, "RTC layout");

#define pZelkRTC_Reg ((ZELK_RTC_REG_s *)ZELK_RTC_BASE_ADDR)

/* Busy-loop passes per millisecond of the RTC and power-control units. */
extern uint32_t RtcDelayMS;
extern uint32_t PwcDelayMS;

/* Both set the count to Freq / 1000 (Freq: the Cortex clock in Hz). */
void ZelkCSL_RtcSetDelayTime(uint32_t Freq);
void ZelkCSL_PwcSetDelayTime(uint32_t Freq);

#endif
