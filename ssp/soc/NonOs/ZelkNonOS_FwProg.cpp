/*
 * Firmware partition programming: checks one image (header, CRC-32, size),
 * writes its payload block by block (the device tree into the last block of
 * the Linux kernel partition), records its header in the partition table and,
 * after the system software and the kernel, erases the Linux hibernation
 * partition.
 *
 * Every check that fails returns before the flash is touched. No header field
 * is trusted to stay inside its blob: the linked length of each blob bounds
 * what is read.
 *
 * The partition table is read from the flash once, at its first use in the
 * run, and then kept here: every later entry goes into the table held in
 * memory, so a table block that fails in the middle of the run (the readers
 * would then find the next, erased block) never costs the entries and
 * parameters already known. A stored table that cannot be read is reported
 * as lost; main fails the run for it.
 */
#include "ZelkNonOS_FwProg.h"
#include "ZelkNonOS_Uart.h"
#include "ZelkSys.h"
#include "ZelkBSP_Partition.h"
#include "ZelkNonOS_Nand.h"

#include <stdio.h>
#include <string.h>

#define PRINT_BUF_SIZE      64
#define BST_MAX_IMG_LEN     0x800u
#define FDT_MIN_VERSION     16u   /* a device tree must be newer than this */

static inline uint32_t GetBe32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline uint32_t GetLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

extern "C" int NandOutputProgress(int Percentage, void *pArg)
{
    char PrintBuf[PRINT_BUF_SIZE];
    (void)pArg;
    snprintf(PrintBuf, sizeof(PrintBuf), "\rprogress: %d", Percentage);
    ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
    return 0;
}

/* Header checks in their order, then the CRC-32 of the payload. The payload
 * must lie inside the blob of Len bytes. */
static int NandValidateImage(int PartID, const uint8_t *pImage, uint32_t Len)
{
    char PrintBuf[PRINT_BUF_SIZE];
    const ZELK_IMG_HEADER *pHeader = (const ZELK_IMG_HEADER *)pImage;

    if (Len < IMG_HEADER_SIZE) {
        snprintf(PrintBuf, sizeof(PrintBuf), "\r\n%s image is shorter than its header",
                 ZelkNAND_PartitionName[PartID]);
        ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
        return -2;
    }
    if (pHeader->Magic != IMG_HEADER_MAGIC) {
        ZelkNonOS_UartPrintf("\r\nwrong magic!");
        return -1;
    }
    if (pHeader->VerNum == 0) {
        ZelkNonOS_UartPrintf("\r\ninvalid version!");
        return -4;
    }
    if (pHeader->VerDate == 0) {
        ZelkNonOS_UartPrintf("\r\ninvalid date!");
        return -5;
    }
    if (pHeader->ImgLen > Len - IMG_HEADER_SIZE) {
        snprintf(PrintBuf, sizeof(PrintBuf), "\r\n%s length is bigger than the image",
                 ZelkNAND_PartitionName[PartID]);
        ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
        return -2;
    }

    ZelkNonOS_UartPrintf("\r\nverifying image crc ...");
    uint32_t Crc = ZelkUtility_Crc32(pImage + IMG_HEADER_SIZE, pHeader->ImgLen);
    if (Crc != pHeader->Crc32) {
        snprintf(PrintBuf, sizeof(PrintBuf), "0x%08x != 0x%08x failed!", (unsigned)Crc,
                 (unsigned)pHeader->Crc32);
        ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
        return -3;
    }
    ZelkNonOS_UartPrintf(" Done\n");
    return 0;
}

/* The device-tree blob counts as present when it holds its header and its
 * ImgLen payload bytes, the payload fits one block, and the payload starts
 * with the device-tree magic and a version above 16. */
static int NandDtbPresent(uint32_t BlockSize, const uint8_t **ppPayload, uint32_t *pLen)
{
    uint32_t Begin = DtbImageBegin, End = DtbImageEnd;
    if (End < Begin || End - Begin < IMG_HEADER_SIZE + FDT_VERSION_OFFSET + 4)
        return 0;
    const ZELK_IMG_HEADER *pHeader = (const ZELK_IMG_HEADER *)(uintptr_t)Begin;
    uint32_t ImgLen = pHeader->ImgLen;
    if (ImgLen > End - Begin - IMG_HEADER_SIZE || ImgLen > BlockSize ||
        ImgLen < FDT_VERSION_OFFSET + 4)
        return 0;
    const uint8_t *pPayload = (const uint8_t *)(uintptr_t)Begin + IMG_HEADER_SIZE;
    if (GetLe32(pPayload) != FDT_MAGIC_LE || GetBe32(pPayload + FDT_VERSION_OFFSET) <= FDT_MIN_VERSION)
        return 0;
    *ppPayload = pPayload;
    *pLen = ImgLen;
    return 1;
}

/* The partition table of this run (see the top of the file). */
alignas(32) static ZELK_NAND_PART_TABLE_s FwPtb;
int g_FwPtbState = FW_PTB_NOT_READ;

extern "C" int ZelkFWPROG_PartTableLost(void)
{
    return g_FwPtbState == FW_PTB_LOST;
}

/* The table held for the run; read from the flash at the first call. A read
 * that fails prints pCantGet, the caller's own line for it (the image's
 * table update and the partition erase word it differently). */
static ZELK_NAND_PART_TABLE_s *NandHeldPartTable(const char *pCantGet)
{
    if (g_FwPtbState == FW_PTB_NOT_READ) {
        g_FwPtbState = FW_PTB_READ;
        if (ZelkNonOS_NandGetPartTable(&FwPtb) < 0) {
            ZelkNonOS_UartPrintf(pCantGet);
            ZelkNonOS_UartPrintf("\r\nPartition table lost: its entries and parameters are not kept!");
            g_FwPtbState = FW_PTB_LOST;
        }
    }
    return &FwPtb;
}

/* Records the image header in entry PartID of the partition table. */
static int NandUpdatePartTable(int PartID, const ZELK_IMG_HEADER *pHeader)
{
    ZELK_NAND_PART_TABLE_s *pPtb = NandHeldPartTable("\r\nCan't get ptb, erase it");
    int Sanitize = 0;

    for (int i = 0; i < 10; i++) {
        if (pPtb->Part[i].Magic != NAND_PTB_MAGIC) {
            Sanitize = 1;
            break;
        }
    }
    if (Sanitize) {
        ZelkNonOS_UartPrintf("\r\nPTB on flash is outdated, sanitizing ...");
        if (pPtb->Param.Magic == NAND_PTB_MAGIC) {
            ZelkNonOS_UartPrintf("\r\nKeep net device info ...");
            memset(pPtb->Part, 0, sizeof(pPtb->Part));
        } else {
            memset(pPtb, 0, sizeof(*pPtb));
        }
        for (int i = 0; i < 10; i++)
            pPtb->Part[i].Magic = NAND_PTB_MAGIC;
    }

    pPtb->Part[PartID].Crc32 = pHeader->Crc32;
    pPtb->Part[PartID].VerNum = pHeader->VerNum;
    pPtb->Part[PartID].VerDate = pHeader->VerDate;
    pPtb->Part[PartID].ImgLen = pHeader->ImgLen;
    pPtb->Part[PartID].MemAddr = pHeader->MemAddr;
    pPtb->Part[PartID].Flag = pHeader->Flag;
    pPtb->Part[PartID].Magic = NAND_PTB_MAGIC;

    ZelkNonOS_NandGetDevParam(pPtb);
    return ZelkNonOS_NandSetPartTable(pPtb);
}

extern "C" int ZelkFWPROG_NandPart(int PartID, uint8_t *pImage, uint32_t Len)
{
    char PrintBuf[PRINT_BUF_SIZE];
    const ZELK_IMG_HEADER *pHeader = (const ZELK_IMG_HEADER *)pImage;
    int RetVal;
    int DtbFailed = 0;   /* the kernel cannot boot: no usable device tree, or its write failed */

    if (PartID < 0 || PartID > ZELK_NAND_PARTITION_LINUX_HIBERNATION_IMAGE ||
        PartID == ZELK_NAND_PARTITION_TABLE)
        return -1;

    snprintf(PrintBuf, sizeof(PrintBuf), "\r\nProgram %s to NAND flash ...",
             ZelkNAND_PartitionName[PartID]);
    ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);

    uint32_t StartBlk = ZelkNAND_FwPartInfo.StartBlk[PartID];
    uint32_t NumBlks = ZelkNAND_FwPartInfo.NumBlks[PartID];

    RetVal = NandValidateImage(PartID, pImage, Len);
    if (RetVal < 0)
        return RetVal;

    if (PartID == ZELK_NAND_PARTITION_BOOTSTRAP) {
        if (pHeader->ImgLen > BST_MAX_IMG_LEN) {
            ZelkNonOS_UartPrintf("BST length is bigger than 2KB");
            return -2;
        }
    } else if (pHeader->ImgLen > (uint32_t)ZelkFW_PartitionSize[PartID]) {
        snprintf(PrintBuf, sizeof(PrintBuf), "%s length is bigger than partition size",
                 ZelkNAND_PartitionName[PartID]);
        ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
        return -2;
    }

    /* Without a layout (the NAND set-up failed) the kernel goes straight to
     * the block programming, which fails it like every other image: the
     * cause is the flash, not the kernel's size. */
    if (PartID == ZELK_NAND_PARTITION_LINUX_KERNEL && NumBlks != 0) {
        /* The kernel must leave the last block of its partition to the device
         * tree. */
        uint32_t BlockSize = (uint32_t)ZelkFW_PartitionSize[PartID] / NumBlks;
        uint32_t BlocksNeeded = 0;
        if (BlockSize != 0)
            BlocksNeeded = pHeader->ImgLen / BlockSize + ((pHeader->ImgLen % BlockSize) ? 1 : 0);
        if (BlockSize == 0 || BlocksNeeded + 1 > NumBlks) {
            snprintf(PrintBuf, sizeof(PrintBuf), "Please reserve 1 block for Linux DTB! %s",
                     ZelkNAND_PartitionName[ZELK_NAND_PARTITION_LINUX_KERNEL]);
            ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
            return -2;
        }

        const uint8_t *pDtb = 0;
        uint32_t DtbLen = 0;
        if (NandDtbPresent(BlockSize, &pDtb, &DtbLen)) {
            ZelkNonOS_UartPrintf("\r\nDTB found in firmware!");
            ZelkNonOS_UartPrintf("\r\nProgram DTB to the last block of Linux partition!\r\n");
            if (ZelkNonOS_NandProgBlock((uint8_t *)pDtb, DtbLen, StartBlk + NumBlks - 1, 1,
                                        NandOutputProgress, 0) < 0)
                DtbFailed = 1;
            NumBlks--;
        } else {
            ZelkNonOS_UartPrintf("\r\nDTB is not found in firmware!");
            ZelkNonOS_UartPrintf("\r\nLinux can't be booted!\r\n");
            DtbFailed = 1;
        }
    }

    /* The kernel goes into its blocks whatever became of the device tree
     * (all of them when there is none). Without its device tree it cannot
     * boot, so the image then fails once it is written: its entry stays as
     * it was, and the hibernation image is still erased. */
    RetVal = ZelkNonOS_NandProgBlock(pImage + IMG_HEADER_SIZE, pHeader->ImgLen, StartBlk, NumBlks,
                                     NandOutputProgress, 0);
    if (DtbFailed && RetVal >= 0)
        RetVal = -1;
    if (RetVal >= 0)
        RetVal = NandUpdatePartTable(PartID, pHeader);

    if (PartID == ZELK_NAND_PARTITION_SYS_SOFTWARE || PartID == ZELK_NAND_PARTITION_LINUX_KERNEL)
        (void)ZelkFWPROG_EraseNandPart(ZELK_NAND_PARTITION_LINUX_HIBERNATION_IMAGE);

    return RetVal;
}

/* The meta record on the flash is trusted only when its magic and CRC-32 are
 * valid (the CRC covers bytes 0-947 with the CRC field and everything after
 * it taken as 0). */
static int NandMetaValid(ZELK_NAND_PART_META_s *pMeta)
{
    if (pMeta->Magic != NAND_META_MAGIC)
        return 0;
    uint32_t Stored = pMeta->Crc32;
    uint8_t *pRaw = (uint8_t *)pMeta;
    const uint32_t CrcStart = offsetof(ZELK_NAND_PART_META_s, Crc32);
    const uint32_t CrcEnd = offsetof(ZELK_NAND_PART_META_s, FwProgMagic);  /* bytes 0-947 */
    memset(pRaw + CrcStart, 0, CrcEnd - CrcStart);
    return ZelkUtility_Crc32(pRaw, CrcEnd) == Stored;
}

/* Lowest block that holds a bad block table copy, or TotalBlocks. */
static uint32_t NandLowestBbtCopy(uint32_t TotalBlocks)
{
    uint32_t Low = TotalBlocks;
    if (g_MainBbtDesc.Block != ZELK_NAND_BBT_NO_BLOCK && g_MainBbtDesc.Block < Low)
        Low = g_MainBbtDesc.Block;
    if (g_MirrBbtDesc.Block != ZELK_NAND_BBT_NO_BLOCK && g_MirrBbtDesc.Block < Low)
        Low = g_MirrBbtDesc.Block;
    return Low;
}

static int NandRangesOverlap(uint32_t StartA, uint32_t NumA, uint32_t StartB, uint32_t NumB)
{
    return NumA != 0 && NumB != 0 && StartA < StartB + NumB && StartB < StartA + NumA;
}

/*
 * A block range that a meta record on the flash gives for partition PartID
 * is erased only when it lies inside the device, below the bad block table
 * copies, and clear of every other partition of the layout in memory: a
 * record written for another layout must not take the copies, an image
 * already written, or the media partitions' data with it.
 */
static int NandMetaRangeUsable(int PartID, uint32_t StartBlk, uint32_t NumBlks, uint32_t TotalBlocks)
{
    if (StartBlk > TotalBlocks || NumBlks > TotalBlocks - StartBlk)
        return 0;
    if (NumBlks != 0 && StartBlk + NumBlks > NandLowestBbtCopy(TotalBlocks))
        return 0;
    for (int i = 0; i < ZELK_NUM_NAND_FW_PARTITION; i++) {
        if (i != PartID && NandRangesOverlap(StartBlk, NumBlks, ZelkNAND_FwPartInfo.StartBlk[i],
                                             ZelkNAND_FwPartInfo.NumBlks[i]))
            return 0;
    }
    for (int m = 0; m < ZELK_NUM_NAND_MEDIA_PARTITION; m++) {
        if (ZELK_NAND_PARTITION_STORAGE0 + m != PartID &&
            NandRangesOverlap(StartBlk, NumBlks, ZelkNAND_NftlPartInfo.StartBlk[m],
                              ZelkNAND_NftlPartInfo.NumBlks[m]))
            return 0;
    }
    return 1;
}

extern "C" int ZelkFWPROG_EraseNandPart(int PartID)
{
    char PrintBuf[PRINT_BUF_SIZE];
    alignas(32) ZELK_NAND_PART_META_s Meta;   /* read by the DMA: whole cache lines */
    uint32_t StartBlk = 0, NumBlks = 0;
    int RetVal = 0;

    if (PartID < 0 || PartID > ZELK_NUM_NAND_PARTITION)
        return -1;

    snprintf(PrintBuf, sizeof(PrintBuf), "\r\nerase %s ...", ZelkNAND_PartitionName[PartID]);
    ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);

    uint32_t TotalBlocks = ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    int MetaResult = ZelkNonOS_NandGetMeta(&Meta);

    if (PartID == ZELK_NUM_NAND_PARTITION) {
        StartBlk = 0;
        NumBlks = TotalBlocks;
    } else if (MetaResult >= 0 && NandMetaValid(&Meta) &&
               NandMetaRangeUsable(PartID, Meta.PartInfo[PartID].StartBlk,
                                   Meta.PartInfo[PartID].NumBlks, TotalBlocks)) {
        StartBlk = Meta.PartInfo[PartID].StartBlk;
        NumBlks = Meta.PartInfo[PartID].NumBlks;
    } else if (PartID < ZELK_NAND_PARTITION_STORAGE0) {
        /* No trustworthy record on the flash, or one whose range may not be
         * erased: the layout in memory. */
        StartBlk = ZelkNAND_FwPartInfo.StartBlk[PartID];
        NumBlks = ZelkNAND_FwPartInfo.NumBlks[PartID];
    } else {
        StartBlk = ZelkNAND_NftlPartInfo.StartBlk[PartID - ZELK_NAND_PARTITION_STORAGE0];
        NumBlks = ZelkNAND_NftlPartInfo.NumBlks[PartID - ZELK_NAND_PARTITION_STORAGE0];
    }

    /* The result is the first erase that failed, or 0 when every block
     * erased or was passed over as factory bad: a block that failed in the
     * middle of the range is not hidden by the blocks erased after it. The
     * chip's erase result is its status word (0xE0), never 0, so the entry
     * is cleared when no erase failed, and "Done" printed then. */
    for (uint32_t Block = StartBlk; Block < StartBlk + NumBlks; Block++) {
        int Type = ZelkNonOS_NandBbtIsBadBlock(Block);
        if (Type == NAND_INITIAL_BAD_BLOCK) {
            ZelkNonOS_NandOutputBadBlock(Block, Type);
            continue;
        }
        int Erase = ZelkNonOS_NandErase(Block);
        if (Erase < 0) {
            snprintf(PrintBuf, sizeof(PrintBuf), " failed! <block %d>", (int)Block);
            ZelkNonOS_UartPrintf(PrintBuf, PRINT_BUF_SIZE);
            if (RetVal == 0)
                RetVal = Erase;
        }
    }

    if (PartID != ZELK_NUM_NAND_PARTITION && RetVal == 0 && PartID != ZELK_NAND_PARTITION_TABLE) {
        ZELK_NAND_PART_TABLE_s *pPtb = NandHeldPartTable("Can't get ptb, erase it");
        memset(&pPtb->Part[PartID], 0xFF, sizeof(pPtb->Part[PartID]));
        int SetResult = ZelkNonOS_NandSetPartTable(pPtb);
        if (SetResult < 0) {
            ZelkNonOS_UartPrintf("Unable to update PTB!");
            return SetResult;
        }
    }

    if (RetVal >= 0)
        ZelkNonOS_UartPrintf("Done");
    return RetVal;
}
