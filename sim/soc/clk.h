// Clock and reset controller of the module (0xEC170000): the ten PLLs, the
// soft reset of the flash blocks, the UART clock divider, the GPIO drive
// strength words and the reference selection registers. Every register reads
// back what was written; what it does:
//   - a PLL takes its control word (multiplier, dividers, fractional mode)
//     and its fraction word only on a rising edge of the control register's
//     write-enable bit (bit 0), and a pre- or postscaler takes its divider on
//     a rising edge of the scaler's own write-enable bit; PowerDown (bit 5),
//     ForcePllReset (bit 4) and Bypass (bit 2) act at once;
//   - the PLL's output frequency follows from what it took, from the 24 MHz
//     reference: ref x (Sdiv + 1) x (IntProg + 1 [+ fraction / 2^32 in
//     fractional mode]) / (pre + 1) / ((Sout + 1) x (post + 1));
//   - setting FlashReset (bit 0) or FioReset1 (bit 3) of SoftReset1 (0x74)
//     resets the flash I/O controller: the model calls soc.on_fio_reset;
//   - UartDivider (0x38) keeps bits 0-23.
#ifndef SIM_SOC_CLK_H
#define SIM_SOC_CLK_H

#include "bus.h"

#include <cstdint>
#include <vector>

namespace simsoc {

class Soc;

class ClockReset : public Device {
public:
    enum : uint32_t {
        kSize        = 0x1000,
        kUartDivider = 0x038,
        kSoftReset1  = 0x074,
        kGpioDs      = 0x314,   // 4 groups x (DS0, DS1)
        kRefFreq     = 24000000u,
        kNumPll      = 10,
    };
    // PLL indexes, as the firmware numbers them.
    enum Pll { kVoutLcd, kSd, kSensor, kIdsp, kDdrio, kCore, kAudio, kHdmi, kCortex, kEnet };

    // Register offsets of one PLL; kNone where it has no such register.
    enum : uint32_t { kNone = 0xFFFFFFFFu };
    struct PllRegs { uint32_t ctrl, ctrl2, ctrl3, frac, pre, post; };
    static const PllRegs kPllRegs[kNumPll];

    explicit ClockReset(Soc &soc);
    const char *name() const override { return "clk"; }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    // Set a register as the boot chain left it: no pulse, no reset, but a
    // PLL register counts as taken (the PLL runs with it).
    void preset(uint32_t off, uint32_t value);

    // What a PLL runs at, from the setting it took (0 while powered down or
    // held in reset; the reference when bypassed).
    double pll_output_hz(int pll) const;
    double pll_vco_hz(int pll) const;
    // The control word, fraction and scaler dividers the PLL last took.
    uint32_t pll_taken_ctrl(int pll) const { return pll_[pll].ctrl; }
    uint32_t pll_taken_fraction(int pll) const { return pll_[pll].frac; }
    uint32_t pll_taken_prediv(int pll) const { return pll_[pll].pre; }
    uint32_t pll_taken_postdiv(int pll) const { return pll_[pll].post; }
    // Rising edges of the control write-enable bit, and of ForcePllReset.
    unsigned pll_we_pulses(int pll) const { return pll_[pll].we_pulses; }
    unsigned pll_reset_pulses(int pll) const { return pll_[pll].reset_pulses; }

    uint32_t uart_divider() const { return regs_[kUartDivider / 4]; }
    uint32_t drive_strength(int group, int plane) const { return regs_[(kGpioDs / 4) + group * 2 + plane]; }
    // Resets of the flash I/O controller seen so far.
    unsigned fio_resets() const { return fio_resets_; }

private:
    struct PllState {
        uint32_t ctrl = 0, frac = 0, pre = 0, post = 0;
        unsigned we_pulses = 0, reset_pulses = 0;
    };
    Soc &soc_;
    std::vector<uint32_t> regs_;
    PllState pll_[kNumPll];
    unsigned fio_resets_ = 0;
};

} // namespace simsoc

#endif
