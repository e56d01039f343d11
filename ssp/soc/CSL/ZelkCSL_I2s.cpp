/*
 * Releases the flash DMA from the audio side in two separate read-modify-writes, keeping the
 * register's other bits as read.
 */
#include "ZelkCSL_I2s.h"

void ZelkCSL_I2sEnableFdma(ZELK_I2S_REG_s *pI2sReg)
{
    ZELK_I2S_24BITMUX_MODE_REG_u Mode;

    Mode.Data = ZelkCSL_RegRead32(&pI2sReg->BitmuxMode24);
    Mode.Bits.FdmaBurst = 0;
    ZelkCSL_RegWrite32(&pI2sReg->BitmuxMode24, Mode.Data);

    Mode.Data = ZelkCSL_RegRead32(&pI2sReg->BitmuxMode24);
    Mode.Bits.DmaBootSel = 0;
    ZelkCSL_RegWrite32(&pI2sReg->BitmuxMode24, Mode.Data);
}
