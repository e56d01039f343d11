#include "ZelkCSL_Pll.h"

#include <string.h>

#define RCT(off) (ZELK_RCT_BASE_ADDR + (off))

/* Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler of each PLL. */
const PLL_CTRL_REGS_ADDR_s PllCtrlRegsAddrTable[ZELK_NUM_PLL] = {
    /* VOUT_LCD */ {RCT(0x0C0), RCT(0x13C), RCT(0x140), RCT(0x0C4), RCT(0x0C8), RCT(0x0CC)},
    /* SD       */ {RCT(0x4AC), RCT(0x4B4), RCT(0x4B8), RCT(0x4B0), 0, 0},
    /* SENSOR   */ {RCT(0x024), RCT(0x11C), RCT(0x120), RCT(0x028), RCT(0x04C), RCT(0x030)},
    /* IDSP     */ {RCT(0x0E4), RCT(0x108), RCT(0x10C), RCT(0x0E8), 0, RCT(0x1F4)},
    /* DDRIO    */ {RCT(0x0DC), RCT(0x110), RCT(0x114), RCT(0x0E0), 0, 0},
    /* CORE     */ {RCT(0x000), RCT(0x100), RCT(0x104), RCT(0x004), 0, 0},
    /* AUDIO    */ {RCT(0x054), RCT(0x124), RCT(0x12C), RCT(0x058), RCT(0x060), RCT(0x05C)},
    /* HDMI     */ {RCT(0x164), RCT(0x150), RCT(0x154), RCT(0x168), RCT(0x170), 0},
    /* CORTEX   */ {RCT(0x264), RCT(0x26C), RCT(0x270), RCT(0x268), 0, 0},
    /* ENET     */ {RCT(0x520), RCT(0x528), RCT(0x52C), RCT(0x524), 0, RCT(0x534)},
};

static inline uint32_t PllRegRead(uint32_t Addr)
{
    return ZelkCSL_RegRead32((const volatile void *)(uintptr_t)Addr);
}

static inline void PllRegWrite(uint32_t Addr, uint32_t Val)
{
    ZelkCSL_RegWrite32((volatile void *)(uintptr_t)Addr, Val);
}

/* A fixed busy countdown on a volatile counter. */
static void PllWait(uint32_t Passes)
{
    volatile uint32_t Count = Passes;
    while (Count != 0)
        Count = Count - 1;
}

int32_t ZelkCSL_PllGetRegsVal(ZELK_PLL_IDX_e PllIdx, PLL_REGS_VAL_s *pRegsVal)
{
    const PLL_CTRL_REGS_ADDR_s *pAddr;
    ZELK_JDIV_SCALER_REG_u Scaler;

    if (PllIdx >= ZELK_NUM_PLL) {
        memset(pRegsVal, 0, sizeof(*pRegsVal));
        return -1;
    }
    pAddr = &PllCtrlRegsAddrTable[PllIdx];

    pRegsVal->Ctrl = PllRegRead(pAddr->Ctrl);
    pRegsVal->Ctrl2 = PllRegRead(pAddr->Ctrl2);
    pRegsVal->Ctrl3 = PllRegRead(pAddr->Ctrl3);
    pRegsVal->Fraction = pAddr->Fraction != 0 ? PllRegRead(pAddr->Fraction) : 0;

    /* An absent scaler divides by 1. */
    Scaler.Data = pAddr->Prescaler != 0 ? PllRegRead(pAddr->Prescaler) : 0;
    Scaler.Bits.WriteEnable = 0;
    pRegsVal->Prescaler = Scaler.Data;

    Scaler.Data = pAddr->Postscaler != 0 ? PllRegRead(pAddr->Postscaler) : 0;
    Scaler.Bits.WriteEnable = 0;
    pRegsVal->Postscaler = Scaler.Data;
    return 0;
}

/* Writes a scaler with a 0, 1, 0 pulse of its write-enable bit. */
static void PllWriteScaler(uint32_t Addr, uint32_t *pVal)
{
    ZELK_JDIV_SCALER_REG_u Scaler;
    Scaler.Data = *pVal;
    Scaler.Bits.WriteEnable = 0;
    PllRegWrite(Addr, Scaler.Data);
    PllWait(ZELK_PLL_WAIT_PULSE);
    Scaler.Bits.WriteEnable = 1;
    PllRegWrite(Addr, Scaler.Data);
    PllWait(ZELK_PLL_WAIT_PULSE);
    Scaler.Bits.WriteEnable = 0;
    PllRegWrite(Addr, Scaler.Data);
    *pVal = Scaler.Data;
}

int32_t ZelkCSL_PllSetRegsVal(ZELK_PLL_IDX_e PllIdx, const PLL_REGS_VAL_s *pOld,
                              const PLL_REGS_VAL_s *pNew)
{
    const PLL_CTRL_REGS_ADDR_s *pAddr;
    ZELK_PLL_CTRL_REG_u Ctrl, OldCtrl;
    ZELK_PLL_CTRL2_REG_u Ctrl2;
    ZELK_PLL_CTRL3_REG_u Ctrl3;
    uint32_t Prescaler = pNew->Prescaler;
    uint32_t Postscaler = pNew->Postscaler;
    uint32_t PoweredDown;
    int i;

    if (PllIdx >= ZELK_NUM_PLL)
        return -1;
    pAddr = &PllCtrlRegsAddrTable[PllIdx];
    OldCtrl.Data = pOld->Ctrl;
    PoweredDown = OldCtrl.Bits.PowerDown;
    Ctrl.Data = pNew->Ctrl;
    Ctrl2.Data = pNew->Ctrl2;
    Ctrl3.Data = pNew->Ctrl3;

    /* 1-2: clamp the VCO and bypass the J divider while the setting changes. */
    Ctrl3.Bits.VcoClamp = 1;
    Ctrl3.Bits.BypassJDiv = 1;
    PllRegWrite(pAddr->Ctrl3, Ctrl3.Data);
    Ctrl2.Bits.CtrlAbility = 0x0010;
    PllRegWrite(pAddr->Ctrl2, Ctrl2.Data);

    /* 3: a PLL that was powered down is powered up through a reset pulse. */
    if (PoweredDown) {
        Ctrl.Bits.PowerDown = 0;
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        PllWait(ZELK_PLL_WAIT_PULSE);
        Ctrl.Bits.ForcePllReset = 1;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        PllWait(ZELK_PLL_WAIT_PULSE);
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
    }

    /* 4: fraction; a fractional PLL with nothing to add runs in integer mode. */
    if (pAddr->Fraction != 0) {
        PllRegWrite(pAddr->Fraction, pNew->Fraction);
        if (Ctrl.Bits.FractionalMode && pNew->Fraction == 0)
            Ctrl.Bits.FractionalMode = 0;
    }

    /* 5-6: scalers. */
    if (pAddr->Prescaler != 0)
        PllWriteScaler(pAddr->Prescaler, &Prescaler);
    if (pAddr->Postscaler != 0)
        PllWriteScaler(pAddr->Postscaler, &Postscaler);

    /* 7: control word with a write-enable pulse. */
    Ctrl.Bits.WriteEnable = 0;
    PllRegWrite(pAddr->Ctrl, Ctrl.Data);
    if (PoweredDown)
        PllWait(ZELK_PLL_WAIT_PULSE);
    Ctrl.Bits.WriteEnable = 1;
    PllRegWrite(pAddr->Ctrl, Ctrl.Data);
    if (PoweredDown)
        PllWait(ZELK_PLL_WAIT_PULSE);
    Ctrl.Bits.WriteEnable = 0;
    PllRegWrite(pAddr->Ctrl, Ctrl.Data);

    /* 8: release the J divider bypass and the control ability. */
    Ctrl3.Bits.BypassJDiv = 0;
    PllRegWrite(pAddr->Ctrl3, Ctrl3.Data);
    Ctrl2.Bits.CtrlAbility = 0;
    PllRegWrite(pAddr->Ctrl2, Ctrl2.Data);

    /* 9: reset pulse (the Cortex PLL clocks this very code and is not reset). */
    if (PllIdx != ZELK_PLL_CORTEX) {
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        Ctrl.Bits.ForcePllReset = 1;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
    }

    /* 10: release the VCO clamp. */
    Ctrl3.Bits.VcoClamp = 0;
    PllRegWrite(pAddr->Ctrl3, Ctrl3.Data);

    /* 11: eight write-enable pulses. */
    for (i = 0; i < 8; i++) {
        Ctrl.Bits.WriteEnable = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        Ctrl.Bits.WriteEnable = 1;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
        Ctrl.Bits.WriteEnable = 0;
        PllRegWrite(pAddr->Ctrl, Ctrl.Data);
    }

    /* 12: Ctrl2 and Ctrl3 once more. */
    PllRegWrite(pAddr->Ctrl2, Ctrl2.Data);
    PllRegWrite(pAddr->Ctrl3, Ctrl3.Data);

    /* 13: settle. */
    if (PllIdx != ZELK_PLL_HDMI)
        PllWait(ZELK_PLL_WAIT_SETTLE);
    return 0;
}

int32_t ZelkCSL_PllPowerDown(ZELK_PLL_IDX_e PllIdx)
{
    uint32_t Addr;
    ZELK_PLL_CTRL_REG_u Ctrl;

    if (PllIdx >= ZELK_NUM_PLL)
        return -1;
    Addr = PllCtrlRegsAddrTable[PllIdx].Ctrl;
    Ctrl.Data = PllRegRead(Addr);
    Ctrl.Bits.PowerDown = 1;
    PllRegWrite(Addr, Ctrl.Data);
    return 0;
}
