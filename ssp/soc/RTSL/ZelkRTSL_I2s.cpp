/*
 * Passes the flash DMA enable on to the CSL register layer.
 */
#include "ZelkRTSL_I2s.h"

void ZelkRTSL_I2sEnableFdma(void)
{
    ZelkCSL_I2sEnableFdma(pZelkI2S_Reg);
}
