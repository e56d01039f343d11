/* Flash DMA register layer. */
#include "ZelkCSL_Dma.h"

ZELK_FDMA_REG_s *const _pZelkFDMA_Reg = (ZELK_FDMA_REG_s *)ZELK_FDMA_REG_BASE_ADDR;

uint32_t ZelkCSL_FDmaGetFiFoBase(void)
{
    return ZELK_FDMA_FIFO_BASE;
}

void ZelkCSL_FDmaDescReqDsm(uint32_t pMainDmaReq, uint32_t pSpareDmaReq)
{
    // Zero both status words before the start, so that bits left from an earlier transfer are not
    // read as this one's.
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->Main.Status, 0);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->Spare.Status, 0);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->MainDesc, pMainDmaReq);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->SpareDesc, pSpareDmaReq);
    // Enable goes last, once both descriptor addresses are in place.
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->Main.Ctrl, ZELK_DMA_CTRL_ENABLE | ZELK_DMA_CTRL_DESC_MODE);
}
