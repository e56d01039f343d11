/*
 * NAND bring-up and partition layout.
 *
 * The ten firmware partitions follow each other from block 0 upward, sized
 * by the board table without regard to bad blocks (the block programmer
 * skips those). The media partitions are placed from the top of the device
 * downward, below the blocks kept for the bad block table, each with reserve
 * blocks per zone and one more block for every factory-bad block inside it;
 * Storage1 takes what is left between the two.
 */
#include "ZelkNonOS_Nand.h"
#include "ZelkBSP_Partition.h"

#include <string.h>

ZELK_NAND_FW_PART_s ZelkNAND_FwPartInfo;
ZELK_NAND_NFTL_PART_s ZelkNAND_NftlPartInfo;

#define NAND_ZONE_BLKS      1000
#define NAND_RSV_PER_ZONE   24

static uint32_t NandCeilDiv(uint32_t a, uint32_t b)
{
    return a / b + (a % b ? 1u : 0u);
}

void ZelkRTSL_NandCalFWPartInfo(ZELK_NAND_DEV_s *pDev)
{
    const ZELK_NAND_DEV_INFO_s *pInfo = pDev->pNandInfo;
    uint32_t BlkSize = pInfo ? (uint32_t)(pInfo->PageSize - pInfo->SpareSize) * pInfo->PagesPerBlock : 0;
    uint32_t Next = 0;

    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++) {
        int32_t Size = ZelkFW_PartitionSize[i];
        uint32_t n = (BlkSize != 0 && Size > 0) ? NandCeilDiv((uint32_t)Size, BlkSize) : 0;
        ZelkNAND_FwPartInfo.NumBlks[i] = n;
        ZelkNAND_FwPartInfo.StartBlk[i] = n ? Next : 0;
        Next += n;
    }
}

void ZelkRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv,
                             int *pZones, int *pRsvPerZone)
{
    if (NumBlk <= 0 || ZoneT <= 0) {
        *pZones = 0;
        *pRsvPerZone = 0;
        return;
    }
    int Zones = NumBlk / ZoneT + (NumBlk % ZoneT ? 1 : 0);
    int BlksPerZone = NumBlk / Zones;
    int Rsv = (BlksPerZone * RsvPerZone + ZoneT - 1) / ZoneT;
    if (Rsv < MinRsv) Rsv = MinRsv;
    *pZones = Zones;
    *pRsvPerZone = Rsv;
}

void NandCheckBlockAlloc(uint32_t StartBlk, uint32_t *pNumBlks)
{
    /* Walk down from StartBlk; never below block 0. */
    for (uint32_t i = 0; i < *pNumBlks && i <= StartBlk; i++) {
        if (ZelkNonOS_NandBbtIsBadBlock(StartBlk - i) == NAND_INITIAL_BAD_BLOCK)
            (*pNumBlks)++;
    }
}

int NandGetBbtRsvBlks(uint32_t EndBlk)
{
    /* A block that holds a table copy is one of the two table blocks even
     * when it is recorded bad: a copy keeps its block when the block fails,
     * and counting it as one more bad block would move every media
     * partition down on the next run, away from the data it holds. */
    uint32_t Count = 2;
    for (uint32_t i = 0; i < Count && i <= EndBlk; i++) {
        uint32_t Block = EndBlk - i;
        if (Block == g_MainBbtDesc.Block || Block == g_MirrBbtDesc.Block)
            continue;
        if (ZelkNonOS_NandBbtIsBadBlock(Block) != NAND_GOOD_BLOCK)
            Count++;
    }
    /* Never more blocks than the device has. */
    if (Count > EndBlk + 1)
        Count = EndBlk + 1;
    return (int)Count;
}

static uint32_t NandFwBlocks(void)
{
    uint32_t n = 0;
    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++)
        n += ZelkNAND_FwPartInfo.NumBlks[i];
    return n;
}

void NandCalNftlPart(ZELK_NAND_DEV_s *pDev)
{
    struct Step { int Part; const char *pName; int MinRsv; uint32_t TrlBlks; };
    static const Step Steps[] = {
        {ZELK_NAND_PARTITION_CALIBRATION_DATA, "CAL", 5, 0},
        {ZELK_NAND_PARTITION_USER_SETTING, "PRF", 5, 0},
        {ZELK_NAND_PARTITION_VIDEO_REC_INDEX, "IDX", 24, 16},
        {ZELK_NAND_PARTITION_STORAGE1, "STG2", 24, 16},
    };
    uint32_t Total = pDev->DevLogicInfo.TotalBlocks;
    uint32_t BlkSize = (uint32_t)pDev->DevLogicInfo.MainSize * pDev->DevLogicInfo.PagesPerBlock;
    int32_t FwBlocks = (int32_t)NandFwBlocks();
    int32_t Avail = Total ? (int32_t)Total - NandGetBbtRsvBlks(Total - 1) : 0;

    memset(&ZelkNAND_NftlPartInfo, 0, sizeof(ZelkNAND_NftlPartInfo));
    if (Avail <= FwBlocks) {
        ZelkNonOS_UartPrintf("Exceed %d blocks. No space for media partition!", FwBlocks - Avail);
        return;
    }

    for (const Step &s : Steps) {
        int m = s.Part - ZELK_NAND_PARTITION_STORAGE0;
        int32_t Size = ZelkFW_PartitionSize[s.Part];
        uint32_t n = (BlkSize != 0 && Size > 0) ? NandCeilDiv((uint32_t)Size, BlkSize) : 0;
        if (n > 0) {
            int Zones, Rsv;
            ZelkRTSL_NandGetRsvBlks((int)n, NAND_ZONE_BLKS, NAND_RSV_PER_ZONE, s.MinRsv, &Zones, &Rsv);
            ZelkNAND_NftlPartInfo.RsvBlk[m] = (uint32_t)Rsv;
            ZelkNAND_NftlPartInfo.NumZones[m] = (uint32_t)Zones;
            ZelkNAND_NftlPartInfo.NumTrlBlks[m] = s.TrlBlks;
            n += (uint32_t)(Rsv * Zones);
            NandCheckBlockAlloc((uint32_t)(Avail - 1), &n);
        }
        /* A partition that does not fit keeps the range down to block 0. */
        int32_t Need = (int32_t)n;
        int32_t Left = Avail - Need;
        if (Left < 0) {
            n = (uint32_t)Avail;
            Avail = 0;
        } else {
            Avail = Left;
        }
        ZelkNAND_NftlPartInfo.NumBlks[m] = n;
        ZelkNAND_NftlPartInfo.StartBlk[m] = (uint32_t)Avail;
        if (Left < FwBlocks) {
            int32_t Short = FwBlocks - Left;
            ZelkNonOS_UartPrintf("Need %d blocks (%d bytes) for %s partition.", Short,
                                 (int32_t)((uint32_t)Short * BlkSize), s.pName);
            ZelkNonOS_UartPrintf("Warning: This partition overlaps the next partition.");
            return;
        }
    }

    /* Storage1 takes what is left, ending on a whole number of zones. */
    int32_t R = Avail - FwBlocks;
    if (R <= 0)
        return;
    int Zones, Rsv;
    ZelkRTSL_NandGetRsvBlks(R, NAND_ZONE_BLKS, NAND_RSV_PER_ZONE, NAND_RSV_PER_ZONE, &Zones, &Rsv);
    int32_t N0 = R - (Avail % Zones);
    if (Rsv * Zones < N0) {
        ZelkNAND_NftlPartInfo.StartBlk[MP_Storage0] = (uint32_t)FwBlocks;
        ZelkNAND_NftlPartInfo.NumBlks[MP_Storage0] = (uint32_t)N0;
        ZelkNAND_NftlPartInfo.RsvBlk[MP_Storage0] = (uint32_t)Rsv;
        ZelkNAND_NftlPartInfo.NumZones[MP_Storage0] = (uint32_t)Zones;
        ZelkNAND_NftlPartInfo.NumTrlBlks[MP_Storage0] = 16;
    }
}

/*
 * A firmware partition must not reach a bad block table copy: programming it
 * would erase the copy, and the next table update would write the copy over
 * the image. Such a partition ends below the lowest copy (or is left empty
 * when it starts there). With the board's layout the copies lie far above
 * the firmware partitions; only a copy found low on a foreign or worn-out
 * device comes into their way.
 */
static void NandFwPartBelowBbt(void)
{
    uint32_t Low = ZELK_NAND_BBT_NO_BLOCK;
    if (g_MainBbtDesc.Block < Low) Low = g_MainBbtDesc.Block;
    if (g_MirrBbtDesc.Block < Low) Low = g_MirrBbtDesc.Block;
    if (Low == ZELK_NAND_BBT_NO_BLOCK)
        return;
    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++) {
        uint32_t Start = ZelkNAND_FwPartInfo.StartBlk[i];
        uint32_t Num = ZelkNAND_FwPartInfo.NumBlks[i];
        if (Num == 0 || Start + Num <= Low)
            continue;
        uint32_t Left = Start < Low ? Low - Start : 0;
        ZelkNonOS_UartPrintf("\r\nNAND: %s reaches the bad block table in block %d, %d blocks left!",
                             ZelkNAND_PartitionName[i], Low, Left);
        ZelkNAND_FwPartInfo.NumBlks[i] = Left;
        if (Left == 0)
            ZelkNAND_FwPartInfo.StartBlk[i] = 0;
    }
}

int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *pNandDevInfo)
{
    ZELK_NAND_HOST_s *pHost = ZelkRTSL_NandGetHost();
    if (pHost == 0) {
        for (;;) {
        }
    }
    ZELK_NAND_DEV_s *pDev = &pHost->Device;

    ZelkNonOS_NandReset();
    ZelkNonOS_NandReadID(pDev);
    if (ZelkRTSL_NandSetDevInfo(pDev, pNandDevInfo) < 0)
        return -1;
    ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_54_NAND_WP);
    if (ZelkRTSL_NandInit(pHost, pDev) < 0)
        return -1;
    if (pNandDevInfo->IdCycles == 5)
        ZelkNonOS_NandReadID(pDev);

    /* The table covers at most 8192 blocks; a larger device stops here. */
    if (pDev->DevLogicInfo.TotalBlocks == 0 ||
        pDev->DevLogicInfo.TotalBlocks > ZELK_NAND_BBT_MAX_BLKS) {
        ZelkNonOS_UartPrintf("\r\nNAND: unsupported device of %d blocks!",
                             (uint32_t)pDev->DevLogicInfo.TotalBlocks);
        return -1;
    }
    (void)ZelkNonOS_NandBbtExist();

    /* The layout stands whatever the bad blocks: the block programmer skips
     * them, and the media layout reports what does not fit. */
    ZelkRTSL_NandCalFWPartInfo(pDev);
    NandFwPartBelowBbt();
    NandCalNftlPart(pDev);
    return 0;
}
