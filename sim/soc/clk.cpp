/*
 * Keeps the register words and, beside them, what each PLL has taken, so a new setting changes the
 * computed frequency only after its write-enable pulse. write32 finds the pulses by comparing the
 * old word with the new one. The frequency methods combine the taken values with the live
 * power-down, reset and bypass bits.
 */
#include "clk.h"

#include "soc.h"

namespace simsoc {

// Rows must follow the Pll enum, which indexes this table and pll_ alike. kNone lies beyond the
// register size, so it matches no accepted write and a missing scaler stays at 0, a division by 1.
const ClockReset::PllRegs ClockReset::kPllRegs[kNumPll] = {
    {0x0C0, 0x13C, 0x140, 0x0C4, 0x0C8, 0x0CC},  // VOUT_LCD
    {0x4AC, 0x4B4, 0x4B8, 0x4B0, kNone, kNone},  // SD
    {0x024, 0x11C, 0x120, 0x028, 0x04C, 0x030},  // SENSOR
    {0x0E4, 0x108, 0x10C, 0x0E8, kNone, 0x1F4},  // IDSP
    {0x0DC, 0x110, 0x114, 0x0E0, kNone, kNone},  // DDRIO
    {0x000, 0x100, 0x104, 0x004, kNone, kNone},  // CORE
    {0x054, 0x124, 0x12C, 0x058, 0x060, 0x05C},  // AUDIO
    {0x164, 0x150, 0x154, 0x168, 0x170, kNone},  // HDMI
    {0x264, 0x26C, 0x270, 0x268, kNone, kNone},  // CORTEX
    {0x520, 0x528, 0x52C, 0x524, kNone, 0x534},  // ENET
};

namespace {
enum : uint32_t {
    kWriteEnable = 1u << 0, kBypass = 1u << 2, kFractional = 1u << 3,
    kForceReset = 1u << 4, kPowerDown = 1u << 5,
    kFlashReset = 1u << 0, kFioReset1 = 1u << 3,
};
uint32_t field(uint32_t w, int lo, int bits) { return (w >> lo) & ((1u << bits) - 1u); }
} // namespace

ClockReset::ClockReset(Soc &soc) : soc_(soc), regs_(kSize / 4, 0) {}

uint32_t ClockReset::read32(uint32_t off)
{
    return off / 4 < regs_.size() ? regs_[off / 4] : 0;
}

void ClockReset::write32(uint32_t off, uint32_t v)
{
    if (off / 4 >= regs_.size()) return;
    uint32_t old = regs_[off / 4];
    if (off == kUartDivider) v &= 0x00FFFFFFu;
    regs_[off / 4] = v;

    if (off == kSoftReset1) {
        uint32_t bits = kFlashReset | kFioReset1;
        // Both bits must have been clear before: setting the second while the first is held is not
        // another reset.
        if ((v & bits) && !(old & bits)) {
            ++fio_resets_;
            if (soc_.on_fio_reset) soc_.on_fio_reset();
        }
        return;
    }
    for (int i = 0; i < kNumPll; i++) {
        const PllRegs &r = kPllRegs[i];
        PllState &s = pll_[i];
        if (off == r.ctrl) {
            if ((v & kWriteEnable) && !(old & kWriteEnable)) {
                s.ctrl = v;
                // The fraction is sampled at this edge, so it has to be written before the control
                // pulse.
                s.frac = regs_[r.frac / 4];
                ++s.we_pulses;
            }
            if ((v & kForceReset) && !(old & kForceReset)) ++s.reset_pulses;
        } else if (off == r.pre || off == r.post) {
            if ((v & kWriteEnable) && !(old & kWriteEnable)) {
                // The field holds the divisor minus one: 0x31 gives 3, a division by 4.
                uint32_t div = field(v, 4, 4);
                (off == r.pre ? s.pre : s.post) = div;
            }
        }
    }
}

void ClockReset::preset(uint32_t off, uint32_t v)
{
    // An offset out of range throws here, while write32 ignores it.
    regs_.at(off / 4) = v;
    for (int i = 0; i < kNumPll; i++) {
        const PllRegs &r = kPllRegs[i];
        if (off == r.ctrl) pll_[i].ctrl = v;
        if (off == r.frac) pll_[i].frac = v;
        if (off == r.pre) pll_[i].pre = field(v, 4, 4);
        if (off == r.post) pll_[i].post = field(v, 4, 4);
    }
}

double ClockReset::pll_vco_hz(int pll) const
{
    const PllState &s = pll_[pll];
    double mul = field(s.ctrl, 24, 7) + 1.0;
    // The fraction is signed: 0x80000000 lowers the multiplier by 0.5.
    if (s.ctrl & kFractional) mul += static_cast<int32_t>(s.frac) / 4294967296.0;
    // With control word 0x18011000 and both scalers at 0 this is 24 MHz x 2 x 25 = 1200 MHz, and
    // the output after Sout is 600 MHz.
    return double(kRefFreq) * (field(s.ctrl, 12, 4) + 1) * mul / (s.pre + 1.0);
}

double ClockReset::pll_output_hz(int pll) const
{
    // PowerDown, reset and bypass act at once: take them from the register.
    uint32_t now = regs_[kPllRegs[pll].ctrl / 4];
    if (now & (kPowerDown | kForceReset)) return 0.0;
    if (now & kBypass) return kRefFreq;
    const PllState &s = pll_[pll];
    return pll_vco_hz(pll) / ((field(s.ctrl, 16, 4) + 1.0) * (s.post + 1.0));
}

} // namespace simsoc
