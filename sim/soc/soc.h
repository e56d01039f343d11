// The simulated module: every register block of the SoC at its address on one
// bus. Blocks without a model of their own are plain register files that
// read back what was written (reset value 0).
#ifndef SIM_SOC_SOC_H
#define SIM_SOC_SOC_H

#include "bus.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simsoc {

class Uart0;

// Register block addresses of the module.
enum : uint32_t {
    kFifoBase    = 0xE0000000u,  // flash DMA data FIFO
    kFioBase     = 0xE0001000u,  // flash I/O controller; NAND controller at +0x100
    kNandBase    = 0xE0001100u,
    kVic0Base    = 0xE0003000u,
    kVic1Base    = 0xE0010000u,
    kFdmaBase    = 0xE0012000u,
    kI2sBase     = 0xE001A000u,
    kVic2Base    = 0xE001C000u,
    kUart0Base   = 0xE8005000u,
    kGpio0Base   = 0xE8009000u,
    kGpio1Base   = 0xE800A000u,
    kGpio2Base   = 0xE800E000u,
    kGpio3Base   = 0xE8010000u,
    kRtcPageBase = 0xE8015000u,  // RTC and power block at +0x20
    kPinMuxBase  = 0xE8016000u,
    kL2ccBase    = 0xF0002000u,
    kClkBase     = 0xEC170000u,
    kBlockSize   = 0x1000u,
};

class Soc {
public:
    explicit Soc(Memory *mem);
    ~Soc();
    Soc(const Soc &) = delete;
    Soc &operator=(const Soc &) = delete;

    Bus bus;
    Memory *mem;

    // Wiring between models of different blocks. The clock and reset
    // controller calls on_fio_reset when software resets the flash I/O
    // controller through its reset register (the flash I/O model sets it).
    std::function<void()> on_fio_reset;

    // The console UART (sim/soc/uart.h): every byte sent is in uart0->tx.
    Uart0 *uart0 = nullptr;

    // Replace the model at a block's base (the Soc owns it).
    template <class T> T *install(uint32_t base, uint32_t size, std::unique_ptr<T> dev)
    {
        T *p = dev.get();
        owned_.push_back(std::move(dev));
        bus.map(base, size, p);
        return p;
    }

private:
    std::vector<std::unique_ptr<Device>> owned_;
};

// The flash of the module (the NAND chip model) as fwrun and the tests use it.
// Each returns false and fills *err on failure.
//   soc_load_flash: a raw image in the layout of nanddump with out-of-band data
//                   (each page 2048 main bytes then 128 spare bytes, pages in order);
//   soc_save_flash: the same layout, 0xFF where erased;
//   soc_load_faults: the fault plan text file;
//   soc_flash_report: the modelled flash time and operation counts, for the end of a run.
bool soc_load_flash(Soc &soc, const std::string &path, std::string *err);
bool soc_save_flash(Soc &soc, const std::string &path, std::string *err);
bool soc_load_faults(Soc &soc, const std::string &path, std::string *err);
void soc_flash_report(Soc &soc, std::FILE *out);

} // namespace simsoc

#endif
