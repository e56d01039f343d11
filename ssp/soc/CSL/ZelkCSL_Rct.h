/*
 * Clock and reset controller (RCT) register block at 0xEC170000: the ten PLLs,
 * their reference selection, the soft reset of the flash blocks, the UART clock
 * divider and the GPIO drive-strength words. Only the registers that this
 * program touches are named; the gaps are reserved words.
 */
#ifndef ZELK_CSL_RCT_H
#define ZELK_CSL_RCT_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkCSL_Reg.h"

/* The divider address ZELK_RCT_UART_DIVIDER_ADDR in the UART header repeats this base plus 0x38 as
   a literal, so a change here must be made there too. */
#define ZELK_RCT_BASE_ADDR 0xEC170000u

/* Drive strength of one GPIO group: two bit-planes, one bit per pin. */
typedef struct {
    /* The two bits of one pin sit at the same position in two different words, so changing one pin
       takes a read-modify-write of both. Pin 5 uses mask 0x20 in DS0 and again in DS1. */
    volatile uint32_t DS0;
    volatile uint32_t DS1;
} ZELK_GPIO_DS_REG_s;

/* SoftReset1: holding a bit at 1 keeps the block in reset. */
typedef union {
    /* Load the register into Data, change fields through Bits, then write Data back, so that the
       other blocks' reset bits and the reserved bits keep their values. The field positions rely
       on the compiler allocating bit-fields from the least significant bit, as GCC does on
       little-endian ARM. */
    uint32_t Data;
    struct {
        uint32_t FlashReset : 1; /* [0] */
        uint32_t CfReset : 1;    /* [1] */
        uint32_t Reserved0 : 1;  /* [2] */
        /* Bit 3 is mask 0x8; the reserved bit before it must stay declared, or this field would
           slide down to bit 2. */
        uint32_t FioReset1 : 1;  /* [3] */
        uint32_t Reserved1 : 28; /* [31:4] */
    } Bits;
} ZELK_PLL_SOFT_RESET1_REG_u;

/* UartDivider: divides the UART's source clock. */
typedef union {
    uint32_t Data;
    struct {
        /* A value wider than 24 bits loses its upper bits when assigned: 0x1000001 is stored as 1.
           The largest divider that fits is 0xFFFFFF. */
        uint32_t Divider : 24;  /* [23:0] */
        uint32_t Reserved : 8;  /* [31:24] */
    } Bits;
} ZELK_RCT_UART_DIVIDER_REG_u;

/* An overlay for the hardware addresses, so member order and size are the contract. Each reserved
   array has as many words as its gap: SensorCtrl is at 0x024 and the gap starts at 0x008, so
   (0x024 - 0x008) / 4 = 7. To name a register inside a gap, split the array around it and keep the
   total word count. The members are volatile, so their addresses match the pointer types of the
   register accessors without a cast. */
typedef struct {
    volatile uint32_t CoreCtrl;                     /* 0x000 */
    volatile uint32_t CoreFraction;                 /* 0x004 */
    volatile uint32_t Reserved0[7];                 /* 0x008 */
    /* The sensor PLL's words are scattered: control and fraction here, postscaler at 0x030,
       prescaler at 0x04C, and Ctrl2 and Ctrl3 at 0x11C and 0x120. */
    volatile uint32_t SensorCtrl;                   /* 0x024 */
    volatile uint32_t SensorFraction;               /* 0x028 */
    volatile uint32_t Reserved1[1];                 /* 0x02C */
    volatile uint32_t SensorPostscaler;             /* 0x030 */
    volatile uint32_t Reserved2[1];                 /* 0x034 */
    /* The layout of this word is ZELK_RCT_UART_DIVIDER_REG_u, with the divider in bits 0-23. */
    volatile uint32_t UartDivider;                  /* 0x038 */
    volatile uint32_t Reserved3[4];                 /* 0x03C */
    volatile uint32_t SensorPrescaler;              /* 0x04C */
    volatile uint32_t Reserved4[1];                 /* 0x050 */
    volatile uint32_t AudioCtrl;                    /* 0x054 */
    volatile uint32_t AudioFraction;                /* 0x058 */
    /* Postscaler comes before prescaler here, while the LCD PLL has them the other way round at
       0x0C8 and 0x0CC; code that steps by offset from one PLL cannot be reused for the other. */
    volatile uint32_t AudioPostscaler;              /* 0x05C */
    volatile uint32_t AudioPrescaler;               /* 0x060 */
    volatile uint32_t Reserved5[4];                 /* 0x064 */
    /* Its bits are described by ZELK_PLL_SOFT_RESET1_REG_u; a 1 holds the block in reset, so
       releasing it means writing 0 to its bit. */
    volatile uint32_t SoftReset1;                   /* 0x074 */
    volatile uint32_t Reserved6[11];                /* 0x078 */
    volatile uint32_t AudioRefClkCtrl0;             /* 0x0A4 */
    volatile uint32_t AudioExtClkCtrl;              /* 0x0A8 */
    volatile uint32_t HdmiRefClkCtrl;               /* 0x0AC */
    volatile uint32_t Reserved7[1];                 /* 0x0B0 */
    volatile uint32_t AudioRefClkCtrl1;             /* 0x0B4 */
    volatile uint32_t VoutTvRefClkCtrl1;            /* 0x0B8 */
    volatile uint32_t Reserved8[1];                 /* 0x0BC */
    volatile uint32_t VoutLcdCtrl;                  /* 0x0C0 */
    volatile uint32_t VoutLcdFraction;              /* 0x0C4 */
    volatile uint32_t VoutLcdPrescaler;             /* 0x0C8 */
    volatile uint32_t VoutLcdPostscaler;            /* 0x0CC */
    /* The number in the name does not follow the address: RefClkCtrl1 is at 0x0D0, below
       RefClkCtrl0 at 0x0D8. */
    volatile uint32_t VoutLcdRefClkCtrl1;           /* 0x0D0 */
    volatile uint32_t Reserved9[1];                 /* 0x0D4 */
    volatile uint32_t VoutLcdRefClkCtrl0;           /* 0x0D8 */
    volatile uint32_t DdrCtrl;                      /* 0x0DC */
    volatile uint32_t DdrFraction;                  /* 0x0E0 */
    volatile uint32_t IdspCtrl;                     /* 0x0E4 */
    volatile uint32_t IdspFraction;                 /* 0x0E8 */
    volatile uint32_t Reserved10[5];                /* 0x0EC */
    /* The second and third control words of several PLLs are gathered from here on, away from
       their first control and fraction words: CoreCtrl is at 0x000, CoreCtrl2 at 0x100. */
    volatile uint32_t CoreCtrl2;                    /* 0x100 */
    volatile uint32_t CoreCtrl3;                    /* 0x104 */
    volatile uint32_t IdspCtrl2;                    /* 0x108 */
    volatile uint32_t IdspCtrl3;                    /* 0x10C */
    volatile uint32_t DdrCtrl2;                     /* 0x110 */
    volatile uint32_t DdrCtrl3;                     /* 0x114 */
    volatile uint32_t Reserved11[1];                /* 0x118 */
    volatile uint32_t SensorCtrl2;                  /* 0x11C */
    volatile uint32_t SensorCtrl3;                  /* 0x120 */
    /* A reserved word separates this from AudioCtrl3, unlike the adjacent Ctrl2 and Ctrl3 pairs of
       the other PLLs. */
    volatile uint32_t AudioCtrl2;                   /* 0x124 */
    volatile uint32_t Reserved12[1];                /* 0x128 */
    volatile uint32_t AudioCtrl3;                   /* 0x12C */
    volatile uint32_t Reserved13[3];                /* 0x130 */
    volatile uint32_t VoutLcdCtrl2;                 /* 0x13C */
    volatile uint32_t VoutLcdCtrl3;                 /* 0x140 */
    volatile uint32_t Reserved14[3];                /* 0x144 */
    volatile uint32_t HdmiCtrl2;                    /* 0x150 */
    volatile uint32_t HdmiCtrl3;                    /* 0x154 */
    volatile uint32_t Reserved15[3];                /* 0x158 */
    /* The HDMI PLL's first control word lies above its Ctrl2 and Ctrl3 at 0x150 and 0x154. */
    volatile uint32_t HdmiCtrl;                     /* 0x164 */
    volatile uint32_t HdmiFraction;                 /* 0x168 */
    volatile uint32_t Reserved16[1];                /* 0x16C */
    volatile uint32_t HdmiPrescaler;                /* 0x170 */
    volatile uint32_t Reserved17[24];               /* 0x174 */
    volatile uint32_t VoutLcdUseVoutTvClk;          /* 0x1D4 */
    volatile uint32_t Reserved18[7];                /* 0x1D8 */
    volatile uint32_t IdspPostscaler;               /* 0x1F4 */
    volatile uint32_t Reserved19[27];               /* 0x1F8 */
    /* The four Cortex PLL words are consecutive, in the order control, fraction, Ctrl2, Ctrl3; the
       SD and Ethernet PLLs repeat this order at 0x4AC and 0x520. */
    volatile uint32_t CortexCtrl;                   /* 0x264 */
    volatile uint32_t CortexFraction;               /* 0x268 */
    volatile uint32_t CortexCtrl2;                  /* 0x26C */
    volatile uint32_t CortexCtrl3;                  /* 0x270 */
    volatile uint32_t Reserved20[40];               /* 0x274 */
    /* Each group takes 8 bytes, so group g starts at 0x314 + 8 * g: group 2 has DS0 at 0x324 and
       DS1 at 0x328. Four groups end at 0x334, where the next gap begins. */
    ZELK_GPIO_DS_REG_s IoCtrlGpioDS[4];             /* 0x314 drive strength, per GPIO group */
    volatile uint32_t Reserved21[94];               /* 0x334 */
    volatile uint32_t SdCtrl;                       /* 0x4AC */
    volatile uint32_t SdFraction;                   /* 0x4B0 */
    volatile uint32_t SdCtrl2;                      /* 0x4B4 */
    volatile uint32_t SdCtrl3;                      /* 0x4B8 */
    volatile uint32_t Reserved22[25];               /* 0x4BC */
    volatile uint32_t EnetCtrl;                     /* 0x520 */
    volatile uint32_t EnetFraction;                 /* 0x524 */
    volatile uint32_t EnetCtrl2;                    /* 0x528 */
    volatile uint32_t EnetCtrl3;                    /* 0x52C */
    volatile uint32_t Reserved23[1];                /* 0x530 */
    volatile uint32_t EnetPostscaler;               /* 0x534 */
} ZELK_RCT_REG_s;

/* These checks stop the build when a named register moves. A wrong length in one reserved array
   shifts every member behind it, so the failing check with the lowest offset points to the gap to
   correct. Give a newly named register its own check. */
static_assert(offsetof(ZELK_RCT_REG_s, CoreCtrl) == 0x000, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CoreFraction) == 0x004, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorCtrl) == 0x024, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorFraction) == 0x028, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorPostscaler) == 0x030, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, UartDivider) == 0x038, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorPrescaler) == 0x04C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioCtrl) == 0x054, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioFraction) == 0x058, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioPostscaler) == 0x05C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioPrescaler) == 0x060, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SoftReset1) == 0x074, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioRefClkCtrl0) == 0x0A4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioExtClkCtrl) == 0x0A8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiRefClkCtrl) == 0x0AC, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioRefClkCtrl1) == 0x0B4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutTvRefClkCtrl1) == 0x0B8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdCtrl) == 0x0C0, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdFraction) == 0x0C4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdPrescaler) == 0x0C8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdPostscaler) == 0x0CC, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdRefClkCtrl1) == 0x0D0, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdRefClkCtrl0) == 0x0D8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, DdrCtrl) == 0x0DC, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, DdrFraction) == 0x0E0, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, IdspCtrl) == 0x0E4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, IdspFraction) == 0x0E8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CoreCtrl2) == 0x100, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CoreCtrl3) == 0x104, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, IdspCtrl2) == 0x108, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, IdspCtrl3) == 0x10C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, DdrCtrl2) == 0x110, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, DdrCtrl3) == 0x114, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorCtrl2) == 0x11C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SensorCtrl3) == 0x120, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioCtrl2) == 0x124, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, AudioCtrl3) == 0x12C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdCtrl2) == 0x13C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdCtrl3) == 0x140, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiCtrl2) == 0x150, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiCtrl3) == 0x154, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiCtrl) == 0x164, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiFraction) == 0x168, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, HdmiPrescaler) == 0x170, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, VoutLcdUseVoutTvClk) == 0x1D4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, IdspPostscaler) == 0x1F4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CortexCtrl) == 0x264, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CortexFraction) == 0x268, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CortexCtrl2) == 0x26C, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, CortexCtrl3) == 0x270, "RCT layout");
/* This fixes only the start of the array; a change in the size of its element shows up in the
   SdCtrl check below, which depends on 4 * 8 bytes here plus 94 reserved words. */
static_assert(offsetof(ZELK_RCT_REG_s, IoCtrlGpioDS) == 0x314, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SdCtrl) == 0x4AC, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SdFraction) == 0x4B0, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SdCtrl2) == 0x4B4, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, SdCtrl3) == 0x4B8, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, EnetCtrl) == 0x520, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, EnetFraction) == 0x524, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, EnetCtrl2) == 0x528, "RCT layout");
static_assert(offsetof(ZELK_RCT_REG_s, EnetCtrl3) == 0x52C, "RCT layout");
/* The highest register of the block; with its 4 bytes the structure ends at offset 0x538. */
static_assert(offsetof(ZELK_RCT_REG_s, EnetPostscaler) == 0x534, "RCT layout");

/* Pass the address of a member to ZelkCSL_RegRead32 or ZelkCSL_RegWrite32 instead of dereferencing
   this pointer: in the host build it is only a number handed to the SoC models, with no register
   memory behind it. */
#define pZelkRCT_Reg ((ZELK_RCT_REG_s *)ZELK_RCT_BASE_ADDR)

#endif
