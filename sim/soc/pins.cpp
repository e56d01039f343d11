/*
 * Models GPIO groups and the pin multiplexer as word arrays indexed by byte offset / 4. GPIO
 * output, input and pending bits live outside the array, while multiplexer writes stay staged
 * until a control pulse copies them.
 */
#include "pins.h"

namespace simsoc {

GpioGroup::GpioGroup(int group) : name_("gpio" + std::to_string(group)), regs_(kSize / 4, 0) {}

uint32_t GpioGroup::read32(uint32_t off)
{
    if (off / 4 >= regs_.size()) return 0;
    switch (off) {
    case kPinLevel: {
        uint32_t dir = regs_[kPinDirection / 4];
        return (out_ & dir) | (input_ & ~dir);
    }
    case kIntStatusRaw: return raw_;
    case kIntStatus: return raw_ & regs_[kIntEnable / 4];
    case kIntClear: return 0;
    default: return regs_[off / 4];
    }
}

void GpioGroup::write32(uint32_t off, uint32_t v)
{
    if (off / 4 >= regs_.size()) return;
    switch (off) {
    case kPinLevel: {
        uint32_t mask = regs_[kPinMask / 4];
        // Unmasked pins keep their latch: 0xF0 with mask 0x0F and v 0x05 gives 0xF5.
        out_ = (out_ & ~mask) | (v & mask);
        regs_[off / 4] = v;
        break;
    }
    case kIntClear: raw_ &= ~v; break;
    case kIntStatusRaw: case kIntStatus: break;  // read-only
    default: regs_[off / 4] = v; break;
    }
}

uint32_t PinMux::read32(uint32_t off)
{
    return off / 4 < regs_.size() ? regs_[off / 4] : 0;
}

void PinMux::write32(uint32_t off, uint32_t v)
{
    if (off / 4 >= regs_.size()) return;
    uint32_t old = regs_[off / 4];
    regs_[off / 4] = v;
    // Needs the value from before the store to see bit 0 fall.
    if (off == kRegCtrl && (old & 1u) && !(v & 1u)) {
        active_.assign(regs_.begin(), regs_.begin() + 12);
        ++latches_;
    }
}

unsigned PinMux::func_of(const std::vector<uint32_t> &planes, int pin)
{
    // Pin 37 is bit 5 of words 3 to 5; bits 1, 0, 1 there give function 5.
    int g = pin / 32, b = pin % 32;
    unsigned f = 0;
    for (int plane = 0; plane < 3; plane++)
        f |= ((planes[g * 3 + plane] >> b) & 1u) << plane;
    return f;
}

} // namespace simsoc
