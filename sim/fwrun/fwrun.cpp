// fwrun: runs flashwriter.bin on the emulated camera module.
//
// The Cortex-A9 is the Unicorn CPU emulator. DRAM is plain emulator memory
// from address 0; the SoC's register space (0xE0000000 up) goes, access by
// access, to the bus of the SoC models (sim/soc), whose flash DMA reads and
// writes DRAM through the emulator. The image is loaded at 0x00100000 and
// entered at its first byte in the state the boot ROM's USB download mode
// leaves the core in: Secure state, supervisor mode with IRQ and FIQ enabled
// (the download is interrupt driven), the floating-point unit off, MMU and
// caches off, no stack pointer set. So the start-up code's own masking, mode and stack
// set-up and its enabling of the floating-point unit are what a run shows;
// --cpsr gives another entry state. The run ends when the program branches to
// address 0 (its last step), or at a fault, a breakpoint, the instruction
// budget or the time limit. Every breach of the NAND chip's rules is printed
// on standard error as it happens, with the count at the end; then the
// modelled flash time, the CPU and console time the run takes on the module,
// and their sum.
#include "ZelkFWPROG.h"
#include "ZelkNAND_Partition.h"
#include "bringup.h"
#include "clk.h"
#include "flashctl.h"
#include "soc.h"
#include "uart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDramBase = 0x00000000u;
constexpr uint32_t kDramSize = 0x04000000u;   // 64 MiB
constexpr uint32_t kLoadAddr = 0x00100000u;
// With --result, main reads the record from here once the run has ended. The whole record lies
// inside DRAM (0x03CF0000 + 68 is below 0x04000000), so the read needs no RAM beyond the mapping
// main makes itself.
constexpr uint32_t kResultAddr = 0x03CF0000u;
// show_result accepts a file only when its size equals sizeof(ZELK_FWPROG_RESULT_s), so this
// number and that structure have to change together, or a record saved by --result could not be
// shown again.
constexpr uint32_t kResultSize = 68;
constexpr uint32_t kIoBase = 0xE0000000u;     // SoC register space up to the top
// Held in 64 bits because kIoBase + kIoSize is 0x100000000; in 32 bits the sum would wrap to 0 and
// the --map-ram overlap test in main would let RAM be placed over the registers.
constexpr uint64_t kIoSize = 0x20000000u;
// Status register at entry: supervisor mode, asynchronous aborts masked, IRQ
// and FIQ enabled, ARM state.
constexpr uint32_t kBootRomCpsr = 0x113u;

// The caller picks the stream: standard output for --help, which exits with 0, and standard error
// when the arguments are wrong, which exits with 2.
void usage(std::FILE *f)
{
    std::fputs(
        "usage: fwrun [options] IMAGE.bin\n"
        "       fwrun --show-result FILE\n"
        "Runs a flashwriter image on the emulated module until it jumps to address 0.\n"
        "  --flash FILE      flash contents: loaded when FILE exists (else a blank chip with\n"
        "                    no bad block), saved at the end (2048 main + 128 spare bytes per page)\n"
        "  --faults FILE     the NAND fault plan\n"
        "  --console FILE    write the console bytes to FILE (else they go to standard output)\n"
        "  --result FILE     write the 68-byte result record from 0x03CF0000 to FILE\n"
        "  --max-insns N     stop with an error after N instructions (slower: counts each one)\n"
        "  --show-result FILE  print what a saved result record says (per image: name, length,\n"
        "                    result and its meaning; BadBlockInfo; the verdict) and exit: 0 when\n"
        "                    the verdict is SUCCESS, 1 when it is FAIL or FILE holds no record\n"
        "  --timeout SEC     stop with an error after SEC seconds of emulation\n"
        "for tests and debugging:\n"
        "  --stop-at ADDR    stop (status 0) when the program reaches ADDR instead of address 0\n"
        "  --state FILE      write the CPU state at the end (registers, banked stack pointers,\n"
        "                    FPEXC, FPSCR, CPACR, SCTLR) as 'name 0xvalue' lines\n"
        "  --dump ADDR:LEN:FILE  write LEN bytes of memory from ADDR to FILE at the end (repeatable)\n"
        "  --fill BYTE       fill DRAM with BYTE before the image is loaded (default 0)\n"
        "  --cpsr VALUE      status register at entry (default 0x113, as the boot ROM leaves it:\n"
        "                    supervisor mode, IRQ and FIQ enabled)\n"
        "  --entry ADDR      start at ADDR instead of the image's first byte\n"
        "  --reg rN=VALUE    set register r0-r12 before the start (repeatable)\n"
        "  --map-ram ADDR:LEN  map LEN more bytes of RAM at ADDR (page-aligned; repeatable)\n"
        "  --poke ADDR=VALUE write the 32-bit word VALUE at ADDR (any alignment) after the\n"
        "                    image is loaded (repeatable)\n"
        "  --ecc-seal B:P    after loading the flash, give page P of block B the ECC parity the\n"
        "                    controller writes with its data (for a test that edited the saved\n"
        "                    image; repeatable)\n"
        "  --access-log FILE write every register access (R/W address value block) to FILE\n"
        "  --nand-log FILE   write every operation of the NAND chip (kind block page status) to FILE\n"
        "  --quiet           no summary lines on standard error\n"
        "  --count-insns     count the instructions executed (ARM and Thumb) and print the\n"
        "                    count on standard error at the end\n"
        "  --profile FILE    count the instructions and write, per translated code block,\n"
        "                    'address executions instructions' lines to FILE\n"
        "At the end (without --quiet) the modelled flash time, the CPU time at the Cortex clock\n"
        "the program set (an estimate: one instruction a cycle), the console time at the baud\n"
        "rate it set, and their sum.\n"
        "Exit status: 0 when the program reached address 0 (or --stop-at), 1 when the run\n"
        "ended otherwise (fault, breakpoint, budget, time limit), 2 for bad arguments or files\n"
        "(every output file is checked for writing before the run).\n",
        f);
}

// Reads one whole number in C notation (base 0): "16" and "0x10" both give 16, and a leading 0
// means octal, so "010" gives 8. On failure *out keeps its old value.
bool parse_u64(const char *s, uint64_t *out)
{
    // strtoull itself accepts a sign and wraps a negative number, so "-1" would come out as 2^64 -
    // 1; it is refused here, as is an empty string, which would otherwise read as 0.
    if (!s || !*s || *s == '-' || *s == '+' || *s == ' ') return false;
    // strtoull sets errno to ERANGE on overflow but does not clear it on success, so a value left
    // by an earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    // Text left over after the digits refuses the number: "12k" stops at the k, and a bare "0x"
    // stops at the x.
    if (errno || *end) return false;
    *out = v;
    return true;
}

// The number is parsed in 64 bits first, so that 0x100000000 is refused instead of being cut down
// to 0.
bool parse_u32(const char *s, uint32_t *out)
{
    uint64_t v;
    if (!parse_u64(s, &v) || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Replaces the file's contents. With len 0 it leaves an empty file and succeeds.
bool write_file(const std::string &path, const void *data, size_t len)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, len, f) == len;
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts as well: buffered bytes may reach the disk only at this point, and a full
    // disk would show up here.
    return (std::fclose(f) == 0) && ok;
}

// DRAM as the flash DMA sees it: the emulator's memory.
class UcMemory : public simsoc::Memory {
public:
    // Borrows the engine without owning it; main's uc_guard closes it, after this object is gone.
    explicit UcMemory(uc_engine *uc) : uc_(uc) {}
    bool read(uint32_t addr, void *dst, size_t len) override
    {
        return inside(addr, len) && uc_mem_read(uc_, addr, dst, len) == UC_ERR_OK;
    }
    bool write(uint32_t addr, const void *src, size_t len) override
    {
        return inside(addr, len) && uc_mem_write(uc_, addr, src, len) == UC_ERR_OK;
    }
private:
    // Limits DMA to the 64 MiB of DRAM: RAM added with --map-ram lies outside and makes the
    // transfer fail. Testing len first keeps kDramSize - len from going below zero, and no sum is
    // formed that could wrap. For example, 16 bytes at 0x03FFFFF0 pass because 0x04000000 - 16 is
    // exactly that address, while 17 bytes do not.
    static bool inside(uint32_t addr, size_t len)
    {
        return addr >= kDramBase && len <= kDramSize && addr - kDramBase <= kDramSize - len;
    }
    uc_engine *uc_;
};

// The state the emulator's callbacks share with main, handed to them as their user pointer, so it
// has to outlive the run. soc must be set before the program starts, because the register
// callbacks use it without a test. An empty fault means that no hook ended the run.
struct Run {
    uc_engine *uc = nullptr;
    simsoc::Soc *soc = nullptr;
    // Why the emulator stopped, when a hook stopped it.
    std::string fault;
    bool fault_pc_after = false;   // the fault's PC is known only once the emulator has stopped
};

// Works for the 32-bit registers; the result is 0 when the emulator refuses the read.
uint32_t reg(uc_engine *uc, int id)
{
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

// Unicorn passes the offset from the start of the mapped area, so the base is added back to get
// the bus address. The bus is read in whole words: a byte or halfword load reads the full register
// and picks out its lanes. A byte load from 0xE0000002 of a word 0x11223344 shifts by 16 and
// returns 0x22.
uint64_t io_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    Run *r = static_cast<Run *>(user);
    uint32_t addr = kIoBase + static_cast<uint32_t>(offset);
    uint32_t word = r->soc->bus.read32(addr & ~3u);
    if (size >= 4) return word;
    uint32_t shift = (addr & 3u) * 8;
    uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
    return (word >> shift) & mask;
}

// Word stores go straight to the bus. A narrower store becomes a read of the whole register
// followed by a write of it, so the register's model sees both accesses, which matters for a
// register whose read has an effect.
void io_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    Run *r = static_cast<Run *>(user);
    uint32_t addr = kIoBase + static_cast<uint32_t>(offset);
    if (size >= 4) {
        r->soc->bus.write32(addr, static_cast<uint32_t>(value));
        return;
    }
    // A byte or halfword store changes its lanes of the register word.
    uint32_t shift = (addr & 3u) * 8;
    // A halfword store of 0xBEEF at byte offset 2 gives shift 16 and mask 0xFFFF0000, so a
    // register holding 0x11223344 is written back as 0xBEEF3344.
    uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    uint32_t word = r->soc->bus.read32(addr & ~3u);
    word = (word & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
    r->soc->bus.write32(addr & ~3u, word);
}

// Records an access to an address that is unmapped or protected. Returning false tells Unicorn
// that the access was not repaired, which makes uc_emu_start return with an error; main then
// prefers the text stored here to the emulator's own, more general one.
bool on_bad_access(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t, void *user)
{
    Run *r = static_cast<Run *>(user);
    const char *what = "access to";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped address"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped address"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped address"; break;
    case UC_MEM_WRITE_PROT: what = "write to protected address"; break;
    case UC_MEM_READ_PROT: what = "read of protected address"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from protected address"; break;
    default: break;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s 0x%08llx (%d bytes)", what,
                  static_cast<unsigned long long>(address), size);
    r->fault = buf;
    // The PC is not reliable inside this hook, so the message is left without one and main appends
    // it after uc_emu_start has returned.
    r->fault_pc_after = true;
    return false;
}

// Ends the run at any CPU exception the emulator reports; the program's own exception vectors are
// not entered. For an svc the PC is set back by the size of the instruction, 2 bytes in Thumb
// state (CPSR bit 5, 0x20) and 4 in ARM state, so that the message names the svc itself.
void on_interrupt(uc_engine *uc, uint32_t intno, void *user)
{
    Run *r = static_cast<Run *>(user);
    // Unicorn's ARM exception numbers.
    static const std::map<uint32_t, const char *> names = {
        {1, "undefined instruction"}, {2, "software interrupt (svc)"}, {3, "prefetch abort"},
        {4, "data abort"}, {5, "IRQ"}, {6, "FIQ"}, {7, "breakpoint (bkpt)"},
    };
    auto it = names.find(intno);
    uint32_t pc = reg(uc, UC_ARM_REG_PC);
    // The PC has moved past an svc by the time the hook runs.
    if (intno == 2) pc -= (reg(uc, UC_ARM_REG_CPSR) & 0x20) ? 2 : 4;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (exception %u) at pc 0x%08x",
                  it != names.end() ? it->second : "CPU exception", intno, pc);
    // The first cause is kept: a fault that an earlier hook has recorded is not replaced by an
    // exception that follows from it.
    if (r->fault.empty()) r->fault = buf;
    // Without this stop Unicorn would carry on after the hook. A stop asked for this way lets
    // uc_emu_start return UC_ERR_OK, which is why main looks at run.fault before it looks at the
    // error code.
    uc_emu_stop(uc);
}

// Returning false means the instruction was not handled, so the emulator stops with an error. The
// PC is already in the text, so fault_pc_after stays false and main adds nothing.
bool on_invalid_insn(uc_engine *uc, void *user)
{
    Run *r = static_cast<Run *>(user);
    char buf[120];
    std::snprintf(buf, sizeof buf, "invalid instruction at pc 0x%08x", reg(uc, UC_ARM_REG_PC));
    r->fault = buf;
    return false;
}

// Instructions per translated block. A block is counted each time it runs;
// its instruction count is worked out once (the first time the block is
// seen: ARM instructions are four bytes, a Thumb block is decoded for its mix
// of 16- and 32-bit instructions) and kept in a direct-mapped cache keyed by
// the block's address and size, so that a block that runs again costs one
// lookup and no read of the CPU state. Code at one address is decoded in one
// instruction set: the cache keeps the count of the state it was first
// seen in.
struct InsnCounter {
    struct Slot {
        // An address no 32-bit core can reach, so an unused slot misses on its first lookup.
        uint64_t addr = ~0ull;
        uint32_t size = 0;
        uint32_t insns = 0;
    };
    // Has to be a power of two, because on_block finds the slot with a mask of kSlots - 1.
    static constexpr size_t kSlots = size_t(1) << 16;
    uint64_t insns = 0;
    // A vector keeps the table, 65536 slots of 16 bytes or 1 MiB, off main's stack, where the
    // counter itself lives.
    std::vector<Slot> slots = std::vector<Slot>(kSlots);
    // --profile: executions and instructions per block address.
    bool profile = false;
    // Keyed by start address alone: first is the number of executions, second the instructions
    // summed over them. Blocks that start at one address but differ in length share an entry. The
    // map's order is also the order of the lines in the profile file.
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> blocks;
};

uint32_t block_insns(uc_engine *uc, uint64_t addr, uint32_t size)
{
    // CPSR bit 5 is the Thumb bit. When it is clear, each instruction is 4 bytes and no code needs
    // to be read.
    if (!(reg(uc, UC_ARM_REG_CPSR) & 0x20)) return size / 4;
    std::vector<uint8_t> code(size);
    // When the code cannot be read, it is counted as if each instruction were 16 bits long.
    if (uc_mem_read(uc, addr, code.data(), size) != UC_ERR_OK) return size / 2;
    uint32_t n = 0;
    // Walks from instruction to instruction; testing off + 1 keeps the read of the high byte below
    // inside the block.
    for (uint32_t off = 0; off + 1 < size; n++) {
        // Thumb code is little-endian, so the byte at off + 1 holds the top bits of the halfword.
        // The five-bit values 0x1D to 0x1F start a 32-bit instruction: 0xF000 (a bl) gives 0x1E
        // and takes 4 bytes, while 0xE000 (a short branch) gives 0x1C and takes 2.
        const uint32_t top = code[off + 1] >> 3;     // bits 15-11 of the first halfword
        off += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
    }
    return n;
}

void on_block(uc_engine *uc, uint64_t addr, uint32_t size, void *user)
{
    InsnCounter *c = static_cast<InsnCounter *>(user);
    // Code is at least halfword-aligned, so bit 0 is dropped before masking. Addresses 128 KiB
    // apart share a slot: 0x00100000 and 0x00120000 both land in slot 0. They then push each other
    // out, which costs a new decode each time but does not change the count.
    InsnCounter::Slot &s = c->slots[(addr >> 1) & (InsnCounter::kSlots - 1)];
    if (s.addr != addr || s.size != size) {
        s.addr = addr;
        s.size = size;
        s.insns = block_insns(uc, addr, size);
    }
    // The hook runs as a block is entered and adds the block's full count, so a block that a fault
    // cuts short still counts whole.
    c->insns += s.insns;
    if (c->profile) {
        auto &b = c->blocks[addr];
        b.first++;
        b.second += s.insns;
    }
}

// A system control register as the core sees it in its present security
// state (the banked registers have a Secure and a Non-secure copy).
uint32_t cp15(uc_engine *uc, uint32_t crn, uint32_t crm, uint32_t opc1, uint32_t opc2, bool *ok = nullptr);

// The Secure Configuration Register (c1, c1, 0): bit 0, NS, set in the Non-secure state.
uc_arm_cp_reg scr_reg(uint64_t value = 0)
{
    // The fields not set here stay zero, which gives opc1 0 and opc2 0. The register is addressed
    // through its Secure copy whatever state the core is in.
    uc_arm_cp_reg scr{};
    scr.cp = 15;
    scr.crn = 1;
    scr.crm = 1;
    scr.sec = 1;
    scr.val = value;
    return scr;
}

// A failed read of the register counts as Non-secure.
bool core_secure(uc_engine *uc)
{
    uc_arm_cp_reg scr = scr_reg();
    return uc_reg_read(uc, UC_ARM_REG_CP_REG, &scr) == UC_ERR_OK && (scr.val & 1u) == 0;
}

// Reads the copy of the register that belongs to the core's present security state. A failed read
// gives 0xFFFFFFFF, which could also be a real value, so a caller that must tell the two apart
// passes ok.
uint32_t cp15(uc_engine *uc, uint32_t crn, uint32_t crm, uint32_t opc1, uint32_t opc2, bool *ok)
{
    uc_arm_cp_reg cp{};
    cp.cp = 15;
    cp.crn = crn;
    cp.crm = crm;
    cp.opc1 = opc1;
    cp.opc2 = opc2;
    cp.sec = core_secure(uc) ? 1 : 0;
    bool good = uc_reg_read(uc, UC_ARM_REG_CP_REG, &cp) == UC_ERR_OK;
    if (ok) *ok = good;
    return good ? static_cast<uint32_t>(cp.val) : 0xFFFFFFFFu;
}

// The core leaves reset in the Secure state, and the boot ROM runs there
// (the emulator starts it Non-secure, where the FIQ mask cannot be set).
bool enter_secure_state(uc_engine *uc)
{
    uc_arm_cp_reg scr = scr_reg(0);   // NS 0: Secure
    return uc_reg_write(uc, UC_ARM_REG_CP_REG, &scr) == UC_ERR_OK;
}

bool write_state(uc_engine *uc, const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    static const char *const names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                        "r9", "r10", "r11", "r12"};
    // Relies on Unicorn numbering r0 to r12 consecutively. r8 to r12, sp and lr are those of the
    // mode the program ended in, so they have to be written before the loop below changes the
    // mode.
    for (int i = 0; i < 13; i++) std::fprintf(f, "%s 0x%08x\n", names[i], reg(uc, UC_ARM_REG_R0 + i));
    std::fprintf(f, "sp 0x%08x\nlr 0x%08x\npc 0x%08x\n", reg(uc, UC_ARM_REG_SP),
                 reg(uc, UC_ARM_REG_LR), reg(uc, UC_ARM_REG_PC));
    // Kept aside because the loop below overwrites the CPSR and the last step has to restore it.
    const uint32_t cpsr = reg(uc, UC_ARM_REG_CPSR);
    std::fprintf(f, "cpsr 0x%08x\n", cpsr);
    std::fprintf(f, "fpexc 0x%08x\n", reg(uc, UC_ARM_REG_FPEXC));
    std::fprintf(f, "fpscr 0x%08x\n", reg(uc, UC_ARM_REG_FPSCR));
    std::fprintf(f, "cpacr 0x%08x\n", reg(uc, UC_ARM_REG_C1_C0_2));
    std::fprintf(f, "sctlr 0x%08x\n", cp15(uc, 1, 0, 0, 0));
    std::fprintf(f, "mpidr 0x%08x\n", cp15(uc, 0, 0, 0, 5));
    // The banked stack pointers, read by switching the mode for a moment.
    static const struct { const char *name; uint32_t mode; } modes[] = {
        {"sp_fiq", 0x11}, {"sp_irq", 0x12}, {"sp_svc", 0x13}, {"sp_abt", 0x17},
        {"sp_und", 0x1B}, {"sp_sys", 0x1F},
    };
    for (const auto &m : modes) {
        // Only the five mode bits change; the flags, interrupt masks and Thumb bit keep the values
        // the program left. A read of SP then gives the stack pointer banked for that mode.
        uint32_t c = (cpsr & ~0x1Fu) | m.mode;
        uc_reg_write(uc, UC_ARM_REG_CPSR, &c);
        std::fprintf(f, "%s 0x%08x\n", m.name, reg(uc, UC_ARM_REG_SP));
    }
    uint32_t c = cpsr;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &c);
    return std::fclose(f) == 0;
}

struct Dump { uint32_t addr, len; std::string path; };
struct Pair { uint32_t a, b; };

// "A<sep>B" with two 32-bit numbers.
bool parse_pair(const std::string &s, char sep, Pair *p)
{
    // Splits at the first separator, and both halves must be complete numbers: "1:2:3" is refused
    // because "2:3" has text after its number.
    size_t k = s.find(sep);
    return k != std::string::npos && parse_u32(s.substr(0, k).c_str(), &p->a) &&
           parse_u32(s.substr(k + 1).c_str(), &p->b);
}

bool parse_dump(const std::string &s, Dump *d)
{
    size_t a = s.find(':');
    // Only the first two colons separate fields, so the file name may hold more:
    // "0x100:16:out:1.bin" dumps to "out:1.bin". With no first colon, b also becomes npos and the
    // check below refuses the text.
    size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    d->path = s.substr(b + 1);
    return parse_u32(s.substr(0, a).c_str(), &d->addr) &&
           parse_u32(s.substr(a + 1, b - a - 1).c_str(), &d->len) && !d->path.empty();
}

// Whether path can be written, without changing it: an existing file is
// opened for writing (not truncated); a new one is created and removed.
bool can_write(const std::string &path, std::string *why)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only a file that does not exist is worth trying to create; any other error, such as missing
    // permission, is the answer itself.
    if (errno != ENOENT) {
        *why = std::strerror(errno);
        return false;
    }
    // O_EXCL makes sure that the file removed below is one created here and not one that appeared
    // since the first open. The removal matters for --flash: main takes a missing file as a blank
    // chip, and an empty one left behind would be loaded as a flash image instead.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

// The whole of a regular file, in one read.
bool read_file(const std::string &path, std::vector<uint8_t> *out, std::string *why)
{
    // The error text is taken before the descriptor is closed, so that close cannot change errno
    // first. After a failure *out may hold part of the file, so callers use it only when the
    // result is true.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // st_size gives the length of the contents only for a regular file; a pipe or a device would
    // be read short or not at all.
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        ::close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop goes on until the size found by fstat is
    // reached. A return of 0 before that means that the file became shorter; bytes added to it
    // meanwhile are not read.
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = n < 0 ? std::strerror(errno) : "file shrank while it was read";
            ::close(fd);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

// What a result code of one partition's entry means.
std::string result_meaning(uint32_t part, uint32_t code)
{
    // The code is the top byte of a partition's entry, which show_result prints with a minus sign.
    // Only code 2 depends on the partition: for the partition table it tells of lost entries, for
    // the others of an image that is too large.
    switch (code) {
    case 0: return "written and verified";
    case 1: return "bad image magic, block programming not completed (also when no NAND block is "
                   "usable), or a kernel without a usable device tree (none found, or its write failed)";
    case 2:
        if (part == ZELK_NAND_PARTITION_TABLE)
            return "the stored partition table could not be read: its entries and parameters were lost";
        return "image too large (a bootstrap over 2 KiB, over its partition's size, no block left for "
               "the device tree, or ImgLen beyond the image as linked)";
    case 3: return "CRC-32 of the payload wrong, or the partition table not written";
    case 4: return "version 0, or the meta record not written";
    case 5: return "date 0";
    case 6: return "NAND not ready or write-protected";
    default: return "not a result code of flashwriter";
    }
}

// --show-result: the 68-byte record for a person. 0 SUCCESS, 1 FAIL or no
// record, 2 when the file cannot be read.
int show_result(const std::string &path)
{
    std::vector<uint8_t> b;
    std::string why;
    if (!read_file(path, &b, &why)) {
        std::fprintf(stderr, "fwrun: cannot read the result record %s: %s\n", path.c_str(), why.c_str());
        return 2;
    }
    // The word() reader below has no bounds check of its own; this size test is what keeps its
    // indices inside the vector.
    if (b.size() != sizeof(ZELK_FWPROG_RESULT_s)) {
        std::fprintf(stderr, "fwrun: %s: %zu bytes, not a %zu-byte result record\n", path.c_str(), b.size(),
                     sizeof(ZELK_FWPROG_RESULT_s));
        return 2;
    }
    // Puts the word together from bytes, low byte first as the ARM core stored it, so the byte
    // order of the host does not matter.
    auto word = [&](size_t i) {
        return static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
               static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
    };
    const uint32_t magic = word(0), bad = word(1);
    std::printf("result record %s\n", path.c_str());
    if (magic != FWPROG_RESULT_MAGIC) {
        std::printf("  magic 0x%08x, not 0x%08x: flashwriter left no record (it did not reach its report)\n",
                    magic, FWPROG_RESULT_MAGIC);
        std::printf("verdict: none\n");
        return 1;
    }
    std::printf("  %-26s %10s  %s\n", "partition", "length", "result");
    bool fail = false, any = false;
    for (uint32_t n = 0; n < FWPROG_NUM_PART_FLAG; n++) {
        // The top 8 bits hold the result code and the low 24 bits the length: 0x03001000 means
        // code 3, printed as -3, and a length of 4096.
        const uint32_t flag = word(2 + n), len = flag & 0x00FFFFFFu, code = flag >> 24;
        if (flag == 0) continue;
        any = true;
        if (code != 0) fail = true;
        char res[16];
        std::snprintf(res, sizeof res, code ? "-%u" : "0", code);
        std::printf("  %-26s %10u  %s %s\n", ZelkNAND_PartitionName[n], len, res,
                    result_meaning(n, code).c_str());
    }
    if (!any) std::printf("  (no image was programmed)\n");
    std::printf("  length: the image as linked (header, payload, padding), modulo 16 MiB\n");
    std::printf("  BadBlockInfo 0x%08x", bad);
    if (bad == 0) {
        std::printf(": no partition found the NAND not ready or write-protected\n");
    } else {
        std::printf(": NAND not ready or write-protected for");
        // Covers all 32 bits and not just the known partitions, so that a stray bit is still
        // reported; one set bit is enough for the verdict FAIL, even when each result code is 0.
        for (uint32_t n = 0; n < 32; n++)
            if (bad & (1u << n))
                std::printf(" %s", n < FWPROG_NUM_PART_FLAG ? ZelkNAND_PartitionName[n] : "(bit beyond the partitions)");
        std::printf("\n");
        fail = true;
    }
    std::printf("verdict: %s\n", fail ? "FAIL" : "SUCCESS");
    return fail ? 1 : 0;
}

// Bits on the line per character: start, data, parity, stop, from the line
// control register (16550 layout).
unsigned uart_frame_bits(uint32_t lcr)
{
    // Bits 0 and 1 of the register select 5 to 8 data bits. A value of 0x03 gives 1 + 8 + 0 + 1 =
    // 10 bits a character, and 0x0B, which adds parity, gives 11.
    const unsigned data = 5 + (lcr & 3u);
    const unsigned parity = (lcr & 8u) ? 1 : 0;
    const unsigned stop = (lcr & 4u) ? 2 : 1;
    return 1 + data + parity + stop;
}

// The run's time beside the modelled flash time: the CPU at the Cortex clock
// the program set, one instruction a cycle (an estimate: the core's
// pipeline, caches and memory are not modelled), and the console bytes at
// the baud rate it set. Every wait of the program is a busy poll, so the
// three add up.
void time_report(simsoc::Soc &soc, uint64_t insns, std::FILE *out)
{
    simsoc::FlashSystem *fs = simsoc::flash_system(soc);
    simsoc::ClockReset *clk = simsoc::soc_clock(soc);
    // The chip model keeps its time in picoseconds, so dividing by 1e9 gives milliseconds.
    const double flash_ms = fs ? static_cast<double>(fs->chip.time_ps) / 1e9 : 0.0;
    double total_ms = flash_ms;
    // The frequency is used only when the program has strobed this PLL's settings in at least
    // once; otherwise 0 marks it as not set and the CPU time stays out of the total.
    const double cortex_hz = clk && clk->pll_we_pulses(simsoc::ClockReset::kCortex) != 0
                                 ? clk->pll_output_hz(simsoc::ClockReset::kCortex) : 0.0;
    if (cortex_hz > 0) {
        // For example, 8,000,000 instructions at 800 MHz come to 10 ms.
        const double ms = static_cast<double>(insns) / cortex_hz * 1e3;
        std::fprintf(out, "CPU time (estimate, one instruction a cycle): %.3f ms (%llu instructions at %.3f MHz)\n",
                     ms, static_cast<unsigned long long>(insns), cortex_hz / 1e6);
        total_ms += ms;
    } else {
        std::fprintf(out, "CPU time: not estimated (the program did not set the Cortex clock)\n");
    }
    // A zero in either divider means that no baud rate was set, and it would also be a division by
    // zero below. A latch other than 0 implies that uart0 exists, so the branch below can use it
    // without another test.
    const uint32_t div = clk ? clk->uart_divider() : 0, latch = soc.uart0 ? soc.uart0->divisor() : 0;
    const size_t bytes = soc.uart0 ? soc.uart0->tx.size() : 0;
    if (div != 0 && latch != 0) {
        // The reference clock is divided by the clock unit's UART divider, by the 16 samples of
        // each bit and by the UART's own divisor latch. At 115200 baud, 1152 characters of 10 bits
        // take 100 ms.
        const double baud = simsoc::ClockReset::kRefFreq / static_cast<double>(div) / 16.0 / latch;
        const unsigned bits = uart_frame_bits(soc.uart0->line_ctrl());
        const double ms = static_cast<double>(bytes) * bits / baud * 1e3;
        std::fprintf(out, "console time: %.3f ms (%zu bytes of %u bits at %.0f baud)\n", ms, bytes, bits, baud);
        total_ms += ms;
    } else {
        std::fprintf(out, "console time: not estimated (the program did not set the console's baud rate)\n");
    }
    std::fprintf(out, "time in all (flash, CPU, console): %.3f ms\n", total_ms);
}

// The emulator, closed on every way out of main.
struct UcCloser {
    void operator()(uc_engine *uc) const { uc_close(uc); }
};

} // namespace

// Works in fixed stages: arguments, image, a check that each output can be written, emulator and
// models, the run, and then the outputs and reports. Trouble before the run returns 2 at once;
// after the run, errors are collected so that one failed file does not cost the others.
int main(int argc, char **argv)
{
    std::string flash, faults, console, result, state, access_log, profile, nand_log, show, image;
    // Zero stands for no limit, which is also what it means to uc_emu_start; the options therefore
    // refuse an explicit 0.
    uint64_t max_insns = 0, timeout_s = 0;
    uint32_t stop_at = 0, fill = 0, cpsr = kBootRomCpsr;
    bool have_stop = false, quiet = false, count_insns = false;
    std::vector<Dump> dumps;
    std::vector<Pair> regs, rams, pokes, seals;
    uint32_t entry = kLoadAddr;

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Advances the loop's own index, so the argument taken as a value is not looked at again
        // as an option. It is taken as it stands, even when it begins with a dash.
        auto value = [&](const char *opt) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fwrun: %s needs a value\n", opt);
                std::exit(2);
            }
            return argv[++i];
        };
        // What each option takes, for the line that refuses a bad value.
        static const std::map<std::string, const char *> wants = {
            {"--max-insns", "a whole number above 0"},
            {"--timeout", "a whole number of seconds from 1 to 1000000"},
            {"--stop-at", "an address (decimal or 0x hex, 32 bits)"},
            {"--fill", "a byte value from 0 to 0xFF"},
            {"--cpsr", "a 32-bit value (decimal or 0x hex)"},
            {"--entry", "an address (decimal or 0x hex, 32 bits)"},
            {"--reg", "rN=VALUE with N from 0 to 12 and a 32-bit value"},
            {"--map-ram", "ADDR:LEN, both multiples of 4096, LEN above 0, outside DRAM and the register space"},
            {"--poke", "ADDR=VALUE, two 32-bit numbers"},
            {"--ecc-seal", "BLOCK:PAGE, a block below 1024 and a page below 64"},
            {"--dump", "ADDR:LEN:FILE, two 32-bit numbers and a file name"},
        };
        // Does not return, so the code after each check below runs only with values that parsed.
        auto bad = [&](const char *opt, const char *v) {
            auto w = wants.find(opt);
            std::fprintf(stderr, "fwrun: bad value for %s: '%s' (%s wants %s)\n", opt, v, opt,
                         w != wants.end() ? w->second : "another value");
            std::exit(2);
        };
        if (a == "-h" || a == "--help") { usage(stdout); return 0; }
        else if (a == "--flash") flash = value("--flash");
        else if (a == "--faults") faults = value("--faults");
        else if (a == "--console") console = value("--console");
        else if (a == "--result") result = value("--result");
        else if (a == "--state") state = value("--state");
        else if (a == "--access-log") access_log = value("--access-log");
        else if (a == "--nand-log") nand_log = value("--nand-log");
        else if (a == "--show-result") show = value("--show-result");
        else if (a == "--quiet") quiet = true;
        else if (a == "--count-insns") count_insns = true;
        else if (a == "--profile") { profile = value("--profile"); count_insns = true; }
        else if (a == "--max-insns") {
            const char *v = value("--max-insns");
            if (!parse_u64(v, &max_insns) || max_insns == 0) bad("--max-insns", v);
        } else if (a == "--timeout") {
            const char *v = value("--timeout");
            if (!parse_u64(v, &timeout_s) || timeout_s == 0 || timeout_s > 1000000) bad("--timeout", v);
        } else if (a == "--stop-at") {
            const char *v = value("--stop-at");
            if (!parse_u32(v, &stop_at)) bad("--stop-at", v);
            have_stop = true;
        } else if (a == "--fill") {
            const char *v = value("--fill");
            if (!parse_u32(v, &fill) || fill > 0xFF) bad("--fill", v);
        } else if (a == "--cpsr") {
            const char *v = value("--cpsr");
            if (!parse_u32(v, &cpsr)) bad("--cpsr", v);
        } else if (a == "--entry") {
            const char *v = value("--entry");
            if (!parse_u32(v, &entry)) bad("--entry", v);
        } else if (a == "--reg") {
            const char *v = value("--reg");
            Pair p;
            // The register number starts after the letter: "r3=0x10" gives a = 3 and b = 0x10. An
            // empty value fails on the first test, before v + 1 is used.
            if (v[0] != 'r' || !parse_pair(v + 1, '=', &p) || p.a > 12) bad("--reg", v);
            regs.push_back(p);
        } else if (a == "--map-ram") {
            const char *v = value("--map-ram");
            Pair p;
            // OR-ing address and length tests the alignment of both at once. Adding 0ull makes the
            // end address a 64-bit sum, so a region that reaches the top of the address space does
            // not wrap to a small number and slip past the overlap tests. A region at 0x04000000
            // just touches the end of DRAM and is accepted.
            if (!parse_pair(v, ':', &p) || p.b == 0 || (p.a | p.b) & 0xFFFu ||
                (p.a < kDramBase + kDramSize && p.a + 0ull + p.b > kDramBase) ||
                (p.a + 0ull + p.b > kIoBase && p.a < kIoBase + kIoSize))
                bad("--map-ram", v);
            rams.push_back(p);
        } else if (a == "--poke") {
            const char *v = value("--poke");
            Pair p;
            if (!parse_pair(v, '=', &p)) bad("--poke", v);
            pokes.push_back(p);
        } else if (a == "--ecc-seal") {
            const char *v = value("--ecc-seal");
            Pair p;
            if (!parse_pair(v, ':', &p) || p.a >= simsoc::NandChip::kBlocks ||
                p.b >= simsoc::NandChip::kPagesPerBlock)
                bad("--ecc-seal", v);
            seals.push_back(p);
        } else if (a == "--dump") {
            const char *v = value("--dump");
            Dump d;
            if (!parse_dump(v, &d)) bad("--dump", v);
            dumps.push_back(d);
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "fwrun: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (image.empty()) {
            image = a;
        } else {
            std::fprintf(stderr, "fwrun: more than one image given\n");
            return 2;
        }
    }
    if (!show.empty()) {
        if (!image.empty()) {
            std::fprintf(stderr, "fwrun: --show-result runs nothing: give no image with it\n");
            return 2;
        }
        return show_result(show);
    }
    if (image.empty()) {
        usage(stderr);
        return 2;
    }

    std::vector<uint8_t> bin;
    {
        std::string why;
        if (!read_file(image, &bin, &why)) {
            std::fprintf(stderr, "fwrun: cannot read %s: %s\n", image.c_str(), why.c_str());
            return 2;
        }
    }
    // The literal is in two parts because E is a hex digit: written as one string, the escape
    // would take it in and no longer mean the byte 0x7F.
    if (bin.size() >= 4 && std::memcmp(bin.data(), "\x7f" "ELF", 4) == 0) {
        std::fprintf(stderr, "fwrun: %s is an ELF file; give the raw image (flashwriter.bin)\n", image.c_str());
        return 2;
    }
    if (bin.empty()) {
        std::fprintf(stderr, "fwrun: %s is empty\n", image.c_str());
        return 2;
    }
    if (bin.size() > kDramSize - kLoadAddr) {
        std::fprintf(stderr, "fwrun: %s: %zu bytes do not fit DRAM from 0x%08x\n", image.c_str(),
                     bin.size(), kLoadAddr);
        return 2;
    }

    // Every file the run leaves must be writable before it starts.
    {
        // The flash file belongs here although it is also an input, because it is saved again at
        // the end. Names that are empty stand for outputs not asked for and are skipped.
        std::vector<std::pair<const char *, std::string>> outs = {
            {"the flash image", flash}, {"the console", console}, {"the result record", result},
            {"the CPU state", state}, {"the access log", access_log}, {"the NAND log", nand_log},
            {"the profile", profile}};
        for (const Dump &d : dumps) outs.push_back({"a memory dump", d.path});
        for (const auto &o : outs) {
            std::string why;
            if (!o.second.empty() && !can_write(o.second, &why)) {
                std::fprintf(stderr, "fwrun: cannot write %s (%s): %s\n", o.second.c_str(), o.first, why.c_str());
                return 2;
            }
        }
    }

    Run run;
    uc_err e = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &run.uc);
    if (e != UC_ERR_OK) {
        std::fprintf(stderr, "fwrun: cannot start the CPU emulator: %s\n", uc_strerror(e));
        return 2;
    }
    // Declared before mem and soc, so it is destroyed after them: the engine stays open for as
    // long as the objects that use it exist.
    std::unique_ptr<uc_engine, UcCloser> uc_guard(run.uc);
    uc_engine *uc = run.uc;
    // Unicorn takes a CPU model only before the engine is initialised, and mapping memory
    // initialises it, so these two calls cannot change places.
    if ((e = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_A9)) != UC_ERR_OK ||
        (e = uc_mem_map(uc, kDramBase, kDramSize, UC_PROT_ALL)) != UC_ERR_OK) {
        std::fprintf(stderr, "fwrun: cannot set up the CPU emulator: %s\n", uc_strerror(e));
        return 2;
    }
    // Freshly mapped memory is already zero, so a fill of 0 needs no work. Otherwise DRAM is
    // written in 64 steps of 1 MiB, before the image is loaded so that the image is not
    // overwritten.
    if (fill) {
        std::vector<uint8_t> pattern(1u << 20, static_cast<uint8_t>(fill));
        for (uint32_t a = 0; a < kDramSize; a += pattern.size())
            uc_mem_write(uc, kDramBase + a, pattern.data(), pattern.size());
    }
    uc_mem_write(uc, kLoadAddr, bin.data(), bin.size());
    for (const Pair &r : rams) {
        if ((e = uc_mem_map(uc, r.a, r.b, UC_PROT_ALL)) != UC_ERR_OK) {
            std::fprintf(stderr, "fwrun: cannot map RAM at 0x%08x: %s\n", r.a, uc_strerror(e));
            return 2;
        }
    }
    // Comes after the image, so that a poke can patch it, and after the extra RAM, so that a poke
    // can reach it. The register space is not mapped yet, so an address there ends in the error
    // below.
    for (const Pair &p : pokes) {
        const uint8_t w[4] = {static_cast<uint8_t>(p.b), static_cast<uint8_t>(p.b >> 8),
                              static_cast<uint8_t>(p.b >> 16), static_cast<uint8_t>(p.b >> 24)};
        if (uc_mem_write(uc, p.a, w, 4) != UC_ERR_OK) {
            std::fprintf(stderr, "fwrun: cannot write 0x%08x: not in RAM\n", p.a);
            return 2;
        }
    }

    UcMemory mem(uc);
    simsoc::Soc soc(&mem);
    simsoc::set_current_bus(&soc.bus);
    // Has to be in place before the program starts, since the register callbacks reach the bus
    // through it.
    run.soc = &soc;
    soc.bus.logging = !access_log.empty();
    if ((e = uc_mmio_map(uc, kIoBase, kIoSize, io_read, &run, io_write, &run)) != UC_ERR_OK) {
        std::fprintf(stderr, "fwrun: cannot map the register space: %s\n", uc_strerror(e));
        return 2;
    }

    std::string err;
    if (!faults.empty() && !simsoc::soc_load_faults(soc, faults, &err)) {
        std::fprintf(stderr, "fwrun: fault plan %s\n", err.c_str());
        return 2;
    }
    if (!flash.empty()) {
        // A file that cannot be opened is not an error here: the run then starts with the blank
        // chip the models provide, and the file is created when the flash is saved.
        std::ifstream probe(flash, std::ios::binary);
        if (probe && !simsoc::soc_load_flash(soc, flash, &err)) {
            std::fprintf(stderr, "fwrun: flash image %s\n", err.c_str());
            return 2;
        }
    }
    simsoc::FlashSystem *fs = simsoc::flash_system(soc);
    // Follows the loading of the flash, whose contents it is meant to seal. Block and page become
    // one page number: with 64 pages a block, 3:5 is page 197.
    for (const Pair &p : seals)
        if (fs) fs->seal_page(p.a * simsoc::NandChip::kPagesPerBlock + p.b);
    if (fs) fs->chip.breach_out = stderr;
    if (console.empty()) soc.uart0->echo = stdout;

    uc_hook h1, h2, h3;
    // A range that begins at 1 and ends at 0, begin above end, is Unicorn's way of hooking the
    // whole address space.
    uc_hook_add(uc, &h1, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_bad_access), &run, 1, 0);
    uc_hook_add(uc, &h2, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), &run, 1, 0);
    uc_hook_add(uc, &h3, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(on_invalid_insn), &run, 1, 0);

    // Instructions executed, counted per translated block as it runs. ARM
    // instructions are four bytes; a Thumb block (the C library is Thumb
    // code) is decoded once for its mix of 16- and 32-bit instructions.
    InsnCounter counter;
    counter.profile = !profile.empty();
    uc_hook h4;
    // The count also feeds the CPU time in the closing report, so the hook is left out only when
    // both the count and the summary are unwanted, which saves a call per block.
    if (count_insns || !quiet)
        uc_hook_add(uc, &h4, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), &counter, 1, 0);

    // Once exits are enabled, Unicorn uses this list and ignores the end address given to
    // uc_emu_start. The second entry is passed only with --stop-at, so address 0 ends the run in
    // both cases.
    uint64_t exits[2] = {0, stop_at};
    uc_ctl_exits_enable(uc);
    uc_ctl_set_exits(uc, exits, have_stop ? 2 : 1);
    if (!enter_secure_state(uc)) {
        std::fprintf(stderr, "fwrun: cannot put the CPU emulator in the Secure state\n");
        return 2;
    }
    // Must follow the change to the Secure state, since in the Non-secure state the FIQ mask bit
    // of this value would not take effect. The registers come after it because r8 to r12 are
    // banked: if --cpsr selects FIQ mode, they go to that mode's copies.
    uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
    for (const Pair &r : regs) uc_reg_write(uc, UC_ARM_REG_R0 + static_cast<int>(r.a), &r.b);

    const auto t0 = std::chrono::steady_clock::now();
    // The time limit is in microseconds; the cap of 1,000,000 seconds on the option keeps the
    // product at 10^12, far inside 64 bits.
    e = uc_emu_start(uc, entry, 0, timeout_s * 1000000u, max_insns);
    // Console bytes echoed to standard output go out before the messages below appear on standard
    // error.
    std::fflush(stdout);
    const uint32_t pc = reg(uc, UC_ARM_REG_PC);

    int status = 0;
    std::string outcome;
    // Checked before the error code, because a stop by on_interrupt returns UC_ERR_OK and a bad
    // access returns a code that says less than the recorded text.
    if (!run.fault.empty()) {
        outcome = run.fault;
        if (run.fault_pc_after) {
            // Without the per-instruction count the emulator knows the PC
            // only at the start of the translated code block.
            char buf[120];
            if (max_insns)
                std::snprintf(buf, sizeof buf, " at pc 0x%08x", pc);
            else
                std::snprintf(buf, sizeof buf, " in the code block from pc 0x%08x (--max-insns names "
                              "the exact instruction)", pc);
            outcome += buf;
        }
        status = 1;
    } else if (e != UC_ERR_OK) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "emulation failed at pc 0x%08x: %s", pc, uc_strerror(e));
        outcome = buf;
        status = 1;
    } else if (pc == 0) {
        outcome = "reached address 0";
    } else if (have_stop && pc == stop_at) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "stopped at 0x%08x as asked", pc);
        outcome = buf;
    } else {
        // Unicorn returns UC_ERR_OK for both limits, so with both given the elapsed time decides
        // which is named: a run with a limit of 5 s and a budget of 1000 instructions that ends
        // after 0.1 s has used up its budget.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char buf[200];
        if (timeout_s && (!max_insns || elapsed >= static_cast<double>(timeout_s)))
            std::snprintf(buf, sizeof buf, "time limit of %llu s reached at pc 0x%08x before the "
                          "program reached address 0", static_cast<unsigned long long>(timeout_s), pc);
        else
            std::snprintf(buf, sizeof buf, "instruction budget of %llu ran out at pc 0x%08x before the "
                          "program reached address 0", static_cast<unsigned long long>(max_insns), pc);
        outcome = buf;
        status = 1;
    }

    // What the run leaves behind.
    int io_status = 0;
    // The outputs are written after a failed run too, since that is when they are needed to find
    // the cause.
    if (!console.empty() && !write_file(console, soc.uart0->tx.data(), soc.uart0->tx.size())) {
        std::fprintf(stderr, "fwrun: cannot write %s: %s\n", console.c_str(), std::strerror(errno));
        io_status = 2;
    }
    if (!result.empty()) {
        uint8_t rec[kResultSize];
        uc_mem_read(uc, kResultAddr, rec, sizeof rec);
        if (!write_file(result, rec, sizeof rec)) {
            std::fprintf(stderr, "fwrun: cannot write %s: %s\n", result.c_str(), std::strerror(errno));
            io_status = 2;
        }
    }
    for (const Dump &d : dumps) {
        std::vector<uint8_t> buf(d.len);
        if (uc_mem_read(uc, d.addr, buf.data(), buf.size()) != UC_ERR_OK) {
            std::fprintf(stderr, "fwrun: cannot dump 0x%08x+%u: not in DRAM\n", d.addr, d.len);
            io_status = 2;
        } else if (!write_file(d.path, buf.data(), buf.size())) {
            std::fprintf(stderr, "fwrun: cannot write %s: %s\n", d.path.c_str(), std::strerror(errno));
            io_status = 2;
        }
    }
    if (!state.empty() && !write_state(uc, state)) {
        std::fprintf(stderr, "fwrun: cannot write %s: %s\n", state.c_str(), std::strerror(errno));
        io_status = 2;
    }
    if (!access_log.empty()) {
        std::FILE *f = std::fopen(access_log.c_str(), "w");
        if (f) {
            for (const simsoc::Access &a : soc.bus.log)
                std::fprintf(f, "%c 0x%08x 0x%08x %s\n", a.write ? 'W' : 'R', a.addr, a.value,
                             a.dev ? a.dev->name() : "-");
        }
        // The short circuit keeps fclose from being called on a null file; its own result catches
        // lines that could not be written out.
        if (!f || std::fclose(f) != 0) {
            std::fprintf(stderr, "fwrun: cannot write %s\n", access_log.c_str());
            io_status = 2;
        }
    }
    if (!nand_log.empty()) {
        std::FILE *f = std::fopen(nand_log.c_str(), "w");
        if (f && fs) {
            for (const simsoc::FlashOp &op : fs->chip.log)
                std::fprintf(f, "%s %u %u 0x%02x\n", simsoc::flash_op_name(op.kind), op.block, op.page,
                             op.status);
        }
        if (!f || std::fclose(f) != 0) {
            std::fprintf(stderr, "fwrun: cannot write %s\n", nand_log.c_str());
            io_status = 2;
        }
    }
    if (!profile.empty()) {
        std::FILE *f = std::fopen(profile.c_str(), "w");
        if (f) {
            for (const auto &b : counter.blocks)
                std::fprintf(f, "0x%08llx %llu %llu\n", static_cast<unsigned long long>(b.first),
                             static_cast<unsigned long long>(b.second.first),
                             static_cast<unsigned long long>(b.second.second));
        }
        if (!f || std::fclose(f) != 0) {
            std::fprintf(stderr, "fwrun: cannot write %s\n", profile.c_str());
            io_status = 2;
        }
    }
    if (!flash.empty() && !simsoc::soc_save_flash(soc, flash, &err)) {
        std::fprintf(stderr, "fwrun: cannot save the flash image %s\n", err.c_str());
        io_status = 2;
    }

    const std::vector<simsoc::Access> &un = soc.bus.unmapped;
    if (!un.empty()) {
        // Groups accesses by direction and address. False sorts before true, so reads are listed
        // before writes, each in address order.
        std::map<std::pair<bool, uint32_t>, unsigned> count;
        for (const simsoc::Access &a : un) count[{a.write, a.addr}]++;
        std::fprintf(stderr, "fwrun: %zu accesses to register addresses no model maps:\n", un.size());
        unsigned shown = 0;
        for (const auto &c : count) {
            // Stops at the 21st entry: with 25 different addresses, 20 are listed and the last
            // line says 5 more. The list is shown even with --quiet and does not change the exit
            // status.
            if (++shown > 20) {
                std::fprintf(stderr, "  ... %zu more addresses\n", count.size() - 20);
                break;
            }
            std::fprintf(stderr, "  %s 0x%08x x%u\n", c.first.first ? "write" : "read ",
                         c.first.second, c.second);
        }
    }
    if (!quiet) {
        simsoc::soc_flash_report(soc, stderr);
        time_report(soc, counter.insns, stderr);
    }
    if (fs && !fs->chip.breaches.empty())
        std::fprintf(stderr, "fwrun: %zu NAND rule breaches\n", fs->chip.breaches.size());
    if (count_insns)
        std::fprintf(stderr, "fwrun: %llu instructions executed\n", static_cast<unsigned long long>(counter.insns));
    if (status != 0)
        std::fprintf(stderr, "fwrun: %s\n", outcome.c_str());
    else if (!quiet)
        std::fprintf(stderr, "fwrun: %s\n", outcome.c_str());
    // The outcome of the run wins over a failed output file: a fault returns 1 even when a file
    // could not be written, and 2 is returned only after a run that ended as it should.
    return status ? status : io_status;
}
