// The flash blocks of the SoC: the flash I/O controller (0xE0001000) with the
// NAND controller inside its page (0xE0001100), the flash DMA (0xE0012000)
// and its data FIFO (0xE0000000), all driving the one NAND chip (nandchip.h).
//
// How they answer:
// - NAND Command: writing code 2 (reset), 9 (block erase, address in bits
//   4-31 with AddressHi of Ctrl) or 0xA (read ID) starts the command. The code
//   reads back until the command is done, then bits 0-3 read 0; Interrupt
//   bit 0 (CmdDoneInt) is set when it is done and stays until software clears it.
// - A page transfer starts when the flash I/O DmaCtrl is written with DmaEnable:
//   TxByteCount bytes from the flash byte address in DmaAddr (AddressHi of the
//   NAND Ctrl on top). Memory is read for a program (ReadMem) and written for
//   a read. Each page moves 2048 main bytes and 128 spare bytes (64 without
//   SpareDouble in ExtCtrl).
//   * With the flash DMA armed in descriptor mode (Main.Ctrl Enable and
//     DescMode), the DMA fetches the 24-byte descriptors at MainDesc and
//     SpareDesc and moves the main data through the main channel and the spare
//     bytes through the spare channel, each from or to consecutive memory.
//   * Otherwise the bytes go through the FIFO: a read fills it for the CPU to
//     read word by word, a program waits until the CPU has written the bytes
//     (main data, or spare bytes when Ctrl has SpareAddr); no ECC on this path.
// - Completion: a command or transfer stays busy for a few polls of the flash
//   registers (busy_polls), then all its results appear at once: CmdDoneInt,
//   Command bits 0-3 cleared, the NAND Status (erase and program with
//   WriteStatusUpdate in Ctrl), the flash I/O DmaStatus (DmaDone, byte count,
//   AddrError, ReadError) and EccRpt, the two channel statuses of the flash DMA
//   (DmaDone, DescDmaDone, DescChainDone and the byte count, or AddrError,
//   BusError, MemError, DescAddrError), each descriptor's status word in
//   memory, and IrqStatus bit 0, which reads 1 while either channel status is
//   not 0.
// - NAND Status after an erase or program: the chip's status byte (0xE0 done,
//   0xE1 failed, 0x60 write-protected, 0x80 never ready) with bit 31, the
//   controller's error flag, set whenever the byte shows a failure, a busy
//   chip or write protection.
// - BCH (FioCtrl EccEnable and BchEnable; 8 bits with Bch8Bits, else 6): a
//   page is four 512-byte sectors; sector s owns the 32-byte spare chunk at
//   32 x s (16 bytes at 16 x s without SpareDouble). On a program the engine
//   writes the sector's 13 parity bytes into the last 13 bytes of the chunk
//   (bytes 19-31; 3-15 of a 16-byte chunk) and nothing else: every other
//   spare byte stays the software's (bad-block marker at 0, bad block table
//   pattern at 1-4). So byte 6 of a 16-byte group of a programmed page holds
//   the software's byte in the first group of a chunk and a parity byte in
//   the second: no mark tells a programmed page from an erased one. On a read
//   it checks each sector: parity that does not match the stored data (an
//   erased page, one programmed without ECC, or one whose data changed) is
//   uncorrectable; sensing errors of the fault plan up to the engine's
//   strength are corrected. EccRpt: EccFailed (bit 30) when any sector of the
//   transfer was uncorrectable, EccCorrected (bit 31) when any was corrected,
//   EccRptBlock the first such sector counted over the transfer. The parity
//   check is modelled by its outcome: the parity bytes are a hash of the
//   sector, and which bits a read senses wrong is known to the model.
// - DMA error of the plan (dma-error): the main channel of that page's
//   transfer ends with DescDmaError (bit 30) instead of its done bits, moves
//   none of the page's main bytes, and the transfer stops there.
// - Write protect: Ctrl WriteProtect set during an erase or program holds WP#
//   low (status 0x60, nothing changes), as does the plan's write-protect.
// - Soft reset (the clock controller's FlashReset / FioReset1, through
//   Soc::on_fio_reset): every register of the three blocks back to its
//   power-on value (FioCtrl 0x2: random-read mode on, all others 0), the FIFO
//   emptied and a transfer in progress dropped. The chip keeps its contents.
// - Time: every operation adds to the chip's modelled time its array time
//   (nandchip.h) and its bus cycles: command and address cycles and data bytes
//   at tWP + tWH (Timing2) for writes and tRP + tREH (Timing3) for reads, plus
//   tWB and tRR, in cycles of the NAND clock (nand_clock_hz, the module's core
//   clock of 216 MHz unless set otherwise).
#ifndef SIM_SOC_FLASHCTL_H
#define SIM_SOC_FLASHCTL_H

#include <cstdint>
#include <deque>
#include <vector>

#include "bus.h"
#include "nandchip.h"

namespace simsoc {

class Soc;

class FlashSystem {
public:
    explicit FlashSystem(Memory *mem);

    NandChip chip;
    Memory *mem;
    int busy_polls = 3;                // register polls a command stays busy
    uint64_t nand_clock_hz = 216000000;

    uint32_t fio_read(uint32_t off);
    void fio_write(uint32_t off, uint32_t v);
    uint32_t nand_read(uint32_t off);
    void nand_write(uint32_t off, uint32_t v);
    uint32_t fdma_read(uint32_t off);
    void fdma_write(uint32_t off, uint32_t v);
    uint32_t fifo_read(uint32_t off);
    void fifo_write(uint32_t off, uint32_t v);

    void soft_reset();
    // Gives a stored page the parity the BCH engine writes with its data (128-byte
    // spare, as the fitted chip is configured), replacing the chunks' parity bytes:
    // for tests that edit a saved flash image.
    void seal_page(uint32_t page);
    bool busy() const { return pending_.active; }
    // Finishes a command or transfer in progress at once.
    void finish();
    size_t fifo_bytes() const { return fifo_.size(); }

    // Register offsets used by the model (and the tests).
    enum : uint32_t {
        kFioCtrl = 0x00, kFioDmaCtrl = 0x80, kFioDmaAddr = 0x84, kFioDmaStatus = 0x8C,
        kFioDsmCtrl = 0xA0, kFioEccRpt = 0xA4,
        kNandCtrl = 0x20, kNandCommand = 0x24, kNandTiming0 = 0x28, kNandStatus = 0x40,
        kNandId = 0x44, kNandInterrupt = 0x50, kNandExtCtrl = 0x5C, kNandId5 = 0x60,
        kFdmaSpareStatus = 0x20C, kFdmaSpareDesc = 0x280, kFdmaMainCtrl = 0x300,
        kFdmaMainStatus = 0x30C, kFdmaMainDesc = 0x380, kFdmaDsmCtrl = 0x3A0, kFdmaIrqStatus = 0x3F0,
    };

private:
    std::vector<uint32_t> fio_, nand_, fdma_;
    std::deque<uint8_t> fifo_;

    struct Pending {
        bool active = false;
        int polls = 0;
        bool set_status = false;
        uint32_t status = 0;
        bool set_id = false;
        uint32_t id = 0, id5 = 0;
        bool set_fio = false;
        uint32_t fio_dma_status = 0, ecc_rpt = 0;
        bool set_fdma = false;
        uint32_t main_status = 0, spare_status = 0;
        uint32_t main_status_addr = 0, spare_status_addr = 0;
    } pending_;

    // A program through the FIFO waiting for the CPU's bytes.
    struct FifoProgram {
        bool active = false;
        uint64_t addr = 0;
        uint32_t len = 0;
        bool spare = false;
    } fifo_prog_;

    // Page buffers of the transfers, kept for the next one.
    std::vector<uint8_t> page_buf_ = std::vector<uint8_t>(NandChip::kPageBytes);
    std::vector<uint8_t> sensed_buf_ = std::vector<uint8_t>(NandChip::kPageBytes);
    std::vector<uint32_t> flips_;

    void poll();
    void begin(Pending p);
    void run_command(uint32_t cmd_word);
    void run_transfer(uint32_t dma_ctrl);
    void run_dsm_transfer(uint64_t addr, uint32_t len, bool program);
    void run_fifo_read(uint64_t addr, uint32_t len);
    void try_fifo_program();

    uint32_t spare_per_page() const;
    bool bch_on() const;
    int bch_strength() const;
    uint32_t status_word(uint8_t chip_status) const;
    uint64_t write_cycle_ps() const;
    uint64_t read_cycle_ps() const;
    uint64_t cycles_ps(uint32_t cycles) const;
};

// The flash blocks installed in the Soc (sim/soc/soc.cpp calls this).
void install_flash(Soc &soc);
// The flash blocks of a Soc, for tests and fwrun; null if not installed.
FlashSystem *flash_system(Soc &soc);

// The parity bytes the BCH engine stores for one 512-byte sector.
void flash_sector_parity(const uint8_t *sector, uint8_t parity[13]);

} // namespace simsoc

#endif
