// Pin blocks of the module: the four GPIO groups, the pin multiplexer and the
// RTC / power block that holds the pull settings.
#ifndef SIM_SOC_PINS_H
#define SIM_SOC_PINS_H

#include "bus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simsoc {

// One GPIO group of 32 pins (48 bytes of registers in a 4 KiB page).
//   PinLevel: a write changes the output latch only where PinMask is 1; a read
//             gives the output latch for output pins (PinDirection 1) and the
//             input level for the others;
//   IntStatusRaw: pending pins (set by pend()); IntStatus = raw & IntEnable;
//   IntClear: writing 1 clears those pending bits; reads 0;
//   every other register reads back what was written.
class GpioGroup : public Device {
public:
    enum : uint32_t {
        kPinLevel = 0x00, kPinDirection = 0x04, kIntType = 0x08, kIntDualEdge = 0x0C,
        kIntPolarity = 0x10, kIntEnable = 0x14, kReserved = 0x18, kIntStatusRaw = 0x1C,
        kIntStatus = 0x20, kIntClear = 0x24, kPinMask = 0x28, kEnable = 0x2C,
        kSize = 0x1000,
    };
    explicit GpioGroup(int group);
    const char *name() const override { return name_.c_str(); }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    // Drive input pins from outside; mark pins as pending.
    void set_input(uint32_t level) { input_ = level; }
    void pend(uint32_t bits) { raw_ |= bits; }
    uint32_t pending() const { return raw_; }
    uint32_t output() const { return out_; }
    uint32_t reg(uint32_t off) const { return regs_[off / 4]; }
    bool enabled() const { return regs_[kEnable / 4] & 1u; }

private:
    std::string name_;
    std::vector<uint32_t> regs_;
    uint32_t out_ = 0, input_ = 0, raw_ = 0;
};

// The pin multiplexer: RegSet[4] (RegValLow, RegValMid, RegValHi per group)
// at 0x00, RegCtrl at 0xF0. Writes to the planes are staged; a 1-then-0 pulse
// of RegCtrl bit 0 puts all staged planes into effect at once.
class PinMux : public Device {
public:
    enum : uint32_t { kRegCtrl = 0xF0, kSize = 0x1000 };
    PinMux() : regs_(kSize / 4, 0) {}
    const char *name() const override { return "pinmux"; }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    // The alternate function (0-7) that pin n (0-127) has in effect, and the
    // one staged for the next latch.
    unsigned function(int pin) const { return func_of(active_, pin); }
    unsigned staged_function(int pin) const { return func_of(regs_, pin); }
    unsigned latches() const { return latches_; }

private:
    static unsigned func_of(const std::vector<uint32_t> &planes, int pin);
    std::vector<uint32_t> regs_;
    std::vector<uint32_t> active_ = std::vector<uint32_t>(12, 0);
    unsigned latches_ = 0;
};

// The RTC and power block's page (0xE8015000; its registers from +0x20).
// Plain registers; the pull words of the four GPIO groups sit at
// 0x80 + 4 g (enable) and 0x94 + 4 g (direction, 1 = up).
class RtcPower : public PlainRegs {
public:
    enum : uint32_t { kPullEn = 0x80, kPullDir = 0x94, kSize = 0x1000 };
    RtcPower() : PlainRegs("rtc", kSize) {}
    uint32_t pull_enable(int group) { return read32(kPullEn + 4 * group); }
    uint32_t pull_up(int group) { return read32(kPullDir + 4 * group); }
};

} // namespace simsoc

#endif
