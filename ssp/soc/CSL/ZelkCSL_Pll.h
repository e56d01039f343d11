/*
 * PLL register layer. Each PLL has up to six registers in the clock and reset
 * controller: Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler.
 * PllCtrlRegsAddrTable holds their absolute addresses (0 where a PLL lacks
 * the register). A new setting is written with the write-enable and reset
 * pulses that the PLL needs to take it (ZelkCSL_PllSetRegsVal).
 */
#ifndef ZELK_CSL_PLL_H
#define ZELK_CSL_PLL_H

#include <stdint.h>

#include "ZelkCSL_Rct.h"

typedef enum _ZELK_PLL_IDX_e_ : uint8_t {
    ZELK_PLL_VOUT_LCD = 0,
    ZELK_PLL_SD = 1,
    ZELK_PLL_SENSOR = 2,
    ZELK_PLL_IDSP = 3,
    ZELK_PLL_DDRIO = 4,
    ZELK_PLL_CORE = 5,
    ZELK_PLL_AUDIO = 6,
    ZELK_PLL_HDMI = 7,
    ZELK_PLL_CORTEX = 8,
    ZELK_PLL_ENET = 9,
    ZELK_NUM_PLL = 10
} ZELK_PLL_IDX_e;

/* PLL control register. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t WriteEnable : 1;        /* [0] */
        uint32_t EnableFastlock : 1;     /* [1] */
        uint32_t Bypass : 1;             /* [2] */
        uint32_t FractionalMode : 1;     /* [3] */
        uint32_t ForcePllReset : 1;      /* [4] */
        uint32_t PowerDown : 1;          /* [5] */
        uint32_t HaltVCO : 1;            /* [6] */
        uint32_t TristateLoopFilter : 1; /* [7] */
        uint32_t PllToutAsync : 4;       /* [11:8] */
        uint32_t Sdiv : 4;               /* [15:12] */
        uint32_t Sout : 4;               /* [19:16] */
        uint32_t ForcePllLock : 1;       /* [20] */
        uint32_t ForcePllBypass : 1;     /* [21] */
        uint32_t DsmReset : 1;           /* [22] */
        uint32_t Reserved0 : 1;          /* [23] */
        uint32_t IntProg : 7;            /* [30:24] */
        uint32_t Reserved1 : 1;          /* [31] */
    } Bits;
} ZELK_PLL_CTRL_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t CtrlAbility : 16;       /* [15:0] */
        uint32_t ChargePumpCurrent : 8;  /* [23:16] */
        uint32_t Reserved : 8;           /* [31:24] */
    } Bits;
} ZELK_PLL_CTRL2_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t VcoSlow : 1;          /* [0] */
        uint32_t VcoRange : 2;         /* [2:1] */
        uint32_t VcoClamp : 2;         /* [4:3] */
        uint32_t DsmDitherEnable : 1;  /* [5] */
        uint32_t Reserved0 : 1;        /* [6] */
        uint32_t DsmDitherGain : 2;    /* [8:7] */
        uint32_t Reserved1 : 4;        /* [12:9] */
        uint32_t LpfRz : 4;            /* [16:13] */
        uint32_t IrefCtrl : 3;         /* [19:17] */
        uint32_t BypassJDiv : 1;       /* [20] */
        uint32_t BypassJDout : 1;      /* [21] */
        uint32_t SelI15UB : 1;         /* [22] */
        uint32_t Reserved2 : 9;        /* [31:23] */
    } Bits;
} ZELK_PLL_CTRL3_REG_u;

/* Pre- and postscaler: divide by IntDivValue + 1. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t WriteEnable : 1;  /* [0] */
        uint32_t Reserved0 : 3;    /* [3:1] */
        uint32_t IntDivValue : 4;  /* [7:4] */
        uint32_t Reserved1 : 24;   /* [31:8] */
    } Bits;
} ZELK_JDIV_SCALER_REG_u;

/* Reference selection registers read by the video and audio getters. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t ClkRefSel : 1;
        uint32_t Reserved : 31;
    } Bits;
} ZELK_PLL_REF_CLK_CTRL0_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t ExtClkSrcFromVIN : 2;
        uint32_t Reserved : 30;
    } Bits;
} ZELK_PLL_REF_CLK_CTRL1_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t ExtClkSrc : 1;
        uint32_t Reserved : 31;
    } Bits;
} ZELK_PLL_EXT_CLK_CTRL_REG_u;

typedef union {
    uint32_t Data;
    struct {
        uint32_t UseCommonVOClk : 1;
        uint32_t Reserved : 31;
    } Bits;
} ZELK_PLL_USE_COMMON_VO_CLK_REG_u;

/* Absolute addresses of one PLL's registers, 0 where absent. */
typedef struct {
    uint32_t Ctrl;
    uint32_t Ctrl2;
    uint32_t Ctrl3;
    uint32_t Fraction;
    uint32_t Prescaler;
    uint32_t Postscaler;
} PLL_CTRL_REGS_ADDR_s;

extern const PLL_CTRL_REGS_ADDR_s PllCtrlRegsAddrTable[ZELK_NUM_PLL];

/* The six register values of one PLL, in table order. */
typedef struct {
    uint32_t Ctrl;
    uint32_t Ctrl2;
    uint32_t Ctrl3;
    uint32_t Fraction;
    uint32_t Prescaler;
    uint32_t Postscaler;
} PLL_REGS_VAL_s;

/* Reads the PLL's registers; an absent Fraction reads 0, an absent scaler
 * divides by 1. WriteEnable is cleared in both scaler copies. */
int32_t ZelkCSL_PllGetRegsVal(ZELK_PLL_IDX_e PllIdx, PLL_REGS_VAL_s *pRegsVal);

/* Programs pNew with the write-enable / reset pulse sequence; pOld holds the
 * values read before (a PLL whose old Ctrl had PowerDown set is powered up
 * first). */
int32_t ZelkCSL_PllSetRegsVal(ZELK_PLL_IDX_e PllIdx, const PLL_REGS_VAL_s *pOld,
                              const PLL_REGS_VAL_s *pNew);

/* Sets PowerDown in the PLL's control register. The three return -1, touching
 * nothing, for an index that names no PLL. */
int32_t ZelkCSL_PllPowerDown(ZELK_PLL_IDX_e PllIdx);

/* Pass counts of the fixed PLL waits. */
#define ZELK_PLL_WAIT_PULSE 4096u
#define ZELK_PLL_WAIT_SETTLE 40001u

#endif
