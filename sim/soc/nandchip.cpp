/*
 * Models a NAND chip: a sparse array of pages, the rules for programming them, a fault plan that
 * decides how operations end, and a file image of the contents. The op_ methods consult the plan,
 * change or read the array through the raw helpers, add modelled time and end in a log entry. A
 * page with a null slot is erased; the other pages hold buffers from a free list. Program counts
 * and the highest programmed page of a block feed the rule checks, which record breaches but stop
 * nothing. A breach must be added before the log entry of its operation, because the entry
 * collects it.
 */
#include "nandchip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simsoc {

// memcpy in op_read_id uses the address of this array, so before C++17 it needs a definition
// outside the class.
constexpr uint8_t NandChip::kId[5];

const char *flash_op_name(FlashOp::Kind k)
{
    switch (k) {
    case FlashOp::Reset: return "reset";
    case FlashOp::ReadId: return "read-id";
    case FlashOp::Erase: return "erase";
    case FlashOp::Program: return "program";
    case FlashOp::Read: return "read";
    }
    return "?";
}

// ---- fault plan ---------------------------------------------------------------------

static bool parse_number(const std::string &s, uint32_t *out)
{
    if (s.empty()) return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal: "010" is block 8, not
    // 10.
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-18446744073709551615"
    // would come out as 1 without the sign test. A word that is no number leaves end at its first
    // character and fails there.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || s[0] == '-' || s[0] == '+') return false;
    *out = (uint32_t)v;
    return true;
}

// A word of the plan as it can be shown on a terminal: bytes outside
// printable ASCII as \xNN.
static std::string shown(const std::string &w)
{
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive; a sign-extended 0xFF would print as
    // eight hex digits and be cut off by the buffer.
    for (unsigned char c : w) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Reads one fault per line into a local plan and moves it over this one only after the last line
// has passed, so a failed parse leaves the old plan whole. The caller may pass a null err.
bool FaultPlan::parse(const std::string &text, uint32_t blocks, uint32_t pages_per_block, std::string *err)
{
    FaultPlan p;
    // A plan is text: a control byte other than tab, line feed and carriage
    // return means some other file was given.
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        // Bytes from 0x80 up pass here, so a comment may hold UTF-8 text; shown escapes them if
        // they turn up in a quoted word.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            if (err) {
                char buf[120];
                std::snprintf(buf, sizeof buf, "not a text file (byte 0x%02X at offset %zu): not a fault plan", c, i);
                *err = buf;
            }
            return false;
        }
    }
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string &msg) {
        if (err) *err = "line " + std::to_string(lineno) + ": " + msg;
        return false;
    };
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message matches the line in the
        // file.
        ++lineno;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        for (char &c : line)
            if (c == '\r' || c == '\t') c = ' ';
        std::istringstream words(line);
        std::string kw;
        if (!(words >> kw)) continue;
        std::vector<std::string> args;
        std::string w;
        while (words >> w) args.push_back(w);
        // Tested before the arguments are read as numbers; otherwise "write-protect on" would be
        // reported as a bad number.
        if (kw == "write-protect" && !args.empty())
            return fail("write-protect takes no argument");
        std::vector<uint32_t> nums;
        for (const std::string &a : args) {
            uint32_t v;
            if (!parse_number(a, &v)) return fail("not a number: \"" + shown(a) + "\"");
            nums.push_back(v);
        }
        auto block_ok = [&](uint32_t b) { return b < blocks; };
        if (kw == "bad" || kw == "erase-fail") {
            if (nums.empty()) return fail(kw + " needs at least one block");
            for (uint32_t b : nums) {
                if (!block_ok(b)) return fail("block " + std::to_string(b) + " is beyond the chip");
                (kw == "bad" ? p.factory_bad : p.erase_fail).insert(b);
            }
        } else if (kw == "program-fail" || kw == "readback-differs" || kw == "ecc-correctable" ||
                   kw == "ecc-uncorrectable" || kw == "dma-error") {
            if (nums.empty() || nums.size() > 2) return fail(kw + " takes a block and an optional page");
            if (!block_ok(nums[0])) return fail("block " + std::to_string(nums[0]) + " is beyond the chip");
            // With a block alone, the key carries kAllPages in place of a page number.
            uint32_t page = kAllPages;
            if (nums.size() == 2) {
                if (nums[1] >= pages_per_block)
                    return fail("page " + std::to_string(nums[1]) + " is beyond the block");
                page = nums[1];
            }
            std::set<uint64_t> &s = kw == "program-fail"       ? p.program_fail
                                    : kw == "readback-differs" ? p.readback_differs
                                    : kw == "ecc-correctable"  ? p.ecc_correctable
                                    : kw == "dma-error"        ? p.dma_error
                                                               : p.ecc_uncorrectable;
            s.insert(key(nums[0], page));
        } else if (kw == "write-protect") {
            if (!nums.empty()) return fail("write-protect takes no argument");
            p.write_protect = true;
        } else if (kw == "never-ready") {
            if (nums.size() > 1) return fail("never-ready takes at most one block");
            // Without a block the whole chip hangs, reset and read ID included; with one, only
            // erase, program and read of that block do (see busy_for).
            if (nums.empty()) {
                p.never_ready = true;
            } else {
                if (!block_ok(nums[0])) return fail("block " + std::to_string(nums[0]) + " is beyond the chip");
                p.never_ready_blocks.insert(nums[0]);
            }
        } else {
            return fail("unknown fault \"" + shown(kw) + "\"");
        }
    }
    *this = std::move(p);
    return true;
}

// ---- array ------------------------------------------------------------------------------

NandChip::NandChip() = default;

// Hands out one page buffer with undefined contents: a new chunk is not cleared and a recycled
// buffer still holds its old page, so the caller must fill all of it. The memory stays owned by
// chunks_; a buffer is given back by pushing it on free_.
uint8_t *NandChip::take_buffer()
{
    if (free_.empty()) {
        constexpr size_t kChunkPages = 256;
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkPages * kPageBytes]);
        // Pushed from the last page to the first, so that buffers are handed out in rising address
        // order.
        for (size_t i = kChunkPages; i-- > 0;) free_.push_back(chunk.get() + i * kPageBytes);
        chunks_.push_back(std::move(chunk));
    }
    uint8_t *p = free_.back();
    free_.pop_back();
    return p;
}

// Makes the page read as erased and recycles its buffer. The program count stays as it is;
// erase_raw clears that itself. The page must lie within the chip.
void NandChip::drop_page(uint32_t page)
{
    if (slots_[page] == nullptr) return;
    free_.push_back(slots_[page]);
    slots_[page] = nullptr;
    --stored_;
}

// Fills out with a whole page in every case: an erased page and a page number beyond the chip both
// give 0xFF bytes.
void NandChip::read_page(uint32_t page, uint8_t *out) const
{
    const uint8_t *p = page < kPages ? slots_[page] : nullptr;
    if (p == nullptr) std::memset(out, 0xFF, kPageBytes);
    else std::memcpy(out, p, kPageBytes);
}

static bool all_erased(const uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        if (data[i] != 0xFF) return false;
    return true;
}

// Applies a program to the array alone, without count, time or log; op_program and
// apply_factory_marks see to the count.
void NandChip::program_raw(uint32_t page, const uint8_t *data)
{
    if (page >= kPages) return;
    uint8_t *p = slots_[page];
    if (p == nullptr) {
        // Programming only 0xFF changes no bit, so the page can stay without a buffer.
        if (all_erased(data, kPageBytes)) return;
        p = take_buffer();
        std::memcpy(p, data, kPageBytes);
        slots_[page] = p;
        ++stored_;
        return;
    }
    // Programming can only turn 1 bits into 0: a stored 0xF0 programmed with 0x3C becomes 0x30.
    for (uint32_t i = 0; i < kPageBytes; i++) p[i] &= data[i];
}

// Replaces the page outright, so bits may also go from 0 to 1, which program_raw cannot do. Data
// of all 0xFF gives the buffer back but keeps the page's program count.
void NandChip::store_raw(uint32_t page, const uint8_t *data)
{
    if (page >= kPages) return;
    if (all_erased(data, kPageBytes)) {
        drop_page(page);
        return;
    }
    uint8_t *&p = slots_[page];
    if (p == nullptr) {
        p = take_buffer();
        ++stored_;
    }
    std::memcpy(p, data, kPageBytes);
    // A page that already counts as programmed is only edited here, so its count does not grow.
    if (programs_[page] == 0) note_program(page);
}

// Besides the contents this clears the rule state of the block: program counts go to 0 and the
// highest programmed page to -1, so that any page may be programmed next without an order breach.
void NandChip::erase_raw(uint32_t block)
{
    if (block >= kBlocks) return;
    for (uint32_t i = 0; i < kPagesPerBlock; i++) {
        drop_page(block * kPagesPerBlock + i);
        programs_[block * kPagesPerBlock + i] = 0;
    }
    top_[block] = -1;
}

void NandChip::apply_factory_marks()
{
    uint8_t buf[kPageBytes];
    for (uint32_t b : plan_.factory_bad) {
        for (uint32_t pg = 0; pg < 2; pg++) {
            // The 0xFF bytes leave whatever the page already holds, since program_raw only clears
            // bits. Applying the marks twice therefore changes nothing more.
            std::memset(buf, 0xFF, sizeof buf);
            buf[kMainSize] = 0x00;  // bad-block marker: spare byte 0
            program_raw(b * kPagesPerBlock + pg, buf);
            // The maker's program of the marks counts as the page's first.
            if (programs_[b * kPagesPerBlock + pg] == 0) note_program(b * kPagesPerBlock + pg);
        }
    }
}

// ---- the chip's rules ------------------------------------------------------------------

void NandChip::reset_rule_state()
{
    // Rebuilds the rule state from the array after an image load, as an image carries no program
    // counts. A page programmed with nothing but 0xFF cannot be told from an erased one and counts
    // as 0.
    std::fill(programs_.begin(), programs_.end(), 0);
    std::fill(top_.begin(), top_.end(), -1);
    // A page found programmed counts as programmed once.
    for (uint32_t page = 0; page < kPages; page++)
        if (slots_[page] != nullptr) note_program(page);
}

void NandChip::note_program(uint32_t page)
{
    // The count stops at 255 instead of wrapping to 0, which would make the page look unprogrammed
    // since its erase.
    if (programs_[page] < 0xFF) programs_[page]++;
    const uint32_t block = page / kPagesPerBlock;
    // Signed, so that it compares with the -1 of an erased block; page numbers up to 127 fit.
    const int8_t pg = (int8_t)(page % kPagesPerBlock);
    if (pg > top_[block]) top_[block] = pg;
}

// log.size() is the index that the running operation's entry will get, since add_log runs last.
// That index is how add_log finds the breach again.
void NandChip::add_breach(uint8_t kind, uint32_t block, uint32_t page, uint32_t above)
{
    FlashBreach b{kind, block, page, log.size(), above};
    breaches.push_back(b);
    if (breach_out) std::fprintf(breach_out, "%s\n", flash_breach_text(b).c_str());
}

// Compares the program with the state before it, so it must run ahead of note_program and
// program_raw.
void NandChip::check_program(uint32_t page, const uint8_t *data)
{
    const uint32_t block = page / kPagesPerBlock, pg = page % kPagesPerBlock;
    // Only the first program of a page has to keep the order. After page 5, a first program of
    // page 3 is a breach with above = 5, while a further partial program of an already used page 3
    // is not.
    if (programs_[page] == 0 && top_[block] > (int)pg) add_breach(kBreachOrder, block, pg, (uint32_t)top_[block]);
    if (programs_[page] >= kMaxPartialPrograms) add_breach(kBreachPartial, block, pg);
    const uint8_t *old = slots_[page];
    if (old == nullptr) return;
    for (uint32_t i = 0; i < kPageBytes; i++) {
        // A byte of 0xFF means "leave alone" and is exempt. With 0x0F stored, writing 0x1F gives
        // 0x1F & 0xF0 = 0x10, a breach; writing 0x0E gives 0. One such byte is enough, so a
        // program adds at most one breach of this kind.
        if (data[i] != 0xFF && (data[i] & (uint8_t)~old[i]) != 0) {
            add_breach(kBreachOverwrite, block, pg);
            return;
        }
    }
}

// The operation number is the index into the log, counted from 0.
std::string flash_breach_text(const FlashBreach &b)
{
    char buf[200];
    switch (b.kind) {
    case kBreachOrder:
        std::snprintf(buf, sizeof buf, "NAND rule breach: block %u page %u programmed after page %u of its "
                      "block (pages are programmed in order) (operation %zu)", b.block, b.page, b.above, b.op);
        break;
    case kBreachPartial:
        std::snprintf(buf, sizeof buf, "NAND rule breach: block %u page %u programmed more than %u times "
                      "since its erase (operation %zu)", b.block, b.page, NandChip::kMaxPartialPrograms, b.op);
        break;
    case kBreachOverwrite:
        std::snprintf(buf, sizeof buf, "NAND rule breach: block %u page %u is not erased and a written byte "
                      "needs a 0 to become 1 (operation %zu)", b.block, b.page, b.op);
        break;
    case kBreachBadErase:
        std::snprintf(buf, sizeof buf, "NAND rule breach: erase of factory-bad block %u (operation %zu)",
                      b.block, b.op);
        break;
    default:
        std::snprintf(buf, sizeof buf, "NAND rule breach: block %u page %u (operation %zu)", b.block, b.page, b.op);
        break;
    }
    return buf;
}

// Swaps in the new plan only when the whole text parses, then programs its bad-block marks into
// the array. Marks that an earlier plan left there stay until an erase or an image load.
bool NandChip::load_faults_text(const std::string &text, std::string *err)
{
    FaultPlan p;
    if (!p.parse(text, kBlocks, kPagesPerBlock, err)) return false;
    plan_ = std::move(p);
    apply_factory_marks();
    return true;
}

// Only answers from the plan; the operations below do not act on it, so the caller has to carry
// out the failed transfer.
bool NandChip::dma_fails(uint32_t page) const
{
    return FaultPlan::hit(plan_.dma_error, page / kPagesPerBlock, page % kPagesPerBlock);
}

bool NandChip::busy_for(uint32_t block) const
{
    return plan_.never_ready || plan_.never_ready_blocks.count(block) != 0;
}

// op_program stores the data unchanged even for such a page; altering it is up to the caller.
bool NandChip::program_corrupts(uint32_t page) const
{
    return FaultPlan::hit(plan_.readback_differs, page / kPagesPerBlock, page % kPagesPerBlock);
}

// ---- operations ----------------------------------------------------------------------------

void NandChip::add_log(FlashOp::Kind k, uint32_t block, uint32_t page, uint8_t status, bool timed_out)
{
    uint8_t breach = 0;
    // Walks back over the newest breaches until one belongs to an earlier operation, and joins
    // their kinds into one byte with OR.
    for (auto it = breaches.rbegin(); it != breaches.rend() && it->op == log.size(); ++it) breach |= it->kind;
    log.push_back(FlashOp{k, block, page, status, FlashOp::EccOff, timed_out, breach});
    counts[k]++;
}

uint8_t NandChip::op_reset()
{
    // Only a chip that is never ready as a whole fails a reset; the list of single blocks plays no
    // part.
    bool busy = plan_.never_ready;
    status_ = busy ? kNandStatusNotProtected : kNandStatusOk;
    time_ps += busy ? kReadyTimeoutPs : kTResetPs;
    add_log(FlashOp::Reset, 0, 0, status_, busy);
    return status_;
}

// Returns false on a timeout and then leaves id unwritten. The chip's status is kept either way.
bool NandChip::op_read_id(uint8_t id[5])
{
    bool busy = plan_.never_ready;
    if (!busy) std::memcpy(id, kId, 5);
    if (busy) time_ps += kReadyTimeoutPs;
    add_log(FlashOp::ReadId, 0, 0, busy ? kNandStatusNotProtected : status_, busy);
    return !busy;
}

// The first case that applies wins: not ready, write-protected, planned failure, success. A
// protected erase therefore adds no time and no bad-block breach, and a failed one leaves contents
// and program counts as they were.
uint8_t NandChip::op_erase(uint32_t block, bool wp)
{
    uint8_t st;
    bool busy = busy_for(block);
    if (busy) {
        st = kNandStatusNotProtected;  // not ready
        time_ps += kReadyTimeoutPs;
    } else if (plan_.write_protect || wp) {
        st = kNandStatusReady | kNandStatusArrayReady;  // WP# low, nothing erased
    } else if (plan_.erase_fail.count(block)) {
        if (plan_.factory_bad.count(block)) add_breach(kBreachBadErase, block, 0);
        st = kNandStatusOk | kNandStatusFail;
        time_ps += kTErasePs;
    } else {
        // A factory-bad block erases like any other, marks and all.
        if (plan_.factory_bad.count(block)) add_breach(kBreachBadErase, block, 0);
        erase_raw(block);
        st = kNandStatusOk;
        time_ps += kTErasePs;
    }
    status_ = st;
    add_log(FlashOp::Erase, block, 0, st, busy);
    return st;
}

uint8_t NandChip::op_program(uint32_t page, const uint8_t *data, bool wp)
{
    uint32_t block = page / kPagesPerBlock, pg = page % kPagesPerBlock;
    uint8_t st;
    bool busy = busy_for(block);
    if (busy) {
        st = kNandStatusNotProtected;
        time_ps += kReadyTimeoutPs;
    } else if (plan_.write_protect || wp) {
        st = kNandStatusReady | kNandStatusArrayReady;
    } else if (FaultPlan::hit(plan_.program_fail, block, pg)) {
        // The failed program still applied its pulses: it counts.
        check_program(page, data);
        note_program(page);
        st = kNandStatusOk | kNandStatusFail;
        time_ps += kTProgPs;
    } else {
        // The order matters: if note_program came first, a page's first program would no longer
        // show a count of 0 and the page order would go unchecked.
        check_program(page, data);
        note_program(page);
        program_raw(page, data);
        st = kNandStatusOk;
        time_ps += kTProgPs;
        // Counts successful programs only; a failed one takes its time but adds no bytes.
        bytes_programmed += kPageBytes;
    }
    status_ = st;
    add_log(FlashOp::Program, block, pg, st, busy);
    return st;
}

// Gives the stored data unchanged in out and lists the bits sensed wrong in flips, for the caller
// to apply. On a timeout it returns false, out stays unwritten and flips is empty, but log_index
// is set in both cases.
bool NandChip::op_read(uint32_t page, uint8_t *out, std::vector<uint32_t> *flips, size_t *log_index)
{
    uint32_t block = page / kPagesPerBlock, pg = page % kPagesPerBlock;
    bool busy = busy_for(block);
    flips->clear();
    if (busy) {
        time_ps += kReadyTimeoutPs;
    } else {
        read_page(page, out);
        time_ps += kTReadPs;
        bytes_read += kPageBytes;
        // Sensing errors in the first 512-byte sector, spread over it.
        int n = FaultPlan::hit(plan_.ecc_uncorrectable, block, pg) ? 20
                : FaultPlan::hit(plan_.ecc_correctable, block, pg) ? 4 : 0;
        // Each entry is a bit offset within the page. Four errors fall on bits 24, 225, 426 and
        // 627, within the weaker 6-bit BCH strength; twenty exceed the 8-bit one, and the last, in
        // byte 19 x 25 + 3 = 478, still lies in the first sector.
        for (int i = 0; i < n; i++) flips->push_back((uint32_t)(i * 25 + 3) * 8 + (uint32_t)(i % 8));
    }
    *log_index = log.size();
    // The entry starts with ECC off; log_index lets the caller find it again and record the
    // outcome.
    add_log(FlashOp::Read, block, pg, busy ? kNandStatusNotProtected : kNandStatusOk, busy);
    return !busy;
}

// ---- raw image ---------------------------------------------------------------------------------

// The raw image goes through a buffer of this many whole pages (8 MiB): a
// few large reads and writes instead of one per page, without a second copy
// of the whole chip in memory.
static constexpr uint32_t kIoPages = 3855;

// Reads the file into buffers set aside and touches the array only when all of it has been read. A
// file shorter than the chip, even an empty one, is accepted if it holds whole pages, and the
// pages after its end become erased.
bool NandChip::load_image(const std::string &path, std::string *err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (err) *err = path + ": cannot open: " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    const uint64_t size = st.st_size < 0 ? 0 : (uint64_t)st.st_size;
    if (!S_ISREG(st.st_mode) || size > kImageSize || size % kPageBytes != 0) {
        if (err) {
            const std::string whole = std::to_string((unsigned long long)kImageSize) + " bytes (" +
                                      std::to_string(kPages) + " pages of " + std::to_string(kPageBytes) + ")";
            if (!S_ISREG(st.st_mode))
                *err = path + ": not a regular file";
            else if (size > kImageSize)
                *err = path + ": " + std::to_string((unsigned long long)size) +
                       " bytes is too large: the chip holds " + whole;
            else
                *err = path + ": " + std::to_string((unsigned long long)size) +
                       " bytes is not a whole number of " + std::to_string(kPageBytes) +
                       "-byte pages of this chip (at most " + whole + ")";
        }
        ::close(fd);
        return false;
    }
    const uint32_t n = (uint32_t)(size / kPageBytes);
    std::vector<uint8_t> buf((size_t)std::min(n, kIoPages) * kPageBytes);
    std::vector<std::pair<uint32_t, uint8_t *>> loaded;
    bool ok = true;
    for (uint32_t first = 0; first < n && ok; first += kIoPages) {
        const uint32_t count = std::min(kIoPages, n - first);
        const size_t want = (size_t)count * kPageBytes;
        size_t got = 0;
        while (got < want) {
            // One read may deliver less than asked for, so the loop goes on until the batch is
            // full; a result of 0 means the file ended before the size that fstat gave.
            const ssize_t r = ::read(fd, buf.data() + got, want - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (err)
                    *err = path + ": read failed at page " + std::to_string(first + got / kPageBytes) +
                           (r < 0 ? std::string(": ") + std::strerror(errno) : std::string(": the file got shorter"));
                ok = false;
                break;
            }
            got += (size_t)r;
        }
        for (uint32_t i = 0; ok && i < count; i++) {
            const uint8_t *data = buf.data() + (size_t)i * kPageBytes;
            // Erased pages take no buffer and are left out of the list, so their slots stay null.
            if (all_erased(data, kPageBytes)) continue;
            uint8_t *p = take_buffer();
            std::memcpy(p, data, kPageBytes);
            loaded.push_back({first + i, p});
        }
    }
    ::close(fd);
    if (!ok) {
        // The chip keeps what it held.
        for (auto &l : loaded) free_.push_back(l.second);
        return false;
    }
    // The old buffers must go back to the free list before the slots are overwritten, or they
    // would be lost to it.
    for (uint32_t page = 0; page < kPages; page++) drop_page(page);
    for (auto &l : loaded) {
        slots_[l.first] = l.second;
        ++stored_;
    }
    reset_rule_state();
    // The image replaced every page, so the marks of the current plan's bad blocks are programmed
    // over it again.
    apply_factory_marks();
    return true;
}

// Writes the full chip, erased pages as 0xFF, in the layout load_image takes. Program counts are
// not saved: after a reload, a page with data counts as programmed once.
bool NandChip::save_image(const std::string &path, std::string *err) const
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (err) *err = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> buf((size_t)kIoPages * kPageBytes);
    for (uint32_t first = 0; first < kPages; first += kIoPages) {
        const uint32_t count = std::min(kIoPages, kPages - first);
        for (uint32_t i = 0; i < count; i++) {
            uint8_t *dst = buf.data() + (size_t)i * kPageBytes;
            const uint8_t *src = slots_[first + i];
            if (src == nullptr) std::memset(dst, 0xFF, kPageBytes);
            else std::memcpy(dst, src, kPageBytes);
        }
        const size_t want = (size_t)count * kPageBytes;
        size_t done = 0;
        while (done < want) {
            const ssize_t w = ::write(fd, buf.data() + done, want - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                if (err) *err = path + ": write failed: " + std::strerror(w < 0 ? errno : ENOSPC);
                ::close(fd);
                return false;
            }
            done += (size_t)w;
        }
    }
    // Some file systems report a failed write only on close, so the save counts as done only after
    // this.
    if (::close(fd) != 0) {
        if (err) *err = path + ": write failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

void NandChip::report(std::FILE *out) const
{
    // Picoseconds to milliseconds: 2500000000 ps prints as 2.500 ms. Operations that timed out are
    // included in the time and in the counts.
    std::fprintf(out, "NAND flash time (modelled): %.3f ms\n", (double)time_ps / 1e9);
    std::fprintf(out, "  reset %llu, read id %llu, block erase %llu, page program %llu, page read %llu\n",
                 (unsigned long long)counts[FlashOp::Reset], (unsigned long long)counts[FlashOp::ReadId],
                 (unsigned long long)counts[FlashOp::Erase], (unsigned long long)counts[FlashOp::Program],
                 (unsigned long long)counts[FlashOp::Read]);
    std::fprintf(out, "  NAND rule breaches: %zu\n", breaches.size());
}

} // namespace simsoc
