/*
 * Flash DMA register layer. The flash DMA moves page data between its FIFO at
 * 0xE0000000 and memory. In descriptor mode it runs two channels: the main
 * channel carries the pages' main data and the spare channel their spare
 * bytes, each from a 24-byte descriptor in memory.
 */
#ifndef ZELK_CSL_DMA_H
#define ZELK_CSL_DMA_H

#include <stdint.h>

#include "ZelkCSL_Reg.h"

#define ZELK_FDMA_REG_BASE_ADDR 0xE0012000u
#define ZELK_FDMA_FIFO_BASE     0xE0000000u

/* Bus size codes of the flash I/O unit. */
typedef enum _ZELK_DMA_BUS_DATA_SIZE_e_ {
    ZELK_DMA_BUS_DATA_1BYTE = 0,
    ZELK_DMA_BUS_DATA_2BYTE = 1,
    ZELK_DMA_BUS_DATA_4BYTE = 2,
    ZELK_DMA_BUS_DATA_8BYTE = 3,
} ZELK_DMA_BUS_DATA_SIZE_e;

typedef enum _ZELK_DMA_BUS_BLOCK_SIZE_e_ {
    ZELK_DMA_BUS_BLOCK_8BYTE = 0,
    ZELK_DMA_BUS_BLOCK_16BYTE = 1,
    ZELK_DMA_BUS_BLOCK_32BYTE = 2,
    ZELK_DMA_BUS_BLOCK_64BYTE = 3,
    ZELK_DMA_BUS_BLOCK_128BYTE = 4,
    ZELK_DMA_BUS_BLOCK_256BYTE = 5,
    ZELK_DMA_BUS_BLOCK_512BYTE = 6,
    ZELK_DMA_BUS_BLOCK_1024BYTE = 7,
} ZELK_DMA_BUS_BLOCK_SIZE_e;

typedef union {
    uint32_t Data;
    struct {
        uint32_t Count : 22;
        uint32_t Reserved : 10;
    } Bits;
} ZELK_DMA_SPARE_COUNT_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t SrcAddr : 22;
        uint32_t Reserved : 10;
    } Bits;
} ZELK_DMA_SPARE_SRC_ADDR_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t Count : 22;        /* [21:0] */
        uint32_t DmaDone : 1;       /* [22] */
        uint32_t AddrError : 1;     /* [23] */
        uint32_t Reserved : 1;      /* [24] */
        uint32_t BusError : 1;      /* [25] */
        uint32_t MemError : 1;      /* [26] */
        uint32_t DescDmaDone : 1;   /* [27] */
        uint32_t DescChainDone : 1; /* [28] */
        uint32_t DescAddrError : 1; /* [29] */
        uint32_t DescDmaError : 1;  /* [30] */
        uint32_t DescMemError : 1;  /* [31] */
    } Bits;
} ZELK_DMA_SPARE_STATUS_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t Count : 22;       /* [21:0] */
        uint32_t BusDataSize : 2;  /* [23:22] */
        uint32_t BusBlockSize : 3; /* [26:24] */
        uint32_t NoBusAddrInc : 1; /* [27] */
        uint32_t ReadMem : 1;      /* [28] */
        uint32_t WriteMem : 1;     /* [29] */
        uint32_t DescMode : 1;     /* [30] */
        uint32_t Enable : 1;       /* [31] */
    } Bits;
} ZELK_DMA_CTRL_REG_u;

#define ZELK_DMA_CTRL_DESC_MODE (1u << 30)
#define ZELK_DMA_CTRL_ENABLE    (1u << 31)

typedef union {
    uint32_t Data;
    struct {
        uint32_t Count : 22;            /* [21:0] */
        uint32_t DmaDone : 1;           /* [22] */
        uint32_t AddrError : 1;         /* [23] */
        uint32_t BusReadWriteError : 1; /* [24] */
        uint32_t BusError : 1;          /* [25] */
        uint32_t MemError : 1;          /* [26] */
        uint32_t DescDmaDone : 1;       /* [27] */
        uint32_t DescChainDone : 1;     /* [28] */
        uint32_t DescAddrError : 1;     /* [29] */
        uint32_t DescDmaError : 1;      /* [30] */
        uint32_t DescMemError : 1;      /* [31] */
    } Bits;
} ZELK_DMA_MAIN_STATUS_REG_u;

/* Status bits of the two channels (bit 24 only on the main channel; the
 * spare channel's bit 24 is reserved). */
#define ZELK_DMA_STATUS_COUNT_MASK      0x003FFFFFu
#define ZELK_DMA_STATUS_DMA_DONE        (1u << 22)
#define ZELK_DMA_STATUS_ADDR_ERROR      (1u << 23)
#define ZELK_DMA_STATUS_BUS_RW_ERROR    (1u << 24)   /* main channel */
#define ZELK_DMA_STATUS_BUS_ERROR       (1u << 25)
#define ZELK_DMA_STATUS_MEM_ERROR       (1u << 26)
#define ZELK_DMA_STATUS_DESC_DMA_DONE   (1u << 27)
#define ZELK_DMA_STATUS_DESC_CHAIN_DONE (1u << 28)
#define ZELK_DMA_STATUS_DESC_ADDR_ERROR (1u << 29)
#define ZELK_DMA_STATUS_DESC_DMA_ERROR  (1u << 30)
#define ZELK_DMA_STATUS_DESC_MEM_ERROR  (1u << 31)
/* Every error bit a channel reports: the address, bus and memory errors of
 * the transfer and the address, DMA and memory errors of its descriptor
 * (the descriptor errors are what descriptor mode reports); the main
 * channel also has its bus read/write error. */
#define ZELK_DMA_SPARE_STATUS_ERROR_MASK                                                  \
    (ZELK_DMA_STATUS_ADDR_ERROR | ZELK_DMA_STATUS_BUS_ERROR | ZELK_DMA_STATUS_MEM_ERROR | \
     ZELK_DMA_STATUS_DESC_ADDR_ERROR | ZELK_DMA_STATUS_DESC_DMA_ERROR | ZELK_DMA_STATUS_DESC_MEM_ERROR)
#define ZELK_DMA_MAIN_STATUS_ERROR_MASK (ZELK_DMA_SPARE_STATUS_ERROR_MASK | ZELK_DMA_STATUS_BUS_RW_ERROR)

typedef union {
    uint32_t Data;
    struct {
        uint32_t SpareJumpSize : 4;
        uint32_t MainJumpSize : 4;
        uint32_t Reserved : 23;
        uint32_t DsmEnable : 1;
    } Bits;
} ZELK_DMA_DSM_CTRL_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t Channel0 : 1, Channel1 : 1, Channel2 : 1, Channel3 : 1;
        uint32_t Channel4 : 1, Channel5 : 1, Channel6 : 1, Channel7 : 1;
        uint32_t Reserved : 24;
    } Bits;
} ZELK_DMA_IRQ_STATUS_REG_u;

typedef struct {
    volatile uint32_t Count;  /* 0x00 ZELK_DMA_SPARE_COUNT_REG_u */
    volatile uint32_t Src;    /* 0x04 ZELK_DMA_SPARE_SRC_ADDR_REG_u */
    volatile uint32_t Dest;   /* 0x08 */
    volatile uint32_t Status; /* 0x0C ZELK_DMA_SPARE_STATUS_REG_u */
} ZELK_DMA_SPARE_REG_s;

typedef struct {
    volatile uint32_t Ctrl;   /* 0x00 ZELK_DMA_CTRL_REG_u */
    volatile uint32_t Src;    /* 0x04 */
    volatile uint32_t Dest;   /* 0x08 */
    volatile uint32_t Status; /* 0x0C ZELK_DMA_MAIN_STATUS_REG_u */
} ZELK_DMA_MAIN_REG_s;

typedef struct {
    volatile uint32_t Reserved0[128];  /* 0x000 */
    ZELK_DMA_SPARE_REG_s Spare;        /* 0x200 */
    volatile uint32_t Reserved1[28];   /* 0x210 */
    volatile uint32_t SpareDesc;       /* 0x280 */
    volatile uint32_t Reserved2[31];   /* 0x284 */
    ZELK_DMA_MAIN_REG_s Main;          /* 0x300 */
    volatile uint32_t Reserved3[28];   /* 0x310 */
    volatile uint32_t MainDesc;        /* 0x380 */
    volatile uint32_t Reserved4[7];    /* 0x384 */
    volatile uint32_t DsmCtrl;         /* 0x3A0 ZELK_DMA_DSM_CTRL_REG_u */
    volatile uint32_t Reserved5[19];   /* 0x3A4 */
    volatile uint32_t IrqStatus;       /* 0x3F0 ZELK_DMA_IRQ_STATUS_REG_u */
} ZELK_FDMA_REG_s;

extern ZELK_FDMA_REG_s *const _pZelkFDMA_Reg;

/* Control word of a descriptor. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t StopOnError : 1;  /* [0] */
        uint32_t IrqOnError : 1;   /* [1] */
        uint32_t IrqOnDone : 1;    /* [2] */
        uint32_t Reserved0 : 13;   /* [15:3] */
        uint32_t BusBlockSize : 3; /* [18:16] */
        uint32_t BusDataSize : 2;  /* [20:19] */
        uint32_t NoBusAddrInc : 1; /* [21] */
        uint32_t ReadMem : 1;      /* [22] */
        uint32_t WriteMem : 1;     /* [23] */
        uint32_t EndOfChain : 1;   /* [24] */
        uint32_t Reserved1 : 7;    /* [31:25] */
    } Bits;
} ZELK_DMA_DESC_CTRL_s;

/* A descriptor as the flash DMA reads it from memory (24 bytes). */
typedef struct {
    uint32_t pSrcAddr;            /* 0 physical source address */
    uint32_t pDestAddr;           /* 4 physical destination address */
    uint32_t pNextDesc;           /* 8 next descriptor, 0 ends the chain */
    uint32_t pStatus;             /* 12 word that receives the descriptor's status */
    uint32_t DataSize;            /* 16 bytes to move */
    ZELK_DMA_DESC_CTRL_s Ctrl;    /* 20 */
} ZELK_DMA_DESC_s;

#define ZELK_DMA_DESC_CTRL_READ  0x01B60007u /* FIFO to memory */
#define ZELK_DMA_DESC_CTRL_WRITE 0x017E0007u /* memory to FIFO */

uint32_t ZelkCSL_FDmaGetFiFoBase(void);
void ZelkCSL_FDmaDescReqDsm(uint32_t pMainDmaReq, uint32_t pSpareDmaReq);

#endif
