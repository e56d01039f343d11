/*
 * Programs the PLLs and keeps their frequencies in ZelkClkDomainCtrl, from which the NAND timing
 * also takes the core clock. Setting goes from a target through the coefficient calculation to a
 * register set; the getters go the other way, from the registers to a frequency they store.
 * Setting a nonzero target does not update the stored output, so the core, IDSP and Cortex setters
 * call the matching getter afterwards. ZelkRTSL_PllInit comes first, because it chooses the
 * integer or fractional mode that later calls keep.
 */
#include "ZelkRTSL_Pll.h"

#include <string.h>

#include "ZelkCSL_Rtc.h"

// The ten equal entries have to match the reference in front of them, because
// ZelkRTSL_PllSetClkRef copies the reference to the PLLs only when it changes.
ZELK_CLK_DOMAIN_CTRL_s ZelkClkDomainCtrl = {
    24000000u,
    {24000000u, 24000000u, 24000000u, 24000000u, 24000000u, 24000000u, 24000000u, 24000000u,
     24000000u, 24000000u},
    {0},
    {0, 0, 0, 0, 0, {0}},
    {0},
};

// The order counts: the LCD getter may copy the HDMI entry that the TV getter has just stored, and
// the HDMI getter later replaces that entry with the undivided frequency.
const ZELK_PLL_GET_FREQ_f PLL_GetPllOutClkFreqTable[ZELK_PLL_NUM_GETTERS] = {
    PLL_GetVoutTvClkFreq, PLL_GetVoutLcdClkFreq, PLL_GetSdClkFreq,   PLL_GetHdmiClkFreq,
    PLL_GetAudioClkFreq,  PLL_GetSensorClkFreq,  PLL_GetIdspClkFreq, PLL_GetDdrioClkFreq,
    PLL_GetCoreClkFreq,   PLL_GetCortexClkFreq,  PLL_GetEnetClkFreq,
};

static const double kTwoPow32 = 4294967296.0;

static inline uint32_t RctRead(volatile uint32_t *pReg)
{
    return ZelkCSL_RegRead32(pReg);
}

/* Double to integer conversions that stay defined (and equal on every
 * build) when the value is out of range: they saturate. */
static int32_t PllDoubleToInt32(double Val)
{
    // Only NaN differs from itself; casting it would be undefined, so it becomes 0.
    if (!(Val == Val))
        return 0;
    if (Val >= 2147483647.0)
        return 2147483647;
    if (Val <= -2147483648.0)
        return (int32_t)0x80000000u;
    return (int32_t)Val;
}

static uint32_t PllDoubleToUint32(double Val)
{
    // The negated comparison catches NaN together with zero and negative values.
    if (!(Val > 0.0))
        return 0;
    if (Val >= 4294967295.0)
        return 0xFFFFFFFFu;
    return (uint32_t)Val;
}

// Read, change and write back, so the other control fields keep their values.
static void PllSetFractionalMode(ZELK_PLL_IDX_e PllIdx, uint32_t Fractional)
{
    volatile uint32_t *pCtrl =
        (volatile uint32_t *)(uintptr_t)PllCtrlRegsAddrTable[PllIdx].Ctrl;
    ZELK_PLL_CTRL_REG_u Ctrl;
    Ctrl.Data = ZelkCSL_RegRead32(pCtrl);
    Ctrl.Bits.FractionalMode = Fractional;
    ZelkCSL_RegWrite32(pCtrl, Ctrl.Data);
}

// A null pExtClkConfig keeps the earlier external frequencies. They are copied first because the
// getters run at the end may read them.
int32_t ZelkRTSL_PllInit(uint32_t RefFreq, const ZELK_PLL_EXT_CLK_CONFIG_s *pExtClkConfig)
{
    if (pExtClkConfig != 0)
        memcpy(&ZelkClkDomainCtrl.ExtClkConfig, pExtClkConfig, sizeof(ZELK_PLL_EXT_CLK_CONFIG_s));

    // The modes are settled before the getters run, since PLL_GetPllFreq counts the fraction only
    // in fractional mode.
    PllSetFractionalMode(ZELK_PLL_CORTEX, 0);
    PllSetFractionalMode(ZELK_PLL_CORE, 0);
    PllSetFractionalMode(ZELK_PLL_DDRIO, 0);
    PllSetFractionalMode(ZELK_PLL_IDSP, 0);
    PllSetFractionalMode(ZELK_PLL_SD, 0);
    PllSetFractionalMode(ZELK_PLL_AUDIO, 1);
    PllSetFractionalMode(ZELK_PLL_ENET, 1);
    PllSetFractionalMode(ZELK_PLL_SENSOR, 1);
    PllSetFractionalMode(ZELK_PLL_HDMI, 1);
    PllSetFractionalMode(ZELK_PLL_VOUT_LCD, 1);

    return ZelkRTSL_PllSetClkRef(RefFreq);
}

int32_t ZelkRTSL_PllSetClkRef(uint32_t RefFreq)
{
    int i;
    if (RefFreq != ZelkClkDomainCtrl.ClkRefFreq) {
        ZelkClkDomainCtrl.ClkRefFreq = RefFreq;
        for (i = 0; i < ZELK_NUM_PLL; i++)
            ZelkClkDomainCtrl.PllRefFreq[i] = RefFreq;
    }
    // Runs even with an unchanged reference, so the call also refreshes the stored outputs from
    // the registers.
    for (i = 0; i < ZELK_PLL_NUM_GETTERS; i++)
        (void)PLL_GetPllOutClkFreqTable[i]();
    return 0;
}

// Multiplies the reference by Sdiv + 1 and by IntProg + 1 plus the fraction, then divides by the
// prescaler, Sout and postscaler, each plus one. With 24 MHz, IntProg 24, Sout 1 and the rest 0,
// the VCO is 600 MHz and the output 300 MHz. Only the VCO is stored here; the output is left to
// the caller.
uint32_t PLL_GetPllFreq(ZELK_PLL_IDX_e PllIdx)
{
    PLL_REGS_VAL_s Regs;
    ZELK_PLL_CTRL_REG_u Ctrl;
    ZELK_JDIV_SCALER_REG_u Pre, Post;
    uint32_t Ref;
    double Frac = 0.0, Vco, Out;
    uint32_t RefMul;

    if (PllIdx >= ZELK_NUM_PLL)
        return 0;
    Ref = ZelkClkDomainCtrl.PllRefFreq[PllIdx];
    ZelkCSL_PllGetRegsVal(PllIdx, &Regs);
    Ctrl.Data = Regs.Ctrl;
    Pre.Data = Regs.Prescaler;
    Post.Data = Regs.Postscaler;

    // A PLL in reset or power-down counts as 0 Hz, and a bypassed one as its reference. These
    // exits leave the stored VCO frequency alone.
    if (Ctrl.Bits.ForcePllReset || Ctrl.Bits.PowerDown)
        return 0;
    if (Ctrl.Bits.Bypass)
        return Ref;

    // The fraction is signed, in units of 1/2^32 of a multiplier step, so it can also lower the
    // multiplier: 0x80000000 counts as -0.5.
    if (Ctrl.Bits.FractionalMode && Regs.Fraction != 0)
        Frac = (double)(int32_t)Regs.Fraction;

    RefMul = Ref * (Ctrl.Bits.Sdiv + 1u);
    Vco = (double)RefMul * ((double)(Ctrl.Bits.IntProg + 1u) + Frac / kTwoPow32) /
          (double)(Pre.Bits.IntDivValue + 1u);
    Out = Vco / ((double)(Ctrl.Bits.Sout + 1u) * (double)(Post.Bits.IntDivValue + 1u));
    ZelkClkDomainCtrl.fPllVcoFreq[PllIdx] = (float)Vco;
    // The conversion truncates, so the added 0.5 rounds to the nearest hertz.
    return PllDoubleToUint32(Out + 0.5);
}

/* Reference of a video / audio PLL: an external source when selected. */
static uint32_t PllSelectRef(uint32_t RefSelReg, uint32_t SrcSelReg)
{
    ZELK_PLL_REF_CLK_CTRL0_REG_u Sel;
    ZELK_PLL_REF_CLK_CTRL1_REG_u Src;
    Sel.Data = RctRead((volatile uint32_t *)(uintptr_t)RefSelReg);
    // The external source is taken only for selector value 1, and its index is limited to 0 to 3.
    if (Sel.Bits.ClkRefSel == 1) {
        Src.Data = RctRead((volatile uint32_t *)(uintptr_t)SrcSelReg);
        return ZelkClkDomainCtrl.ExtClkConfig.VaSrcClkFreq[Src.Bits.ExtClkSrcFromVIN & 3u];
    }
    return ZelkClkDomainCtrl.ClkRefFreq;
}

#define RCT_ADDR(reg) ((uint32_t)(uintptr_t)&pZelkRCT_Reg->reg)

static uint32_t PllStoreOut(ZELK_PLL_IDX_e PllIdx, uint32_t Freq)
{
    ZelkClkDomainCtrl.PllOutClkFreq[PllIdx] = Freq;
    return Freq;
}

// Stores a tenth of the PLL output in the HDMI entry, so what that entry holds depends on whether
// this or PLL_GetHdmiClkFreq ran last.
uint32_t PLL_GetVoutTvClkFreq(void)
{
    ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_HDMI] =
        PllSelectRef(RCT_ADDR(HdmiRefClkCtrl), RCT_ADDR(VoutTvRefClkCtrl1));
    return PllStoreOut(ZELK_PLL_HDMI, PLL_GetPllFreq(ZELK_PLL_HDMI) / 10u);
}

uint32_t PLL_GetVoutLcdClkFreq(void)
{
    ZELK_PLL_USE_COMMON_VO_CLK_REG_u Common;
    Common.Data = RctRead(&pZelkRCT_Reg->VoutLcdUseVoutTvClk);
    // The shared clock is copied from the stored HDMI entry, not read from the registers, so that
    // entry must be up to date.
    if (Common.Bits.UseCommonVOClk == 1)
        return PllStoreOut(ZELK_PLL_VOUT_LCD, ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_HDMI]);
    ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_VOUT_LCD] =
        PllSelectRef(RCT_ADDR(VoutLcdRefClkCtrl0), RCT_ADDR(VoutLcdRefClkCtrl1));
    return PllStoreOut(ZELK_PLL_VOUT_LCD, PLL_GetPllFreq(ZELK_PLL_VOUT_LCD));
}

uint32_t PLL_GetHdmiClkFreq(void)
{
    ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_HDMI] = ZelkClkDomainCtrl.ClkRefFreq;
    return PllStoreOut(ZELK_PLL_HDMI, PLL_GetPllFreq(ZELK_PLL_HDMI));
}

uint32_t PLL_GetAudioClkFreq(void)
{
    ZELK_PLL_EXT_CLK_CTRL_REG_u Ext;
    // Updated even when an external clock supplies audio, because ZelkRTSL_PllSetFreq computes
    // from this entry.
    ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_AUDIO] =
        PllSelectRef(RCT_ADDR(AudioRefClkCtrl0), RCT_ADDR(AudioRefClkCtrl1));
    Ext.Data = RctRead(&pZelkRCT_Reg->AudioExtClkCtrl);
    if (Ext.Bits.ExtClkSrc == 1)
        return PllStoreOut(ZELK_PLL_AUDIO, ZelkClkDomainCtrl.ExtClkConfig.AudioFreq);
    return PllStoreOut(ZELK_PLL_AUDIO, PLL_GetPllFreq(ZELK_PLL_AUDIO));
}

uint32_t PLL_GetSdClkFreq(void) { return PllStoreOut(ZELK_PLL_SD, PLL_GetPllFreq(ZELK_PLL_SD)); }

uint32_t PLL_GetSensorClkFreq(void)
{
    return PllStoreOut(ZELK_PLL_SENSOR, PLL_GetPllFreq(ZELK_PLL_SENSOR));
}

uint32_t PLL_GetIdspClkFreq(void)
{
    return PllStoreOut(ZELK_PLL_IDSP, PLL_GetPllFreq(ZELK_PLL_IDSP));
}

uint32_t PLL_GetDdrioClkFreq(void)
{
    return PllStoreOut(ZELK_PLL_DDRIO, PLL_GetPllFreq(ZELK_PLL_DDRIO));
}

uint32_t PLL_GetCoreClkFreq(void)
{
    return PllStoreOut(ZELK_PLL_CORE, PLL_GetPllFreq(ZELK_PLL_CORE));
}

// Also hands the frequency to the PWC and RTC delay settings, so it has to run after each change
// of the Cortex clock.
uint32_t PLL_GetCortexClkFreq(void)
{
    uint32_t Freq = PllStoreOut(ZELK_PLL_CORTEX, PLL_GetPllFreq(ZELK_PLL_CORTEX));
    ZelkCSL_PwcSetDelayTime(Freq);
    ZelkCSL_RtcSetDelayTime(Freq);
    return Freq;
}

uint32_t PLL_GetEnetClkFreq(void)
{
    return PllStoreOut(ZELK_PLL_ENET, PLL_GetPllFreq(ZELK_PLL_ENET));
}

/* Sout keeps the VCO, Freq x (Sout + 1), at or below 800 MHz; IntProg is
 * the nearest multiplier of the reference. */
static int32_t PllCoeff(uint32_t RefFreq, uint32_t Freq, PLL_COEFF_s *pCoeff, int Hdmi)
{
    uint32_t Sout, IntProg;
    int64_t Mul;

    if (RefFreq == 0 || Freq == 0)
        return -1;
    // For 300 MHz from 24 MHz, 800 / 300 - 1 gives Sout 1, a VCO of 600 MHz, and 600 / 24 = 25, so
    // IntProg is 24 and Ratio 12.5. The fields hold each factor minus one.
    if (Hdmi && Freq >= 800000000u)
        Sout = 0;
    else
        Sout = (800000000u / Freq - 1u) & 0xFu;
    Mul = (int64_t)((double)Freq * (double)(Sout + 1u) / (double)RefFreq + 0.5);
    IntProg = (uint32_t)(Mul - 1) & 0x7Fu;

    pCoeff->Bits.IntProg = IntProg;
    pCoeff->Bits.Sdiv = 0;
    pCoeff->Bits.Sout = Sout;
    pCoeff->Bits.Reserved = 0;
    pCoeff->Ratio = (double)(IntProg + 1u) / (double)(Sout + 1u);
    return 0;
}

int32_t ZelkRTSL_CalculatePllCoeff(uint32_t RefFreq, uint32_t Freq, PLL_COEFF_s *pCoeff)
{
    return PllCoeff(RefFreq, Freq, pCoeff, 0);
}

int32_t ZelkRTSL_CalculateHdmiPllCoeff(uint32_t RefFreq, uint32_t Freq, PLL_COEFF_s *pCoeff)
{
    return PllCoeff(RefFreq, Freq, pCoeff, 1);
}

// Returns -1 for an index out of range or when no coefficients can be found, and 0 otherwise, also
// when nothing had to change.
int32_t ZelkRTSL_PllSetFreq(ZELK_PLL_IDX_e PllIdx, uint32_t Freq)
{
    PLL_REGS_VAL_s Old, New;
    PLL_COEFF_s Coeff;
    ZELK_PLL_CTRL_REG_u Ctrl;
    ZELK_JDIV_SCALER_REG_u Pre, Post;
    uint32_t RefP, PostDiv;
    double Diff;
    int32_t Achieved, Fraction;
    int64_t Rest;

    if (PllIdx >= ZELK_NUM_PLL)
        return -1;
    // The stored output is cleared as well, so that a later request for the old frequency is not
    // taken as already met.
    if (Freq == 0) {
        ZelkCSL_PllPowerDown(PllIdx);
        ZelkClkDomainCtrl.fPllVcoFreq[PllIdx] = 0.0f;
        ZelkClkDomainCtrl.PllOutClkFreq[PllIdx] = 0;
        return 0;
    }

    // A target within 1 Hz of the stored output leaves the PLL untouched. This relies on the
    // getter having run after the last change.
    Diff = (double)Freq - (double)ZelkClkDomainCtrl.PllOutClkFreq[PllIdx];
    if (Diff < 2.0 && Diff > -2.0)
        return 0;

    ZelkCSL_PllGetRegsVal(PllIdx, &Old);
    // Starting from a copy keeps what is not computed here, such as the prescaler, which is why
    // the coefficients use the reference already divided by it.
    New = Old;
    Pre.Data = Old.Prescaler;
    RefP = ZelkClkDomainCtrl.PllRefFreq[PllIdx] / (Pre.Bits.IntDivValue + 1u);

    // These two run without a postscaler division and use the variant that accepts targets from
    // 800 MHz up.
    if (PllIdx == ZELK_PLL_HDMI || PllIdx == ZELK_PLL_SD) {
        PostDiv = 1;
        if (ZelkRTSL_CalculateHdmiPllCoeff(RefP, Freq, &Coeff) != 0)
            return -1;
    } else {
        /* ceil(125 MHz / Freq), at most 16, 64-bit so that no target wraps;
         * a PLL without a postscaler has nothing to divide its VCO down
         * again and runs at the target itself. */
        uint64_t Div = ((uint64_t)Freq + 124999999u) / Freq;
        // 50 MHz gives 3, so the coefficients aim at 150 MHz; 5 MHz would give 25 and is held to
        // 16.
        PostDiv = Div > 16u ? 16u : (uint32_t)Div;
        if (PllCtrlRegsAddrTable[PllIdx].Postscaler == 0)
            PostDiv = 1;
        if (ZelkRTSL_CalculatePllCoeff(RefP, Freq * PostDiv, &Coeff) != 0)
            return -1;
    }

    Ctrl.Data = New.Ctrl;
    Ctrl.Bits.IntProg = Coeff.Bits.IntProg;
    Ctrl.Bits.Sdiv = Coeff.Bits.Sdiv;
    Ctrl.Bits.Sout = Coeff.Bits.Sout;
    // Wakes a PLL that an earlier target of 0 powered down.
    Ctrl.Bits.PowerDown = 0;
    Post.Data = New.Postscaler;
    Post.Bits.IntDivValue = PostDiv - 1u;
    New.Postscaler = Post.Data;

    // The output that the integer factors give alone; the fraction has to cover the rest.
    Achieved = PllDoubleToInt32((double)RefP * (double)(Coeff.Bits.IntProg + 1u) *
                                    (double)(Coeff.Bits.Sdiv + 1u) /
                                    ((double)PostDiv * (double)(Coeff.Bits.Sout + 1u)) +
                                0.5);
    // For 310 MHz from 24 MHz, Sout is 1 and the multiplier 26, which gives 312 MHz. The rest of
    // -2 MHz becomes -2 x 2 / 24, or -1/6 of a multiplier step, scaled by 2^32.
    Rest = (int64_t)Freq - (int64_t)Achieved;
    if (Rest == 0)
        Fraction = 0;
    else
        Fraction = PllDoubleToInt32((double)Rest * (double)PostDiv *
                                    (double)(Coeff.Bits.Sout + 1u) /
                                    ((double)(Coeff.Bits.Sdiv + 1u) * (double)RefP) * kTwoPow32);
    // A negative fraction is stored in two's complement, the form PLL_GetPllFreq reads back.
    New.Fraction = (uint32_t)Fraction;

    Ctrl.Bits.ForcePllLock = 1;
    New.Ctrl2 = (PllIdx == ZELK_PLL_VOUT_LCD || PllIdx == ZELK_PLL_HDMI) ? 0x3F710000u
                                                                           : 0x3F770000u;
    // Without fractional mode the fraction has no effect on the computed output, so a positive one
    // means that the rounded multiplier falls short of the target.
    if (Ctrl.Bits.FractionalMode) {
        New.Ctrl3 = 0x00069300u;
    } else {
        New.Ctrl3 = 0x00068300u;
        /* Integer-mode core and IDSP PLLs round up, never below the target. */
        if ((PllIdx == ZELK_PLL_IDSP || PllIdx == ZELK_PLL_CORE) && Fraction > 0)
            Ctrl.Bits.IntProg = (Ctrl.Bits.IntProg + 1u) & 0x7Fu;
    }
    New.Ctrl = Ctrl.Data;

    ZelkCSL_PllSetRegsVal(PllIdx, &Old, &New);
    return 0;
}

int32_t ZelkRTSL_PllSetCoreClk(uint32_t Freq)
{
    // The PLL runs at twice the core clock, so the limit is applied before doubling.
    uint32_t Core = Freq < ZELK_PLL_MAX_CORE_CLK ? Freq : ZELK_PLL_MAX_CORE_CLK;
    (void)ZelkRTSL_PllSetFreq(ZELK_PLL_CORE, 2u * Core);
    (void)PLL_GetCoreClkFreq();
    return 0;
}

// Targets above the limit are lowered to it without an error; the getter then stores what the
// registers really give.
int32_t ZelkRTSL_PllSetIdspClk(uint32_t Freq)
{
    (void)ZelkRTSL_PllSetFreq(ZELK_PLL_IDSP, Freq < ZELK_PLL_MAX_IDSP_CLK ? Freq
                                                                          : ZELK_PLL_MAX_IDSP_CLK);
    (void)PLL_GetIdspClkFreq();
    return 0;
}

// The getter is needed here for more than the stored value: without it the delay settings would
// stay on the old clock.
int32_t ZelkRTSL_PllSetCortexClk(uint32_t Freq)
{
    (void)ZelkRTSL_PllSetFreq(ZELK_PLL_CORTEX, Freq < ZELK_PLL_MAX_CORTEX_CLK
                                                   ? Freq
                                                   : ZELK_PLL_MAX_CORTEX_CLK);
    (void)PLL_GetCortexClkFreq();
    return 0;
}
