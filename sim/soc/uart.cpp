/*
 * Models a transmit-only serial port: a byte written to the data register is appended to tx at
 * once and copied to echo when that is set. The DLAB bit of LineCtrl steers the first two offsets
 * to the divisor latch or to the data and interrupt-enable registers, so a driver must clear it
 * before it sends.
 */
#include "uart.h"

namespace simsoc {

uint32_t Uart0::read32(uint32_t off)
{
    switch (off) {
    case kDataBuf:    return dlab() ? dll_ : 0;       // no receive side: nothing ever arrives
    case kIrqEnable:  return dlab() ? dlh_ : ier_;
    case kFifoCtrl:   return 0x01;                    // interrupt id: none pending
    case kLineCtrl:   return lcr_;
    case kModemCtrl:  return mcr_;
    case kLineStatus: return kLsrTxFifoEmpty | kLsrTxEmpty;
    case kModemStatus: return 0;
    case kScratchpad: return scr_;
    // Offsets round down to a word, so 0x22 reads other_[8]; past the block the result is 0.
    default:          return off / 4 < kSize / 4 ? other_[off / 4] : 0;
    }
}

void Uart0::write32(uint32_t off, uint32_t v)
{
    switch (off) {
    case kDataBuf:
        if (dlab()) {
            dll_ = v & 0xFF;
        } else {
            char c = static_cast<char>(v & 0xFF);
            tx.push_back(c);
            if (echo) std::fputc(static_cast<unsigned char>(c), echo);
        }
        break;
    case kIrqEnable:
        if (dlab()) dlh_ = v & 0xFF; else ier_ = v & 0xFF;
        break;
    case kFifoCtrl:   break;                          // FIFO control: write-only, no effect here
    case kLineCtrl:   lcr_ = v & 0xFF; break;         // bits 8-31 reserved
    case kModemCtrl:  mcr_ = v & 0x3F; break;         // bits 6-31 reserved
    case kLineStatus: case kModemStatus: break;       // read-only
    case kScratchpad: scr_ = v & 0xFF; break;
    default:
        if (off / 4 < kSize / 4) other_[off / 4] = v;
        break;
    }
}

} // namespace simsoc
