/*
 * Keeps the controller's registers as an array of words and works out the status registers from it
 * on each read, so no status is stored. Writes go either straight to a bitmap or through a
 * one-interrupt register that changes a single bit. Priorities are staged in the array and reach
 * active_prio_ only on a re-prioritize pulse.
 */
#include "vic.h"

namespace simsoc {

Vic::Vic(int index) : name_("vic" + std::to_string(index)), regs_(kSize / 4, 0) {}

uint32_t Vic::read32(uint32_t off)
{
    if (off / 4 >= regs_.size()) return 0;
    uint32_t raw = regs_[kSoftInt / 4];
    // The select bit routes an enabled, raised interrupt to FIQ when set and to IRQ when clear,
    // never to both.
    uint32_t en = regs_[kIntEnable / 4], sel = regs_[kIntSelect / 4];
    switch (off) {
    case kIrqStatus: return raw & en & ~sel;
    case kFiqStatus: return raw & en & sel;
    case kRawIntr: return raw;
    case kIntEnClear: case kSoftIntClear: return 0;
    default:
        if (off >= kSelectInt && off <= kEvtClrInt) return 0;  // one-interrupt registers
        return regs_[off / 4];
    }
}

void Vic::write32(uint32_t off, uint32_t v)
{
    if (off / 4 >= regs_.size()) return;
    // Only the low five bits count: a write of 35 picks interrupt 3, mask 0x8.
    uint32_t bit = 1u << (v & 31u);
    auto set = [&](uint32_t reg) { regs_[reg / 4] |= bit; };
    auto clr = [&](uint32_t reg) { regs_[reg / 4] &= ~bit; };
    switch (off) {
    case kIrqStatus: case kFiqStatus: case kRawIntr: break;
    case kIntEnable: regs_[kIntEnable / 4] |= v; break;
    case kIntEnClear: regs_[kIntEnable / 4] &= ~v; break;
    case kSoftInt: regs_[kSoftInt / 4] |= v; break;
    case kSoftIntClear: regs_[kSoftInt / 4] &= ~v; break;
    case kSelectInt: set(kIntSelect); break;
    case kSelectClrInt: clr(kIntSelect); break;
    case kEnInt: set(kIntEnable); break;
    case kEnClrInt: clr(kIntEnable); break;
    case kSoftIntInt: set(kSoftInt); break;
    case kSoftIntClrInt: clr(kSoftInt); break;
    case kSenseInt: set(kSense); break;
    case kSenseClrInt: clr(kSense); break;
    case kBothEdgeInt: set(kBothEdge); break;
    case kBothEdgeClrInt: clr(kBothEdge); break;
    case kEvtInt: set(kEvent); break;
    case kEvtClrInt: clr(kEvent); break;
    case kRePrioritize: {
        uint32_t old = regs_[off / 4];
        regs_[off / 4] = v;
        // Only the falling edge latches; writing 0 twice does nothing more.
        if ((old & 1u) && !(v & 1u)) {
            for (int k = 0; k < 6; k++) active_prio_[k] = regs_[kPriority / 4 + k];
            ++pulses_;
        }
        break;
    }
    default: regs_[off / 4] = v; break;
    }
}

Vic::Trigger Vic::trigger(int bit) const
{
    bool level = (reg(kSense) >> bit) & 1u, event = (reg(kEvent) >> bit) & 1u;
    // Level sensing wins over both-edge, which in turn makes the event bit irrelevant.
    if (level) return event ? kHighLevel : kLowLevel;
    if ((reg(kBothEdge) >> bit) & 1u) return kBothEdges;
    return event ? kRisingEdge : kFallingEdge;
}

unsigned Vic::prio_of(const uint32_t *words, int bit)
{
    // Interrupt 8 sits in word 1 at shift 10, that is bits 10-14.
    return (words[bit / 6] >> (5 * (bit % 6))) & 0x1Fu;
}

unsigned Vic::staged_priority(int bit) const
{
    return prio_of(&regs_[kPriority / 4], bit);
}

} // namespace simsoc
