/*
 * Flash I/O controller runtime layer: the flash controller state (the NAND
 * host record and the transfer in progress), the 512 KiB bounce buffer, the
 * normal- and descriptor-mode transfer set-up, the latches and parses of the
 * ECC report and the DMA status, the copies into and out of the bounce buffer,
 * the soft reset and the exit from random-read mode.
 */
#ifndef ZELK_RTSL_FIO_H
#define ZELK_RTSL_FIO_H

#include <stdint.h>

#include "ZelkRTSL_Nand.h"

/* Transfer in progress. */
typedef struct _ZELK_FLASH_TX_ARG_s_ {
    ZELK_NAND_HOST_s *pNandHost;
    ZELK_NAND_DEV_s *pNandDev;
    uint32_t Bank;
    uint32_t AddrHi;     /* flash byte address bits 32-33 */
    uint32_t Addr;       /* flash byte address bits 0-31 */
    uint32_t Dest;
    uint8_t *pMain;
    uint8_t *pSpare;
    uint32_t MainLen;
    uint32_t SpareLen;
    uint32_t Area;
} ZELK_FLASH_TX_ARG_s;

typedef struct _ZELK_FLASH_TX_s_ {
    uint32_t FlashType;  /* 0 for NAND */
    uint32_t Cmd;        /* 14 page read, 15 page program */
    ZELK_FLASH_TX_ARG_s Arg;
    uint32_t DescXferID;
    uint32_t EccRpt;        /* latched by ZelkRTSL_FioWaitCmdInt */
    uint32_t FioDmaStatus;  /* latched by ZelkRTSL_FioWaitDmaInt */
} ZELK_FLASH_TX_s;

#define ZELK_FLASH_TYPE_NAND      0u
#define ZELK_FLASH_CMD_READ_PAGE  14u
#define ZELK_FLASH_CMD_PROG_PAGE  15u

typedef struct _ZELK_RTSL_FIO_CTRL_s_ {
    uint32_t FlagID;
    ZELK_NAND_HOST_s NandHost;
    ZELK_FLASH_TX_s FlashTx;
} ZELK_RTSL_FIO_CTRL_s;

extern ZELK_RTSL_FIO_CTRL_s g_ZelkRTSL_FioCtrl;

/* The 16-byte spare group of a large page. */
typedef struct _NAND_SPARE_LAYOUT_LARGE_s_ {
    uint8_t BI;        /* 0 bad-block marker */
    uint8_t Rsv1;      /* 1 */
    uint8_t Lsn[3];    /* 2-4 */
    uint8_t Pub;       /* 5 */
    uint8_t Rsv2[2];   /* 6-7 (16 bits) */
    uint8_t Ecc[3];    /* 8-10 */
    uint8_t LsnEcc[2]; /* 11-12 (16 bits) */
    uint8_t Rsv3[3];   /* 13-15 */
} NAND_SPARE_LAYOUT_LARGE_s;

/* Bounce buffer: main data at its start, spare bytes at ZELK_FIO_BUF_SPARE_OFFSET. */
#define ZELK_FIO_BUF_SIZE         0x80000u
#define ZELK_FIO_BUF_SPARE_OFFSET 0x20000u
#define ZELK_FIO_BUF_ADDR         0x03C48000u /* where the module's linker script puts it */

extern uint8_t g_FioBuf[ZELK_FIO_BUF_SIZE];

void ZelkRTSL_FioResetAll(void);
void ZelkRTSL_FioExitRandomMode(void);
uint8_t *ZelkRTSL_FioGetBuf(void);
void ZelkRTSL_FioMemcpyToAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len);
void ZelkRTSL_FioMemcpyFromAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len);
void ZelkRTSL_FioWaitCmdInt(void);
void ZelkRTSL_FioWaitDmaInt(void);
void ZelkRTSL_FioDmaSetupDev2Mem(ZELK_FLASH_TX_s *pFlashTx);
void ZelkRTSL_FioDmaSetupMem2Dev(ZELK_FLASH_TX_s *pFlashTx);
void ZelkRTSL_FioDmaSetupDev2MemDsm(ZELK_FLASH_TX_s *pFlashTx);
void ZelkRTSL_FioDmaSetupMem2DevDsm(ZELK_FLASH_TX_s *pFlashTx);
int ZelkRTSL_FioDmaParseStatus(void);
int ZelkRTSL_FioParseEccRpt(ZELK_NAND_DEV_s *pDev, uint8_t *pSpare, uint32_t Pages);

#endif
