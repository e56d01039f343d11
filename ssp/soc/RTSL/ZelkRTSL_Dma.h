/*
 * Flash DMA runtime layer: the two descriptors of a descriptor-mode transfer
 * and their status words, the wait for the flash DMA and the latched channel
 * statuses with their parse.
 */
#ifndef ZELK_RTSL_DMA_H
#define ZELK_RTSL_DMA_H

#include <stdint.h>

#include "ZelkCSL_Dma.h"

typedef struct _ZELK_DMA_CHAN_s_ {
    uint32_t Status;       /* main channel status, latched */
    uint32_t SpareStatus;  /* spare channel status, latched */
} ZELK_DMA_CHAN_s;

#define ZELK_DMA_NUM_CHANNEL  8
#define ZELK_DMA_CHANNEL_FDMA 0

typedef struct _ZELK_RTSL_DMA_CTRL_s_ {
    ZELK_DMA_CHAN_s DmaChan[ZELK_DMA_NUM_CHANNEL];
} ZELK_RTSL_DMA_CTRL_s;

extern ZELK_RTSL_DMA_CTRL_s ZelkRTSL_DmaCtrl;

extern ZELK_DMA_DESC_s g_MainDmaReq;
extern ZELK_DMA_DESC_s g_SpareDmaReq;
extern uint32_t g_MainDmaRpt;
extern uint32_t g_SpareDmaRpt;

/* Waits (no time limit) for channel 0, then latches and clears both statuses. */
void ZelkRTSL_FDmaWaitInt(void);
/* -1 when a latched status has an error bit (address, bus or memory error
 * of the transfer or of its descriptor; on the main channel also the bus
 * read/write error), else 0. */
int ZelkRTSL_FDmaParseStatus(void);

#endif
