/*
 * NAND controller register layer. The controller's register block sits 0x100
 * above the flash I/O controller. Reset, read ID and block erase start when
 * their code is written into Command; a page read or program only gets its
 * controller word here and starts when the flash I/O controller's DMA control
 * word is written (ZelkCSL_Fio.h). Functions here hold no state.
 */
#ifndef ZELK_CSL_NAND_H
#define ZELK_CSL_NAND_H

#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_NAND_REG_BASE_ADDR 0xE0001100u

/* Field view of the Ctrl word. The command functions build the word with the masks below instead,
   so a change of position must be made in both. The layout relies on bit-fields being packed from
   the lowest bit up. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t DataBusWidth : 2;      /* [1:0] */
        uint32_t ExternalBanks : 2;     /* [3:2] */
        uint32_t FlashChipSize : 3;     /* [6:4] ZELK_NAND_SIZE_e */
        uint32_t FlashDataBus : 1;      /* [7] */
        uint32_t InterruptEnable : 1;   /* [8] */
        uint32_t WriteProtect : 1;      /* [9] drives the chip's WP# line */
        uint32_t WriteStatusUpdate : 1; /* [10] */
        uint32_t Reserved : 5;          /* [15:11] */
        uint32_t EccGenEnable : 2;      /* [17:16] */
        uint32_t EccCheckEnable : 2;    /* [19:18] */
        uint32_t CopyEnable : 1;        /* [20] */
        uint32_t CopyConfirm : 1;       /* [21] */
        uint32_t ReadConfirm : 1;       /* [22] */
        uint32_t ReadIDFour : 1;        /* [23] */
        uint32_t PageAddrThree : 1;     /* [24] */
        uint32_t ColumnAddrTwo : 1;     /* [25] */
        uint32_t SpareEnable : 1;       /* [26] */
        uint32_t SpareAddr : 1;         /* [27] */
        /* Flash byte address 0x140000000 is split into AddressHi 1 and a low word of 0x40000000. */
        uint32_t AddressHi : 2;         /* [29:28] flash byte address bits 32-33 */
        uint32_t Reserved1 : 2;         /* [31:30] */
    } Bits;
} ZELK_NAND_CTRL_REG_u;

#define ZELK_NAND_CTRL_INT_ENABLE       (1u << 8)
#define ZELK_NAND_CTRL_WRITE_PROTECT    (1u << 9)
#define ZELK_NAND_CTRL_WR_STATUS_UPDATE (1u << 10)
/* The two ECC fields are two bits wide and take a value, not a flag: clear with the mask, then OR
   in the shifted value. */
#define ZELK_NAND_CTRL_ECC_GEN_SHIFT    16
#define ZELK_NAND_CTRL_ECC_GEN_MASK     (3u << 16)
#define ZELK_NAND_CTRL_ECC_CHECK_SHIFT  18
#define ZELK_NAND_CTRL_ECC_CHECK_MASK   (3u << 18)
#define ZELK_NAND_CTRL_READ_ID_FOUR     (1u << 23)
#define ZELK_NAND_CTRL_SPARE_ENABLE     (1u << 26)
#define ZELK_NAND_CTRL_SPARE_ADDR       (1u << 27)
#define ZELK_NAND_CTRL_ADDR_HI_SHIFT    28
#define ZELK_NAND_CTRL_ADDR_HI_MASK     (3u << 28)

/* Code and address share one word, so an address placed here loses its low four bits and must be a
   multiple of 16 to survive intact. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t Command : 4;  /* [3:0] 0 when idle */
        uint32_t Address : 28; /* [31:4] */
    } Bits;
} ZELK_NAND_CMD_REG_u;

/* Also serves to test for idle: the masked field reads 0 once the command has been taken off. */
#define ZELK_NAND_CMD_MASK      0xFu
#define ZELK_NAND_CMD_RESET     0x2u
#define ZELK_NAND_CMD_ERASE     0x9u
#define ZELK_NAND_CMD_READ_ID   0xAu

/* The six timing words hold 8-bit fields, first-named field in the lowest byte: TDS 1, TCS 2, TAls
   3 and TCls 4 pack to 0x04030201. A value above 255 does not fit. */
typedef union {
    uint32_t Data;
    struct { uint32_t TDS : 8, TCS : 8, TAls : 8, TCls : 8; } Bits;
} ZELK_NAND_TIMING0_REG_u;

typedef union {
    uint32_t Data;
    struct { uint32_t TDH : 8, TCH : 8, TAlh : 8, TClh : 8; } Bits;
} ZELK_NAND_TIMING1_REG_u;

typedef union {
    uint32_t Data;
    struct { uint32_t TRR : 8, TWB : 8, TWH : 8, TWP : 8; } Bits;
} ZELK_NAND_TIMING2_REG_u;

typedef union {
    uint32_t Data;
    struct { uint32_t TCeh : 8, TRB : 8, TReh : 8, TRP : 8; } Bits;
} ZELK_NAND_TIMING3_REG_u;

typedef union {
    uint32_t Data;
    struct { uint32_t TIR : 8, TWhr : 8, TClr : 8, TRDelay : 8; } Bits;
} ZELK_NAND_TIMING4_REG_u;

/* Only three fields are used here; the top byte is reserved. */
typedef union {
    uint32_t Data;
    struct { uint32_t TAR : 8, TRhz : 8, TWW : 8, Reserved : 8; } Bits;
} ZELK_NAND_TIMING5_REG_u;

/* Status0 is the lowest byte of the word returned by ZelkCSL_NandReadStatusResult. */
typedef union {
    uint32_t Data;
    struct { uint32_t Status0 : 8, Status1 : 8, Status2 : 8, Status3 : 8; } Bits;
} ZELK_NAND_STATUS_REG_u;

/* The maker code is in the top byte, so the bytes read from high to low: 0x11223344 means MakerID
   0x11, DeviceID 0x22, ID3 0x33 and ID4 0x44. */
typedef union {
    uint32_t Data;
    struct { uint32_t ID4 : 8, ID3 : 8, DeviceID : 8, MakerID : 8; } Bits;
} ZELK_NAND_ID_REG_u;

/* Length starts at bit 16 and has 15 bits, so its largest value is 32767; a Length of 0x800 alone
   gives the word 0x08000000. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t Command : 4;
        uint32_t Reserved : 12;
        uint32_t Length : 15;
        uint32_t Reserved1 : 1;
    } Bits;
} ZELK_NAND_LENGTH_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t CmdDoneInt : 1; /* [0] */
        uint32_t Reserved : 31;
    } Bits;
} ZELK_NAND_INT_REG_u;

/* Polled by ZelkCSL_NandWaitInt and cleared by writing the bit as 0, unlike a write-1-to-clear
   flag. */
#define ZELK_NAND_INT_CMD_DONE 0x1u

/* The first command word sits above the second: 0x00 followed by 0x30 packs to 0x00000030. */
typedef union {
    uint32_t Data;
    struct { uint32_t ReadCmdWord2 : 8, Reserved : 8, ReadCmdWord1 : 8, Reserved1 : 8; } Bits;
} ZELK_NAND_READ_CMD_WORD_REG_u;

/* Same layout as the read pair: 0x80 followed by 0x10 packs to 0x00800010. */
typedef union {
    uint32_t Data;
    struct { uint32_t ProgCmdWord2 : 8, Reserved : 8, ProgCmdWord1 : 8, Reserved1 : 8; } Bits;
} ZELK_NAND_PROG_CMD_WORD_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t SpareDouble : 1; /* [0] 128-byte spare: 32 spare bytes per sector */
        uint32_t Reserved : 22;   /* [22:1] */
        uint32_t ReadIDFive : 1;  /* [23] */
        uint32_t Reserved1 : 8;   /* [31:24] */
    } Bits;
} ZELK_NAND_EXT_CTRL_REG_u;

/* These masks mirror the SpareDouble and ReadIDFive fields above. ReadIDFive shares bit position
   23 with ReadIDFour but belongs to ExtCtrl, not Ctrl. */
#define ZELK_NAND_EXT_SPARE_DOUBLE (1u << 0)
#define ZELK_NAND_EXT_READ_ID_FIVE (1u << 23)

/* Holds the fifth ID byte in bits 7:0, as the four bytes of the ID register leave no room for it. */
typedef union {
    uint32_t Data;
    struct { uint32_t ID5 : 8, Reserved : 24; } Bits;
} ZELK_NAND_EXT_ID_REG_u;

/* Mirrors the hardware offsets, so fields must not be added, removed or reordered. The eight
   reserved words put Ctrl at 0x20, which is address 0xE0001120. */
typedef struct {
    volatile uint32_t Reserved[8];  /* 0x00 */
    volatile uint32_t Ctrl;         /* 0x20 ZELK_NAND_CTRL_REG_u */
    volatile uint32_t Command;      /* 0x24 ZELK_NAND_CMD_REG_u */
    volatile uint32_t Timing0;      /* 0x28 */
    volatile uint32_t Timing1;      /* 0x2C */
    volatile uint32_t Timing2;      /* 0x30 */
    volatile uint32_t Timing3;      /* 0x34 */
    volatile uint32_t Timing4;      /* 0x38 */
    volatile uint32_t Timing5;      /* 0x3C */
    volatile uint32_t Status;       /* 0x40 ZELK_NAND_STATUS_REG_u */
    volatile uint32_t ID;           /* 0x44 ZELK_NAND_ID_REG_u */
    volatile uint32_t CopyAddr;     /* 0x48 */
    volatile uint32_t Length;       /* 0x4C */
    volatile uint32_t Interrupt;    /* 0x50 ZELK_NAND_INT_REG_u */
    volatile uint32_t RdCmdWord;    /* 0x54 */
    volatile uint32_t PgCmdWord;    /* 0x58 */
    volatile uint32_t ExtCtrl;      /* 0x5C ZELK_NAND_EXT_CTRL_REG_u */
    volatile uint32_t ID5;          /* 0x60 ZELK_NAND_EXT_ID_REG_u */
} ZELK_NAND_REG_s;

extern ZELK_NAND_REG_s *const pZelkNAND_Reg;

/* A SpareSize of 128 also turns on the doubled spare in ExtCtrl; other sizes leave that register
   untouched. */
void ZelkCSL_NandEnableBch(uint32_t EccBits, uint32_t SpareSize);
void ZelkCSL_NandDisableBch(void);
/* Blocks until the done flag is set, then clears it, so each completion can be waited for once. */
void ZelkCSL_NandWaitInt(void);
void ZelkCSL_NandReset(void);
void ZelkCSL_NandReadID4Cmd(void);
void ZelkCSL_NandReadID5Cmd(void);
/* Call only after the ID command has completed; the result is laid out as ZELK_NAND_ID_REG_u. */
uint32_t ZelkCSL_NandReadID4Result(void);
/* Blocks until the command field reads 0, then returns the raw status word. */
uint32_t ZelkCSL_NandReadStatusResult(void);
/* DefaultNandCtrl is the chip's base controller word, and AddrHi holds bits 32-33 of the byte
   address whose low 32 bits are Addr. Returns once the erase is started, not finished. */
void ZelkCSL_NandErase(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr);
/* Area 1 sets the spare address bit without ECC, 2 and 3 use ECC with different modes, and other
   values take the default branch. */
void ZelkCSL_NandReadNormal(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr, uint32_t Area);
void ZelkCSL_NandProgramNormal(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr, uint32_t Area);
/* The DSM pair takes no Area: both set the spare enable bit, and the ECC behaviour comes from the
   earlier BCH setup. */
void ZelkCSL_NandReadDsm(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr);
void ZelkCSL_NandProgramDsm(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr);
/* Each argument is a whole register word packed as in the matching timing union, not a single
   time. */
void ZelkCSL_NandSetTiming(uint32_t Timing0, uint32_t Timing1, uint32_t Timing2, uint32_t Timing3,
                           uint32_t Timing4, uint32_t Timing5);

#endif
