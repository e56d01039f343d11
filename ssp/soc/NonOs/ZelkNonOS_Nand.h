/*
 * NAND driver without an operating system: page read and program, block
 * erase, bad-block marking, block-range programming with read-back
 * verification, and the bring-up of the chip with the partition layout.
 *
 * Results: 0 or a non-negative NAND status word for success; -1 ECC or DMA
 * failure, or a block range that could not take the whole image; -3 program
 * or erase failure; -6 chip not ready or write-protected. Callers test for a
 * negative value only.
 */
#ifndef ZELK_NONOS_NAND_H
#define ZELK_NONOS_NAND_H

#include <stdint.h>

#include "ZelkNAND_DevInfo.h"
#include "ZelkNonOS_Uart.h"
#include "ZelkRTSL_Cache.h"
#include "ZelkRTSL_Dma.h"
#include "ZelkRTSL_Fio.h"
#include "ZelkRTSL_Gpio.h"
#include "ZelkRTSL_Nand.h"
#include "ZelkSys.h"
#include "ZelkNAND_Partition.h"
#include "ZelkNonOS_NandBbt.h"
#include "ZelkNonOS_NandPartTable.h"

extern "C" {

/* ---- pages, blocks, marking ------------------------------------------------ */

/* Area: NAND_AREA_MAIN .. NAND_AREA_ALL_ECC (0-4). */
int ZelkNonOS_NandRead(uint32_t Block, uint32_t StartPage, uint32_t Pages,
                       uint8_t *pMain, uint8_t *pSpare, uint32_t Area);
int ZelkNonOS_NandProgram(uint32_t Block, uint32_t StartPage, uint32_t Pages,
                          uint8_t *pMain, uint8_t *pSpare, uint32_t Area);
int ZelkNonOS_NandErase(uint32_t Block);

/* Write the late bad-block markers into Block and record it bad developed
 * later: 0 when the table then says so, negative otherwise. */
int NandMarkBlock(uint32_t Block);

/* Read-back compare: non-zero when the Len bytes at pA and pB differ. Two
 * word-aligned buffers are compared a word at a time, others byte by byte. */
int NandDataDiffers(const uint8_t *pA, const uint8_t *pB, uint32_t Len);

/* Progress callback: percentage of the image written, caller's argument. */
typedef int (*ZELK_NAND_PROG_PROGRESS_f)(int Percentage, void *pArg);

/* Program RawSize bytes from pRaw into the blocks StartBlk .. StartBlk +
 * NumBlks - 1, page by page with read-back, skipping factory-bad blocks and
 * moving on to the next block after any failure; the blocks of the range
 * left after the image are erased. The source must extend to a whole page:
 * the last page is programmed and compared whole, so up to MainSize - 1
 * bytes after RawSize are read from the source and written with it.
 * Negative when the image could not be written whole; a block after the
 * image that fails its erase is marked and reported, and the result stays
 * non-negative. */
int ZelkNonOS_NandProgBlock(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk,
                            uint32_t NumBlks, ZELK_NAND_PROG_PROGRESS_f OutputProgress,
                            void *pArg);

/* Bad-block line by type bits (bit 0 initial, bit 1 late developed). */
void ZelkNonOS_NandOutputBadBlock(uint32_t Block, int Type);

void ZelkNonOS_NandReadID(ZELK_NAND_DEV_s *pDev);
void ZelkNonOS_NandReset(void);

/* Board hook on the partition table before it is written; changes nothing. */
void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *pTable);

/* ---- bring-up and partition layout ----------------------------------------- */

typedef struct ZELK_NAND_FW_PART_s {
    uint32_t StartBlk[ZELK_NUM_NAND_FW_PARTITION];
    uint32_t NumBlks[ZELK_NUM_NAND_FW_PARTITION];
} ZELK_NAND_FW_PART_s;

/* Indexed by media index (partition number - 10). */
typedef struct ZELK_NAND_NFTL_PART_s {
    uint32_t StartBlk[ZELK_NUM_NAND_MEDIA_PARTITION];
    uint32_t NumBlks[ZELK_NUM_NAND_MEDIA_PARTITION];
    uint32_t RsvBlk[ZELK_NUM_NAND_MEDIA_PARTITION];     /* reserve blocks per zone */
    uint32_t NumZones[ZELK_NUM_NAND_MEDIA_PARTITION];
    uint32_t NumTrlBlks[ZELK_NUM_NAND_MEDIA_PARTITION]; /* translation-table blocks */
} ZELK_NAND_NFTL_PART_s;

extern ZELK_NAND_FW_PART_s ZelkNAND_FwPartInfo;
extern ZELK_NAND_NFTL_PART_s ZelkNAND_NftlPartInfo;

/* Reset, read ID, configure the controller from the device record, load or
 * create the bad block table, lay out the partitions. 0, or -1 when the
 * device set-up fails or the device has more blocks than the table holds
 * (the layout records are then all zero). A firmware partition that would
 * reach a bad block table copy ends below it. */
int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *pNandDevInfo);

/* Firmware partitions 0-9 from block 0 upward, from ZelkFW_PartitionSize. */
void ZelkRTSL_NandCalFWPartInfo(ZELK_NAND_DEV_s *pDev);

/* Zones and reserve blocks per zone of a media partition of NumBlk (> 0)
 * blocks: RsvPerZone blocks per ZoneT, at least MinRsv. */
void ZelkRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv,
                             int *pZones, int *pRsvPerZone);

/* Count *pNumBlks blocks downward from StartBlk and add one to the count for
 * every factory-bad block met (also in the blocks so added); stops at block 0. */
void NandCheckBlockAlloc(uint32_t StartBlk, uint32_t *pNumBlks);

/* Blocks kept at the top for the bad block table: 2 plus the bad blocks met
 * (a block holding a table copy is a table block, whatever its record). */
int NandGetBbtRsvBlks(uint32_t EndBlk);

/* Media partitions from the top of the device down. */
void NandCalNftlPart(ZELK_NAND_DEV_s *pDev);

} /* extern "C" */

#endif
