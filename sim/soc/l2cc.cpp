/*
 * Answers register accesses by word index: writes to the maintenance registers go to the event
 * list through note, and the remaining offsets keep and return what was written.
 */
#include "l2cc.h"

namespace simsoc {

uint32_t L2cc::read32(uint32_t off)
{
    if (off / 4 >= regs_.size()) return 0;
    switch (off) {
    case kCacheSync: case kInvLinePa: case kCleanLinePa: case kCleanInvLinePa: return 0;
    case kInvWay:
        ++way_polls;
        if (busy_ == 0) return 0;
        --busy_;
        return regs_[off / 4];
    default: return regs_[off / 4];
    }
}

void L2cc::write32(uint32_t off, uint32_t v)
{
    if (off / 4 >= regs_.size()) return;
    switch (off) {
    case kCacheSync: note(Op::Sync, v); break;
    case kInvLinePa: note(Op::Invalidate, v); break;
    case kCleanLinePa: note(Op::Clean, v); break;
    case kCleanInvLinePa: note(Op::CleanInvalidate, v); break;
    case kInvWay:
        regs_[off / 4] = v & 0xFFFFu;
        // Three reads then return the ways and the fourth gives 0; a write without ways reads 0 at
        // once.
        busy_ = regs_[off / 4] ? kBusyReads : 0;
        note(Op::InvalidateWays, v);
        break;
    default: regs_[off / 4] = v; break;
    }
}

} // namespace simsoc
