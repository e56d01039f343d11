/*
 * NAND page, erase and block programming without an operating system.
 *
 * Each operation starts one transfer through the NAND runtime layer, waits for
 * it by polling, then checks the ECC report, the two DMA statuses and the
 * chip's status. A block that fails an ECC check, a program or an erase is
 * marked bad developed later (markers in the spare of pages 2 and 3 and a
 * record in the bad block table) before the failure is returned.
 */
#include "ZelkNonOS_Nand.h"

#include <string.h>

#define NAND_FIO_BUF_SPARE_OFS  0x20000u
#define NAND_CHECK_BUF_SIZE     (16 * 1024)

/* Read-back buffer of the block programmer: one page of up to 16 KiB. */
alignas(32) static uint8_t CheckBuf[NAND_CHECK_BUF_SIZE];

/*
 * Blocks whose marking is under way. A page operation that fails inside the
 * marking of the same block (the marker program itself) reports its failure
 * and does not mark that block a second time; a failing block of a table
 * write started by the marking is still marked, once.
 */
#define NAND_MARK_NEST_MAX 4
static uint32_t NandMarkingBlk[NAND_MARK_NEST_MAX];
static int NandMarkingDepth;

static int NandIsBeingMarked(uint32_t Block)
{
    for (int i = 0; i < NandMarkingDepth; i++)
        if (NandMarkingBlk[i] == Block) return 1;
    return 0;
}

/* Mark on behalf of a failing page operation, unless already under way. */
static void NandMarkOnFailure(uint32_t Block)
{
    if (!NandIsBeingMarked(Block))
        (void)NandMarkBlock(Block);
}

/*
 * Outcome of the markings of each block since the block programmer took it
 * up: whether a marking ran (inside the failing page operation, usually) and
 * whether it returned non-zero (its markers or its record not written). The
 * programmer reports a failed marking without marking the block again.
 */
static uint8_t NandMarkDone[ZELK_NAND_BBT_MAX_BLKS / 8];
static uint8_t NandMarkFailed[ZELK_NAND_BBT_MAX_BLKS / 8];

static void NandMarkResultClear(uint32_t Block)
{
    if (Block >= ZELK_NAND_BBT_MAX_BLKS) return;
    NandMarkDone[Block >> 3] &= (uint8_t)~(1u << (Block & 7u));
    NandMarkFailed[Block >> 3] &= (uint8_t)~(1u << (Block & 7u));
}

static void NandMarkResultSet(uint32_t Block, int Rval)
{
    if (Block >= ZELK_NAND_BBT_MAX_BLKS) return;
    uint8_t Bit = (uint8_t)(1u << (Block & 7u));
    NandMarkDone[Block >> 3] |= Bit;
    if (Rval != 0)
        NandMarkFailed[Block >> 3] |= Bit;
    else
        NandMarkFailed[Block >> 3] &= (uint8_t)~Bit;
}

static void NandHalt(void)
{
    for (;;) {
    }
}

static void NandPageAddr(const ZELK_NAND_DEV_s *pDev, uint32_t Block, uint32_t Page,
                         uint32_t *pAddrHi, uint32_t *pAddr)
{
    uint32_t PageNo = Block * pDev->DevLogicInfo.PagesPerBlock + Page;
    uint64_t Addr = (uint64_t)PageNo * pDev->DevLogicInfo.MainSize;
    *pAddrHi = (uint32_t)(Addr >> 32);
    *pAddr = (uint32_t)Addr;
}

static void NandAreaLens(const ZELK_NAND_DEV_s *pDev, uint32_t Pages, uint32_t Area,
                         uint32_t *pMainLen, uint32_t *pSpareLen)
{
    uint32_t Main = Pages * pDev->DevLogicInfo.MainSize;
    uint32_t Spare = Pages * pDev->DevLogicInfo.SpareSize;
    switch (Area) {
    case NAND_AREA_MAIN:
    case NAND_AREA_MAIN_ECC:
        *pMainLen = Main;
        *pSpareLen = 0;
        break;
    case NAND_AREA_SPARE:
    case NAND_AREA_SPARE_ECC:
        *pMainLen = 0;
        *pSpareLen = Spare;
        break;
    default: /* NAND_AREA_ALL_ECC */
        *pMainLen = Main;
        *pSpareLen = Spare;
        break;
    }
}

static int NandIsAligned(const uint8_t *p)
{
    return ((uint32_t)(uintptr_t)p & 7u) == 0;
}

int ZelkNonOS_NandRead(uint32_t Block, uint32_t StartPage, uint32_t Pages,
                       uint8_t *pMain, uint8_t *pSpare, uint32_t Area)
{
    static const char OpName[] = "ZelkNonOS_NandRead";
    ZELK_NAND_HOST_s *pHost = ZelkRTSL_NandGetHost();
    ZELK_NAND_DEV_s *pDev = &pHost->Device;
    uint8_t *pFioBuf = ZelkRTSL_FioGetBuf();
    uint32_t MainLen, SpareLen, AddrHi, Addr;
    int Rval = 0;

    if (Area > NAND_AREA_ALL_ECC) NandHalt();
    NandAreaLens(pDev, Pages, Area, &MainLen, &SpareLen);

    uint8_t *pMainBuf = (MainLen != 0 && !NandIsAligned(pMain)) ? pFioBuf : pMain;
    uint8_t *pSpareBuf = (SpareLen == 0 || !NandIsAligned(pSpare))
                             ? pFioBuf + NAND_FIO_BUF_SPARE_OFS : pSpare;

    NandPageAddr(pDev, Block, StartPage, &AddrHi, &Addr);
    ZelkRTSL_NandRead(pHost, AddrHi, Addr, pMainBuf, pSpareBuf, MainLen, SpareLen, Area);
    ZelkRTSL_FDmaWaitInt();
    ZelkRTSL_FioWaitCmdInt();
    ZelkRTSL_FioWaitDmaInt();
    ZelkRTSL_NandWaitInt();

    /* The DMA wrote the buffers handed down: the caller's own when 8-byte
     * aligned, else the bounce buffer, and the bounce buffer's spare half for
     * a main-only read. The invalidate works on whole cache lines, so every
     * caller's buffer is line-aligned and whole lines long. */
    if (MainLen != 0) {
        ZelkRTSL_CacheInvalidateDataCacheRange((uint32_t)(uintptr_t)pMainBuf, MainLen);
        if (pMainBuf != pMain) {
            ZelkRTSL_FioMemcpyFromAlign(pMain, pMainBuf, MainLen);
            ZelkRTSL_CacheCleanDataCacheRange((uint32_t)(uintptr_t)pMain, MainLen);
        }
    }
    if (SpareLen != 0) {
        ZelkRTSL_CacheInvalidateDataCacheRange((uint32_t)(uintptr_t)pSpareBuf, SpareLen);
        if (pSpareBuf != pSpare) {
            ZelkRTSL_FioMemcpyFromAlign(pSpare, pSpareBuf, SpareLen);
            ZelkRTSL_CacheCleanDataCacheRange((uint32_t)(uintptr_t)pSpare, SpareLen);
        }
    } else {
        /* The spare bytes read along with the ECC land in the bounce buffer. */
        ZelkRTSL_CacheInvalidateDataCacheRange((uint32_t)(uintptr_t)pSpareBuf,
                                               Pages * pDev->DevLogicInfo.SpareSize);
    }

    if (Area >= NAND_AREA_MAIN_ECC &&
        ZelkRTSL_FioParseEccRpt(pDev, pSpareBuf, Pages) < 0) {
        ZelkNonOS_UartPrintf("\r\n%s ECC error", OpName);
        NandMarkOnFailure(Block);
        Rval = -1;
    }
    if (ZelkRTSL_FioDmaParseStatus() < 0 || ZelkRTSL_FDmaParseStatus() < 0) {
        ZelkNonOS_UartPrintf("\r\n%s DMA error", OpName);
        return -1;
    }
    return Rval;
}

/* A status word with the controller's error flag (bit 31), decoded. */
static int NandDecodeStatus(uint32_t Status)
{
    uint32_t Chip = Status & 0xFFu;
    if (Chip & 0x03u) return -3;                /* fail bits */
    if ((Chip & 0x60u) == 0) return -6;         /* not ready */
    if ((Chip & 0x80u) == 0) return -6;         /* write-protected */
    /* The controller flags an error that the chip's byte does not show:
     * still a failure, never reported as a programmed page. */
    return -1;
}

int ZelkNonOS_NandProgram(uint32_t Block, uint32_t StartPage, uint32_t Pages,
                          uint8_t *pMain, uint8_t *pSpare, uint32_t Area)
{
    static const char OpName[] = "ZelkNonOS_NandProgram";
    ZELK_NAND_HOST_s *pHost = ZelkRTSL_NandGetHost();
    ZELK_NAND_DEV_s *pDev = &pHost->Device;
    uint8_t *pFioBuf = ZelkRTSL_FioGetBuf();
    uint32_t MainLen, SpareLen, AddrHi, Addr;

    if (Area > NAND_AREA_ALL_ECC) NandHalt();
    NandAreaLens(pDev, Pages, Area, &MainLen, &SpareLen);

    uint8_t *pMainBuf = pMain;
    uint8_t *pSpareBuf = pSpare;
    if (MainLen != 0 && !NandIsAligned(pMain)) {
        pMainBuf = pFioBuf;
        ZelkRTSL_FioMemcpyToAlign(pMainBuf, pMain, MainLen);
    }
    if (SpareLen != 0 && pSpare != 0 && !NandIsAligned(pSpare)) {
        pSpareBuf = pFioBuf + NAND_FIO_BUF_SPARE_OFS;
        ZelkRTSL_FioMemcpyToAlign(pSpareBuf, pSpare, SpareLen);
    }

    NandPageAddr(pDev, Block, StartPage, &AddrHi, &Addr);
    ZelkRTSL_NandProgram(pHost, AddrHi, Addr, pMainBuf, pSpareBuf, MainLen, SpareLen, Area);
    ZelkRTSL_NandWaitInt();
    ZelkRTSL_FioWaitCmdInt();
    ZelkRTSL_FioWaitDmaInt();
    ZelkRTSL_FDmaWaitInt();

    if (ZelkRTSL_FioParseEccRpt(pDev, pSpareBuf, Pages) < 0) {
        ZelkNonOS_UartPrintf("\r\n%s ECC error", OpName);
        NandMarkOnFailure(Block);
        return -1;
    }
    if (ZelkRTSL_FioDmaParseStatus() < 0 || ZelkRTSL_FDmaParseStatus() < 0) {
        ZelkNonOS_UartPrintf("\r\n%s DMA error", OpName);
        return -1;
    }

    uint32_t Status = ZelkRTSL_NandReadStatusResult();
    if ((Status & 0x80000000u) == 0)
        return (int)Status;

    ZelkNonOS_UartPrintf("\r\n%s failed (block %d)!", OpName, Block);
    NandMarkOnFailure(Block);
    return NandDecodeStatus(Status);
}

int ZelkNonOS_NandErase(uint32_t Block)
{
    ZELK_NAND_DEV_s *pDev = ZelkRTSL_NandGetDev();
    uint32_t AddrHi, Addr;

    NandPageAddr(pDev, Block, 0, &AddrHi, &Addr);
    ZelkRTSL_NandErase(pDev, AddrHi, Addr);
    ZelkRTSL_NandWaitInt();
    ZelkRTSL_FioWaitCmdInt();
    uint32_t Status = ZelkRTSL_NandReadStatusResult();

    if (Status & 0x01u) {
        ZelkNonOS_UartPrintf("\r\n%s failed (block %d)!", "ZelkNonOS_NandErase", Block);
        NandMarkOnFailure(Block);
    }
    if (Status & 0x80000000u) {
        ZelkNonOS_NandReset();
        return (int)Status;
    }
    if (Status & 0x01u)
        return -3;

    /* An erased block is good again; the erase removed any programmer's mark. */
    if (ZelkNonOS_NandBbtIsBadBlock(Block) != NAND_GOOD_BLOCK)
        (void)ZelkNonOS_NandBbtUpdate(0, Block, 0);
    return (int)Status;
}

int NandMarkBlock(uint32_t Block)
{
    ZELK_NAND_DEV_s *pDev = ZelkRTSL_NandGetDev();
    alignas(32) uint8_t Spare[256];   /* read and written by the DMA: whole cache lines */
    int Rval = 0;

    if (NandIsBeingMarked(Block) || NandMarkingDepth >= NAND_MARK_NEST_MAX)
        return -1;
    NandMarkingBlk[NandMarkingDepth++] = Block;

    uint32_t Mark0 = 0, Mark1 = 0;
    switch (pDev->DevLogicInfo.SpareSize) {
    case 16:  Mark0 = 5;  Mark1 = 21;  break;
    case 64:  Mark0 = 0;  Mark1 = 64;  break;
    case 128: Mark0 = 0;  Mark1 = 128; break;
    default:
        ZelkNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        Rval = -1;
        break;
    }

    /* Marks already on the flash (a block that failed again without an
     * erase in between, such as one whose erase keeps failing) are not
     * programmed again: a page takes only so many programs between erases. */
    int Marked = 0;
    if (Rval == 0 && ZelkNonOS_NandRead(Block, 2, 2, 0, Spare, NAND_AREA_SPARE) >= 0)
        Marked = Spare[Mark0] == 0x00 && Spare[Mark1] == 0x00;
    memset(Spare, 0xFF, sizeof(Spare));
    Spare[Mark0] = 0;
    Spare[Mark1] = 0;

    if (Rval == 0 && !Marked) {
        Rval = ZelkNonOS_NandProgram(Block, 2, 2, 0, Spare, NAND_AREA_SPARE);
        if (Rval < 0)
            ZelkNonOS_UartPrintf("Program failed. <block %d, page %d, pages %d>.", Block, 2, 2);
        else
            Rval = 0;
    }

    /* Recorded bad even when its markers could not be written: a failed
     * block must never stay recorded good in the table or its copies. */
    int Upd = ZelkNonOS_NandBbtUpdate(Block, 0, NAND_LATE_DEV_BAD_BLOCK);
    if (Upd < 0) {
        ZelkNonOS_UartPrintf("Update BBT failed!");
        if (Rval == 0) Rval = Upd;
    }

    NandMarkingDepth--;
    if (Rval >= 0)
        Rval = ZelkNonOS_NandBbtIsBadBlock(Block) == NAND_LATE_DEV_BAD_BLOCK ? 0 : -1;
    NandMarkResultSet(Block, Rval);
    return Rval;
}

/* Mark a block that failed under the block programmer. When the failing page
 * operation has already marked it, that marking's result stands (the block
 * is not marked twice); a block recorded bad without a marking of its own
 * here needs none. */
static void NandProgMarkBlock(uint32_t Block)
{
    int Rval = 0;
    if (Block < ZELK_NAND_BBT_MAX_BLKS && (NandMarkDone[Block >> 3] & (1u << (Block & 7u))))
        Rval = (NandMarkFailed[Block >> 3] & (1u << (Block & 7u))) ? -1 : 0;
    else if (ZelkNonOS_NandBbtIsBadBlock(Block) == NAND_GOOD_BLOCK)
        Rval = NandMarkBlock(Block);
    if (Rval != 0)
        ZelkNonOS_UartPrintf("\r\nmark bad block failed. <block %d>...", Block);
}

int ZelkNonOS_NandProgBlock(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk,
                            uint32_t NumBlks, ZELK_NAND_PROG_PROGRESS_f OutputProgress,
                            void *pArg)
{
    ZELK_NAND_DEV_s *pDev = ZelkRTSL_NandGetDev();
    uint32_t MainSize = pDev->DevLogicInfo.MainSize;
    uint32_t PagesPerBlock = pDev->pNandInfo ? pDev->pNandInfo->PagesPerBlock
                                             : pDev->DevLogicInfo.PagesPerBlock;
    uint32_t End = StartBlk + NumBlks;
    uint32_t Offset = 0;
    int FirmOK = 0;
    int RetVal = 0;

    if (StartBlk >= End || MainSize == 0 || MainSize > NAND_CHECK_BUF_SIZE || PagesPerBlock == 0)
        return -1;
    uint32_t Divisor = RawSize / 100;

    for (uint32_t Block = StartBlk; Block < End; Block++) {
        int Type = ZelkNonOS_NandBbtIsBadBlock(Block);
        if (Type & NAND_INITIAL_BAD_BLOCK) {
            ZelkNonOS_NandOutputBadBlock(Block, Type);
            RetVal = 0;
            continue;
        }

        NandMarkResultClear(Block);
        RetVal = ZelkNonOS_NandErase(Block);
        if (RetVal < 0) {
            ZelkNonOS_UartPrintf("\r\nerase failed. <block %d>", Block);
            NandProgMarkBlock(Block);
            ZelkNonOS_UartPrintf("\r\nTry next block...");
            continue;
        }
        if (FirmOK)
            continue;

        uint32_t PreOffset = Offset;
        for (uint32_t Page = 0; Page < PagesPerBlock; Page++) {
            uint8_t *pSrc = (uint8_t *)(uintptr_t)(pRaw + Offset);
            const char *pFail = 0;
            if (ZelkNonOS_NandProgram(Block, Page, 1, pSrc, 0, NAND_AREA_MAIN_ECC) < 0)
                pFail = "\r\nprogram failed. <block %d, page %d>";
            else if (ZelkNonOS_NandRead(Block, Page, 1, CheckBuf, 0, NAND_AREA_MAIN_ECC) < 0)
                pFail = "\r\nread failed. <block %d, page %d>";
            else if (NandDataDiffers(CheckBuf, pSrc, MainSize))
                pFail = "\r\ncheck failed. <block %d, page %d>";
            if (pFail) {
                ZelkNonOS_UartPrintf(pFail, Block, Page);
                NandProgMarkBlock(Block);
                RetVal = 0;
                ZelkNonOS_NandOutputBadBlock(Block, ZelkNonOS_NandBbtIsBadBlock(Block));
                Offset = PreOffset;
                break;
            }

            Offset += MainSize;
            if (Offset >= RawSize) {
                FirmOK = 1;
                RetVal = 0;
                if (OutputProgress) OutputProgress(100, pArg);
                break;
            }
            if (Page + 1 == PagesPerBlock) {
                RetVal = 0;
                if (OutputProgress)
                    OutputProgress(Divisor ? (int)(Offset / Divisor) : 100, pArg);
            }
        }
    }

    /* The outcome is whether the image was written and verified: a block
     * after it that fails its erase is marked and reported like any failed
     * block, and does not fail the image. */
    if (FirmOK)
        return RetVal >= 0 ? RetVal : 0;
    return -1;
}

void ZelkNonOS_NandOutputBadBlock(uint32_t Block, int Type)
{
    if (Type & NAND_INITIAL_BAD_BLOCK)
        ZelkNonOS_UartPrintf("\r\ninitial bad block found. <block %d>", Block);
    else if (Type & NAND_LATE_DEV_BAD_BLOCK)
        ZelkNonOS_UartPrintf("\r\nlate developed bad block found. <block %d>", Block);
    else
        ZelkNonOS_UartPrintf("\r\nother bad block found. <block %d>", Block);
}

void ZelkNonOS_NandReset(void)
{
    ZelkRTSL_NandReset();
    ZelkRTSL_NandWaitInt();
    ZelkRTSL_FioWaitCmdInt();
}

void ZelkNonOS_NandReadID(ZELK_NAND_DEV_s *pDev)
{
    ZelkRTSL_NandReadIDCmd(pDev);
    ZelkRTSL_NandWaitInt();
    ZelkRTSL_FioWaitCmdInt();
    ZelkRTSL_NandReadIDResult(pDev);
}

void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *pTable)
{
    (void)pTable;
}
