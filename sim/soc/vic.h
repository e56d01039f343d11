// One vectored interrupt controller (32 interrupts). The bitmaps VicIntSelect,
// VicIntEnable, VicSoftInt, VicSense, VicBothEdge and VicEvent are changed
// directly or through the one-interrupt registers (0x3C-0x68), which take the
// bit number (bits 0-4) of an interrupt and set or clear its bit; those read
// 0. VicIntEnable (0x10) sets the bits written, VicIntEnClear (0x14) clears
// them. Priorities (VicIntPriority[6] at 0x74, 5 bits each, six per word) take
// effect on a 1-then-0 pulse of VicIntRePrioritizeEn bit 0. No interrupt line
// is wired: only software interrupts are ever raised.
#ifndef SIM_SOC_VIC_H
#define SIM_SOC_VIC_H

#include "bus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simsoc {

class Vic : public Device {
public:
    enum : uint32_t {
        kIrqStatus = 0x00, kFiqStatus = 0x04, kRawIntr = 0x08, kIntSelect = 0x0C,
        kIntEnable = 0x10, kIntEnClear = 0x14, kSoftInt = 0x18, kSoftIntClear = 0x1C,
        kSense = 0x24, kBothEdge = 0x28, kEvent = 0x2C,
        kSelectInt = 0x3C, kSelectClrInt = 0x40, kEnInt = 0x44, kEnClrInt = 0x48,
        kSoftIntInt = 0x4C, kSoftIntClrInt = 0x50, kSenseInt = 0x54, kSenseClrInt = 0x58,
        kBothEdgeInt = 0x5C, kBothEdgeClrInt = 0x60, kEvtInt = 0x64, kEvtClrInt = 0x68,
        kRePrioritize = 0x70, kPriority = 0x74,
        kSize = 0x1000,
    };
    // Trigger of an interrupt as the bitmaps give it (the firmware's coding).
    enum Trigger { kHighLevel, kLowLevel, kRisingEdge, kFallingEdge, kBothEdges };

    explicit Vic(int index);
    const char *name() const override { return name_.c_str(); }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    bool enabled(int bit) const { return (reg(kIntEnable) >> bit) & 1u; }
    Trigger trigger(int bit) const;
    // The priority in effect (latched by the last pulse) and as written.
    unsigned priority(int bit) const { return prio_of(active_prio_, bit); }
    unsigned staged_priority(int bit) const;
    unsigned reprioritize_pulses() const { return pulses_; }
    uint32_t reg(uint32_t off) const { return regs_[off / 4]; }

private:
    static unsigned prio_of(const uint32_t *words, int bit);
    std::string name_;
    std::vector<uint32_t> regs_;
    uint32_t active_prio_[6] = {};
    unsigned pulses_ = 0;
};

} // namespace simsoc

#endif
