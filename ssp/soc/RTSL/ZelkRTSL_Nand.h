/*
 * NAND controller runtime layer: the one host record of the program and the
 * device record inside it, configured from the compiled-in database record of
 * the fitted chip, the timing words in controller cycles, and the starts of
 * the flash operations. Nothing here waits or reports: the caller completes
 * each operation with the wait, latch and parse operations (ZelkRTSL_Fio.h,
 * ZelkRTSL_Dma.h).
 */
#ifndef ZELK_RTSL_NAND_H
#define ZELK_RTSL_NAND_H

#include <stdint.h>

/* Size class of a chip (stored in 8 bits). */
enum _ZELK_NAND_SIZE_e_ {
    ZELK_NAND_SIZE_64M_BITS = 0,
    ZELK_NAND_SIZE_128M_BITS = 1,
    ZELK_NAND_SIZE_256M_BITS = 2,
    ZELK_NAND_SIZE_512M_BITS = 3,
    ZELK_NAND_SIZE_1G_BITS = 4,
    ZELK_NAND_SIZE_2G_BITS = 5,
    ZELK_NAND_SIZE_4G_BITS = 6,
    ZELK_NAND_SIZE_8G_BITS = 7,
};
typedef uint8_t ZELK_NAND_SIZE_e;

/* Device database record: one chip type, compiled in. */
typedef struct _ZELK_NAND_DEV_INFO_s_ {
    const char *pDevName;
    ZELK_NAND_SIZE_e ChipSize;
    uint16_t PageSize;        /* bytes per page counted with the spare area */
    uint16_t SpareSize;
    uint16_t PagesPerBlock;
    uint16_t BlocksPerPlane;
    uint16_t BlocksPerZone;
    uint8_t TotalZones;
    uint8_t TotalPlanes;
    uint8_t ColumnCycles;
    uint8_t PageCycles;
    uint8_t IdCycles;         /* 4 or 5 */
    uint8_t EccBits;          /* 0 none, 6 or 8 bit BCH; 1-5 become 6 */
    uint32_t PlaneAddrMask;
    /* interface timings in nanoseconds */
    uint8_t tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH, tWP, tWH, tWB, tRR;
    uint8_t tRP, tREH, tRB, tCEH, tREA, tCLR, tWHR, tIR, tWW, tRHZ, tAR;
} ZELK_NAND_DEV_INFO_s;

typedef struct _ZELK_NAND_LOGIC_INFO_s_ {
    uint16_t Cap;
    uint16_t PlaneMap;
    uint16_t Intlve;
    uint16_t MainSize;
    uint16_t SpareSize;
    uint16_t PageSize;        /* with the spare area */
    uint16_t SectorSize;
    uint16_t PagesPerBlock;
    uint16_t SectorsPerPage;
    uint16_t SectorsPerBlock;
    uint16_t BlocksPerPlane;
    uint16_t TotalBlocks;
    uint16_t TotalPlanes;
    uint16_t TotalZones;
} ZELK_NAND_LOGIC_INFO_s;

typedef struct _ZELK_NAND_PART_INFO_s_ {
    int32_t StartBlock;
    int32_t StartTrlTbl;
    int32_t TrlBlocks;
    int32_t PagesPerTchunk;
    int32_t PartStartBlk;
    int32_t FtlBlocks;
    int32_t TotalZones;
    int32_t TotalBlocks;
    int32_t PBlksPerZone;
    int32_t LBlksPerZone;
    int32_t RBlksPerZone;
} ZELK_NAND_PART_INFO_s;

/* The six NAND timing register words. */
typedef struct _ZELK_NAND_TIMING_CTRL_s_ {
    uint32_t Tim0;
    uint32_t Tim1;
    uint32_t Tim2;
    uint32_t Tim3;
    uint32_t Tim4;
    uint32_t Tim5;
} ZELK_NAND_TIMING_CTRL_s;

#define ZELK_NAND_NUM_MEDIA_PART 5

typedef struct _ZELK_NAND_DEV_s_ {
    ZELK_NAND_DEV_INFO_s *pNandInfo; /* null until configured */
    uint32_t Ctrl;                   /* default NAND controller word */
    uint32_t ID;                     /* maker 31-24, device 23-16, 3rd 15-8, 4th 7-0 */
    char Name[128];
    uint8_t Present;
    int32_t Format[2];
    uint32_t Status;
    uint64_t DsmDWAddr64;            /* dummy-write byte address */
    ZELK_NAND_LOGIC_INFO_s DevLogicInfo;
    ZELK_NAND_PART_INFO_s DevPartInfo[ZELK_NAND_NUM_MEDIA_PART];
    ZELK_NAND_TIMING_CTRL_s Timing;
} ZELK_NAND_DEV_s;

/* The device is the first member: a host's address is its device's. */
typedef struct _ZELK_NAND_HOST_s_ {
    ZELK_NAND_DEV_s Device;
    uint32_t LastCmd;
    uint8_t *pDWriteMain;
    uint8_t *pDWriteSpare;
} ZELK_NAND_HOST_s;

/* Areas of a page transfer. */
#define NAND_AREA_MAIN       0u /* main data, no BCH */
#define NAND_AREA_SPARE      1u /* spare bytes, no BCH */
#define NAND_AREA_MAIN_ECC   2u /* main data, BCH */
#define NAND_AREA_SPARE_ECC  3u /* spare bytes, BCH */
#define NAND_AREA_ALL_ECC    4u /* main data and spare bytes, BCH */

/* Default controller word; the size class goes into bits 4-6. */
#define ZELK_NAND_DEFAULT_CTRL 0x03E00300u

#define ZELK_NAND_DUMMY_WRITE_MAIN_SIZE  2048u
#define ZELK_NAND_DUMMY_WRITE_SPARE_SIZE 128u

ZELK_NAND_HOST_s *ZelkRTSL_NandGetHost(void);
ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void);
void ZelkRTSL_NandReset(void);
void ZelkRTSL_NandWaitInt(void);
void ZelkRTSL_NandReadIDCmd(ZELK_NAND_DEV_s *pDev);
void ZelkRTSL_NandReadIDResult(ZELK_NAND_DEV_s *pDev);
uint32_t ZelkRTSL_NandReadStatusResult(void);
void ZelkRTSL_NandErase(ZELK_NAND_DEV_s *pDev, uint32_t AddrHi, uint32_t Addr);
void ZelkRTSL_NandRead(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                       uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area);
void ZelkRTSL_NandProgram(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                          uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area);
void ZelkRTSL_NandSetTiming(ZELK_NAND_DEV_s *pDev);
void ZelkRTSL_NandDBDevConfig(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pNandDB);
int ZelkRTSL_NandSetDevInfo(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pNandDevInfo);
int ZelkRTSL_NandInit(ZELK_NAND_HOST_s *pHost, ZELK_NAND_DEV_s *pDev);

/* Dummy-write buffers bound by ZelkRTSL_NandInit. */
extern uint8_t DummyWriteMainBuffer[ZELK_NAND_DUMMY_WRITE_MAIN_SIZE];
extern uint8_t DummyWriteSpareBuffer[ZELK_NAND_DUMMY_WRITE_SPARE_SIZE];

#endif
