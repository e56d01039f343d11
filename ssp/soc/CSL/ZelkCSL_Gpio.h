/*
 * GPIO group and pin multiplexer register layer.
 *
 * Four GPIO groups of 32 pins (pin n: group n / 32, bit n % 32). The pin
 * multiplexer keeps each pin's alternate function in three bit-planes per
 * group (RegValLow = bit 0, RegValMid = bit 1, RegValHi = bit 2); a write to
 * the planes takes effect only with a 1-then-0 pulse of RegCtrl bit 0.
 */
#ifndef ZELK_CSL_GPIO_H
#define ZELK_CSL_GPIO_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_NUM_GPIO_GROUP 4
#define ZELK_GPIO_PINS_PER_GROUP 32
#define ZELK_GPIO0_BASE_ADDR 0xE8009000u
#define ZELK_GPIO1_BASE_ADDR 0xE800A000u
#define ZELK_GPIO2_BASE_ADDR 0xE800E000u
#define ZELK_GPIO3_BASE_ADDR 0xE8010000u
#define ZELK_IOMUX_BASE_ADDR 0xE8016000u

typedef struct {
    volatile uint32_t PinLevel;     /* 0x00 */
    volatile uint32_t PinDirection; /* 0x04: 1 = output */
    volatile uint32_t IntType;      /* 0x08 */
    volatile uint32_t IntDualEdge;  /* 0x0C */
    volatile uint32_t IntPolarity;  /* 0x10 */
    volatile uint32_t IntEnable;    /* 0x14 */
    volatile uint32_t Reserved;     /* 0x18 */
    volatile uint32_t IntStatusRaw; /* 0x1C */
    volatile uint32_t IntStatus;    /* 0x20 */
    volatile uint32_t IntClear;     /* 0x24: write 1 to clear */
    volatile uint32_t PinMask;      /* 0x28: 1 = pin level under software control */
    volatile uint32_t Enable;       /* 0x2C: bit 0 enables the group */
} ZELK_GPIO_REG_s;

static_assert(sizeof(ZELK_GPIO_REG_s) == 48, "GPIO layout");

extern ZELK_GPIO_REG_s *const pZelkGPIO_Reg[ZELK_NUM_GPIO_GROUP];

typedef struct {
    volatile uint32_t RegValLow;
    volatile uint32_t RegValMid;
    volatile uint32_t RegValHi;
} ZELK_IOMUX_REG_SET_s;

typedef struct {
    ZELK_IOMUX_REG_SET_s RegSet[ZELK_NUM_GPIO_GROUP]; /* 0x00 */
    volatile uint32_t Reserved[48];                   /* 0x30 */
    volatile uint32_t RegCtrl;                        /* 0xF0: bit 0 Enable (latch) */
} ZELK_IOMUX_REG_s;

static_assert(offsetof(ZELK_IOMUX_REG_s, RegCtrl) == 0xF0, "IOMUX layout");

#define pZelkIOMUX_Reg ((ZELK_IOMUX_REG_s *)ZELK_IOMUX_BASE_ADDR)

/* Sets one pin's alternate function (0-7) in the multiplexer and latches it.
 * Both return -1, writing nothing, for a group above 3 (or a bit above 31). */
int32_t ZelkCSL_GpioEnableAltFunc(uint32_t PinGroup, uint32_t BitPos, uint32_t AltFunc);

/* Writes a group's three function planes (pPinFuncs[0..2]) and latches them. */
int32_t ZelkCSL_GpioSetPinGrpFunc(uint32_t PinGroup, const uint32_t *pPinFuncs);

#endif
