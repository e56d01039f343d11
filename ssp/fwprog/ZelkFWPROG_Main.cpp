/*
 * The programmer's main sequence: bring the SoC up, initialise the NAND,
 * program every linked image into its partition in a fixed order, print the
 * report and the verdict, leave the 68-byte result record for the host, and
 * jump to address 0.
 */
#include "ZelkFWPROG.h"
#include "ZelkNonOS_FwProg.h"
#include "ZelkNonOS_Uart.h"
#include "ZelkBSP_Gpio.h"
#include "ZelkNonOS_Nand.h"
#include "ZelkRTSL_Cache.h"
#include "ZelkRTSL_Gpio.h"
#include "ZelkRTSL_I2s.h"
#include "ZelkRTSL_Fio.h"
#include "ZelkRTSL_Pll.h"
#include "ZelkNAND_DevInfo.h"

#include <stdio.h>
#include <string.h>

// snprintf cuts a longer line to 63 characters plus the terminating NUL.
#define PRINT_BUF_SIZE 64
// Partition numbers index these slots directly, so the count must stay above the highest number
// main uses as an index, the hibernation image's.
#define FW_NUM_IMAGE_SLOT 10

#define FLASHWRITER_LOGO \
    "\r\n" \
    "----------------------------------------------------------------" "\r\n" \
    " NAND Flash Programming Utility" "\r\n" \
    "----------------------------------------------------------------" "\r\n"

uint32_t BstImageBegin, BstImageEnd, BldImageBegin, BldImageEnd, PbaImageBegin, PbaImageEnd,
    SysImageBegin, SysImageEnd, DspImageBegin, DspImageEnd, RomImageBegin, RomImageEnd,
    LnxImageBegin, LnxImageEnd, DtbImageBegin, DtbImageEnd, RfsImageBegin, RfsImageEnd;

/* Link-time words, their copies and the image table slot (the device tree
 * has none: it is written with the kernel). */
typedef struct _FW_IMAGE_WORDS_s_ {
    // Index into ImageStart and PartLen, or -1 for an image that takes no slot.
    int PartID;
    // These point at words that hold addresses; the image itself is one more step away.
    const uint32_t *pLinkBegin, *pLinkEnd;
    uint32_t *pBegin, *pEnd;
} FW_IMAGE_WORDS_s;

// Row order does not decide the programming order, since main walks the partitions by number. An
// image without a row here keeps length zero and is skipped.
static const FW_IMAGE_WORDS_s FwImageWords[] = {
    {ZELK_NAND_PARTITION_BOOTSTRAP, &begin_bst_image, &end_bst_image, &BstImageBegin, &BstImageEnd},
    {ZELK_NAND_PARTITION_BOOTLOADER, &begin_bld_image, &end_bld_image, &BldImageBegin, &BldImageEnd},
    {ZELK_NAND_PARTITION_SD_FIRMWARE_UPDATE, &begin_pba_image, &end_pba_image, &PbaImageBegin, &PbaImageEnd},
    {ZELK_NAND_PARTITION_SYS_SOFTWARE, &begin_sys_image, &end_sys_image, &SysImageBegin, &SysImageEnd},
    {ZELK_NAND_PARTITION_SYS_ROM_DATA, &begin_rom_image, &end_rom_image, &RomImageBegin, &RomImageEnd},
    {ZELK_NAND_PARTITION_DSP_uCODE, &begin_dsp_image, &end_dsp_image, &DspImageBegin, &DspImageEnd},
    {ZELK_NAND_PARTITION_LINUX_KERNEL, &begin_lnx_image, &end_lnx_image, &LnxImageBegin, &LnxImageEnd},
    {-1, &begin_dtb_image, &end_dtb_image, &DtbImageBegin, &DtbImageEnd},
    {ZELK_NAND_PARTITION_LINUX_ROOT_FS, &begin_rfs_image, &end_rfs_image, &RfsImageBegin, &RfsImageEnd},
};

static void PrintLine(char *pPrintBuf)
{
    ZelkNonOS_UartPrintf(pPrintBuf, PRINT_BUF_SIZE);
}

extern "C" void OutputHeader(const ZELK_IMG_HEADER *pHeader)
{
    char PrintBuf[PRINT_BUF_SIZE];

    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tCrc32  :\t0x%x\n", (unsigned)pHeader->Crc32);
    PrintLine(PrintBuf);
    // VerNum is split as 8, 8 and 16 bits: 0x01020003 prints 1.2.3.
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tVersion:\t%d.%d.%d\n", (int)(pHeader->VerNum >> 24),
             (int)((pHeader->VerNum >> 16) & 0xFFu), (int)(pHeader->VerNum & 0xFFFFu));
    PrintLine(PrintBuf);
    // VerDate is split the other way, as 16, 8 and 8 bits: 0x00010203 prints 1/2/3.
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tVerDate:\t%d/%d/%d\n", (int)(pHeader->VerDate >> 16),
             (int)((pHeader->VerDate >> 8) & 0xFFu), (int)(pHeader->VerDate & 0xFFu));
    PrintLine(PrintBuf);
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tImgLen :\t%d\n", (int)pHeader->ImgLen);
    PrintLine(PrintBuf);
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tMemAddr:\t0x%x\n", (unsigned)pHeader->MemAddr);
    PrintLine(PrintBuf);
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tFlag   :\t0x%x\n", (unsigned)(pHeader->Flag & 0xFu));
    PrintLine(PrintBuf);
    snprintf(PrintBuf, sizeof(PrintBuf), "\r\tMagic  :\t0x%x\n", (unsigned)pHeader->Magic);
    PrintLine(PrintBuf);
}

extern "C" void OutputFailure(int ErrCode)
{
    if (ErrCode < 0)
        ZelkNonOS_UartPrintf("\r\nfailed\n");
    else
        ZelkNonOS_UartPrintf("\r\nprogram ok\n\n");
}

extern "C" void OutputReport(uint32_t Flag, const char *pName)
{
    ZelkNonOS_UartPrintf("\r%-26s:\t", pName);
    // The low 24 bits hold a length and say nothing about success, so only the top byte is tested.
    if ((Flag >> 24) == 0)
        ZelkNonOS_UartPrintf("success\n");
    else
        ZelkNonOS_UartPrintf("FAILED!\n");
}

// The result passes through unchanged, so ProgramImage can still tell -6 from other codes.
extern "C" int ZelkFWPROG_ProgPart(int PartID, uint8_t *pImage, uint32_t Len)
{
    return ZelkFWPROG_NandPart(PartID, pImage, Len);
}

extern "C" uint32_t ZelkFWPROG_ResultFlag(uint32_t PartLen, int Result)
{
    // Subtracting in unsigned arithmetic also handles the most negative int, which a plain
    // negation would overflow.
    uint32_t Magnitude = Result < 0 ? 0u - (uint32_t)Result : (uint32_t)Result;
    // A length of 0x01234567 with result -6 packs to 0x06234567: the top byte of the length gives
    // way to the magnitude.
    return (PartLen & 0x00FFFFFFu) | ((Magnitude & 0xFFu) << 24);
}

/* Announces, dumps, programs and records the image of partition PartID. */
static void ProgramImage(int PartID, const char *pAnnounceFmt, uint32_t ImageStart, uint32_t PartLen,
                         ZELK_FWPROG_RESULT_s *pResult)
{
    char PrintBuf[PRINT_BUF_SIZE];

    snprintf(PrintBuf, sizeof(PrintBuf), pAnnounceFmt, ZelkNAND_PartitionName[PartID]);
    PrintLine(PrintBuf);
    // The blob starts with its header, so the dump reads it straight from the start address; main
    // calls this only for images with a non-zero length.
    OutputHeader((const ZELK_IMG_HEADER *)(uintptr_t)ImageStart);
    int Result = ZelkFWPROG_ProgPart(PartID, (uint8_t *)(uintptr_t)ImageStart, PartLen);
    pResult->Flag[PartID] = ZelkFWPROG_ResultFlag(PartLen, Result);
    // A -6 for partition 3 sets bit 3 (0x8) here, besides the 6 already stored in the top byte of
    // Flag[3].
    if (Result == -6)
        pResult->BadBlockInfo |= 1u << PartID;
    OutputFailure(Result);
}

// Results gather in a local record, which is copied to the host's address only after the report is
// printed. The UART must be up before the first print and the NAND before the first image. A
// failed image does not stop the run: the later ones are still programmed, and the failure shows
// in the report and the verdict.
int ZELK_FWPROG_MAIN(void)
{
    uint32_t ImageStart[FW_NUM_IMAGE_SLOT];
    uint32_t PartLen[FW_NUM_IMAGE_SLOT];
    ZELK_FWPROG_RESULT_s Result;
    uint32_t FwResultAddr = flashwriter_result_address;
    int FwProgResult;

    ZelkRTSL_CacheInvalidateEntireDataCache();

    // Length zero means no image, so slots that no table row fills are passed over by the loops
    // below.
    memset(ImageStart, 0, sizeof(ImageStart));
    memset(PartLen, 0, sizeof(PartLen));

    (void)ZelkRTSL_PllInit(24000000u, 0);
    (void)ZelkRTSL_PllSetCoreClk(216000000u);
    (void)ZelkRTSL_PllSetIdspClk(264000000u);
    (void)ZelkRTSL_PllSetCortexClk(504000000u);

    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    ZelkRTSL_I2sEnableFdma();

    ZelkRTSL_FioResetAll();
    ZelkRTSL_FioExitRandomMode();

    ZelkNonOS_UartInit();

    // On an ANSI terminal this selects replace mode, so printed text overwrites what is there
    // instead of pushing it right.
    ZelkNonOS_UartPrintf("\x1b" "[4l");
    ZelkNonOS_UartPrintf("\r\n");
    ZelkNonOS_UartPrintf(FLASHWRITER_LOGO);

    (void)ZelkNonOS_NandInit(&ZelkNAND_DevInfo);

    // Cleared before any image runs, because a zero entry is what marks a partition as having
    // nothing to report.
    memset(&Result, 0, sizeof(Result));
    Result.Magic = FWPROG_RESULT_MAGIC;

    for (const FW_IMAGE_WORDS_s &w : FwImageWords) {
        *w.pBegin = *w.pLinkBegin;
        *w.pEnd = *w.pLinkEnd;
        // The device tree's words are copied too, but its -1 must not be used as an index.
        if (w.PartID >= 0) {
            ImageStart[w.PartID] = *w.pBegin;
            // The words are byte addresses: 0x100000 and 0x140000 give a length of 0x40000, and
            // equal words give 0.
            PartLen[w.PartID] = *w.pEnd - *w.pBegin;
        }
    }

    if (PartLen[ZELK_NAND_PARTITION_BOOTSTRAP] != 0)
        ProgramImage(ZELK_NAND_PARTITION_BOOTSTRAP, "\r\n %s code found in firmware!\n",
                     ImageStart[ZELK_NAND_PARTITION_BOOTSTRAP], PartLen[ZELK_NAND_PARTITION_BOOTSTRAP],
                     &Result);
    // The partition table is not among the images written here. The hibernation slot is visited,
    // but no table row fills it, so its length stays zero.
    for (int n = ZELK_NAND_PARTITION_BOOTLOADER; n <= ZELK_NAND_PARTITION_LINUX_HIBERNATION_IMAGE; n++) {
        if (PartLen[n] != 0)
            ProgramImage(n, "\r %s code found in firmware!\n", ImageStart[n], PartLen[n], &Result);
    }

    /* A run that could not read the stored partition table lost its entries
     * and parameters: the table's own entry in the record carries -2
     * (partition table not read), and the report and verdict show it. */
    if (ZelkFWPROG_PartTableLost())
        Result.Flag[ZELK_NAND_PARTITION_TABLE] = ZelkFWPROG_ResultFlag(0, -2);

    ZelkNonOS_UartPrintf("\r\n------ Report ------\r\n");
    FwProgResult = 0;
    for (int n = ZELK_NAND_PARTITION_BOOTSTRAP; n <= ZELK_NAND_PARTITION_LINUX_ROOT_FS; n++) {
        // Both tests are needed: a lost partition table has length 0 but Flag 0x02000000, and must
        // still be reported.
        if (PartLen[n] == 0 && Result.Flag[n] == 0)
            continue;
        OutputReport(Result.Flag[n], ZelkNAND_PartitionName[n]);
        // One failed partition is enough to turn the verdict, and later successes do not reset it.
        if ((Result.Flag[n] >> 24) != 0)
            FwProgResult = -1;
    }

    if (FwProgResult == 0)
        ZelkNonOS_UartPrintf("\r\n\t- Program Terminated: SUCCESS -\r\n");
    else
        ZelkNonOS_UartPrintf("\r\n\t- Program Terminated: FAIL -\r\n");

    // Last chance to hand over the record, since the jump below does not come back.
    memcpy((void *)(uintptr_t)FwResultAddr, &Result, sizeof(Result));

    ZelkNonOS_UartPrintf("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n");

    ZelkFWPROG_JumpToZero();
}
