/*
 * Weak stand-ins for the routines and records declared in pending_fw-core.h,
 * so that the programmer links before the units that provide them are in.
 * Set-up calls do nothing; NAND operations report failure; the layout is
 * empty; the names and sizes are the board's.
 */
#include "pending_fw-core.h"

#define FWCORE_WEAK __attribute__((weak))

struct _ZELK_NAND_DEV_INFO_s_ {
    const char *pDevName;
};

extern "C" {

FWCORE_WEAK void ZelkRTSL_CacheInvalidateEntireDataCache(void) {}
FWCORE_WEAK int ZelkRTSL_PllInit(uint32_t, ZELK_PLL_EXT_CLK_CONFIG_s *) { return 0; }
FWCORE_WEAK int ZelkRTSL_PllSetCoreClk(uint32_t) { return 0; }
FWCORE_WEAK int ZelkRTSL_PllSetIdspClk(uint32_t) { return 0; }
FWCORE_WEAK int ZelkRTSL_PllSetCortexClk(uint32_t) { return 0; }

FWCORE_WEAK ZELK_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig = {};
FWCORE_WEAK void ZelkRTSL_GpioInit(ZELK_GPIO_PIN_GROUP_CONFIG_s *) {}
FWCORE_WEAK int ZelkRTSL_GpioConfigAltFunc(uint32_t GpioPinID) { return (GpioPinID & 0xFFFu) > 114 ? -1 : 0; }
FWCORE_WEAK int ZelkRTSL_I2sEnableFdma(void) { return 0; }

FWCORE_WEAK void ZelkRTSL_FioResetAll(void) {}
FWCORE_WEAK void ZelkRTSL_FioExitRandomMode(void) {}

FWCORE_WEAK ZELK_NAND_FW_PART_s ZelkNAND_FwPartInfo = {};
FWCORE_WEAK ZELK_NAND_NFTL_PART_s ZelkNAND_NftlPartInfo = {};
FWCORE_WEAK int ZelkFW_PartitionSize[15] = {
    2048, 262144, 262144, 2097152, 6291456, 5242880, 10485760, 6291456,
    52428800, 18874368, 0, 0, 12582912, 262144, 1048576,
};
FWCORE_WEAK const char *ZelkNAND_PartitionName[16] = {
    "Bootstrap", "Partition Table", "Bootloader", "SD Firmware Update Code",
    "System Software", "DSP uCode", "System ROM Data", "Linux Kernel",
    "Linux Root FS", "Linux Hibernation Image", "Storage1", "Storage2",
    "Index for Video Recording", "User Settings", "Calibration Data", "ALL",
};

FWCORE_WEAK int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    uint8_t *p = (uint8_t *)pTable;
    for (size_t i = 0; i < sizeof(*pTable); i++)
        p[i] = 0xFF;
    return -2;
}
FWCORE_WEAK int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *) { return -3; }
FWCORE_WEAK int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta)
{
    uint8_t *p = (uint8_t *)pMeta;
    for (size_t i = 0; i < sizeof(*pMeta); i++)
        p[i] = 0xFF;
    return -5;
}

FWCORE_WEAK ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo = {"none"};
static ZELK_NAND_DEV_s FwCorePendingDev = {};
FWCORE_WEAK ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void) { return &FwCorePendingDev; }
FWCORE_WEAK int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *) { return -1; }
FWCORE_WEAK int ZelkNonOS_NandProgBlock(uint8_t *, uint32_t, uint32_t, uint32_t,
                                        ZELK_NAND_PROG_PROGRESS_f, void *) { return -1; }
FWCORE_WEAK int ZelkNonOS_NandErase(uint32_t) { return -1; }
FWCORE_WEAK void ZelkNonOS_NandOutputBadBlock(uint32_t, int) {}
FWCORE_WEAK void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *) {}
FWCORE_WEAK int ZelkNonOS_NandBbtIsBadBlock(uint32_t) { return 0; }

} // extern "C"
