/*
 * Bad block table: two bits per block in g_Bbt (byte b / 4, bits 2 * (b % 4)
 * and up; the lowest pair is the lowest block): 00 good, 11 bad from the
 * factory, 01 (and 10) bad developed later. On the flash it is kept inverted
 * in page 0 of a main and a mirror block near the top of the device, found by
 * the spare patterns "Bbt2" and "3tbB" at spare offset 1.
 */
#ifndef ZELK_NONOS_NAND_BBT_H
#define ZELK_NONOS_NAND_BBT_H

#include <stdint.h>

#define NAND_GOOD_BLOCK         0
#define NAND_INITIAL_BAD_BLOCK  1
#define NAND_LATE_DEV_BAD_BLOCK 2

#define ZELK_NAND_BBT_SIZE      2048        /* bytes: room for 8192 blocks */
#define ZELK_NAND_BBT_MAX_BLKS  (ZELK_NAND_BBT_SIZE * 4)

typedef struct ZELK_NAND_BBT_DESC_s {
    uint32_t Options;           /* none defined */
    uint32_t Block;             /* block of the copy; 0xFFFFFFFF until found or placed */
    uint8_t PatternOffset;      /* in the spare bytes of page 0 */
    uint8_t PatternLen;
    uint8_t MaxSearchBlks;      /* blocks searched, and candidates when placing */
    const uint8_t *pPattern;
} ZELK_NAND_BBT_DESC_s;

#define ZELK_NAND_BBT_NO_BLOCK  0xFFFFFFFFu

extern uint8_t g_Bbt[ZELK_NAND_BBT_SIZE];
/* -1 until ZelkNonOS_NandBbtExist has run: queries read the markers on the
 * flash and updates stay in memory. 1 afterwards. */
extern int BBT_EXIST;
extern ZELK_NAND_BBT_DESC_s g_MainBbtDesc;
extern ZELK_NAND_BBT_DESC_s g_MirrBbtDesc;
extern const uint8_t g_MainBbtPattern[4];
extern const uint8_t g_MirrBbtPattern[4];

/* Find the copies, load the table or create it by scanning the markers,
 * write the copies that are missing. 0 or the failure of a copy write. */
int ZelkNonOS_NandBbtExist(void);
/* 0 good, 1 factory bad, 2 bad developed later. */
int ZelkNonOS_NandBbtIsBadBlock(uint32_t Block);
/* BadBlock != 0: record it bad (late when bit 1 of Type is set, else factory).
 * BadBlock == 0: record GoodBlock good. Then, once the table exists, rewrite
 * the main and the mirror copy. 0 or the first failing write's result. */
int ZelkNonOS_NandBbtUpdate(uint32_t BadBlock, uint32_t GoodBlock, int Type);

/* Markers of one block on the flash: 0, 1 or 2. */
int NandBbtCheckBlock(uint32_t Block);

#endif
