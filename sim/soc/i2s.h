// The I2S block (0xE001A000): plain registers, except that BitmuxMode24
// (0x50) comes up with FdmaBurst (bit 1) and DmaBootSel (bit 3) set, as the
// boot ROM leaves them: the shared DMA serves the flash controller only once
// both are cleared.
#ifndef SIM_SOC_I2S_H
#define SIM_SOC_I2S_H

#include "bus.h"

namespace simsoc {

class I2s : public PlainRegs {
public:
    enum : uint32_t {
        kBitmuxMode24 = 0x50, kFdmaBurst = 1u << 1, kDmaBootSel = 1u << 3,
        kResetMode = kFdmaBurst | kDmaBootSel, kSize = 0x1000,
    };
    I2s() : PlainRegs("i2s", kSize) { preset(kBitmuxMode24, kResetMode); }
    bool dma_to_flash() { return (read32(kBitmuxMode24) & (kFdmaBurst | kDmaBootSel)) == 0; }
};

} // namespace simsoc

#endif
