// The level-2 cache controller (PL310) at 0xF0002000, as far as the
// firmware's maintenance drives it. It holds no data: it records the
// maintenance it is asked for.
//   Control (0x100): the L2 counts as enabled while non-zero (reset 0);
//   Cache Sync (0x730): completes at once, reads 0;
//   line operations by physical address (0x770 invalidate, 0x7B0 clean,
//   0x7F0 clean and invalidate): recorded, read 0;
//   Invalidate by Way (0x77C): reads back the ways written for a few reads
//   (the operation running), then 0.
#ifndef SIM_SOC_L2CC_H
#define SIM_SOC_L2CC_H

#include "bus.h"

#include <cstdint>
#include <vector>

namespace simsoc {

class L2cc : public Device {
public:
    enum : uint32_t {
        kControl = 0x100, kCacheSync = 0x730, kInvLinePa = 0x770, kInvWay = 0x77C,
        kCleanLinePa = 0x7B0, kCleanInvLinePa = 0x7F0, kSize = 0x1000,
        kBusyReads = 3,   // reads of Invalidate by Way before it reads 0
    };
    enum class Op { Invalidate, Clean, CleanInvalidate, Sync, InvalidateWays };
    struct Event { Op op; uint32_t arg; };   // physical line address, or ways

    L2cc() : regs_(kSize / 4, 0) {}
    const char *name() const override { return "l2cc"; }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    bool enabled() const { return regs_[kControl / 4] != 0; }
    // Maintenance in the order asked (at most kMaxEvents kept).
    std::vector<Event> events;
    static constexpr size_t kMaxEvents = 1u << 20;
    unsigned way_polls = 0;   // reads of Invalidate by Way

private:
    void note(Op op, uint32_t arg) { if (events.size() < kMaxEvents) events.push_back(Event{op, arg}); }
    std::vector<uint32_t> regs_;
    unsigned busy_ = 0;
};

} // namespace simsoc

#endif
