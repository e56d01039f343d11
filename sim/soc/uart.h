// UART0 of the module: a 16550-style block of 32-bit registers, 256 bytes.
// The console only transmits, polled: it waits for the transmitter to be
// empty, then writes a byte to the data register. The model sends every byte
// at once, so the transmitter always reads empty, and collects what was sent.
#ifndef SIM_SOC_UART_H
#define SIM_SOC_UART_H

#include "bus.h"

#include <cstdio>
#include <string>

namespace simsoc {

class Uart0 : public Device {
public:
    // Register offsets.
    enum : uint32_t {
        kDataBuf     = 0x00,  // transmit/receive byte (DLAB 0), divisor low (DLAB 1)
        kIrqEnable   = 0x04,  // interrupt enable (DLAB 0), divisor high (DLAB 1)
        kFifoCtrl    = 0x08,  // interrupt id on read, FIFO control on write
        kLineCtrl    = 0x0C,
        kModemCtrl   = 0x10,
        kLineStatus  = 0x14,
        kModemStatus = 0x18,
        kScratchpad  = 0x1C,
        kSize        = 0x100,
    };
    // LineCtrl bits.
    enum : uint32_t { kLcrDlab = 1u << 7 };
    // LineStatus bits.
    enum : uint32_t {
        kLsrDataReady   = 1u << 0,
        kLsrTxFifoEmpty = 1u << 5,
        kLsrTxEmpty     = 1u << 6,
    };

    const char *name() const override { return "uart0"; }
    uint32_t read32(uint32_t off) override;
    void write32(uint32_t off, uint32_t value) override;

    // Every byte written to the transmit register, in order.
    std::string tx;
    // When set, every transmitted byte is also written here at once.
    std::FILE *echo = nullptr;

    // The divisor latch as last programmed (16 bits) and the other registers.
    uint32_t divisor() const { return (dlh_ << 8) | dll_; }
    uint32_t line_ctrl() const { return lcr_; }
    uint32_t modem_ctrl() const { return mcr_; }
    uint32_t irq_enable() const { return ier_; }

private:
    bool dlab() const { return (lcr_ & kLcrDlab) != 0; }
    uint32_t dll_ = 0, dlh_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    uint32_t other_[kSize / 4] = {};
};

} // namespace simsoc

#endif
