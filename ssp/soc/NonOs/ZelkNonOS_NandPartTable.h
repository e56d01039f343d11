/*
 * The partition table and the meta record in the partition-table partition
 * (partition 1). Both live in the first block of that partition whose bad
 * block value is 0: the table in pages 0 .. ceil(4096 / MainSize) - 1, the
 * meta record from page 4096 / MainSize on (pages 0-1 and 2 with 2048-byte
 * pages), main area with ECC. All fields little-endian.
 */
#ifndef ZELK_NONOS_NAND_PART_TABLE_H
#define ZELK_NONOS_NAND_PART_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkNAND_Partition.h"

#define NAND_PTB_MAGIC          0x8732DFE6u
#define NAND_META_MAGIC         0x33219FBDu

#define ZELK_NAND_PTB_SIZE      4096
#define ZELK_NAND_META_SIZE     2048

/* One entry per partition: the first six header words of its image. */
typedef struct ZELK_NAND_PART_s {
    uint32_t Crc32;
    uint32_t VerNum;
    uint32_t VerDate;
    uint32_t ImgLen;
    uint32_t MemAddr;
    uint32_t Flag;
    uint32_t Magic;             /* NAND_PTB_MAGIC */
} ZELK_NAND_PART_s;

typedef struct ZELK_NET_DEV_s {
    uint8_t Mac[6];
    uint8_t Rsv[2];
    uint32_t IP;
    uint32_t Mask;
    uint32_t Gateway;
} ZELK_NET_DEV_s;

/* Boot parameters; flashwriter only ever sets Magic. */
typedef struct ZELK_NAND_PARAM_s {
    char SN[32];
    uint8_t UsbDlMode;
    uint8_t AutoBoot;
    uint8_t Rsv[2];
    char CmdLine[1024];
    uint32_t SplashID;
    ZELK_NET_DEV_s Wifi[2];
    uint32_t Magic;             /* NAND_PTB_MAGIC */
} ZELK_NAND_PARAM_s;

typedef struct ZELK_NAND_PART_TABLE_s {
    ZELK_NAND_PART_s Part[ZELK_NUM_NAND_PARTITION];
    ZELK_NAND_PARAM_s Param;
    uint8_t Rsv[2568];
} ZELK_NAND_PART_TABLE_s;

/* Where the system software is loaded (kept in the meta record). */
typedef struct ZELK_PLOAD_PARTITION_s {
    uint32_t RegionRoStart[6];
    uint32_t RegionRwStart[6];
    uint32_t RegionRoSize[6];
    uint32_t RegionRwSize[6];
    uint32_t LinkerStubStart;
    uint32_t LinkerStubSize;
    uint32_t DspBufStart;
    uint32_t DspBufSize;
} ZELK_PLOAD_PARTITION_s;

typedef struct ZELK_NAND_META_PART_INFO_s {
    uint32_t StartBlk;
    uint32_t NumBlks;
    char Name[32];
} ZELK_NAND_META_PART_INFO_s;

typedef struct ZELK_NAND_PART_META_s {
    ZELK_NAND_META_PART_INFO_s PartInfo[ZELK_NUM_NAND_PARTITION];
    uint32_t Magic;             /* NAND_META_MAGIC */
    uint32_t PartDev[ZELK_NUM_NAND_PARTITION];
    uint8_t ModelName[128];
    ZELK_PLOAD_PARTITION_s PloadInfo;
    uint32_t Crc32;             /* CRC-32 of bytes 0-947 with this field and all after it 0 */
    int32_t FwProgStatus[10];
    uint8_t FwProgMagic[4];
    uint8_t Rsv[1096];
} ZELK_NAND_PART_META_s;

/* Bytes of the meta record that its CRC-32 covers. */
#define ZELK_NAND_META_CRC_LEN  948

static_assert(sizeof(ZELK_NAND_PART_s) == 28, "partition table entry");
static_assert(sizeof(ZELK_NET_DEV_s) == 20, "network device record");
static_assert(sizeof(ZELK_NAND_PARAM_s) == 1108, "parameter block");
static_assert(offsetof(ZELK_NAND_PART_TABLE_s, Param) == 420, "parameter block offset");
static_assert(offsetof(ZELK_NAND_PART_TABLE_s, Rsv) == 1528, "table reserved offset");
static_assert(sizeof(ZELK_NAND_PART_TABLE_s) == ZELK_NAND_PTB_SIZE, "partition table");
static_assert(sizeof(ZELK_PLOAD_PARTITION_s) == 112, "load regions");
static_assert(offsetof(ZELK_NAND_PART_META_s, Magic) == 600, "meta magic");
static_assert(offsetof(ZELK_NAND_PART_META_s, PloadInfo) == 792, "meta load regions");
static_assert(offsetof(ZELK_NAND_PART_META_s, Crc32) == 904, "meta crc");
static_assert(offsetof(ZELK_NAND_PART_META_s, FwProgMagic) == 948, "meta status magic");
static_assert(sizeof(ZELK_NAND_PART_META_s) == ZELK_NAND_META_SIZE, "meta record");

extern "C" {

/* 0, or -2 ("Get ptb failed") with the caller's table all 0xFF. */
int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable);
/* Repairs the magics in *pTable, writes it, then the meta record: 0, -4
 * (meta record not written; the verified table stays where the readers look)
 * or -3 ("Set ptb failed"). When a block takes the table but not the meta
 * record, both are written again from the next block of the partition; the
 * first block is marked bad only once that copy has verified. */
int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *pTable);
/* 0, or -5 ("Get meta failed") with the caller's record all 0xFF. */
int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta);
/* Builds the meta record from the layout in memory and writes it: 0 or -4. */
int ZelkNonOS_NandSetMeta(void);

/* The meta record for the layout in memory (used by ZelkNonOS_NandSetMeta). */
void NandUpdateMeta(ZELK_NAND_PART_META_s *pMeta);

} /* extern "C" */

#endif
