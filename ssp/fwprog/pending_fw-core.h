/*
 * Declarations of routines and records that other units of this program
 * provide (caches, clocks, pins, flash I/O, NAND driver, bad block table,
 * partition layout and records), until their headers are in this tree.
 * pending_fw-core.cpp gives weak stand-ins so that everything links.
 */
#ifndef PENDING_FW_CORE_H
#define PENDING_FW_CORE_H

#include <stddef.h>
#include <stdint.h>

/* --- caches ------------------------------------------------------------------ */
extern "C" void ZelkRTSL_CacheInvalidateEntireDataCache(void);

/* --- clocks ------------------------------------------------------------------ */
typedef struct _ZELK_PLL_EXT_CLK_CONFIG_s_ ZELK_PLL_EXT_CLK_CONFIG_s;
extern "C" int ZelkRTSL_PllInit(uint32_t ClkRefFreq, ZELK_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);
extern "C" int ZelkRTSL_PllSetCoreClk(uint32_t Frequency);
extern "C" int ZelkRTSL_PllSetIdspClk(uint32_t Frequency);
extern "C" int ZelkRTSL_PllSetCortexClk(uint32_t Frequency);

/* --- pins and I2S --------------------------------------------------------------- */
typedef struct _ZELK_GPIO_PIN_GROUP_s_ {
    uint32_t Function[3];
    uint32_t Direction;
    uint32_t Mask;
    uint32_t State;
    uint32_t PullEnable;
    uint32_t PullSelect;
    uint32_t DriveStrength[2];
} ZELK_GPIO_PIN_GROUP_s;

typedef struct _ZELK_GPIO_PIN_GROUP_CONFIG_s_ {
    ZELK_GPIO_PIN_GROUP_s PinGroup[4];
} ZELK_GPIO_PIN_GROUP_CONFIG_s;

extern "C" ZELK_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig;
extern "C" void ZelkRTSL_GpioInit(ZELK_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig);
extern "C" int ZelkRTSL_GpioConfigAltFunc(uint32_t GpioPinID);
extern "C" int ZelkRTSL_I2sEnableFdma(void);

enum {
    GPIO_PIN_39_UART0RX = 0x1027,
    GPIO_PIN_40_UART0TX = 0x1028,
};

/* --- flash I/O controller ------------------------------------------------------- */
extern "C" void ZelkRTSL_FioResetAll(void);
extern "C" void ZelkRTSL_FioExitRandomMode(void);

/* --- partitions ------------------------------------------------------------------ */
enum _ZELK_NAND_PARTITION_ID_e_ {
    ZELK_NAND_PARTITION_BOOTSTRAP = 0,
    ZELK_NAND_PARTITION_TABLE,
    ZELK_NAND_PARTITION_BOOTLOADER,
    ZELK_NAND_PARTITION_SD_FIRMWARE_UPDATE,
    ZELK_NAND_PARTITION_SYS_SOFTWARE,
    ZELK_NAND_PARTITION_DSP_uCODE,
    ZELK_NAND_PARTITION_SYS_ROM_DATA,
    ZELK_NAND_PARTITION_LINUX_KERNEL,
    ZELK_NAND_PARTITION_LINUX_ROOT_FS,
    ZELK_NAND_PARTITION_LINUX_HIBERNATION_IMAGE,
    ZELK_NAND_PARTITION_STORAGE0,
    ZELK_NAND_PARTITION_STORAGE1,
    ZELK_NAND_PARTITION_VIDEO_REC_INDEX,
    ZELK_NAND_PARTITION_USER_SETTING,
    ZELK_NAND_PARTITION_CALIBRATION_DATA,
    ZELK_NUM_NAND_PARTITION,
};
#define ZELK_NUM_NAND_MEDIA_PARTITION 5

typedef struct _ZELK_NAND_FW_PART_s_ {
    uint32_t StartBlk[10];
    uint32_t NumBlks[10];
} ZELK_NAND_FW_PART_s;

typedef struct _ZELK_NAND_NFTL_PART_s_ {
    uint32_t StartBlk[5];
    uint32_t NumBlks[5];
    uint32_t RsvBlk[5];
    uint32_t NumZones[5];
    uint32_t NumTrlBlks[5];
} ZELK_NAND_NFTL_PART_s;

extern "C" ZELK_NAND_FW_PART_s ZelkNAND_FwPartInfo;
extern "C" ZELK_NAND_NFTL_PART_s ZelkNAND_NftlPartInfo;
extern "C" int ZelkFW_PartitionSize[15];
extern "C" const char *ZelkNAND_PartitionName[16];

/* --- partition table and meta record ------------------------------------------ */
#define NAND_PTB_MAGIC  0x8732DFE6u
#define NAND_META_MAGIC 0x33219FBDu

typedef struct _ZELK_NAND_PART_s_ {
    uint32_t Crc32;
    uint32_t VerNum;
    uint32_t VerDate;
    uint32_t ImgLen;
    uint32_t MemAddr;
    uint32_t Flag;
    uint32_t Magic;
} ZELK_NAND_PART_s;

typedef struct _ZELK_NET_DEV_s_ {
    uint8_t Mac[6];
    uint8_t Rsv[2];
    uint32_t IP;
    uint32_t Mask;
    uint32_t Gateway;
} ZELK_NET_DEV_s;

typedef struct _ZELK_NAND_PARAM_s_ {
    char SN[32];
    uint8_t UsbDlMode;
    uint8_t AutoBoot;
    uint8_t Rsv[2];
    char CmdLine[1024];
    uint32_t SplashID;
    ZELK_NET_DEV_s Wifi[2];
    uint32_t Magic;
} ZELK_NAND_PARAM_s;

typedef struct _ZELK_NAND_PART_TABLE_s_ {
    ZELK_NAND_PART_s Part[15];
    ZELK_NAND_PARAM_s Param;
    uint8_t Rsv[2568];
} ZELK_NAND_PART_TABLE_s;

typedef struct _ZELK_PLOAD_PARTITION_s_ {
    uint32_t RegionRoStart[6];
    uint32_t RegionRwStart[6];
    uint32_t RegionRoSize[6];
    uint32_t RegionRwSize[6];
    uint32_t LinkerStubStart;
    uint32_t LinkerStubSize;
    uint32_t DspBufStart;
    uint32_t DspBufSize;
} ZELK_PLOAD_PARTITION_s;

typedef struct _ZELK_NAND_PART_META_s_ {
    struct {
        uint32_t StartBlk;
        uint32_t NumBlks;
        char Name[32];
    } PartInfo[15];
    uint32_t Magic;
    uint32_t PartDev[15];
    uint8_t ModelName[128];
    ZELK_PLOAD_PARTITION_s PloadInfo;
    uint32_t Crc32;
    int32_t FwProgStatus[10];
    uint8_t FwProgMagic[4];
    uint8_t Rsv[1096];
} ZELK_NAND_PART_META_s;

static_assert(sizeof(ZELK_NAND_PART_TABLE_s) == 4096, "partition table size");
static_assert(offsetof(ZELK_NAND_PART_TABLE_s, Param) == 420, "parameter block offset");
static_assert(sizeof(ZELK_NAND_PART_META_s) == 2048, "meta record size");
static_assert(offsetof(ZELK_NAND_PART_META_s, Crc32) == 904, "meta CRC offset");

extern "C" int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable);
extern "C" int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *pTable);
extern "C" int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta);

/* --- NAND device and driver --------------------------------------------------- */
typedef struct _ZELK_NAND_DEV_INFO_s_ ZELK_NAND_DEV_INFO_s;
extern "C" ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo;

typedef struct _ZELK_NAND_DEV_LOGIC_INFO_s_ {
    uint16_t Cap, PlaneMap, Intlve, MainSize, SpareSize, PageSize, SectorSize,
        PagesPerBlock, SectorsPerPage, SectorsPerBlock, BlocksPerPlane, TotalBlocks,
        TotalPlanes, TotalZones;
} ZELK_NAND_DEV_LOGIC_INFO_s;

typedef struct _ZELK_NAND_DEV_s_ {
    ZELK_NAND_DEV_INFO_s *pNandInfo;
    ZELK_NAND_DEV_LOGIC_INFO_s DevLogicInfo;
} ZELK_NAND_DEV_s;

extern "C" ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void);
extern "C" int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *pNandDevInfo);

typedef int (*ZELK_NAND_PROG_PROGRESS_f)(int Percentage, void *pArg);
extern "C" int ZelkNonOS_NandProgBlock(uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk,
                                       uint32_t NumBlks, ZELK_NAND_PROG_PROGRESS_f OutputProgress,
                                       void *pArg);
extern "C" int ZelkNonOS_NandErase(uint32_t Block);
extern "C" void ZelkNonOS_NandOutputBadBlock(uint32_t Block, int Type);
extern "C" void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *pTable);
extern "C" int ZelkNonOS_NandBbtIsBadBlock(uint32_t Block);

#define NAND_INITIAL_BAD_BLOCK  1
#define NAND_LATE_DEV_BAD_BLOCK 2

#endif
