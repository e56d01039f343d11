/* Flash DMA runtime layer: descriptors, wait and latched statuses. */
#include "ZelkRTSL_Dma.h"

ZELK_RTSL_DMA_CTRL_s ZelkRTSL_DmaCtrl;

ZELK_DMA_DESC_s g_MainDmaReq;
ZELK_DMA_DESC_s g_SpareDmaReq;
uint32_t g_MainDmaRpt;
uint32_t g_SpareDmaRpt;

void ZelkRTSL_FDmaWaitInt(void)
{
    while ((ZelkCSL_RegRead32(&_pZelkFDMA_Reg->IrqStatus) & 1u) == 0) {
    }
    ZELK_DMA_CHAN_s *pChan = &ZelkRTSL_DmaCtrl.DmaChan[ZELK_DMA_CHANNEL_FDMA];
    /* Each status is read before it is cleared, so both latches keep their error bits. */
    pChan->Status = ZelkCSL_RegRead32(&_pZelkFDMA_Reg->Main.Status);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->Main.Status, 0);
    pChan->SpareStatus = ZelkCSL_RegRead32(&_pZelkFDMA_Reg->Spare.Status);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->Spare.Status, 0);
}

int ZelkRTSL_FDmaParseStatus(void)
{
    const ZELK_DMA_CHAN_s *pChan = &ZelkRTSL_DmaCtrl.DmaChan[ZELK_DMA_CHANNEL_FDMA];
    if ((pChan->Status & ZELK_DMA_MAIN_STATUS_ERROR_MASK) != 0 ||
        (pChan->SpareStatus & ZELK_DMA_SPARE_STATUS_ERROR_MASK) != 0)
        return -1;
    return 0;
}
