/*
 * Interfaces of the layers under the NAND driver whose units are not in this
 * tree yet: the NAND runtime layer and device record, the flash I/O controller
 * and flash DMA, the cache maintenance, the pin set-up, the console and the
 * CRC-32. Each group is taken from its own header as soon as that is present.
 */
#ifndef PENDING_FW_NANDDRV_H
#define PENDING_FW_NANDDRV_H

#include <stddef.h>
#include <stdint.h>

/* ---- NAND device record and runtime layer -------------------------------- */
#if __has_include("ZelkRTSL_Nand.h")
#include "ZelkRTSL_Nand.h"
#else
/* For each layer the compiler picks either that layer's own header or the declarations written
   here, and in the second case a ZELK_PENDING_ macro is set as well. The .cpp file tests those
   macros, so a group's declarations and its default bodies come and go together. The chip
   description has no macro; the .cpp file repeats the __has_include test for it, and both tests
   must name the same header. The NAND records nest: the host contains the device, which points to
   the chip description and holds the geometry worked out from it. */
#define ZELK_PENDING_RTSL_NAND 1

typedef uint8_t ZELK_NAND_SIZE_e;

/* Describes the chip as its maker counts it, before any geometry is derived. ZelkNAND_DevInfo is
   initialised by position, so the member order must stay in step with that initialiser. The timing
   members are 8 bits wide and hold at most 255. */
typedef struct _ZELK_NAND_DEV_INFO_s_ {
    const char *pDevName;
    ZELK_NAND_SIZE_e ChipSize;
    uint16_t PageSize;          /* with the spare area */
    uint16_t SpareSize;
    uint16_t PagesPerBlock;
    uint16_t BlocksPerPlane;
    uint16_t BlocksPerZone;
    uint8_t TotalZones;
    uint8_t TotalPlanes;
    uint8_t ColumnCycles;
    uint8_t PageCycles;
    uint8_t IdCycles;
    uint8_t EccBits;
    uint32_t PlaneAddrMask;
    uint8_t tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH, tWP, tWH, tWB, tRR,
            tRP, tREH, tRB, tCEH, tREA, tCLR, tWHR, tIR, tWW, tRHZ, tAR;
} ZELK_NAND_DEV_INFO_s;

/* Geometry the driver code works with. MainSize excludes the spare area while PageSize includes
   it; the partition table code divides by MainSize, so 4096 bytes take 2 pages of 2048. All
   members are 16 bits, so a product such as TotalBlocks must stay below 65536. */
typedef struct _ZELK_NAND_LOGIC_INFO_s_ {
    uint16_t Cap, PlaneMap, Intlve, MainSize, SpareSize, PageSize, SectorSize,
             PagesPerBlock, SectorsPerPage, SectorsPerBlock, BlocksPerPlane,
             TotalBlocks, TotalPlanes, TotalZones;
} ZELK_NAND_LOGIC_INFO_s;

typedef struct _ZELK_NAND_PART_INFO_s_ {
    int32_t StartBlock, StartTrlTbl, TrlBlocks, PagesPerTchunk, PartStartBlk,
            FtlBlocks, TotalZones, TotalBlocks, PBlksPerZone, LBlksPerZone,
            RBlksPerZone;
} ZELK_NAND_PART_INFO_s;

typedef struct _ZELK_NAND_TIMING_CTRL_s_ {
    uint32_t Tim0, Tim1, Tim2, Tim3, Tim4, Tim5;
} ZELK_NAND_TIMING_CTRL_s;

/* pNandInfo refers to a description owned elsewhere, which has to stay valid as long as the record
   is used. DevLogicInfo is held by value and does not follow later changes to that description. */
typedef struct _ZELK_NAND_DEV_s_ {
    ZELK_NAND_DEV_INFO_s *pNandInfo;
    uint32_t Ctrl;
    uint32_t ID;
    char Name[128];
    uint8_t Present;
    int32_t Format[2];
    uint32_t Status;
    uint64_t DsmDWAddr64;
    ZELK_NAND_LOGIC_INFO_s DevLogicInfo;
    ZELK_NAND_PART_INFO_s DevPartInfo[5];
    ZELK_NAND_TIMING_CTRL_s Timing;
} ZELK_NAND_DEV_s;

/* Device is embedded, not pointed to, so the host and its device share one lifetime. */
typedef struct _ZELK_NAND_HOST_s_ {
    ZELK_NAND_DEV_s Device;
    uint32_t LastCmd;
    uint8_t *pDWriteMain;
    uint8_t *pDWriteSpare;
} ZELK_NAND_HOST_s;

/* These are consecutive selector values, not bits to be combined: 3 means the spare area with ECC,
   not 1 and 2 together. The partition table code programs and reads its records with the same one,
   NAND_AREA_MAIN_ECC. */
#define NAND_AREA_MAIN       0
#define NAND_AREA_SPARE      1
#define NAND_AREA_MAIN_ECC   2
#define NAND_AREA_SPARE_ECC  3
#define NAND_AREA_ALL_ECC    4

ZELK_NAND_HOST_s *ZelkRTSL_NandGetHost(void);
/* DevLogicInfo of the returned record is meaningful only after ZelkRTSL_NandSetDevInfo has run. */
ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void);
void ZelkRTSL_NandReset(void);
void ZelkRTSL_NandWaitInt(void);
void ZelkRTSL_NandReadIDCmd(ZELK_NAND_DEV_s *pDev);
void ZelkRTSL_NandReadIDResult(ZELK_NAND_DEV_s *pDev);
uint32_t ZelkRTSL_NandReadStatusResult(void);
void ZelkRTSL_NandErase(ZELK_NAND_DEV_s *pDev, uint32_t AddrHi, uint32_t Addr);
/* Main and spare data have separate buffers and lengths, so one call can move either area or both. */
void ZelkRTSL_NandRead(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                       uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area);
void ZelkRTSL_NandProgram(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                          uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area);
int ZelkRTSL_NandSetDevInfo(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pNandDevInfo);
int ZelkRTSL_NandInit(ZELK_NAND_HOST_s *pHost, ZELK_NAND_DEV_s *pDev);
#endif

#if __has_include("ZelkNAND_DevInfo.h")
#include "ZelkNAND_DevInfo.h"
#else
/* Not const, because ZelkRTSL_NandSetDevInfo takes and stores a plain pointer to it. */
extern ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo;
#endif

/* ---- flash I/O controller and flash DMA ---------------------------------- */
#if __has_include("ZelkRTSL_Fio.h")
#include "ZelkRTSL_Fio.h"
#else
#define ZELK_PENDING_RTSL_FIO 1
uint8_t *ZelkRTSL_FioGetBuf(void);
void ZelkRTSL_FioMemcpyToAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len);
void ZelkRTSL_FioMemcpyFromAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len);
void ZelkRTSL_FioWaitCmdInt(void);
void ZelkRTSL_FioWaitDmaInt(void);
int ZelkRTSL_FioDmaParseStatus(void);
int ZelkRTSL_FioParseEccRpt(ZELK_NAND_DEV_s *pDev, uint8_t *pSpare, uint32_t Pages);
#endif

#if __has_include("ZelkRTSL_Dma.h")
#include "ZelkRTSL_Dma.h"
#else
#define ZELK_PENDING_RTSL_DMA 1
void ZelkRTSL_FDmaWaitInt(void);
int ZelkRTSL_FDmaParseStatus(void);
#endif

/* ---- cache maintenance ----------------------------------------------------- */
#if __has_include("ZelkRTSL_Cache.h")
#include "ZelkRTSL_Cache.h"
#else
#define ZELK_PENDING_RTSL_CACHE 1
/* The start is a 32-bit number, not a pointer, so callers convert the buffer's address; Size is in
   bytes. */
void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t StartAddr, uint32_t Size);
void ZelkRTSL_CacheCleanDataCacheRange(uint32_t StartAddr, uint32_t Size);
#endif

/* ---- pins ------------------------------------------------------------------- */
#if __has_include("ZelkRTSL_Gpio.h")
#include "ZelkRTSL_Gpio.h"
#else
#define ZELK_PENDING_RTSL_GPIO 1
int ZelkRTSL_GpioConfigAltFunc(uint32_t GpioPinID);
#endif
#ifndef GPIO_PIN_54_NAND_WP
/* Tested apart from the header choice above, so a GPIO header that defines this macro keeps its
   own value, and one that does not still gets this one. */
#define GPIO_PIN_54_NAND_WP 0x2036
#endif

/* ---- console ---------------------------------------------------------------- */
#if __has_include("ZelkNonOS_Uart.h")
#include "ZelkNonOS_Uart.h"
#else
#define ZELK_PENDING_UART 1
int ZelkNonOS_UartPrintf(const char *pFormatString, ...);
#endif

/* ---- CRC-32 ----------------------------------------------------------------- */
#if __has_include("ZelkUtility_Crc32.h")
#include "ZelkUtility_Crc32.h"
#elif __has_include("ZelkUtility.h")
#include "ZelkUtility.h"
#else
/* Set only when neither of the two headers exists; ZelkUtility_Crc32.h is preferred when both do. */
#define ZELK_PENDING_CRC32 1
/* Computes over one contiguous buffer, with no way to continue from an earlier result.
   NandUpdateMeta calls it while the record's own Crc32 member is still 0, so a check over the same
   bytes must zero that member first. */
uint32_t ZelkUtility_Crc32(const uint8_t *pBuf, uint32_t Size);
#endif

#endif
