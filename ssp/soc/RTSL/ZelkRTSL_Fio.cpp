/*
 * Flash I/O controller runtime layer: transfer set-up in normal and descriptor
 * mode, latches and parses, bounce-buffer copies, soft reset.
 */
#include "ZelkRTSL_Fio.h"

#include <string.h>

#include "ZelkCSL_Dma.h"
#include "ZelkCSL_Fio.h"
#include "ZelkRTSL_Dma.h"
#include "ZelkRTSL_Halt.h"
#include "ZelkRTSL_Cache.h"
#include "ZelkRTSL_Mmu.h"
#include "ZelkSys.h"

ZELK_RTSL_FIO_CTRL_s g_ZelkRTSL_FioCtrl;

/* Not cleared at start-up; the module's linker script places it at 0x03C48000. */
__attribute__((section(".bss.noinit"), aligned(32))) uint8_t g_FioBuf[ZELK_FIO_BUF_SIZE];

/* SoftReset1 of the clock and reset controller. */
#define FIO_SOFT_RESET1_ADDR 0xEC170074u
#define FIO_SOFT_RESET_BITS  0x0Bu /* FlashReset, CfReset, FioReset1 */
#define FIO_RESET_PASSES     131072u

static inline uint32_t FioAddr(const void *p)
{
    return (uint32_t)(uintptr_t)p;
}

static void FioResetDelay(void)
{
    volatile uint32_t Count = FIO_RESET_PASSES;
    while (Count != 0)
        Count = Count - 1;
}

void ZelkRTSL_FioResetAll(void)
{
    ZelkCSL_RegWrite32((volatile void *)(uintptr_t)FIO_SOFT_RESET1_ADDR, FIO_SOFT_RESET_BITS);
    FioResetDelay();
    ZelkCSL_RegWrite32((volatile void *)(uintptr_t)FIO_SOFT_RESET1_ADDR, 0);
    FioResetDelay();
}

void ZelkRTSL_FioExitRandomMode(void)
{
    uint32_t v = ZelkCSL_RegRead32(&pZelkFIO_Reg->FioCtrl);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->FioCtrl, v & ~ZELK_FIO_CTRL_RANDOM_READ_MODE);
}

uint8_t *ZelkRTSL_FioGetBuf(void)
{
    return g_FioBuf;
}

void ZelkRTSL_FioMemcpyToAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len)
{
    if ((Len % 32u) != 0 || Len == 0) {
        memcpy(pDst, pSrc, Len);
        return;
    }
    uint32_t a = FioAddr(pSrc);
    if ((a % 8u) == 4u)
        ZelkMemcpy_32to32(pDst, pSrc, Len);
    else if ((a % 4u) == 2u)
        ZelkMemcpy_16to32(pDst, pSrc, Len);
    else
        ZelkMemcpy_8to32(pDst, pSrc, Len);
}

void ZelkRTSL_FioMemcpyFromAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len)
{
    if ((Len % 32u) != 0 || Len == 0) {
        memcpy(pDst, pSrc, Len);
        return;
    }
    uint32_t a = FioAddr(pDst);
    if ((a % 8u) == 4u)
        ZelkMemcpy_32to32(pDst, pSrc, Len);
    else if ((a % 4u) == 2u)
        ZelkMemcpy_32to16(pSrc, pDst, Len);
    else
        ZelkMemcpy_32to8(pSrc, pDst, Len);
}

void ZelkRTSL_FioWaitCmdInt(void)
{
    g_ZelkRTSL_FioCtrl.FlashTx.EccRpt = ZelkCSL_RegRead32(&pZelkFIO_Reg->EccRpt);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->EccRpt, 0);
}

void ZelkRTSL_FioWaitDmaInt(void)
{
    g_ZelkRTSL_FioCtrl.FlashTx.FioDmaStatus = ZelkCSL_RegRead32(&pZelkFIO_Reg->DmaStatus);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaStatus, 0);
}

/* Normal mode: one buffer, main data if any, else spare bytes. */
static void FioDmaSetupNormal(ZELK_FLASH_TX_s *pFlashTx, uint32_t ReadMem)
{
    uint8_t *pBuf;
    uint32_t Len;

    if (pFlashTx->Arg.MainLen != 0) {
        pBuf = pFlashTx->Arg.pMain;
        Len = pFlashTx->Arg.MainLen;
    } else if (pFlashTx->Arg.SpareLen != 0) {
        pBuf = pFlashTx->Arg.pSpare;
        Len = pFlashTx->Arg.SpareLen;
    } else {
        ZELK_HALT("FioDmaSetupNormal");
    }
    if (ReadMem)
        ZelkRTSL_CacheCleanDataCacheRange(FioAddr(pBuf), Len);
    else
        ZelkRTSL_CacheFlushDataCacheRange(FioAddr(pBuf), Len);
    ZelkCSL_FioDmaSetup(ReadMem, pFlashTx->Arg.Addr, Len);
}

void ZelkRTSL_FioDmaSetupDev2Mem(ZELK_FLASH_TX_s *pFlashTx)
{
    FioDmaSetupNormal(pFlashTx, 0);
}

void ZelkRTSL_FioDmaSetupMem2Dev(ZELK_FLASH_TX_s *pFlashTx)
{
    FioDmaSetupNormal(pFlashTx, 1);
}

/* Four words of the scratch half, stored as a whole (block stores). */
typedef struct _FIO_QUAD_s_ {
    uint32_t Word[4];
} __attribute__((may_alias)) FIO_QUAD_s;

/* All ones into the scratch half of a program: both halves of the bounce
 * buffer are line-aligned, so a whole number of four-word runs goes out as
 * block stores; anything else byte by byte. */
static void FioFillOnes(uint8_t *p, uint32_t Len)
{
    if ((FioAddr(p) & 3u) != 0 || (Len & 15u) != 0) {
        memset(p, 0xFF, Len);
        return;
    }
    const FIO_QUAD_s Ones = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    FIO_QUAD_s *pQuad = (FIO_QUAD_s *)p;
    for (uint32_t n = Len / 16u; n != 0; n--)
        *pQuad++ = Ones;
}

/*
 * Descriptor mode: main data through the main descriptor, spare bytes through
 * the spare descriptor; the half the caller did not ask for goes through the
 * bounce buffer.
 */
static void FioDmaSetupDsm(ZELK_FLASH_TX_s *pFlashTx, uint32_t ReadMem)
{
    const ZELK_NAND_DEV_s *pDev = pFlashTx->Arg.pNandDev;
    uint32_t MainLen = pFlashTx->Arg.MainLen;
    uint32_t SpareLen = pFlashTx->Arg.SpareLen;
    uint8_t *pMain = pFlashTx->Arg.pMain;
    uint8_t *pSpare = pFlashTx->Arg.pSpare;
    uint8_t *pScratch = 0;
    uint32_t ScratchLen = 0;

    if (pDev == 0)
        ZELK_HALT("FioDmaSetupDsm");
    const uint32_t MainSize = pDev->DevLogicInfo.MainSize;
    const uint32_t SpareSize = pDev->DevLogicInfo.SpareSize;

    if (MainLen != 0 && SpareLen == 0) {
        SpareLen = (MainLen / MainSize) * SpareSize;
        pSpare = g_FioBuf + ZELK_FIO_BUF_SPARE_OFFSET;
        pScratch = pSpare;
        ScratchLen = SpareLen;
    } else if (MainLen == 0 && SpareLen != 0) {
        MainLen = (SpareLen / SpareSize) * MainSize;
        pMain = g_FioBuf;
        pScratch = pMain;
        ScratchLen = MainLen;
    } else if (MainLen == 0 && SpareLen == 0) {
        ZELK_HALT("FioDmaSetupDsm");
    }

    /* The scratch half must fit its area of the bounce buffer (128 KiB of main data). */
    if (pScratch == g_FioBuf && ScratchLen > ZELK_FIO_BUF_SPARE_OFFSET)
        ZELK_HALT("FioDmaSetupDsm");
    if (pScratch != 0 && pScratch != g_FioBuf && ScratchLen > ZELK_FIO_BUF_SIZE - ZELK_FIO_BUF_SPARE_OFFSET)
        ZELK_HALT("FioDmaSetupDsm");

    if (ReadMem && pScratch != 0)
        FioFillOnes(pScratch, ScratchLen);

    if (ReadMem) {
        ZelkRTSL_CacheCleanDataCacheRange(FioAddr(pMain), MainLen);
        ZelkRTSL_CacheCleanDataCacheRange(FioAddr(pSpare), SpareLen);
    } else {
        ZelkRTSL_CacheFlushDataCacheRange(FioAddr(pMain), MainLen);
        ZelkRTSL_CacheFlushDataCacheRange(FioAddr(pSpare), SpareLen);
    }

    const uint32_t Fifo = ZelkRTSL_MmuVirtToPhys(ZelkCSL_FDmaGetFiFoBase());
    const uint32_t MainPhys = ZelkRTSL_MmuVirtToPhys(FioAddr(pMain));
    const uint32_t SparePhys = ZelkRTSL_MmuVirtToPhys(FioAddr(pSpare));

    g_MainDmaReq.pSrcAddr = ReadMem ? MainPhys : Fifo;
    g_MainDmaReq.pDestAddr = ReadMem ? Fifo : MainPhys;
    g_MainDmaReq.pNextDesc = 0;
    g_MainDmaReq.pStatus = ZelkRTSL_MmuVirtToPhys(FioAddr(&g_MainDmaRpt));
    g_MainDmaReq.DataSize = MainLen;
    g_MainDmaReq.Ctrl.Data = ReadMem ? ZELK_DMA_DESC_CTRL_WRITE : ZELK_DMA_DESC_CTRL_READ;

    g_SpareDmaReq.pSrcAddr = ReadMem ? SparePhys : Fifo;
    g_SpareDmaReq.pDestAddr = ReadMem ? Fifo : SparePhys;
    g_SpareDmaReq.pNextDesc = 0;
    g_SpareDmaReq.pStatus = ZelkRTSL_MmuVirtToPhys(FioAddr(&g_SpareDmaRpt));
    g_SpareDmaReq.DataSize = SpareLen;
    g_SpareDmaReq.Ctrl.Data = 0;

    ZelkRTSL_CacheCleanDataCacheRange(FioAddr(&g_MainDmaReq), sizeof(g_MainDmaReq));
    ZelkRTSL_CacheCleanDataCacheRange(FioAddr(&g_SpareDmaReq), sizeof(g_SpareDmaReq));

    ZelkCSL_FDmaDescReqDsm(ZelkRTSL_MmuVirtToPhys(FioAddr(&g_MainDmaReq)),
                           ZelkRTSL_MmuVirtToPhys(FioAddr(&g_SpareDmaReq)));
    ZelkCSL_FioDmaDsmSetup(ReadMem, pFlashTx->Arg.Addr, MainLen, SpareLen);
}

void ZelkRTSL_FioDmaSetupDev2MemDsm(ZELK_FLASH_TX_s *pFlashTx)
{
    FioDmaSetupDsm(pFlashTx, 0);
}

void ZelkRTSL_FioDmaSetupMem2DevDsm(ZELK_FLASH_TX_s *pFlashTx)
{
    FioDmaSetupDsm(pFlashTx, 1);
}

int ZelkRTSL_FioDmaParseStatus(void)
{
    ZELK_FIO_DMA_STATUS_REG_u s;
    s.Data = g_ZelkRTSL_FioCtrl.FlashTx.FioDmaStatus;
    return ZelkCSL_FioDmaParseStatus(&s);
}

/*
 * Erased-page test: an uncorrectable report is an erased page, not an error,
 * only when byte 6 of every 16-byte group of the transfer's spare is still
 * 0xFF: every group of each page's spare, page p's from byte p x SpareSize.
 * One group that shows 0xFF there proves nothing: a programmed page may hold
 * 0xFF at that byte of some group. The report covers the whole transfer, so
 * a transfer counts as erased only when all its pages do: an uncorrectable
 * page after an erased one stays a failure.
 */
static int FioBchSpareCmp(const uint8_t *pSpare, uint32_t Pages, uint32_t SpareSize)
{
    uint32_t GroupsPerPage = SpareSize / 16u;
    if (GroupsPerPage == 0)
        return -2;
    for (uint32_t p = 0; p < Pages; p++) {
        for (uint32_t i = 0; i < GroupsPerPage; i++) {
            const NAND_SPARE_LAYOUT_LARGE_s *g =
                (const NAND_SPARE_LAYOUT_LARGE_s *)(pSpare + p * SpareSize + 16u * i);
            if (g->Rsv2[0] != 0xFF)
                return -2;
        }
    }
    return 0;
}

static int FioEccRptErParse(const ZELK_NAND_DEV_s *pDev, const uint8_t *pSpare, uint32_t Pages)
{
    if (Pages * pDev->DevLogicInfo.SectorsPerPage == 0)
        return 0;
    /*
     * A program of main data only hands down no spare buffer: the controller
     * took the spare half from the bounce buffer, and the report of a program
     * is about the parity it generated, not about data read back. With no
     * spare bytes to test the report stands as uncorrectable.
     */
    if (pSpare == 0)
        return -2;
    return FioBchSpareCmp(pSpare, Pages, pDev->DevLogicInfo.SpareSize);
}

int ZelkRTSL_FioParseEccRpt(ZELK_NAND_DEV_s *pDev, uint8_t *pSpare, uint32_t Pages)
{
    ZELK_FIO_ECC_REPORT_REG_u Rpt;
    Rpt.Data = g_ZelkRTSL_FioCtrl.FlashTx.EccRpt;

    int r = ZelkCSL_FioParseEccRpt(&Rpt);
    if (r == 0 || r == -1)
        return 0;
    if (pDev == 0)
        ZELK_HALT("ZelkRTSL_FioParseEccRpt");
    return FioEccRptErParse(pDev, pSpare, Pages);
}
