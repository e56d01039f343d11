// The NAND chip of the module, TC58NVG0S3HTA00: 1 Gbit, 1024 blocks of 64
// pages of 2048 main + 128 spare bytes, five ID bytes. The array is kept
// sparsely (a page that was never programmed since its erase is not stored and
// reads 0xFF). Program only clears bits; erase sets a whole block to 0xFF.
//
// The chip's rules, which the model enforces by reporting every breach (it
// still does what it was asked, as far as the array allows):
//   - the pages of a block are programmed in order: the first program of a
//     page after its erase must not come after a program of a higher page of
//     the block (programming a page again is a partial program, below);
//   - a page takes at most kMaxPartialPrograms programs between erases (a
//     failed program counts: its pulses were applied);
//   - a page that is not erased is programmed only with bytes that keep its
//     zeros: a written byte (not 0xFF) that would need a 0 to become 1 is a
//     breach (the array keeps old & new, which is not what was written);
//   - a factory-bad block is never erased: on a real chip the erase may
//     succeed and take the bad-block marks with it, and so it does here.
// Each breach is flagged in its operation's log entry, kept in `breaches`,
// and printed to breach_out when that is set (fwrun: standard error).
//
// The chip also carries what the tests and fwrun put on it: the fault plan
// (see FaultPlan below for the text format), the log of every operation, and
// the time each operation would take on the module.
#ifndef SIM_SOC_NANDCHIP_H
#define SIM_SOC_NANDCHIP_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace simsoc {

// Chip status byte, as the read-status command returns it.
enum : uint8_t {
    kNandStatusFail = 0x01,         // last program or erase failed
    kNandStatusReady = 0x40,        // device ready
    kNandStatusArrayReady = 0x20,   // array ready
    kNandStatusNotProtected = 0x80, // WP# high
    kNandStatusOk = 0xE0,
};

// Fault plan: a small text file, one fault per line, '#' starts a comment.
// Numbers are decimal or 0x-hex; a page left out means every page of the block.
//
//   bad <block> [<block> ...]          factory-bad: 0x00 at spare byte 0 of pages 0
//                                      and 1 (written at every load); an erase of
//                                      the block succeeds, removes the marks and
//                                      is reported as a breach
//   erase-fail <block> [<block> ...]   every erase of the block fails (status
//                                      fail bit), the block keeps its contents
//   program-fail <block> [<page>]      the program of the page fails (fail bit),
//                                      the page keeps its contents
//   readback-differs <block> [<page>]  the page is programmed with one bit changed
//                                      on its way from memory (main byte 100,
//                                      bit 0), before the ECC parity is made: it
//                                      reads back clean but different (programs
//                                      without ECC, such as the bad-block marks,
//                                      are not changed)
//   ecc-correctable <block> [<page>]   every read of the page senses 4 flipped bits
//                                      in its first sector: the BCH engine corrects
//                                      them and reports a corrected read
//   ecc-uncorrectable <block> [<page>] every read senses 20 flipped bits in its
//                                      first sector: an uncorrectable read
//   write-protect                      WP# held low: every program and erase fails
//                                      with status 0x60, nothing changes
//   never-ready [<block>]              the chip (or the block) never leaves busy:
//                                      the controller gives up after its ready
//                                      time-out (status 0x80, read error, ID 0)
//   dma-error <block> [<page>]         every transfer of the page through the
//                                      flash DMA ends with a descriptor DMA error
//                                      on the main channel (status bit 30); its
//                                      main bytes are not moved, the transfer
//                                      stops there (a program leaves the page as
//                                      it was, a read leaves memory as it was)
struct FaultPlan {
    std::set<uint32_t> factory_bad;   // blocks
    std::set<uint32_t> erase_fail;    // blocks
    std::set<uint64_t> program_fail;  // page keys (see key())
    std::set<uint64_t> readback_differs;
    std::set<uint64_t> ecc_correctable;
    std::set<uint64_t> ecc_uncorrectable;
    std::set<uint64_t> dma_error;
    std::set<uint32_t> never_ready_blocks;
    bool never_ready = false;
    bool write_protect = false;

    static constexpr uint32_t kAllPages = 0xFFFFFFFFu;
    static uint64_t key(uint32_t block, uint32_t page) { return (uint64_t)block << 32 | page; }
    // True when the set holds the page itself or its whole block.
    static bool hit(const std::set<uint64_t> &s, uint32_t block, uint32_t page)
    {
        return s.count(key(block, page)) || s.count(key(block, kAllPages));
    }

    // Parses the text; on error returns false with "line N: ..." in *err.
    bool parse(const std::string &text, uint32_t blocks, uint32_t pages_per_block, std::string *err);
};

// Breaches of the chip's rules (bits of FlashOp::breach).
enum : uint8_t {
    kBreachOrder = 1,       // first program of a page after a higher page of its block
    kBreachPartial = 2,     // more programs of one page than the chip allows
    kBreachOverwrite = 4,   // a written byte would need a 0 to become 1
    kBreachBadErase = 8,    // erase of a factory-bad block
};

// One operation on the chip.
struct FlashOp {
    enum Kind : uint8_t { Reset, ReadId, Erase, Program, Read };
    enum Ecc : uint8_t { EccOff, EccClean, EccCorrected, EccUncorrectable };
    Kind kind;
    uint32_t block;
    uint32_t page;
    uint8_t status;   // chip status byte after the operation (0xE0 done)
    Ecc ecc;          // reads: what the BCH engine reported for the page
    bool timed_out;   // the chip never became ready
    uint8_t breach;   // kBreach* bits: rules this operation broke
};

const char *flash_op_name(FlashOp::Kind k);

// One breach: its kind (one kBreach* bit), where, and the operation's index
// in the log; for an out-of-order program, the highest page programmed before.
struct FlashBreach {
    uint8_t kind;
    uint32_t block, page;
    size_t op;
    uint32_t above;
};

// "NAND rule breach: ..." (no line end).
std::string flash_breach_text(const FlashBreach &b);

class NandChip {
public:
    static constexpr uint32_t kMainSize = 2048;
    static constexpr uint32_t kSpareSize = 128;
    static constexpr uint32_t kPageBytes = kMainSize + kSpareSize;
    static constexpr uint32_t kPagesPerBlock = 64;
    static constexpr uint32_t kBlocks = 1024;
    static constexpr uint32_t kPages = kBlocks * kPagesPerBlock;
    static constexpr uint64_t kImageSize = (uint64_t)kPages * kPageBytes;
    static constexpr uint8_t kId[5] = {0x98, 0xF1, 0x80, 0x15, 0x72};
    // Programs of one page between two erases of its block (NOP).
    static constexpr uint32_t kMaxPartialPrograms = 4;

    // Datasheet array times, in picoseconds.
    static constexpr uint64_t kTReadPs = 25000000ull;      // tR 25 us
    static constexpr uint64_t kTProgPs = 300000000ull;     // tPROG 300 us
    static constexpr uint64_t kTErasePs = 2500000000ull;   // tBERS 2.5 ms
    static constexpr uint64_t kTResetPs = 5000000ull;      // tRST 5 us
    static constexpr uint64_t kReadyTimeoutPs = 10000000000ull; // controller gives up after 10 ms

    NandChip();

    // --- array --------------------------------------------------------------------
    // Copies the page (main then spare) into out[kPageBytes].
    void read_page(uint32_t page, uint8_t *out) const;
    // Raw program: the array keeps old & data. No fault, no log, no rule.
    void program_raw(uint32_t page, const uint8_t *data);
    // Raw store: the page holds data afterwards (for tools that rewrite a
    // saved page). No fault, no log, no rule.
    void store_raw(uint32_t page, const uint8_t *data);
    void erase_raw(uint32_t block);
    bool page_stored(uint32_t page) const { return page < kPages && slots_[page] != nullptr; }
    size_t stored_pages() const { return stored_; }

    // --- operations as the controller issues them (faults, log, status) -------------
    // Each returns the chip status byte and appends to the log.
    uint8_t op_reset();
    bool op_read_id(uint8_t id[5]);  // false: the chip is busy (never ready)
    // wp: the controller holds WP# low for this operation.
    uint8_t op_erase(uint32_t block, bool wp);
    // The page buffer as latched; returns the status byte.
    uint8_t op_program(uint32_t page, const uint8_t *data, bool wp);
    // Fills out[kPageBytes] with the stored page and *flips with the bit
    // positions (in the page) that this read senses wrong. Returns false when
    // the chip never became ready (out untouched). Log entry index in *log_index.
    bool op_read(uint32_t page, uint8_t *out, std::vector<uint32_t> *flips, size_t *log_index);
    // True when a program of this page gets a bit changed on its way in.
    bool program_corrupts(uint32_t page) const;
    // True when the flash DMA fails on this page (dma-error of the plan).
    bool dma_fails(uint32_t page) const;
    bool busy_for(uint32_t block) const;
    bool write_protected() const { return plan_.write_protect; }

    // --- fault plan ---------------------------------------------------------------------
    bool load_faults_text(const std::string &text, std::string *err);
    const FaultPlan &plan() const { return plan_; }
    // Writes the factory marks of the plan's bad blocks into the array.
    void apply_factory_marks();

    // --- raw image in the nanddump layout (main then spare of each page) --------------
    bool load_image(const std::string &path, std::string *err);
    bool save_image(const std::string &path, std::string *err) const;

    // --- log and time --------------------------------------------------------------------
    std::vector<FlashOp> log;
    uint64_t time_ps = 0;            // modelled flash time
    uint64_t counts[5] = {0, 0, 0, 0, 0};  // by FlashOp::Kind
    uint64_t bytes_programmed = 0;   // main + spare bytes sent to the array
    uint64_t bytes_read = 0;
    // Every breach of the chip's rules so far, in order.
    std::vector<FlashBreach> breaches;
    // When set, each breach is printed there as it happens, one line each.
    std::FILE *breach_out = nullptr;
    void report(std::FILE *out) const;

private:
    FaultPlan plan_;
    // The array: a page that is not erased has a buffer in its slot. Buffers
    // are allocated in chunks and go back to the free list when their page is
    // erased, so the programs of a run reuse what its erases gave back.
    std::vector<uint8_t *> slots_ = std::vector<uint8_t *>(kPages, nullptr);
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    std::vector<uint8_t *> free_;
    size_t stored_ = 0;
    uint8_t *take_buffer();
    void drop_page(uint32_t page);
    uint8_t status_ = kNandStatusOk;
    // Since each block's last erase: programs of each page, and the highest
    // page programmed (-1: none).
    std::vector<uint8_t> programs_ = std::vector<uint8_t>(kPages, 0);
    std::vector<int8_t> top_ = std::vector<int8_t>(kBlocks, -1);
    void add_log(FlashOp::Kind k, uint32_t block, uint32_t page, uint8_t status, bool timed_out);
    void add_breach(uint8_t kind, uint32_t block, uint32_t page, uint32_t above = 0);
    // Checks a program of page with data against the rules (before it is done).
    void check_program(uint32_t page, const uint8_t *data);
    void note_program(uint32_t page);
    void reset_rule_state();
};

} // namespace simsoc

#endif
