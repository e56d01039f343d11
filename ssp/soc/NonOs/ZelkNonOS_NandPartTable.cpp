/*
 * Partition table and meta record in the partition-table partition.
 *
 * Both live in the first block of partition 1 whose bad block value is 0: the
 * table from page 0, the meta record from page 4096 / MainSize. Writing the
 * table erases and rewrites that block (through the block programmer, which
 * moves on past a failing block) and is always followed by a fresh meta
 * record in the same block. When the meta record cannot be written there
 * (its page fails, or reads back different), table and meta record are
 * written together into the next block, as the block programmer does with any
 * failing block: the readers take the first good block, and must find both
 * there. The block that took only the table keeps it, unmarked, until that
 * copy has verified: only then is it marked bad, and when no later block
 * takes both it stays the readers' block, with a verified table and no meta
 * record (-4).
 */
#include "ZelkNonOS_Nand.h"
#include "ZelkFwLoader_RegionInfo.h"

#include <string.h>

/* Staging of the table for its write, and of the meta record for its write
 * and read-back. The records fill whole pages of every page size the layout
 * takes (512, 1024, 2048 bytes), so each buffer is exactly its record: the
 * BSS must stay below the stacks. */
alignas(32) static uint8_t PtbPageData[ZELK_NAND_PTB_SIZE];
alignas(32) static uint8_t MetaPageData[ZELK_NAND_META_SIZE];

/* First block of partition 1, from block From on, recorded good; or -1. */
static int32_t NandPtbBlockFrom(uint32_t From)
{
    uint32_t Start = ZelkNAND_FwPartInfo.StartBlk[ZELK_NAND_PARTITION_TABLE];
    uint32_t Num = ZelkNAND_FwPartInfo.NumBlks[ZELK_NAND_PARTITION_TABLE];
    for (uint32_t b = From < Start ? Start : From; b < Start + Num; b++)
        if (ZelkNonOS_NandBbtIsBadBlock(b) == NAND_GOOD_BLOCK)
            return (int32_t)b;
    return -1;
}

/* First block of partition 1 recorded good, or -1: where the readers look. */
static int32_t NandPtbBlock(void)
{
    return NandPtbBlockFrom(0);
}

static uint32_t NandMainSize(void)
{
    return ZelkRTSL_NandGetDev()->DevLogicInfo.MainSize;
}

/* The record layout needs whole pages of 512, 1024 or 2048 bytes. */
static int NandPtbGeometryOk(uint32_t MainSize)
{
    return MainSize == 512 || MainSize == 1024 || MainSize == 2048;
}

int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    uint32_t MainSize = NandMainSize();
    int32_t Block = NandPtbBlock();

    if (Block >= 0 && NandPtbGeometryOk(MainSize)) {
        uint32_t Pages = (ZELK_NAND_PTB_SIZE + MainSize - 1) / MainSize;
        if (ZelkNonOS_NandRead((uint32_t)Block, 0, Pages, (uint8_t *)pTable, 0,
                               NAND_AREA_MAIN_ECC) >= 0)
            return 0;
    }
    ZelkNonOS_UartPrintf("\r\nGet ptb failed");
    memset(pTable, 0xFF, sizeof(*pTable));
    return -2;
}

int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta)
{
    uint32_t MainSize = NandMainSize();
    int32_t Block = NandPtbBlock();

    if (Block >= 0 && NandPtbGeometryOk(MainSize)) {
        uint32_t Page = ZELK_NAND_PTB_SIZE / MainSize;
        uint32_t Pages = (ZELK_NAND_META_SIZE + MainSize - 1) / MainSize;
        if (ZelkNonOS_NandRead((uint32_t)Block, Page, Pages, (uint8_t *)pMeta, 0,
                               NAND_AREA_MAIN_ECC) >= 0)
            return 0;
    }
    ZelkNonOS_UartPrintf("\r\nGet meta failed");
    memset(pMeta, 0xFF, sizeof(*pMeta));
    return -5;
}

static int NandWriteMeta(int32_t Block);

/* Table and meta record verified in block Done: the blocks from Held up to
 * it that still read good hold only the table; they are marked bad now. */
static void NandPtbRetire(uint32_t Held, uint32_t Done)
{
    for (uint32_t b = Held; b < Done; b++) {
        if (ZelkNonOS_NandBbtIsBadBlock(b) == NAND_GOOD_BLOCK && NandMarkBlock(b) != 0)
            ZelkNonOS_UartPrintf("\r\nmark bad block failed. <block %d>...", b);
    }
}

/* No block took table and meta record together: block Held, the first that
 * took the verified table, stays the one the readers find (every block of the
 * partition before it is bad). When the meta record's failing page operation
 * marked it, it is recorded good again: its table pages read back equal, and
 * the next table write erases the block before it uses it. The meta record
 * is not written: -4. */
static int NandPtbKeepBlock(uint32_t Held)
{
    if (ZelkNonOS_NandBbtIsBadBlock(Held) != NAND_GOOD_BLOCK)
        (void)ZelkNonOS_NandBbtUpdate(0, Held, 0);
    return -4;
}

int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    if (pTable->Param.Magic != NAND_PTB_MAGIC) {
        memset(&pTable->Param, 0, sizeof(pTable->Param));
        pTable->Param.Magic = NAND_PTB_MAGIC;
    }
    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++) {
        if (pTable->Part[i].Magic != NAND_PTB_MAGIC) {
            memset(&pTable->Part[i], 0, sizeof(pTable->Part[i]));
            pTable->Part[i].Magic = NAND_PTB_MAGIC;
        }
    }

    const uint32_t Start = ZelkNAND_FwPartInfo.StartBlk[ZELK_NAND_PARTITION_TABLE];
    const uint32_t End = Start + ZelkNAND_FwPartInfo.NumBlks[ZELK_NAND_PARTITION_TABLE];
    uint32_t From = Start;
    int32_t Held = -1;   /* first block that holds the verified table without its meta record */
    for (;;) {
        memset(PtbPageData, 0, sizeof(PtbPageData));
        memcpy(PtbPageData, pTable, sizeof(*pTable));
        int Rval = -1;
        if (NandPtbGeometryOk(NandMainSize()) && From < End)
            Rval = ZelkNonOS_NandProgBlock(PtbPageData, ZELK_NAND_PTB_SIZE, From, End - From, 0, 0);
        /* The block programmer leaves the table in the first block from
         * From on that is recorded good. */
        int32_t Block = Rval < 0 ? -1 : NandPtbBlockFrom(From);
        if (Block < 0) {
            if (Held >= 0)
                return NandPtbKeepBlock((uint32_t)Held);
            ZelkNonOS_UartPrintf("\r\nSet ptb failed");
            return -3;
        }
        if (NandWriteMeta(Block) == 0) {
            /* Table and meta record verified here: the blocks before it that
             * hold only the table are retired now, so that the readers come
             * to this one. */
            if (Held >= 0)
                NandPtbRetire((uint32_t)Held, (uint32_t)Block);
            return 0;
        }
        if (Held < 0)
            Held = Block;
        if ((uint32_t)Block + 1 >= End)
            return NandPtbKeepBlock((uint32_t)Held);
        ZelkNonOS_UartPrintf("\r\nTry next block...");
        From = (uint32_t)Block + 1;
    }
}

void NandUpdateMeta(ZELK_NAND_PART_META_s *pMeta)
{
    memset(pMeta, 0, sizeof(*pMeta));
    for (int i = 0; i < ZELK_NUM_NAND_PARTITION; i++) {
        const char *pName = ZelkNAND_PartitionName[i];
        size_t Len = strlen(pName);
        if (Len > sizeof(pMeta->PartInfo[i].Name) - 1)
            Len = sizeof(pMeta->PartInfo[i].Name) - 1;
        memcpy(pMeta->PartInfo[i].Name, pName, Len);
        pMeta->PartDev[i] = 0;
    }
    pMeta->Magic = NAND_META_MAGIC;
    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++) {
        pMeta->PartInfo[i].StartBlk = ZelkNAND_FwPartInfo.StartBlk[i];
        pMeta->PartInfo[i].NumBlks = ZelkNAND_FwPartInfo.NumBlks[i];
    }
    for (int m = 0; m < ZELK_NUM_NAND_MEDIA_PARTITION; m++) {
        pMeta->PartInfo[ZELK_NAND_PARTITION_STORAGE0 + m].StartBlk = ZelkNAND_NftlPartInfo.StartBlk[m];
        pMeta->PartInfo[ZELK_NAND_PARTITION_STORAGE0 + m].NumBlks = ZelkNAND_NftlPartInfo.NumBlks[m];
    }
    pMeta->PloadInfo = ZelkFwLoader_RegionInfo;
    pMeta->Crc32 = ZelkUtility_Crc32((const uint8_t *)pMeta, ZELK_NAND_META_CRC_LEN);
}

/* Builds the meta record from the layout in memory and writes it into the
 * meta pages of Block (erased by the table write just before), then reads it
 * back: 0 when it reads back equal, else -4 with "set meta failed". */
static int NandWriteMeta(int32_t Block)
{
    ZELK_NAND_PART_META_s Meta;
    uint32_t MainSize = NandMainSize();

    NandUpdateMeta(&Meta);
    memcpy(MetaPageData, &Meta, sizeof(Meta));

    if (Block < 0 || !NandPtbGeometryOk(MainSize)) {
        ZelkNonOS_UartPrintf("set meta failed");
        return -4;
    }
    uint32_t Page = ZELK_NAND_PTB_SIZE / MainSize;
    uint32_t Pages = ZELK_NAND_META_SIZE / MainSize;
    if (Pages == 0) Pages = 1;

    /* The table write just erased the block; only its pages are programmed. */
    (void)ZelkNonOS_NandProgram((uint32_t)Block, Page, Pages, MetaPageData, 0, NAND_AREA_MAIN_ECC);
    memset(MetaPageData, 0, sizeof(MetaPageData));
    (void)ZelkNonOS_NandRead((uint32_t)Block, Page, Pages, MetaPageData, 0, NAND_AREA_MAIN_ECC);
    if (NandDataDiffers(MetaPageData, (const uint8_t *)&Meta, sizeof(Meta))) {
        ZelkNonOS_UartPrintf("set meta failed");
        return -4;
    }
    return 0;
}

int ZelkNonOS_NandSetMeta(void)
{
    return NandWriteMeta(NandPtbBlock());
}
