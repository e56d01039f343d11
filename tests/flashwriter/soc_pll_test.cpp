// Clock tree and PLLs: coefficients, register words and write sequences,
// read-back, setters, against the clock and reset controller model.
#include "soc_fixture.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "ZelkCSL_Rtc.h"
#include "ZelkRTSL_Pll.h"

namespace {

const ZELK_CLK_DOMAIN_CTRL_s kInitialClk = ZelkClkDomainCtrl;
constexpr uint32_t kRct = 0xEC170000u;

uint32_t reg_of(ZELK_PLL_IDX_e i, int which)
{
    const PLL_CTRL_REGS_ADDR_s &r = PllCtrlRegsAddrTable[i];
    const uint32_t all[6] = {r.Ctrl, r.Ctrl2, r.Ctrl3, r.Fraction, r.Prescaler, r.Postscaler};
    return all[which];
}
enum { CTRL, CTRL2, CTRL3, FRAC, PRE, POST };

uint32_t ctrl_word(uint32_t IntProg, uint32_t Sout, uint32_t extra = 0)
{
    return IntProg << 24 | Sout << 16 | extra;
}
constexpr uint32_t kLock = 1u << 20, kFracMode = 1u << 3, kPowerDown = 1u << 5;

class PllTest : public SocFixture {
protected:
    void SetUp() override
    {
        SocFixture::SetUp();
        ZelkClkDomainCtrl = kInitialClk;
        RtcDelayMS = PwcDelayMS = 0;
        clk = simsoc::soc_clock(soc);
        ASSERT_NE(clk, nullptr);
    }
    void init()
    {
        ZelkRTSL_PllInit(24000000u, nullptr);
        soc.bus.log.clear();
    }
    simsoc::ClockReset *clk = nullptr;
};

TEST_F(PllTest, MainSequenceProgramsCoreIdspCortex)
{
    init();
    ZelkRTSL_PllSetCoreClk(216000000u);
    ZelkRTSL_PllSetIdspClk(264000000u);
    ZelkRTSL_PllSetCortexClk(504000000u);

    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 432000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_IDSP], 264000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORTEX], 504000000u);
    EXPECT_FLOAT_EQ(ZelkClkDomainCtrl.fPllVcoFreq[ZELK_PLL_CORE], 432e6f);
    EXPECT_FLOAT_EQ(ZelkClkDomainCtrl.fPllVcoFreq[ZELK_PLL_IDSP], 792e6f);
    EXPECT_FLOAT_EQ(ZelkClkDomainCtrl.fPllVcoFreq[ZELK_PLL_CORTEX], 504e6f);
    EXPECT_EQ(RtcDelayMS, 504000u);
    EXPECT_EQ(PwcDelayMS, 504000u);
    EXPECT_EQ(PLL_GetCoreClkFreq() / 2 / 1000000, 216u);  // the NAND clock in MHz

    // Register words: IntProg 17 / Sout 0, IntProg 32 / Sout 2, IntProg 20 / Sout 0.
    EXPECT_EQ(clk->read32(0x000), ctrl_word(17, 0, kLock));
    EXPECT_EQ(clk->read32(0x0E4), ctrl_word(32, 2, kLock));
    EXPECT_EQ(clk->read32(0x264), ctrl_word(20, 0, kLock));
    EXPECT_EQ(clk->read32(0x1F4), 0u);  // IDSP postscaler: divide by 1
    for (uint32_t off : {0x004u, 0x0E8u, 0x268u}) EXPECT_EQ(clk->read32(off), 0u);  // fraction 0
    for (uint32_t off : {0x104u, 0x10Cu, 0x270u}) EXPECT_EQ(clk->read32(off), 0x00068300u);
    for (uint32_t off : {0x100u, 0x108u, 0x26Cu}) EXPECT_EQ(clk->read32(off), 0x3F770000u);

    // The PLLs took the settings: the model runs them at the targets.
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(simsoc::ClockReset::kCore), 432e6);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(simsoc::ClockReset::kIdsp), 264e6);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(simsoc::ClockReset::kCortex), 504e6);
}

TEST_F(PllTest, CorePllWriteSequence)
{
    init();
    ZelkRTSL_PllSetFreq(ZELK_PLL_CORE, 432000000u);
    const uint32_t c = ctrl_word(17, 0, kLock);
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x104, 0x00068300u | 1u << 3 | 1u << 20},  // VcoClamp 1, BypassJDiv 1
        {0x100, 0x3F770010u},                       // CtrlAbility 0x10
        {0x004, 0},                                 // fraction
        {0x000, c}, {0x000, c | 1}, {0x000, c},     // write-enable pulse
        {0x104, 0x00068300u | 1u << 3},             // BypassJDiv 0
        {0x100, 0x3F770000u},                       // CtrlAbility 0
        {0x000, c}, {0x000, c | 1u << 4}, {0x000, c},  // reset pulse
        {0x104, 0x00068300u},                       // VcoClamp 0
    };
    for (int i = 0; i < 8; i++) {
        want.push_back({0x000, c});
        want.push_back({0x000, c | 1});
        want.push_back({0x000, c});
    }
    want.push_back({0x100, 0x3F770000u});
    want.push_back({0x104, 0x00068300u});

    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const simsoc::Access &a : accesses(kRct, 0x1000)) got.push_back({a.addr - kRct, a.value});
    EXPECT_EQ(got, want);
    EXPECT_EQ(clk->pll_we_pulses(simsoc::ClockReset::kCore), 9u);
    EXPECT_EQ(clk->pll_reset_pulses(simsoc::ClockReset::kCore), 1u);
}

TEST_F(PllTest, CortexPllIsNotResetAndScalersArePulsed)
{
    init();
    ZelkRTSL_PllSetFreq(ZELK_PLL_CORTEX, 504000000u);
    EXPECT_EQ(clk->pll_reset_pulses(simsoc::ClockReset::kCortex), 0u);
    for (uint32_t v : writes_to(kRct + 0x264)) EXPECT_EQ(v & (1u << 4), 0u);

    ZelkRTSL_PllSetFreq(ZELK_PLL_IDSP, 264000000u);
    EXPECT_EQ(writes_to(kRct + 0x1F4), (std::vector<uint32_t>{0, 1, 0}));
}

TEST_F(PllTest, PoweredDownPllIsPoweredUpWithResetPulse)
{
    init();
    ZelkRTSL_PllSetFreq(ZELK_PLL_DDRIO, 0);
    EXPECT_EQ(clk->read32(0x0DC) & kPowerDown, kPowerDown);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_DDRIO], 0u);
    EXPECT_EQ(ZelkClkDomainCtrl.fPllVcoFreq[ZELK_PLL_DDRIO], 0.0f);
    EXPECT_EQ(PLL_GetDdrioClkFreq(), 0u);
    EXPECT_EQ(clk->pll_output_hz(simsoc::ClockReset::kDdrio), 0.0);

    soc.bus.log.clear();
    ZelkRTSL_PllSetFreq(ZELK_PLL_DDRIO, 528000000u);
    std::vector<uint32_t> w = writes_to(kRct + 0x0DC);
    ASSERT_GE(w.size(), 3u);
    const uint32_t c = ctrl_word(21, 0, kLock);  // 24 MHz x 22
    EXPECT_EQ(w[0], c);  // PowerDown 0, ForcePllReset 0
    EXPECT_EQ(w[1], c | 1u << 4);
    EXPECT_EQ(w[2], c);
    EXPECT_EQ(PLL_GetDdrioClkFreq(), 528000000u);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(simsoc::ClockReset::kDdrio), 528e6);
}

TEST_F(PllTest, RequestWithinOneHzOfCachedOutputWritesNothing)
{
    init();
    ZelkRTSL_PllSetCoreClk(216000000u);
    for (uint32_t f : {432000000u, 432000001u, 431999999u}) {
        soc.bus.log.clear();
        EXPECT_EQ(ZelkRTSL_PllSetFreq(ZELK_PLL_CORE, f), 0);
        EXPECT_EQ(write_count(), 0u) << f;
    }
    soc.bus.log.clear();
    ZelkRTSL_PllSetFreq(ZELK_PLL_CORE, 432000002u);
    EXPECT_GT(write_count(), 0u);
}

TEST_F(PllTest, SettersCapTheirTargets)
{
    init();
    ZelkRTSL_PllSetCoreClk(400000000u);  // core PLL 2 x 396 MHz
    EXPECT_EQ(clk->read32(0x000), ctrl_word(32, 0, kLock));
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 792000000u);

    ZelkRTSL_PllSetIdspClk(600000000u);  // 504 MHz
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_IDSP], 504000000u);

    ZelkRTSL_PllSetCortexClk(900000000u);  // asks for 800 MHz: 24 MHz x 33, fraction not used
    EXPECT_EQ(clk->read32(0x264), ctrl_word(32, 0, kLock));
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORTEX], 792000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORTEX] / 1000u, RtcDelayMS);
}

// Targets through ZelkRTSL_PllSetFreq, from a 24 MHz reference: register
// words and the frequency read back (firmware and model agree).
struct Target {
    ZELK_PLL_IDX_e pll;
    uint32_t freq;
    uint32_t int_prog, sout, post_div;  // post_div: IntDivValue of the postscaler
    uint32_t fraction;
    bool frac_mode;                     // FractionalMode in the control word written
    uint32_t readback;
};

void PrintTo(const Target &t, std::ostream *os)
{
    const char *name = t.pll == ZELK_PLL_IDSP     ? "IDSP"
                       : t.pll == ZELK_PLL_CORTEX ? "Cortex"
                       : t.pll == ZELK_PLL_SENSOR ? "sensor"
                       : t.pll == ZELK_PLL_HDMI   ? "HDMI"
                       : t.pll == ZELK_PLL_SD     ? "SD"
                       : t.pll == ZELK_PLL_ENET   ? "Ethernet"
                       : t.pll == ZELK_PLL_CORE   ? "core"
                       : t.pll == ZELK_PLL_DDRIO  ? "DDRIO"
                                                  : "PLL";
    *os << name << " PLL to " << t.freq << " Hz";
}

class PllTargetTest : public PllTest, public ::testing::WithParamInterface<Target> {};

TEST_P(PllTargetTest, Programs)
{
    const Target &t = GetParam();
    init();
    ASSERT_EQ(ZelkRTSL_PllSetFreq(t.pll, t.freq), 0);
    uint32_t ctrl = clk->read32(reg_of(t.pll, CTRL) - kRct);
    EXPECT_EQ((ctrl >> 24) & 0x7F, t.int_prog);
    EXPECT_EQ((ctrl >> 16) & 0xF, t.sout);
    EXPECT_EQ((ctrl >> 12) & 0xF, 0u);
    EXPECT_EQ((ctrl & kFracMode) != 0, t.frac_mode);
    EXPECT_EQ(ctrl & kPowerDown, 0u);
    if (reg_of(t.pll, POST)) EXPECT_EQ((clk->read32(reg_of(t.pll, POST) - kRct) >> 4) & 0xF, t.post_div);
    EXPECT_EQ(clk->read32(reg_of(t.pll, FRAC) - kRct), t.fraction);
    uint32_t rb = PLL_GetPllFreq(t.pll);
    EXPECT_EQ(rb, t.readback);
    EXPECT_NEAR(clk->pll_output_hz(t.pll), t.readback, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PllTargetTest,
    ::testing::Values(
        // integer-mode IDSP rounds up: 248 MHz + fraction 1/4 -> IntProg 31, 256 MHz
        Target{ZELK_PLL_IDSP, 250000000u, 31, 2, 0, 0x40000000u, false, 256000000u},
        // the Cortex PLL keeps the multiplier below: 248 MHz
        Target{ZELK_PLL_CORTEX, 250000000u, 30, 2, 0, 0x40000000u, false, 248000000u},
        // fractional SENSOR: post 4, Sout 4, IntProg 30, 37.2 MHz - 75 kHz
        Target{ZELK_PLL_SENSOR, 37125000u, 30, 4, 3, 0xF0000000u, true, 37125000u},
        // fractional SENSOR with nothing to add stays in integer mode
        Target{ZELK_PLL_SENSOR, 48000000u, 29, 4, 2, 0, false, 48000000u},
        // HDMI: no output divider; 148.8 MHz - 300 kHz
        Target{ZELK_PLL_HDMI, 148500000u, 30, 4, 0, 0xF0000000u, true, 148500000u},
        // HDMI at or above 800 MHz keeps Sout 0: 888 MHz + 3 MHz
        Target{ZELK_PLL_HDMI, 891000000u, 36, 0, 0, 0x20000000u, true, 891000000u},
        // integer SD cannot reach 100 MHz: 99 MHz (fraction word kept, not used)
        Target{ZELK_PLL_SD, 100000000u, 32, 7, 0, 0x55555555u, false, 99000000u},
        // fractional ENET 125 MHz: Sout 5, 24 MHz x 31.25 / 6
        Target{ZELK_PLL_ENET, 125000000u, 30, 5, 0, 0x40000000u, true, 125000000u},
        // core PLL below 125 MHz: no postscaler, so no post divider either;
        // 99 MHz + 1/3 step rounds up (integer core PLL): 24 MHz x 34 / 8
        Target{ZELK_PLL_CORE, 100000000u, 33, 7, 0, 0x55555555u, false, 102000000u},
        // integer DDRIO cannot reach 400 MHz: 24 MHz x 33 / 2
        Target{ZELK_PLL_DDRIO, 400000000u, 32, 1, 0, 0x55555555u, false, 396000000u}));

TEST(PllCoeff, Search)
{
    struct Case { uint32_t ref, f; uint32_t int_prog, sout; double ratio; int hdmi; };
    const Case cases[] = {
        {24000000u, 432000000u, 17, 0, 18.0, 0},
        {24000000u, 264000000u, 32, 2, 11.0, 0},
        {24000000u, 504000000u, 20, 0, 21.0, 0},
        {24000000u, 148500000u, 30, 4, 31.0 / 5, 0},
        {24000000u, 800000000u, 32, 0, 33.0, 0},
        {24000000u, 900000000u, 87, 15, 88.0 / 16, 0},  // above 800 MHz Sout wraps to 15
        {24000000u, 900000000u, 37, 0, 38.0, 1},
        {12000000u, 135168000u, 55, 4, 56.0 / 5, 0},
    };
    for (const Case &c : cases) {
        PLL_COEFF_s k;
        std::memset(&k, 0xA5, sizeof k);
        int32_t r = c.hdmi ? ZelkRTSL_CalculateHdmiPllCoeff(c.ref, c.f, &k)
                           : ZelkRTSL_CalculatePllCoeff(c.ref, c.f, &k);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(k.Bits.IntProg, c.int_prog) << c.f;
        EXPECT_EQ(k.Bits.Sout, c.sout) << c.f;
        EXPECT_EQ(k.Bits.Sdiv, 0u);
        EXPECT_DOUBLE_EQ(k.Ratio, c.ratio) << c.f;
    }
    PLL_COEFF_s k;
    EXPECT_EQ(ZelkRTSL_CalculatePllCoeff(0, 100000000u, &k), -1);
    EXPECT_EQ(ZelkRTSL_CalculatePllCoeff(24000000u, 0, &k), -1);
    EXPECT_EQ(ZelkRTSL_CalculateHdmiPllCoeff(0, 100000000u, &k), -1);
}

TEST_F(PllTest, NoReferenceMeansNothingWritten)
{
    init();
    ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_AUDIO] = 0;
    EXPECT_EQ(ZelkRTSL_PllSetFreq(ZELK_PLL_AUDIO, 12288000u), -1);
    EXPECT_EQ(write_count(), 0u);
}

TEST_F(PllTest, IndexNamingNoPllTouchesNothing)
{
    init();
    const ZELK_PLL_IDX_e bad = (ZELK_PLL_IDX_e)10;
    PLL_REGS_VAL_s v;
    EXPECT_EQ(ZelkRTSL_PllSetFreq(bad, 100000000u), -1);
    EXPECT_EQ(ZelkRTSL_PllSetFreq(bad, 0), -1);
    EXPECT_EQ(PLL_GetPllFreq(bad), 0u);
    EXPECT_EQ(ZelkCSL_PllGetRegsVal(bad, &v), -1);
    EXPECT_EQ(ZelkCSL_PllSetRegsVal(bad, &v, &v), -1);
    EXPECT_EQ(ZelkCSL_PllPowerDown(bad), -1);
    EXPECT_TRUE(soc.bus.log.empty());
}

TEST_F(PllTest, HugeTargetDoesNotTrap)
{
    init();
    EXPECT_EQ(ZelkRTSL_PllSetFreq(ZELK_PLL_SENSOR, 0xFFFFFFFFu), 0);
    EXPECT_EQ((clk->read32(0x030) >> 4) & 0xF, 0u);  // post divider 1
}

TEST_F(PllTest, InitSetsModesWithoutPulsesAndRefreshes)
{
    clk->preset(0x000, ctrl_word(17, 0) | kFracMode);  // core left in fractional mode
    clk->preset(0x054, 0);
    ZelkRTSL_PllInit(24000000u, nullptr);
    const uint32_t order[] = {0x264, 0x000, 0x0DC, 0x0E4, 0x4AC, 0x054, 0x520, 0x024, 0x164, 0x0C0};
    std::vector<uint32_t> ctrl_writes;
    for (const simsoc::Access &a : accesses(kRct, 0x1000)) ctrl_writes.push_back(a.addr - kRct);
    EXPECT_EQ(ctrl_writes, std::vector<uint32_t>(std::begin(order), std::end(order)));
    EXPECT_EQ(clk->read32(0x000), ctrl_word(17, 0));
    EXPECT_EQ(clk->read32(0x054), kFracMode);
    for (int i = 0; i < 10; i++) EXPECT_EQ(clk->pll_we_pulses(i), 0u);
    // refreshed from the registers: the core PLL as the boot chain left it
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 432000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_SENSOR], 24000000u);
}

TEST_F(PllTest, InitCopiesExternalClocksAndTheAudioGetterUsesThem)
{
    ZELK_PLL_EXT_CLK_CONFIG_s ext = {};
    ext.AudioFreq = 12288000u;
    ext.VaSrcClkFreq[2] = 27000000u;
    clk->preset(0x0A8, 1);  // AudioExtClkCtrl: external audio clock
    clk->preset(0x0AC, 1);  // HdmiRefClkCtrl: reference from VIN
    clk->preset(0x0B8, 6);  // VoutTvRefClkCtrl1: source 2 (masked to 0-3)
    ZelkRTSL_PllInit(24000000u, &ext);
    EXPECT_EQ(ZelkClkDomainCtrl.ExtClkConfig.AudioFreq, 12288000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_AUDIO], 12288000u);
    // the TV getter ran with the 27 MHz source; the HDMI getter then put the
    // main reference back and replaced the TV clock
    EXPECT_EQ(PLL_GetVoutTvClkFreq(), 2700000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllRefFreq[ZELK_PLL_HDMI], 27000000u);
    EXPECT_EQ(PLL_GetHdmiClkFreq(), 24000000u);
}

TEST_F(PllTest, ReadBackOfResetBypassedAndCommonClock)
{
    clk->preset(0x024, ctrl_word(29, 4) | 1u << 4);  // SENSOR held in reset
    EXPECT_EQ(PLL_GetSensorClkFreq(), 0u);
    clk->preset(0x024, ctrl_word(29, 4) | 1u << 2);  // bypassed
    EXPECT_EQ(PLL_GetSensorClkFreq(), 24000000u);
    ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_HDMI] = 74250000u;
    clk->preset(0x1D4, 1);  // LCD uses the TV clock
    EXPECT_EQ(PLL_GetVoutLcdClkFreq(), 74250000u);
}

TEST_F(PllTest, SetClkRefWithSameReferenceStillRefreshes)
{
    init();
    clk->preset(0x000, ctrl_word(17, 0));
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 24000000u);
    ZelkRTSL_PllSetClkRef(24000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 432000000u);
    ZelkRTSL_PllSetClkRef(12000000u);
    for (int i = 0; i < ZELK_NUM_PLL; i++) EXPECT_EQ(ZelkClkDomainCtrl.PllRefFreq[i], 12000000u);
    EXPECT_EQ(ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE], 216000000u);
}

} // namespace
