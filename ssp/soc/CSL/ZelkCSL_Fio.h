/*
 * Flash I/O controller register layer. The controller runs the page transfers
 * between the NAND controller (0x100 above it) and the flash DMA's FIFO:
 * writing DmaCtrl with DmaEnable set starts a page read or program with the
 * controller word that the NAND register layer prepared. It also holds the
 * ECC engine and its report.
 */
#ifndef ZELK_CSL_FIO_H
#define ZELK_CSL_FIO_H

#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_FIO_REG_BASE_ADDR 0xE0001000u

typedef union {
    uint32_t Data;
    struct {
        uint32_t Reserved : 1;        /* [0] */
        uint32_t RandomReadMode : 1;  /* [1] */
        uint32_t EccEnable : 1;       /* [2] */
        uint32_t StopOnError : 1;     /* [3] */
        uint32_t SpareReadEnable : 1; /* [4] */
        uint32_t Bch8Bits : 1;        /* [5] */
        uint32_t BchEnable : 1;       /* [6] */
        uint32_t Reserved1 : 1;       /* [7] */
        uint32_t SDPresent : 1;       /* [8] */
        uint32_t Reserved2 : 7;       /* [15:9] */
        uint32_t DmaRequest : 1;      /* [16] */
        uint32_t DmaAck : 1;          /* [17] */
        uint32_t Reserved3 : 14;      /* [31:18] */
    } Bits;
} ZELK_FIO_CTRL_REG_u;

#define ZELK_FIO_CTRL_RANDOM_READ_MODE (1u << 1)
#define ZELK_FIO_CTRL_ECC_ENABLE       (1u << 2)
#define ZELK_FIO_CTRL_STOP_ON_ERROR    (1u << 3)
#define ZELK_FIO_CTRL_SPARE_READ_EN    (1u << 4)
#define ZELK_FIO_CTRL_BCH_8BITS        (1u << 5)
#define ZELK_FIO_CTRL_BCH_ENABLE       (1u << 6)

typedef union {
    uint32_t Data;
    struct {
        uint32_t FlashCmdDoneInt : 1;
        uint32_t Reserved : 31;
    } Bits;
} ZELK_FIO_STATUS_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t TxByteCount : 22;   /* [21:0] */
        uint32_t BusXfrSize : 2;     /* [23:22] */
        uint32_t BurstBlockSize : 4; /* [27:24] */
        uint32_t MemTarget : 2;      /* [29:28] */
        uint32_t ReadMem : 1;        /* [30] 1: memory is read (program) */
        uint32_t DmaEnable : 1;      /* [31] starts the transfer */
    } Bits;
} ZELK_FIO_DMA_CTRL_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t XfrByteCount : 22; /* [21:0] */
        uint32_t Reserved : 2;      /* [23:22] */
        uint32_t DmaDone : 1;       /* [24] */
        uint32_t AddrError : 1;     /* [25] */
        uint32_t ReadError : 1;     /* [26] */
        uint32_t Reserved1 : 5;     /* [31:27] */
    } Bits;
} ZELK_FIO_DMA_STATUS_REG_u;

#define ZELK_FIO_DMA_STATUS_DONE       (1u << 24)
#define ZELK_FIO_DMA_STATUS_ADDR_ERROR (1u << 25)
#define ZELK_FIO_DMA_STATUS_READ_ERROR (1u << 26)

typedef union {
    uint32_t Data;
    struct {
        uint32_t SpareJumpSize : 4; /* [3:0] log2 of the spare bytes per sector */
        uint32_t MainJumpSize : 4;  /* [7:4] log2 of the main bytes per sector */
        uint32_t Reserved : 23;     /* [30:8] */
        uint32_t DsmEnable : 1;     /* [31] */
    } Bits;
} ZELK_FIO_DSM_CTRL_REG_u;

#define ZELK_DSM_CTRL_ENABLE (1u << 31)

typedef union {
    uint32_t Data;
    struct {
        uint32_t EccRptBlock : 15;  /* [14:0] */
        uint32_t Reserved : 15;     /* [29:15] */
        uint32_t EccFailed : 1;     /* [30] */
        uint32_t EccCorrected : 1;  /* [31] */
    } Bits;
} ZELK_FIO_ECC_REPORT_REG_u;

#define ZELK_FIO_ECC_RPT_FAILED    (1u << 30)
#define ZELK_FIO_ECC_RPT_CORRECTED (1u << 31)

typedef struct {
    volatile uint32_t FioCtrl;       /* 0x00 ZELK_FIO_CTRL_REG_u */
    volatile uint32_t FioStatus;     /* 0x04 */
    volatile uint32_t Reserved[30];  /* 0x08 */
    volatile uint32_t DmaCtrl;       /* 0x80 ZELK_FIO_DMA_CTRL_REG_u */
    volatile uint32_t DmaAddr;       /* 0x84 flash byte address, bits 0-31 */
    volatile uint32_t Reserved1;     /* 0x88 */
    volatile uint32_t DmaStatus;     /* 0x8C ZELK_FIO_DMA_STATUS_REG_u */
    volatile uint32_t Reserved2[4];  /* 0x90 */
    volatile uint32_t DsmCtrl;       /* 0xA0 ZELK_FIO_DSM_CTRL_REG_u */
    volatile uint32_t EccRpt;        /* 0xA4 ZELK_FIO_ECC_REPORT_REG_u */
} ZELK_FIO_REG_s;

extern ZELK_FIO_REG_s *const pZelkFIO_Reg;

/* Normal-mode transfer of one buffer: DmaAddr, then DmaCtrl (starts it). */
void ZelkCSL_FioDmaSetup(uint32_t ReadMem, uint32_t Addr, uint32_t Len);
/* Descriptor-mode transfer of MainLen + SpareLen bytes: DmaAddr, then DmaCtrl. */
void ZelkCSL_FioDmaDsmSetup(uint32_t ReadMem, uint32_t Addr, uint32_t MainLen, uint32_t SpareLen);
/* -1 read error, else -2 address error, else 0. */
int ZelkCSL_FioDmaParseStatus(const ZELK_FIO_DMA_STATUS_REG_u *pFioDmaStatus);
/* -2 uncorrectable, else -1 corrected, else 0. */
int ZelkCSL_FioParseEccRpt(const ZELK_FIO_ECC_REPORT_REG_u *pEccRpt);

#endif
