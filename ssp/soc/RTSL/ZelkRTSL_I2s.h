/* I2S runtime layer: hands the shared flash DMA to the flash controller. */
#ifndef ZELK_RTSL_I2S_H
#define ZELK_RTSL_I2S_H

#include "ZelkCSL_I2s.h"

void ZelkRTSL_I2sEnableFdma(void);

#endif
