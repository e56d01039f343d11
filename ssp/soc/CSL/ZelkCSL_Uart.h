/*
 * UART register layer: the 16550-style register block of UART0 and the three
 * line set-up operations. Only reads and writes registers.
 */
#ifndef ZELK_CSL_UART_H
#define ZELK_CSL_UART_H

#include <stddef.h>
#include <stdint.h>

/* Register block, 256 bytes, 32-bit registers. */
typedef struct _ZELK_UART_REG_s_ {
    uint32_t DataBuf;           /* 0x00 transmit/receive byte; DividerLow while DLAB = 1 */
    uint32_t IrqEnable;         /* 0x04 DividerHigh while DLAB = 1 */
    uint32_t IrqID;             /* 0x08 read: IrqID, write: FifoCtrl */
    uint32_t LineCtrl;          /* 0x0C */
    uint32_t ModemCtrl;         /* 0x10 */
    uint32_t LineStatus;        /* 0x14 */
    uint32_t ModemStatus;       /* 0x18 */
    uint32_t Scratchpad;        /* 0x1C */
    uint32_t Reserved0[2];      /* 0x20 */
    uint32_t DmaCtrl;           /* 0x28 */
    uint32_t Reserved1[5];      /* 0x2C */
    uint32_t TxHold[8];         /* 0x40 burst window (RxBuf on read) */
    uint32_t Reserved2[7];      /* 0x60 */
    uint32_t Status;            /* 0x7C */
    uint32_t TxFifoDataSize;    /* 0x80 */
    uint32_t RxFifoDataSize;    /* 0x84 */
    uint32_t ResetCtrl;         /* 0x88 */
    uint32_t Reserved3[6];      /* 0x8C */
    uint32_t HaltTx;            /* 0xA4 */
    uint32_t Reserved4[19];     /* 0xA8 */
    uint32_t Info;              /* 0xF4 */
    uint32_t Version;           /* 0xF8 */
    uint32_t PeripheralID;      /* 0xFC */
} ZELK_UART_REG_s;

static_assert(offsetof(ZELK_UART_REG_s, LineStatus) == 0x14, "UART LineStatus offset");
static_assert(offsetof(ZELK_UART_REG_s, DmaCtrl) == 0x28, "UART DmaCtrl offset");
static_assert(offsetof(ZELK_UART_REG_s, TxHold) == 0x40, "UART TxHold offset");
static_assert(offsetof(ZELK_UART_REG_s, Status) == 0x7C, "UART Status offset");
static_assert(offsetof(ZELK_UART_REG_s, HaltTx) == 0xA4, "UART HaltTx offset");
static_assert(sizeof(ZELK_UART_REG_s) == 0x100, "UART register block size");

typedef union _ZELK_UART_DATA_BUF_REG_u_ {
    uint32_t Data;
    struct {
        uint32_t DataByte: 8;
        uint32_t Reserved: 24;
    } Bits;
} ZELK_UART_DATA_BUF_REG_u;

typedef union _ZELK_UART_DIVIDER_REG_u_ {
    uint32_t Data;
    struct {
        uint32_t Value: 8;
        uint32_t Reserved: 24;
    } Bits;
} ZELK_UART_DIVIDER_REG_u;

typedef union _ZELK_UART_LINE_CTRL_REG_u_ {
    uint32_t Data;
    struct {
        uint32_t DataBits: 2;       /* 3: 8 data bits */
        uint32_t StopBits: 1;
        uint32_t ParityEnable: 1;
        uint32_t EvenParity: 1;
        uint32_t Reserved: 1;
        uint32_t BreakCtrl: 1;
        uint32_t DLAB: 1;
        uint32_t Reserved1: 24;
    } Bits;
} ZELK_UART_LINE_CTRL_REG_u;

typedef union _ZELK_UART_MODEM_CTRL_REG_u_ {
    uint32_t Data;
    struct {
        uint32_t DTR: 1;
        uint32_t RTS: 1;
        uint32_t OUT1: 1;
        uint32_t OUT2: 1;
        uint32_t LoopBack: 1;
        uint32_t AutoFlowCtrl: 1;
        uint32_t Reserved: 26;
    } Bits;
} ZELK_UART_MODEM_CTRL_REG_u;

typedef union _ZELK_UART_LINE_STATUS_REG_u_ {
    uint32_t Data;
    struct {
        uint32_t DataReady: 1;
        uint32_t OverrunError: 1;
        uint32_t ParityError: 1;
        uint32_t FramingError: 1;
        uint32_t BreakIrq: 1;
        uint32_t TxFifoEmpty: 1;
        uint32_t TxEmpty: 1;
        uint32_t RxFifoError: 1;
        uint32_t Reserved: 24;
    } Bits;
} ZELK_UART_LINE_STATUS_REG_u;

typedef enum _ZELK_UART_PARITY_e_ {
    ZELK_UART_PARITY_NONE = 0,
    ZELK_UART_PARITY_EVEN = 1,
    ZELK_UART_PARITY_ODD = 2,
} ZELK_UART_PARITY_e;

typedef enum _ZELK_UART_FLOW_CTRL_e_ {
    ZELK_UART_FLOW_CTRL_NONE = 0,
    ZELK_UART_FLOW_CTRL_HARDWARE = 1,
    ZELK_UART_FLOW_CTRL_SOFTWARE = 2,
} ZELK_UART_FLOW_CTRL_e;

/* UART0, the console. */
#define ZELK_UART0_BASE_ADDR 0xE8005000u
extern ZELK_UART_REG_s *const pZelkUART0_Reg;

/* UartDivider of the clock and reset controller (0xEC170000 + 0x38): divides
 * the UART's source clock; Divider in bits 0-23. */
#define ZELK_RCT_UART_DIVIDER_ADDR 0xEC170038u

/* Divisor latch: bits 0-15 of Value (DLAB set, low byte, high byte, DLAB
 * cleared; each a read-modify-write). */
extern "C" void ZelkCSL_UartSetDivider(ZELK_UART_REG_s *pUartReg, uint32_t Value);
extern "C" void ZelkCSL_UartSetParity(ZELK_UART_REG_s *pUartReg, ZELK_UART_PARITY_e Parity);
extern "C" void ZelkCSL_UartSetFlowCtrl(ZELK_UART_REG_s *pUartReg, ZELK_UART_FLOW_CTRL_e FlowCtrl);

#endif
