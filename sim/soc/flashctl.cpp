/*
 * Simulates the flash controller behind four register blocks that share one FlashSystem. A write
 * to the command or DMA control register does the work on the chip at once, but its results wait
 * in a Pending record until enough register reads have passed; finish then publishes them to the
 * registers and to memory. Addresses, descriptors and control bits must therefore be set before
 * the write that starts an operation. The fio block owns the FlashSystem, the other blocks hold
 * plain pointers to it, and the soc_ functions reach it through the bus.
 */
#include "flashctl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "soc.h"

namespace simsoc {

namespace {

enum : uint32_t {
    // NAND Ctrl
    kCtrlWriteProtect = 1u << 9,
    kCtrlWrStatusUpdate = 1u << 10,
    kCtrlReadIdFour = 1u << 23,
    kCtrlSpareAddr = 1u << 27,
    // NAND ExtCtrl
    kExtSpareDouble = 1u << 0,
    kExtReadIdFive = 1u << 23,
    // NAND commands
    kCmdReset = 0x2, kCmdErase = 0x9, kCmdReadId = 0xA,
    // FioCtrl
    kFioRandomRead = 1u << 1, kFioEccEnable = 1u << 2, kFioBch8 = 1u << 5, kFioBchEnable = 1u << 6,
    // Fio DmaCtrl / DmaStatus
    kDmaEnable = 1u << 31, kDmaReadMem = 1u << 30, kDmaCountMask = 0x3FFFFFu,
    kFioDmaDone = 1u << 24, kFioAddrError = 1u << 25, kFioReadError = 1u << 26,
    // EccRpt
    kEccFailed = 1u << 30, kEccCorrected = 1u << 31,
    // Flash DMA channel status
    kChDone = 1u << 22, kChAddrError = 1u << 23, kChBusError = 1u << 25, kChMemError = 1u << 26,
    kChDescDone = 1u << 27, kChChainDone = 1u << 28, kChDescAddrError = 1u << 29,
    kChDescDmaError = 1u << 30,
    // Flash DMA Main.Ctrl
    kFdmaEnable = 1u << 31, kFdmaDescMode = 1u << 30,
    kFifoWindow = 0x1000,
};

constexpr uint32_t kMain = NandChip::kMainSize;
constexpr uint32_t kSectors = 4;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kParityBytes = 13;

struct Desc {
    uint32_t src, dest, next, status, size, ctrl;
};

// Reads six consecutive words in the order of Desc. Address 0 means no descriptor; on failure *d
// is left untouched.
bool fetch_desc(Memory *mem, uint32_t addr, Desc *d)
{
    uint32_t w[6];
    if (!mem || addr == 0 || !mem->read(addr, w, sizeof w)) return false;
    *d = Desc{w[0], w[1], w[2], w[3], w[4], w[5]};
    return true;
}

bool in_fifo(uint32_t addr) { return addr >= kFifoBase && addr - kFifoBase < kFifoWindow; }

// The engine's parity bytes of a sector are the last 13 bytes of its spare
// chunk of sps bytes (bytes 19-31 of a 32-byte chunk, 3-15 of a 16-byte one).
// The engine writes nothing else: every other spare byte is the software's,
// and on a programmed page byte 6 of a 16-byte group holds whatever the
// software or the parity put there.
inline uint32_t parity_offset(uint32_t sps) { return sps - kParityBytes; }

// Puts the parity of each sector of a page (main then spare, spare of spp
// bytes) into its spare chunk, as the engine does on a program.
void put_parity(uint8_t *page, uint32_t spp)
{
    const uint32_t sps = spp / kSectors;
    // Example with 64 spare bytes: sps is 16 and the parity offset 3, so the parity of sector 2
    // starts at kMain + 2 x 16 + 3 = kMain + 35.
    for (uint32_t s = 0; s < kSectors; s++)
        flash_sector_parity(page + s * kSectorSize, page + kMain + s * sps + parity_offset(sps));
}

// One register block of the flash system: its accesses go to FlashSystem.
class FlashBlock : public Device {
public:
    using Read = uint32_t (FlashSystem::*)(uint32_t);
    using Write = void (FlashSystem::*)(uint32_t, uint32_t);
    // The name is kept as a pointer, so the string must outlive the block; string literals do.
    FlashBlock(const char *name, FlashSystem *s, Read r, Write w) : name_(name), sys(s), rd_(r), wr_(w) {}
    const char *name() const override { return name_; }
    uint32_t read32(uint32_t off) override { return (sys->*rd_)(off); }
    void write32(uint32_t off, uint32_t v) override { (sys->*wr_)(off, v); }
    const char *name_;
    FlashSystem *sys;
    Read rd_;
    Write wr_;
};

// The flash I/O controller's block also owns the flash system.
class FioDevice : public FlashBlock {
public:
    explicit FioDevice(Memory *mem)
        : FlashBlock("fio", nullptr, &FlashSystem::fio_read, &FlashSystem::fio_write), own(new FlashSystem(mem))
    {
        // The base class is built before own exists, so it first gets a null pointer and the real
        // one is filled in here.
        sys = own.get();
    }
    std::unique_ptr<FlashSystem> own;
};

} // namespace

// Gives 13 bytes that depend only on the sector's data: all eight bytes of the first sum and the
// low five of the second, lowest byte first. The second sum also mixes in the byte's position.
// Pages already programmed carry the old result, so a change to this function makes them fail the
// ECC check on reading.
void flash_sector_parity(const uint8_t *sector, uint8_t parity[13])
{
    // Two 64-bit FNV-1a sums with different offsets stand in for the BCH remainder.
    uint64_t a = 0xCBF29CE484222325ull, b = 0x84222325CBF29CE4ull;
    for (uint32_t i = 0; i < kSectorSize; i++) {
        a = (a ^ sector[i]) * 0x100000001B3ull;
        b = (b ^ (uint8_t)(sector[i] + i)) * 0x100000001B3ull;
    }
    for (int i = 0; i < 8; i++) parity[i] = (uint8_t)(a >> (8 * i));
    for (int i = 0; i < 5; i++) parity[8 + i] = (uint8_t)(b >> (8 * i));
}

// ---- FlashSystem ------------------------------------------------------------------------

FlashSystem::FlashSystem(Memory *m) : mem(m), fio_(0x1000 / 4), nand_(0x100 / 4), fdma_(0x1000 / 4)
{
    // The vectors start at zero; this adds the reset value of FioCtrl.
    soft_reset();
}

// Puts the registers, the FIFO and the operation state back to their start values. The chip, its
// contents and its clock are not touched.
void FlashSystem::soft_reset()
{
    std::fill(fio_.begin(), fio_.end(), 0);
    std::fill(nand_.begin(), nand_.end(), 0);
    std::fill(fdma_.begin(), fdma_.end(), 0);
    fio_[kFioCtrl / 4] = kFioRandomRead;
    fifo_.clear();
    // An operation still waiting is dropped without being published: its effect on the chip stays,
    // but its status reaches neither registers nor memory.
    pending_ = Pending();
    fifo_prog_ = FifoProgram();
}

uint64_t FlashSystem::cycles_ps(uint32_t cycles) const
{
    // At 100 MHz, 5 cycles give 50000 ps. A clock of 0 makes all times 0 instead of dividing by
    // zero. The callers pass at most 510 cycles, far below the roughly 18 million at which the
    // product would overflow.
    return nand_clock_hz ? (uint64_t)cycles * 1000000000000ull / nand_clock_hz : 0;
}

uint64_t FlashSystem::write_cycle_ps() const
{
    uint32_t t2 = nand_[kNandTiming0 / 4 + 2];
    uint32_t wp = (t2 >> 24) & 0xFF, wh = (t2 >> 16) & 0xFF;
    // A timing field of 0 counts as one cycle, so a cycle takes time even before the timing
    // registers are set.
    return cycles_ps((wp ? wp : 1) + (wh ? wh : 1));
}

uint64_t FlashSystem::read_cycle_ps() const
{
    uint32_t t3 = nand_[kNandTiming0 / 4 + 3];
    uint32_t rp = (t3 >> 24) & 0xFF, reh = (t3 >> 16) & 0xFF;
    return cycles_ps((rp ? rp : 1) + (reh ? reh : 1));
}

uint32_t FlashSystem::spare_per_page() const
{
    return (nand_[kNandExtCtrl / 4] & kExtSpareDouble) ? 128u : 64u;
}

bool FlashSystem::bch_on() const
{
    uint32_t c = fio_[kFioCtrl / 4];
    // Both bits are needed; with one of them alone, pages pass without parity or checking.
    return (c & kFioEccEnable) && (c & kFioBchEnable);
}

int FlashSystem::bch_strength() const
{
    return (fio_[kFioCtrl / 4] & kFioBch8) ? 8 : 6;
}

uint32_t FlashSystem::status_word(uint8_t st) const
{
    // Bit 31 summarises the status byte for the software. The protect bit is active low: a clear
    // bit means protected and so counts as an error.
    bool error = (st & kNandStatusFail) || !(st & kNandStatusReady) || !(st & kNandStatusNotProtected);
    return st | (error ? 0x80000000u : 0);
}

// Makes p the waiting operation. An earlier one is published first, since there is room for one.
// With busy_polls at 3 the next two register reads still see the old values, and the third
// publishes before it fetches its value. With 0 or less the results are there at once.
void FlashSystem::begin(Pending p)
{
    finish();
    p.active = true;
    p.polls = busy_polls;
    pending_ = p;
    if (pending_.polls <= 0) finish();
}

// Runs at the start of a read of any of the four blocks, so software that polls one register also
// advances what the others show.
void FlashSystem::poll()
{
    if (pending_.active && --pending_.polls <= 0) finish();
}

void FlashSystem::finish()
{
    if (!pending_.active) return;
    Pending p = pending_;
    pending_.active = false;
    // The cleared command code and the interrupt bit show completion, for page transfers as well
    // as for commands.
    nand_[kNandCommand / 4] &= ~0xFu;
    nand_[kNandInterrupt / 4] |= 1u;
    // Registers whose flag is not set keep their earlier value.
    if (p.set_status) nand_[kNandStatus / 4] = p.status;
    if (p.set_id) {
        nand_[kNandId / 4] = p.id;
        nand_[kNandId5 / 4] = p.id5;
    }
    if (p.set_fio) {
        fio_[kFioDmaStatus / 4] = p.fio_dma_status;
        fio_[kFioEccRpt / 4] = p.ecc_rpt;
    }
    if (p.set_fdma) {
        fdma_[kFdmaMainStatus / 4] = p.main_status;
        fdma_[kFdmaSpareStatus / 4] = p.spare_status;
        // Descriptor mode has to be enabled again for each transfer; with the bit clear,
        // run_transfer takes the FIFO path.
        fdma_[kFdmaMainCtrl / 4] &= ~kFdmaEnable;
        // The status words reach memory together with the registers, so software watching either
        // sees completion at the same point. Address 0 means there is none to write.
        if (mem && p.main_status_addr) mem->write(p.main_status_addr, &p.main_status, 4);
        if (mem && p.spare_status_addr) mem->write(p.spare_status_addr, &p.spare_status, 4);
    }
}

// ---- register blocks ------------------------------------------------------------------------

uint32_t FlashSystem::fio_read(uint32_t off)
{
    poll();
    return off / 4 < fio_.size() ? fio_[off / 4] : 0;
}

void FlashSystem::fio_write(uint32_t off, uint32_t v)
{
    if (off / 4 >= fio_.size()) return;
    fio_[off / 4] = v;
    // Starts on every write with the enable bit set, not just on a rising edge.
    if (off == kFioDmaCtrl && (v & kDmaEnable)) run_transfer(v);
}

uint32_t FlashSystem::nand_read(uint32_t off)
{
    poll();
    return off / 4 < nand_.size() ? nand_[off / 4] : 0;
}

void FlashSystem::nand_write(uint32_t off, uint32_t v)
{
    if (off / 4 >= nand_.size()) return;
    if (off == kNandStatus || off == kNandId || off == kNandId5) return;  // read-only
    nand_[off / 4] = v;
    if (off == kNandCommand) run_command(v);
}

uint32_t FlashSystem::fdma_read(uint32_t off)
{
    poll();
    // Computed from the two channel status registers rather than stored: it returns to 0 once
    // software has written 0 to both.
    if (off == kFdmaIrqStatus)
        return (fdma_[kFdmaMainStatus / 4] | fdma_[kFdmaSpareStatus / 4]) != 0 ? 1u : 0u;
    return off / 4 < fdma_.size() ? fdma_[off / 4] : 0;
}

void FlashSystem::fdma_write(uint32_t off, uint32_t v)
{
    if (off / 4 >= fdma_.size() || off == kFdmaIrqStatus) return;
    fdma_[off / 4] = v;
}

uint32_t FlashSystem::fifo_read(uint32_t)
{
    poll();
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        // An empty FIFO supplies 0xFF for the missing bytes. With one byte 0x12 left, the word
        // reads 0xFFFFFF12.
        uint8_t b = 0xFF;
        if (!fifo_.empty()) {
            b = fifo_.front();
            fifo_.pop_front();
        }
        v |= (uint32_t)b << (8 * i);
    }
    return v;
}

void FlashSystem::fifo_write(uint32_t, uint32_t v)
{
    for (int i = 0; i < 4; i++) fifo_.push_back((uint8_t)(v >> (8 * i)));
    // A program may have been started before its data came; each word pushed can be the one that
    // completes it.
    if (fifo_prog_.active) try_fifo_program();
}

// ---- commands -----------------------------------------------------------------------------

void FlashSystem::run_command(uint32_t cmd_word)
{
    uint32_t code = cmd_word & 0xF;
    // Other codes start nothing and raise no completion.
    if (code != kCmdReset && code != kCmdErase && code != kCmdReadId) return;
    uint32_t ctrl = nand_[kNandCtrl / 4];
    uint64_t wc = write_cycle_ps(), rc = read_cycle_ps();
    uint32_t t2 = nand_[kNandTiming0 / 4 + 2];
    uint64_t twb = cycles_ps((t2 >> 8) & 0xFF);
    Pending p;

    if (code == kCmdReset) {
        chip.op_reset();
        chip.time_ps += wc + twb;
    } else if (code == kCmdReadId) {
        uint8_t id[5] = {0, 0, 0, 0, 0};
        bool four = ctrl & kCtrlReadIdFour, five = nand_[kNandExtCtrl / 4] & kExtReadIdFive;
        chip.op_read_id(id);
        // The five-byte setting wins when both are set; without either, two bytes are read.
        uint32_t nbytes = five ? 5 : four ? 4 : 2;
        chip.time_ps += 2 * wc + nbytes * rc;
        p.set_id = true;
        // The first ID byte goes to the top: bytes 1, 2, 3, 4 give 0x01020304 in the longer modes
        // and 0x01020000 in the two-byte mode.
        p.id = (uint32_t)id[0] << 24 | (uint32_t)id[1] << 16;
        if (four || five) p.id |= (uint32_t)id[2] << 8 | id[3];
        p.id5 = five ? id[4] : 0;
    } else {
        // The low four bits of the word are the command code and not part of the address. Bits
        // 28-29 of the control register extend it beyond 32 bits: a value of 1 there adds 4 GiB.
        uint64_t addr = (uint64_t)(cmd_word & ~0xFu) | (uint64_t)((ctrl >> 28) & 3) << 32;
        uint64_t page = addr / kMain;
        uint8_t st;
        if (page >= NandChip::kPages) {
            st = kNandStatusOk | kNandStatusFail;  // no such block: the chip does not answer
        } else {
            st = chip.op_erase((uint32_t)(page / NandChip::kPagesPerBlock), (ctrl & kCtrlWriteProtect) != 0);
            // 60h, two row address cycles, D0h, then the status read (70h and one byte).
            chip.time_ps += 5 * wc + twb + rc;
        }
        // The erase has taken place either way; without this bit the status register keeps its old
        // value.
        if (ctrl & kCtrlWrStatusUpdate) {
            p.set_status = true;
            p.status = status_word(st);
        }
    }
    begin(p);
}

// ---- page transfers ---------------------------------------------------------------------------

void FlashSystem::run_transfer(uint32_t dma_ctrl)
{
    // An earlier operation must publish first, because that changes registers read below, among
    // them the enable bit of the main channel.
    finish();
    uint32_t len = dma_ctrl & kDmaCountMask;
    bool program = (dma_ctrl & kDmaReadMem) != 0;
    uint64_t addr = fio_[kFioDmaAddr / 4] | (uint64_t)((nand_[kNandCtrl / 4] >> 28) & 3) << 32;
    uint32_t mc = fdma_[kFdmaMainCtrl / 4];
    // This pair of bits selects descriptor mode; the direction comes from the DMA control word in
    // both modes.
    if ((mc & kFdmaEnable) && (mc & kFdmaDescMode)) {
        run_dsm_transfer(addr, len, program);
    } else if (program) {
        // The data may be queued before or after this point, so the request is stored and tried at
        // once.
        fifo_prog_ = FifoProgram{true, addr, len, (nand_[kNandCtrl / 4] & kCtrlSpareAddr) != 0};
        try_fifo_program();
    } else {
        run_fifo_read(addr, len);
    }
}

// Moves whole pages between memory and the chip, the main and spare parts through a descriptor
// each. Errors are collected in one status word for the controller and one for each channel. All
// outcomes, including a rejected address, end in begin, so software gets a completion in every
// case.
void FlashSystem::run_dsm_transfer(uint64_t addr, uint32_t len, bool program)
{
    const uint32_t spp = spare_per_page();
    const uint32_t page_bytes = kMain + spp;
    const uint32_t sps = spp / kSectors;
    const bool bch = bch_on();
    const int strength = bch_strength();
    const bool wp = (nand_[kNandCtrl / 4] & kCtrlWriteProtect) != 0;
    const uint64_t wc = write_cycle_ps(), rc = read_cycle_ps();
    const uint32_t t2 = nand_[kNandTiming0 / 4 + 2];
    const uint64_t twb = cycles_ps((t2 >> 8) & 0xFF), trr = cycles_ps(t2 & 0xFF);

    Pending p;
    p.set_fio = p.set_fdma = true;
    uint32_t fio_status = kFioDmaDone;
    // Channels start out as done and errors are added on top; the descriptor DMA error is the one
    // case that removes the done bits.
    uint32_t main_st = kChDone | kChDescDone | kChChainDone;
    uint32_t spare_st = main_st;
    uint32_t moved = 0, main_moved = 0, spare_moved = 0;
    uint32_t ecc_rpt = 0;
    bool ecc_first = true;

    Desc md{}, sd{};
    bool main_ok = fetch_desc(mem, fdma_[kFdmaMainDesc / 4], &md);
    bool spare_ok = fetch_desc(mem, fdma_[kFdmaSpareDesc / 4], &sd);
    // A channel without a usable descriptor moves no bytes, but the pages are still processed. On
    // a program its part of the page stays 0xFF.
    if (!main_ok) main_st |= kChAddrError | kChDescAddrError;
    if (!spare_ok) spare_st |= kChAddrError | kChDescAddrError;
    // Taken before the FIFO check below, so a descriptor rejected there still gets its status word
    // written.
    if (main_ok) p.main_status_addr = md.status;
    if (spare_ok) p.spare_status_addr = sd.status;

    // The FIFO side of each descriptor must be the FIFO, the other side memory.
    uint32_t main_mem = program ? md.src : md.dest, spare_mem = program ? sd.src : sd.dest;
    if (main_ok && !in_fifo(program ? md.dest : md.src)) { main_st |= kChAddrError; main_ok = false; }
    if (spare_ok && !in_fifo(program ? sd.dest : sd.src)) { spare_st |= kChAddrError; spare_ok = false; }

    uint32_t pages = 0;
    // The address counts main bytes only, while the length counts main and spare. With 64 spare
    // bytes, a length of 3 x (kMain + 64) means three pages, the third at addr + 2 x kMain.
    // Anything unaligned or past the end leaves pages at 0.
    if (addr % kMain != 0 || len == 0 || len % page_bytes != 0 ||
        addr / kMain + len / page_bytes > NandChip::kPages) {
        fio_status |= kFioAddrError;
    } else {
        pages = len / page_bytes;
    }
    // A size that disagrees with the page count is reported, but the transfer goes on with the
    // bytes the descriptor does cover.
    if (main_ok && md.size != pages * kMain) main_st |= kChBusError;
    if (spare_ok && sd.size != pages * spp) spare_st |= kChBusError;

    std::vector<uint8_t> &page = page_buf_;
    std::vector<uint8_t> &sensed = sensed_buf_;
    std::vector<uint32_t> &flips = flips_;
    const uint32_t first = (uint32_t)(addr / kMain);
    uint8_t last_status = kNandStatusOk;

    for (uint32_t i = 0; i < pages; i++) {
        const uint32_t pg = first + i;
        // With a size of kMain + 100 and three pages, the lengths are kMain, 100 and 0. Testing
        // the size first keeps the unsigned subtraction from wrapping.
        const uint32_t mlen = main_ok && md.size > i * kMain ? std::min(kMain, md.size - i * kMain) : 0;
        const uint32_t slen = spare_ok && sd.size > i * spp ? std::min(spp, sd.size - i * spp) : 0;
        if (program) {
            // Bytes that no descriptor supplies stay 0xFF, the erased value of NAND.
            std::fill(page.begin(), page.end(), 0xFF);
            bool mem_fail = false;
            // The spare part is tried even after the main part failed, so each channel reports its
            // own error.
            if (mlen && !mem->read(main_mem + i * kMain, page.data(), mlen)) { main_st |= kChMemError; mem_fail = true; }
            if (slen && !mem->read(spare_mem + i * spp, page.data() + kMain, slen)) { spare_st |= kChMemError; mem_fail = true; }
            if (mem_fail) break;  // the DMA stops on the error; this page is not programmed
            if (mlen && chip.dma_fails(pg)) {
                // The main descriptor fails: nothing reaches the controller, the DMA stops.
                main_st = (main_st & ~(kChDone | kChDescDone | kChChainDone)) | kChDescDmaError;
                break;
            }
            main_moved += mlen;
            spare_moved += slen;
            // A bit lost between memory and the controller, in the data of a
            // program under ECC (the marker programs carry no data).
            if (bch && chip.program_corrupts(pg)) page[100] ^= 0x01;
            // Parity is computed after the bit was changed and so matches the damaged data: a
            // later read reports clean ECC although the content differs from what memory held.
            if (bch) put_parity(page.data(), spp);
            last_status = chip.op_program(pg, page.data(), wp);
            // 80h, four address cycles, the bytes, 10h, then the status read.
            chip.time_ps += (6 + page_bytes) * wc + twb + wc + rc;
            moved += page_bytes;
            // Later pages are left alone after a failure; the failed page itself is already
            // counted in moved.
            if (last_status != kNandStatusOk) break;
        } else {
            size_t li = 0;
            if (!chip.op_read(pg, page.data(), &flips, &li)) {
                fio_status |= kFioReadError;  // ready time-out: nothing read
                break;
            }
            chip.time_ps += 6 * wc + twb + trr + page_bytes * rc;
            // page keeps the data as stored and sensed becomes what the read delivers. Both are
            // needed: the parity check and the correction use the stored bytes.
            std::memcpy(sensed.data(), page.data(), NandChip::kPageBytes);
            // Flips are bit positions in the whole page: 4099 is bit 3 of byte 512, the first byte
            // of sector 1.
            for (uint32_t f : flips) sensed[f / 8] ^= (uint8_t)(1u << (f % 8));
            FlashOp::Ecc worst = FlashOp::EccOff;
            if (bch) {
                worst = FlashOp::EccClean;
                for (uint32_t s = 0; s < kSectors; s++) {
                    const uint8_t *chunk = page.data() + kMain + s * sps;
                    uint8_t par[kParityBytes];
                    flash_sector_parity(page.data() + s * kSectorSize, par);
                    // Compares against the stored data without the flips, so it tells whether the
                    // sector holds its matching parity in this spare layout, not how noisy the
                    // read was.
                    const bool written = std::memcmp(chunk + parity_offset(sps), par, kParityBytes) == 0;
                    int nflip = 0;
                    // Flips in the spare area lie past the last sector and count for none.
                    for (uint32_t f : flips) nflip += f / 8 / kSectorSize == s;
                    // At strength 6, six flips in a sector are corrected and seven are not. A
                    // sector without matching parity is uncorrectable even with no flips.
                    FlashOp::Ecc e = !written ? FlashOp::EccUncorrectable
                                     : nflip == 0 ? FlashOp::EccClean
                                     : nflip <= strength ? FlashOp::EccCorrected
                                                         : FlashOp::EccUncorrectable;
                    if (e == FlashOp::EccCorrected)  // the engine puts the sensed bits right
                        std::memcpy(sensed.data() + s * kSectorSize, page.data() + s * kSectorSize, kSectorSize);
                    if (e != FlashOp::EccClean) {
                        // The low 15 bits name the first sector that was not clean, counted over
                        // the whole transfer: page 1, sector 2 gives 1 x 4 + 2 = 6. The flags
                        // above them gather over all sectors, so corrected and failed can both be
                        // set.
                        if (ecc_first) ecc_rpt |= (i * kSectors + s) & 0x7FFF;
                        ecc_first = false;
                        ecc_rpt |= e == FlashOp::EccCorrected ? kEccCorrected : kEccFailed;
                    }
                    // Relies on the Ecc values being ordered by severity.
                    if (e > worst) worst = e;
                }
            }
            chip.log[li].ecc = worst;
            if (mlen && chip.dma_fails(pg)) {
                // The main descriptor fails: the page's bytes stay in the FIFO, the DMA stops.
                main_st = (main_st & ~(kChDone | kChDescDone | kChChainDone)) | kChDescDmaError;
                // The page has left the chip, so the controller counts it although the channel
                // counts do not grow.
                moved += page_bytes;
                break;
            }
            if (mlen) {
                // A memory error does not stop a read: the spare part and the following pages are
                // still delivered. A program stops at such an error.
                if (mem->write(main_mem + i * kMain, sensed.data(), mlen)) main_moved += mlen;
                else main_st |= kChMemError;
            }
            if (slen) {
                if (mem->write(spare_mem + i * spp, sensed.data() + kMain, slen)) spare_moved += slen;
                else spare_st |= kChMemError;
            }
            moved += page_bytes;
        }
    }

    if (program) {
        // After a read the status register keeps its value; after a program it changes only when
        // this bit asks for it.
        if (nand_[kNandCtrl / 4] & kCtrlWrStatusUpdate) {
            p.set_status = true;
            p.status = status_word(last_status);
        }
    }
    // The low 22 bits carry the bytes moved, with the flags above them. The channel status words
    // are built the same way from their own counts.
    p.fio_dma_status = fio_status | (moved & kDmaCountMask);
    p.ecc_rpt = ecc_rpt;
    p.main_status = main_st | (main_moved & 0x3FFFFFu);
    p.spare_status = spare_st | (spare_moved & 0x3FFFFFu);
    begin(p);
}

// Queues the main or the spare part of successive pages in the FIFO. There is no ECC on this path:
// flipped bits reach the software as they are and no ECC report is set.
void FlashSystem::run_fifo_read(uint64_t addr, uint32_t len)
{
    Pending p;
    p.set_fio = true;
    uint32_t fio_status = kFioDmaDone;
    const bool spare = (nand_[kNandCtrl / 4] & kCtrlSpareAddr) != 0;
    const uint32_t unit = spare ? spare_per_page() : kMain;
    std::vector<uint8_t> &page = page_buf_;
    std::vector<uint32_t> &flips = flips_;
    uint32_t moved = 0;
    // The length is rounded up to whole units: 100 spare bytes at 64 per page touch two pages, 64
    // bytes from the first and 36 from the second.
    if (addr % kMain != 0 || addr / kMain + (len + unit - 1) / unit > NandChip::kPages) {
        fio_status |= kFioAddrError;
        // Keeps the loop from running; the operation still completes, with the address error
        // beside the done bit.
        len = 0;
    }
    for (uint32_t pg = (uint32_t)(addr / kMain); moved < len; pg++) {
        size_t li = 0;
        if (!chip.op_read(pg, page.data(), &flips, &li)) {
            fio_status |= kFioReadError;
            break;
        }
        for (uint32_t f : flips) page[f / 8] ^= (uint8_t)(1u << (f % 8));
        // The time covers the whole unit even when fewer bytes are queued.
        chip.time_ps += 6 * write_cycle_ps() + unit * read_cycle_ps();
        const uint8_t *src = page.data() + (spare ? kMain : 0);
        for (uint32_t k = 0; k < unit && moved < len; k++, moved++) fifo_.push_back(src[k]);
    }
    p.fio_dma_status = fio_status | (moved & kDmaCountMask);
    begin(p);
}

// Runs the stored program once the FIFO holds all its bytes. It is called when the program starts
// and again after each FIFO write, and does nothing until then.
void FlashSystem::try_fifo_program()
{
    if (!fifo_prog_.active || fifo_.size() < fifo_prog_.len) return;
    FifoProgram fp = fifo_prog_;
    // Cleared before the work, so one request programs once and later FIFO writes are plain data
    // again.
    fifo_prog_.active = false;
    Pending p;
    p.set_fio = true;
    uint32_t fio_status = kFioDmaDone;
    const uint32_t unit = fp.spare ? spare_per_page() : kMain;
    const bool wp = (nand_[kNandCtrl / 4] & kCtrlWriteProtect) != 0;
    uint8_t last_status = kNandStatusOk;
    uint32_t moved = 0;
    if (fp.addr % kMain != 0 || fp.addr / kMain + (fp.len + unit - 1) / unit > NandChip::kPages) {
        fio_status |= kFioAddrError;
        // The bytes of a rejected program are dropped, so they do not become the start of the next
        // one's data.
        fifo_.erase(fifo_.begin(), fifo_.begin() + fp.len);
        fp.len = 0;
    }
    std::vector<uint8_t> &page = page_buf_;
    for (uint32_t pg = (uint32_t)(fp.addr / kMain); moved < fp.len; pg++) {
        // A main program leaves the spare at 0xFF and a spare program the main part; a short last
        // unit is filled up the same way.
        std::fill(page.begin(), page.end(), 0xFF);
        uint8_t *dst = page.data() + (fp.spare ? kMain : 0);
        for (uint32_t k = 0; k < unit && moved < fp.len; k++, moved++) {
            dst[k] = fifo_.front();
            fifo_.pop_front();
        }
        // No parity is added here, whatever the ECC bits say: the page gets just the bytes from
        // the FIFO.
        last_status = chip.op_program(pg, page.data(), wp);
        chip.time_ps += (6 + unit) * write_cycle_ps() + read_cycle_ps();
        if (last_status != kNandStatusOk) break;
    }
    if (nand_[kNandCtrl / 4] & kCtrlWrStatusUpdate) {
        p.set_status = true;
        p.status = status_word(last_status);
    }
    p.fio_dma_status = fio_status | (moved & kDmaCountMask);
    begin(p);
}

// Gives a page's present content valid parity without a program operation. The layout uses the
// chip's spare size, not the register setting, so a read under ECC accepts the page only when
// spare_per_page gives the same size. Pages out of range are ignored.
void FlashSystem::seal_page(uint32_t page)
{
    if (page >= NandChip::kPages) return;
    std::vector<uint8_t> buf(NandChip::kPageBytes);
    chip.read_page(page, buf.data());
    put_parity(buf.data(), NandChip::kSpareSize);
    chip.store_raw(page, buf.data());
}

// ---- the Soc's flash ---------------------------------------------------------------------------

void install_flash(Soc &soc)
{
    // This block comes first because it creates the FlashSystem that the other three and the reset
    // callback point to.
    FlashSystem *sys = soc.install(kFioBase, kBlockSize, std::make_unique<FioDevice>(soc.mem))->sys;
    soc.install(kNandBase, 0x100, std::make_unique<FlashBlock>("nand", sys, &FlashSystem::nand_read,
                                                                &FlashSystem::nand_write));
    soc.install(kFdmaBase, kBlockSize, std::make_unique<FlashBlock>("fdma", sys, &FlashSystem::fdma_read,
                                                                     &FlashSystem::fdma_write));
    soc.install(kFifoBase, kBlockSize, std::make_unique<FlashBlock>("fdma-fifo", sys, &FlashSystem::fifo_read,
                                                                     &FlashSystem::fifo_write));
    // Connects the reset bits of the clock controller to the flash registers. The callback holds a
    // plain pointer, so the fio block must live as long as the callback can be called.
    soc.on_fio_reset = [sys] { sys->soft_reset(); };
}

FlashSystem *flash_system(Soc &soc)
{
    uint32_t off = 0;
    // The cast yields null both for an unmapped base and for another model there.
    auto *fio = dynamic_cast<FioDevice *>(soc.bus.find(kFioBase, &off));
    return fio ? fio->sys : nullptr;
}

static FlashSystem *flash_or_err(Soc &soc, std::string *err)
{
    FlashSystem *f = flash_system(soc);
    if (!f && err) *err = "no NAND chip model in this Soc";
    return f;
}

bool soc_load_flash(Soc &soc, const std::string &path, std::string *err)
{
    FlashSystem *f = flash_or_err(soc, err);
    // Without a flash the error text is already set and the chip is not touched.
    return f && f->chip.load_image(path, err);
}

bool soc_save_flash(Soc &soc, const std::string &path, std::string *err)
{
    FlashSystem *f = flash_or_err(soc, err);
    return f && f->chip.save_image(path, err);
}

bool soc_load_faults(Soc &soc, const std::string &path, std::string *err)
{
    FlashSystem *f = flash_or_err(soc, err);
    if (!f) return false;
    std::ifstream in(path);
    if (!in) {
        if (err) *err = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // On Linux a directory can be opened for reading, so a successful open does not prove that
    // there is a file to parse.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = path + ": not a regular file";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // A local text takes the parser's message, so the path can be put in front and a null err
    // still works.
    std::string e;
    if (!f->chip.load_faults_text(ss.str(), &e)) {
        if (err) *err = path + ": " + e;
        return false;
    }
    return true;
}

void soc_flash_report(Soc &soc, std::FILE *out)
{
    FlashSystem *f = flash_system(soc);
    // A Soc without this flash prints nothing.
    if (f) f->chip.report(out);
}

} // namespace simsoc
