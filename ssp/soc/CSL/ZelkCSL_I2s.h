/*
 * I2S block at 0xE001A000. This program uses one register: the 24-bit mux
 * mode word, whose FdmaBurst and DmaBootSel bits keep the shared flash DMA on
 * the audio side until they are cleared.
 */
#ifndef ZELK_CSL_I2S_H
#define ZELK_CSL_I2S_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_I2S_BASE_ADDR 0xE001A000u

typedef union {
    uint32_t Data;
    struct {
        uint32_t Multi24En : 1;  /* [0] */
        uint32_t FdmaBurst : 1;  /* [1] */
        uint32_t Reset_0 : 1;    /* [2] */
        uint32_t DmaBootSel : 1; /* [3] */
        uint32_t Reserved : 28;  /* [31:4] */
    } Bits;
} ZELK_I2S_24BITMUX_MODE_REG_u;

typedef struct {
    volatile uint32_t Reserved0[20];  /* 0x00 */
    volatile uint32_t BitmuxMode24;   /* 0x50 */
} ZELK_I2S_REG_s;

static_assert(offsetof(ZELK_I2S_REG_s, BitmuxMode24) == 0x50, "I2S layout");

#define pZelkI2S_Reg ((ZELK_I2S_REG_s *)ZELK_I2S_BASE_ADDR)

/* Clears FdmaBurst, then DmaBootSel: the flash DMA goes to the flash controller. */
void ZelkCSL_I2sEnableFdma(ZELK_I2S_REG_s *pI2sReg);

#endif
