/*
 * Bad block table: g_Bbt in memory, a main and a mirror copy on the flash.
 *
 * A copy is one block near the top of the device whose page 0 holds the
 * inverted table in its main area and the copy's pattern at offset 1 of its
 * spare area (main and spare written under ECC); pages 1-63 stay erased.
 * Without copies the table is built from the bad-block markers: a marker byte
 * other than 0xFF in page 0 or 1 is the chip maker's (factory bad), in page 2
 * or 3 the programmer's (bad developed later).
 *
 * Writing a copy uses the page operations, and a failing page operation marks
 * its block, which updates the table: an update that arrives while a write is
 * under way changes g_Bbt only, and the write in progress then makes sure
 * every copy it wrote whole ends up holding the current table (a bounded
 * number of passes). A copy that cannot be written keeps its block.
 */
#include "ZelkNonOS_Nand.h"

#include <string.h>

#define BBT_PAGE_SIZE   2048
#define BBT_SPARE_SIZE  128

uint8_t g_Bbt[ZELK_NAND_BBT_SIZE];
int BBT_EXIST = -1;

const uint8_t g_MainBbtPattern[4] = {'B', 'b', 't', '2'};
const uint8_t g_MirrBbtPattern[4] = {'3', 't', 'b', 'B'};

ZELK_NAND_BBT_DESC_s g_MainBbtDesc = {0, ZELK_NAND_BBT_NO_BLOCK, 1, 4, 64, g_MainBbtPattern};
ZELK_NAND_BBT_DESC_s g_MirrBbtDesc = {0, ZELK_NAND_BBT_NO_BLOCK, 1, 4, 64, g_MirrBbtPattern};

alignas(32) static uint8_t PageBuf[BBT_PAGE_SIZE];
alignas(32) static uint8_t SpareBuf[BBT_SPARE_SIZE];
alignas(32) static uint8_t CheckBuf[BBT_PAGE_SIZE];

/* Changes of g_Bbt so far, and the change count each copy was built from. */
static uint32_t BbtGeneration;
static uint32_t BbtMainGen, BbtMirrGen;
static int BbtWriting;
/* Set while start-up writes the first copies of a table rebuilt from the
 * markers. */
static int BbtCreating;

/* Table write passes per update: the first, and one more for each copy that
 * a failure inside the write left behind, at most this many in all. */
#define BBT_WRITE_PASSES 3

static uint32_t BbtTotalBlocks(void)
{
    uint32_t n = ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    return n > ZELK_NAND_BBT_MAX_BLKS ? ZELK_NAND_BBT_MAX_BLKS : n;
}

static int BbtGet(uint32_t Block)
{
    uint32_t Pair = (g_Bbt[Block >> 2] >> ((Block & 3u) * 2)) & 3u;
    if (Pair == 0) return NAND_GOOD_BLOCK;
    if (Pair == 3) return NAND_INITIAL_BAD_BLOCK;
    return NAND_LATE_DEV_BAD_BLOCK;
}

static void BbtSetPair(uint32_t Block, uint32_t Pair, int Or)
{
    uint32_t Shift = (Block & 3u) * 2;
    uint8_t Old = g_Bbt[Block >> 2];
    uint8_t New = Or ? (uint8_t)(Old | (Pair << Shift))
                     : (uint8_t)((Old & ~(3u << Shift)) | (Pair << Shift));
    if (New != Old) {
        g_Bbt[Block >> 2] = New;
        BbtGeneration++;
    }
}

int NandBbtCheckBlock(uint32_t Block)
{
    ZELK_NAND_DEV_s *pDev = ZelkRTSL_NandGetDev();
    uint32_t SpareSize = pDev->DevLogicInfo.SpareSize;
    uint32_t MarkOfs;

    if (SpareSize == 16) MarkOfs = 5;
    else if (SpareSize == 64 || SpareSize == 128) MarkOfs = 0;
    else {
        ZelkNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        return NAND_INITIAL_BAD_BLOCK;
    }
    if (ZelkNonOS_NandRead(Block, 0, 4, 0, CheckBuf, NAND_AREA_SPARE) < 0) {
        ZelkNonOS_UartPrintf("ZelkNand_Read failed, treat this block as bad block!");
        return NAND_INITIAL_BAD_BLOCK;
    }
    for (uint32_t Page = 0; Page < 4; Page++) {
        if (CheckBuf[Page * SpareSize + MarkOfs] != 0xFF)
            return Page < 2 ? NAND_INITIAL_BAD_BLOCK : NAND_LATE_DEV_BAD_BLOCK;
    }
    return NAND_GOOD_BLOCK;
}

int ZelkNonOS_NandBbtIsBadBlock(uint32_t Block)
{
    /* Blocks outside the device (or the table) are never usable. */
    uint32_t Total = ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    if (Block >= ZELK_NAND_BBT_MAX_BLKS || (Total != 0 && Block >= Total))
        return NAND_INITIAL_BAD_BLOCK;
    if (BBT_EXIST < 0)
        return NandBbtCheckBlock(Block);
    return BbtGet(Block);
}

static int NandBbtCheckPattern(const uint8_t *pStr, const ZELK_NAND_BBT_DESC_s *pDesc)
{
    return memcmp(pStr + pDesc->PatternOffset, pDesc->pPattern, pDesc->PatternLen) == 0;
}

static int NandBbtSearch(ZELK_NAND_BBT_DESC_s *pDesc)
{
    uint32_t Total = BbtTotalBlocks();
    uint32_t Start = 0;

    pDesc->Block = ZELK_NAND_BBT_NO_BLOCK;
    if (Total == 0) return -1;
    for (uint32_t b = Total - 1; b > 0; b--) {
        if (ZelkNonOS_NandBbtIsBadBlock(b) == NAND_GOOD_BLOCK) {
            Start = b;
            break;
        }
    }
    if (pDesc->MaxSearchBlks == 0 || pDesc->PatternLen == 0) return -1;

    /* The window runs downward from Start and stops at block 0. */
    for (uint32_t n = 0; n < pDesc->MaxSearchBlks && n <= Start; n++) {
        uint32_t Block = Start - n;
        if (ZelkNonOS_NandRead(Block, 0, 1, 0, SpareBuf, NAND_AREA_SPARE) < 0) {
            ZelkNonOS_UartPrintf("Read spare failed <block %d, page 0>, try next block.", Block);
            continue;
        }
        /* A block carrying bad-block markers holds no current copy: writing
         * a copy erases its block first. It may hold a stale one whose
         * block failed and was left behind. */
        if (NandBbtCheckPattern(SpareBuf, pDesc) && NandBbtCheckBlock(Block) == NAND_GOOD_BLOCK) {
            pDesc->Block = Block;
            return 0;
        }
    }
    return -1;
}

static int NandBbtRead(ZELK_NAND_BBT_DESC_s *pDesc)
{
    uint32_t Total = BbtTotalBlocks();

    if (ZelkNonOS_NandRead(pDesc->Block, 0, 1, PageBuf, 0, NAND_AREA_MAIN_ECC) < 0) {
        ZelkNonOS_UartPrintf("Read failed. <block %d, page 0>.", pDesc->Block);
        return -1;
    }
    /* Every byte that holds a record, as the write stores them (also the
     * last, partly used byte of a device whose block count is not a
     * multiple of 4). */
    for (uint32_t i = 0; 4 * i < Total; i++)
        g_Bbt[i] = (uint8_t)~PageBuf[i];
    BbtGeneration++;
    return 0;
}

static void NandBbtCreate(void)
{
    uint32_t Total = BbtTotalBlocks();
    int Found = 0;

    ZelkNonOS_UartPrintf("\r\nScanning device to create bad blocks table.");
    memset(g_Bbt, 0, sizeof(g_Bbt));
    for (uint32_t Block = 0; Block < Total; Block++) {
        int Type = NandBbtCheckBlock(Block);
        if (Type == NAND_INITIAL_BAD_BLOCK) {
            ZelkNonOS_UartPrintf("\r\nInitial bad block found at %d.", Block);
            BbtSetPair(Block, 3, 0);
            Found = 1;
        } else if (Type == NAND_LATE_DEV_BAD_BLOCK) {
            ZelkNonOS_UartPrintf("\r\nLate developed bad block found at %d.", Block);
            BbtSetPair(Block, 1, 0);
            Found = 1;
        }
    }
    BbtGeneration++;
    if (!Found)
        ZelkNonOS_UartPrintf("\r\nNo bad block found.");
}

/*
 * Place a copy that has no block yet. Candidates are the MaxSearchBlks top
 * blocks; the first that is not factory bad and not the other copy's block is
 * taken. Placing again after the copy's own block failed (Avoid) also passes
 * over that block and every block recorded bad.
 */
static int NandBbtPlace(ZELK_NAND_BBT_DESC_s *pDesc, const ZELK_NAND_BBT_DESC_s *pOther,
                        uint32_t Avoid)
{
    uint32_t Total = BbtTotalBlocks();
    int Strict = Avoid != ZELK_NAND_BBT_NO_BLOCK;
    for (uint32_t n = 0; n < pDesc->MaxSearchBlks && n < Total; n++) {
        uint32_t Block = Total - 1 - n;
        if (Block == pOther->Block || Block == Avoid)
            continue;
        int Type = ZelkNonOS_NandBbtIsBadBlock(Block);
        if (Type == NAND_INITIAL_BAD_BLOCK)
            continue;
        if (Strict && (Type != NAND_GOOD_BLOCK || BbtGet(Block) != NAND_GOOD_BLOCK))
            continue;
        pDesc->Block = Block;
        return 0;
    }
    ZelkNonOS_UartPrintf("No space left to write bad block table.");
    return -1;
}

/* Write the copy of pDesc (pOther names the other copy). */
static int NandBbtWrite(ZELK_NAND_BBT_DESC_s *pDesc, const ZELK_NAND_BBT_DESC_s *pOther,
                        uint32_t *pGen)
{
    ZELK_NAND_DEV_s *pDev = ZelkRTSL_NandGetDev();
    uint32_t MainSize = pDev->DevLogicInfo.MainSize;
    uint32_t SpareSize = pDev->DevLogicInfo.SpareSize;
    uint32_t Total = BbtTotalBlocks();
    int Rval;

    if (MainSize > BBT_PAGE_SIZE) MainSize = BBT_PAGE_SIZE;
    if (SpareSize > BBT_SPARE_SIZE) SpareSize = BBT_SPARE_SIZE;

    if (pDesc->Block == ZELK_NAND_BBT_NO_BLOCK) {
        if (pDesc->MaxSearchBlks == 0) {
            ZelkNonOS_UartPrintf("No space left to write bad block table.");
            return -1;
        }
        if (NandBbtPlace(pDesc, pOther, ZELK_NAND_BBT_NO_BLOCK) < 0)
            return -1;
    }
    uint32_t Block = pDesc->Block;

    Rval = ZelkNonOS_NandErase(Block);
    if (Rval < 0) {
        ZelkNonOS_UartPrintf("Erase failed. <block %d>.", Block);
        return Rval;
    }

    /* Built after the erase: an erase that clears the block's own record
     * is part of the table that goes into the block. */
    memset(PageBuf, 0xFF, MainSize);
    memset(SpareBuf, 0xFF, SpareSize);
    for (uint32_t i = 0; 4 * i < Total; i++)
        PageBuf[i] = (uint8_t)~g_Bbt[i];
    memcpy(SpareBuf + pDesc->PatternOffset, pDesc->pPattern, pDesc->PatternLen);
    uint32_t Gen = BbtGeneration;

    Rval = ZelkNonOS_NandProgram(Block, 0, 1, PageBuf, SpareBuf, NAND_AREA_ALL_ECC);
    if (Rval < 0) {
        ZelkNonOS_UartPrintf("Program failed. <block %d, page 0>.", Block);
        return Rval;
    }
    Rval = ZelkNonOS_NandRead(Block, 0, 1, CheckBuf, 0, NAND_AREA_MAIN_ECC);
    if (Rval < 0) {
        ZelkNonOS_UartPrintf("Read failed. <block %d, page 0>.", Block);
        return Rval;
    }
    if (NandDataDiffers(CheckBuf, PageBuf, MainSize)) {
        ZelkNonOS_UartPrintf("Check failed. <block %d, page 0>.", Block);
        return -1;
    }
    Rval = ZelkNonOS_NandRead(Block, 0, 1, 0, CheckBuf, NAND_AREA_SPARE_ECC);
    if (Rval < 0) {
        ZelkNonOS_UartPrintf("Read failed. <block %d, page 0>.", Block);
        return Rval;
    }
    if (!NandBbtCheckPattern(CheckBuf, pDesc)) {
        ZelkNonOS_UartPrintf("Check spare failed. <block %d, page 0>.", Block);
        return -1;
    }
    *pGen = Gen;
    return 0;
}

/*
 * Write one copy. A copy keeps its block: once the table is in use its
 * neighbours at the top belong to the media partitions, whose contents
 * (calibration data, user settings) the module keeps, so a copy whose block
 * fails stays there and the write returns its failure. Only while a table
 * that was just rebuilt from the markers gets its first copies (nothing is
 * laid out yet) does a copy placed by this write, whose block then failed,
 * move once to another good block of the top.
 */
static int NandBbtWriteCopy(ZELK_NAND_BBT_DESC_s *pDesc, const ZELK_NAND_BBT_DESC_s *pOther,
                            uint32_t *pGen)
{
    int Placing = pDesc->Block == ZELK_NAND_BBT_NO_BLOCK;
    int Rval = NandBbtWrite(pDesc, pOther, pGen);
    if (Rval < 0 && Placing && BbtCreating && BBT_EXIST < 0 &&
        pDesc->Block != ZELK_NAND_BBT_NO_BLOCK && BbtGet(pDesc->Block) != NAND_GOOD_BLOCK) {
        uint32_t Failed = pDesc->Block;
        pDesc->Block = ZELK_NAND_BBT_NO_BLOCK;
        if (NandBbtPlace(pDesc, pOther, Failed) == 0) {
            if (NandBbtWrite(pDesc, pOther, pGen) == 0)
                return 0;
        } else {
            pDesc->Block = Failed;
        }
    }
    return Rval;
}

/*
 * Write the main copy (when WriteMain) and then the mirror (when WriteMirr).
 *
 * The mirror is written even when the main copy failed. A failing main copy
 * usually means its block has just been recorded bad (and carries the
 * programmer's marks), so the next start-up passes over it and loads the
 * mirror: left as it was, the mirror would still record as good the block
 * whose failure started this write (and the main copy's own block), and that
 * failed block would be used again. Written now, it holds every record.
 *
 * Updates that arrive from inside the write (a block of a copy that fails and
 * gets marked, an erase that clears a record) change g_Bbt only; a copy that
 * was written whole and fell behind them is written again, a copy that
 * failed is not retried. Returns 0 or the first failure.
 */
static int NandBbtWriteBoth(int WriteMain, int WriteMirr)
{
    int First = 0;

    if (BbtWriting)
        return 0;
    BbtWriting = 1;
    for (int Pass = 0; Pass < BBT_WRITE_PASSES; Pass++) {
        int MainOk = 0, MirrOk = 0;
        int Rval;
        if (WriteMain) {
            Rval = NandBbtWriteCopy(&g_MainBbtDesc, &g_MirrBbtDesc, &BbtMainGen);
            if (Rval < 0) {
                if (First == 0) First = Rval;
            } else {
                MainOk = 1;
            }
        }
        if (WriteMirr) {
            Rval = NandBbtWriteCopy(&g_MirrBbtDesc, &g_MainBbtDesc, &BbtMirrGen);
            if (Rval < 0) {
                if (First == 0) First = Rval;
            } else {
                MirrOk = 1;
            }
        }
        WriteMain = MainOk && BbtMainGen != BbtGeneration;
        WriteMirr = MirrOk && BbtMirrGen != BbtGeneration;
        if (!WriteMain && !WriteMirr)
            break;
    }
    BbtWriting = 0;
    return First;
}

int ZelkNonOS_NandBbtUpdate(uint32_t BadBlock, uint32_t GoodBlock, int Type)
{
    if (BadBlock != 0) {
        if (BadBlock >= ZELK_NAND_BBT_MAX_BLKS) return -1;
        BbtSetPair(BadBlock, (Type & NAND_LATE_DEV_BAD_BLOCK) ? 1u : 3u, 1);
    } else {
        if (GoodBlock >= ZELK_NAND_BBT_MAX_BLKS) return -1;
        BbtSetPair(GoodBlock, 0, 0);
    }
    if (BBT_EXIST <= 0 || BbtWriting)
        return 0;
    return NandBbtWriteBoth(1, 1);
}

static int NandBbtCheckCreate(ZELK_NAND_BBT_DESC_s *pMainDesc, ZELK_NAND_BBT_DESC_s *pMirrDesc)
{
    int MainFound = pMainDesc->Block != ZELK_NAND_BBT_NO_BLOCK;
    int MirrFound = pMirrDesc->Block != ZELK_NAND_BBT_NO_BLOCK;
    int WriteMain = !MainFound, WriteMirr = !MirrFound;
    int Loaded = 0;

    if (MainFound) {
        Loaded = NandBbtRead(pMainDesc) == 0;
        if (!Loaded) WriteMain = 1;
    }
    if (!Loaded && MirrFound) {
        Loaded = NandBbtRead(pMirrDesc) == 0;
        if (!Loaded) WriteMirr = 1;
    }
    /* Neither copy found, or none readable: rebuild from the markers so that
     * no recorded bad block is lost to an all-good table. */
    if (!Loaded) {
        NandBbtCreate();
        WriteMain = WriteMirr = 1;
    }
    if (Loaded) {
        /* The copy just loaded is current. */
        if (!WriteMain) BbtMainGen = BbtGeneration;
        if (!WriteMirr) BbtMirrGen = BbtGeneration;
    }
    if (!WriteMain && !WriteMirr)
        return 0;

    /* The main copy first, then the mirror, as for every update. */
    BbtCreating = !Loaded;
    int Rval = NandBbtWriteBoth(WriteMain, WriteMirr);
    BbtCreating = 0;
    return Rval;
}

int ZelkNonOS_NandBbtExist(void)
{
    NandBbtSearch(&g_MainBbtDesc);
    NandBbtSearch(&g_MirrBbtDesc);
    int Rval = NandBbtCheckCreate(&g_MainBbtDesc, &g_MirrBbtDesc);
    BBT_EXIST = 1;
    return Rval;
}
