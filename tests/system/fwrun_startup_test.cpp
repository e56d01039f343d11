// The start-up code of the real flashwriter image, run on the emulated module
// up to the entry of main: processor state, stacks, VFP, the BSS cleared and
// everything else left as memory held it, and the vector page words.
#include "fwrun_util.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

// Must equal the 0xa5 written out in the --fill options below. It is not 0, so cleared memory can
// be told from untouched memory.
constexpr uint8_t kFill = 0xA5;

// Runs flashwriter once, up to main, and keeps the symbols, registers and dumps in statics that
// the suite's tests read. They look names up with operator[], which adds a missing name with value
// 0 and does not fail, so a misspelt register reads as 0.
class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = temp_dir();
        syms_ = elf_symbols(build_path("flashwriter.elf"));
        // Without main there is no address to stop at. Nothing is run, and SetUp then fails each
        // test with the reason.
        if (!syms_.count("main")) return;
        char range[64];
        std::string dumps;
        // Turns an end address, itself not included, into the size --dump wants: 0x03C00000 to
        // 0x03C48000 becomes 0x48000.
        auto dump = [&](const char *name, uint32_t from, uint32_t to) {
            std::snprintf(range, sizeof range, "0x%x:0x%x:", from, to - from);
            dumps += std::string(" --dump ") + range + dir_ + "/" + name;
        };
        bss_start_ = syms_["__bss_start"];
        // Rounds up to a whole word: 0x03CC8029 would become 0x03CC802C. The rest of that last
        // word must be zero too, and the gap starts after it.
        bss_end_ = (syms_["__bss_end"] + 3) & ~3u;
        // With the BSS at 0x03CC8000, the dumps from here to host join end to end up to
        // 0x03D10000, so a stray write cannot fall between two of them.
        dump("below", 0x03C00000, 0x03C48000);            // the file's last bytes, zero padding
        dump("noinit", 0x03C48000, 0x03CC8000);
        dump("bss", bss_start_, bss_end_);
        dump("gap", bss_end_, 0x03CD66C0);
        dump("stacks", 0x03CD66C0, 0x03CE6AC0);
        dump("host", 0x03CE6AC0, 0x03D10000);
        dump("vectors", 0x00100000, 0x00100100);
        char stop[32];
        std::snprintf(stop, sizeof stop, "0x%x", syms_["main"]);
        result_ = run(build_path("fwrun") + " --quiet --fill 0xa5 --stop-at " + stop + " --state " + dir_ +
                          "/state" + dumps + " " + build_path("flashwriter.bin"),
                      dir_);
        state_ = read_state(dir_ + "/state");
    }
    static void TearDownTestSuite() { remove_dir(dir_); }
    void SetUp() override
    {
        ASSERT_TRUE(syms_.count("main")) << "no main in " << build_path("flashwriter.elf");
        ASSERT_EQ(result_.status, 0) << result_.err;
    }
    static std::vector<uint8_t> dumped(const char *name) { return read_bytes(dir_ + "/" + name); }
    static bool all(const std::vector<uint8_t> &b, uint8_t v)
    {
        for (uint8_t x : b)
            if (x != v) return false;
        // An empty dump proves nothing, so it must not pass.
        return !b.empty();
    }

    static std::string dir_;
    static std::map<std::string, uint32_t> syms_;
    static std::map<std::string, uint32_t> state_;
    static Result result_;
    static uint32_t bss_start_, bss_end_;
};

std::string Startup::dir_;
std::map<std::string, uint32_t> Startup::syms_;
std::map<std::string, uint32_t> Startup::state_;
Result Startup::result_;
uint32_t Startup::bss_start_, Startup::bss_end_;

TEST_F(Startup, MainIsEnteredInSupervisorModeWithInterruptsMasked)
{
    EXPECT_EQ(state_["pc"], syms_["main"]);
    EXPECT_EQ(state_["cpsr"] & 0x1Fu, 0x13u);       // supervisor
    EXPECT_EQ(state_["cpsr"] & 0xC0u, 0xC0u);       // IRQ and FIQ masked
    EXPECT_EQ(state_["cpsr"] & 0x20u, 0u);          // ARM state
}

TEST_F(Startup, EveryModeHasItsStack)
{
    // Each top is where the next stack starts: the four from IRQ to abort are 0x100 bytes,
    // supervisor and system 0x8000. Checking both register and linker symbol shows whether the
    // code or the layout moved.
    const struct { const char *reg; uint32_t top; const char *sym; } stacks[] = {
        {"sp_svc", 0x03CDE6C0, "__svc_stack_end"}, {"sp_irq", 0x03CDE7C0, "__irq_stack_end"},
        {"sp_fiq", 0x03CDE8C0, "__fiq_stack_end"}, {"sp_und", 0x03CDE9C0, "__und_stack_end"},
        {"sp_abt", 0x03CDEAC0, "__abt_stack_end"}, {"sp_sys", 0x03CE6AC0, "__sys_stack_end"},
    };
    for (const auto &s : stacks) {
        EXPECT_EQ(state_[s.reg], s.top) << s.reg;
        EXPECT_EQ(syms_[s.sym], s.top) << s.sym;
    }
    EXPECT_EQ(state_["sp"], 0x03CDE6C0u);
    EXPECT_EQ(syms_["__svc_stack_start"], 0x03CD66C0u);
}

TEST_F(Startup, FloatingPointUnitIsEnabledWithFlushToZeroAndDefaultNaN)
{
    // fwrun enters with the unit off (access register 0, FPEXC 0).
    EXPECT_EQ(state_["cpacr"] & 0x00F00000u, 0x00F00000u);   // coprocessors 10 and 11: full access
    EXPECT_EQ(state_["fpexc"], 0x40000000u);
    // Flush-to-zero is 0x01000000 and default NaN 0x02000000. The whole register is compared, so
    // the rounding mode must be 0, to nearest.
    EXPECT_EQ(state_["fpscr"], 0x03000000u);
}

// Whatever mode and masks the core is entered with, the start-up code ends in
// the same state: supervisor mode, IRQ and FIQ masked, every stack set.
TEST(StartupEntryState, EveryEntryStateEndsTheSame)
{
    std::map<std::string, uint32_t> syms = elf_symbols(build_path("flashwriter.elf"));
    ASSERT_TRUE(syms.count("main"));
    std::string dir = temp_dir();
    // Mode and masks share the low byte: 0x1F is system mode with both masks clear, 0xD2 is 0xC0 +
    // IRQ mode 0x12, 0x57 is 0x40 + abort mode 0x17. A null entry leaves --cpsr out, so fwrun's
    // default applies.
    const struct { const char *what; const char *cpsr; } entries[] = {
        {"as the boot ROM leaves it", nullptr},
        {"system mode, interrupts enabled", "0x11F"},
        {"IRQ mode, interrupts masked", "0x1D2"},
        {"abort mode, FIQ masked only", "0x157"},
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.what);
        char stop[32];
        std::snprintf(stop, sizeof stop, "0x%x", syms["main"]);
        Result r = run(build_path("fwrun") + " --quiet --stop-at " + stop + " --state " + dir + "/state" +
                           (e.cpsr ? std::string(" --cpsr ") + e.cpsr : std::string()) + " " +
                           build_path("flashwriter.bin"),
                       dir);
        // Every run writes the same state file, so a failed run must stop here before an older
        // state is read.
        ASSERT_EQ(r.status, 0) << r.err;
        auto st = read_state(dir + "/state");
        EXPECT_EQ(st["cpsr"] & 0xFFu, 0xD3u);
        EXPECT_EQ(st["sp_svc"], 0x03CDE6C0u);
        EXPECT_EQ(st["sp_irq"], 0x03CDE7C0u);
        EXPECT_EQ(st["sp_fiq"], 0x03CDE8C0u);
        EXPECT_EQ(st["sp_und"], 0x03CDE9C0u);
        EXPECT_EQ(st["sp_abt"], 0x03CDEAC0u);
        EXPECT_EQ(st["sp_sys"], 0x03CE6AC0u);
        EXPECT_EQ(st["fpexc"], 0x40000000u);
    }
    remove_dir(dir);
}

TEST_F(Startup, BssIsClearedAndNothingElse)
{
    EXPECT_EQ(bss_start_, 0x03CC8000u);
    EXPECT_GE(bss_end_ - bss_start_, 40u);
    EXPECT_LE(bss_end_, 0x03CD66C0u);
    EXPECT_TRUE(all(dumped("bss"), 0));
    std::vector<uint8_t> gap = dumped("gap");
    // The BSS may end right where the stacks begin; the gap is then empty, which all() would
    // reject.
    if (!gap.empty()) EXPECT_TRUE(all(gap, kFill)) << "the clear ran past the end of the BSS";
    EXPECT_TRUE(all(dumped("noinit"), kFill));
    // Setting a stack pointer writes no memory, so the fill also shows that the start-up code
    // pushes nothing before main.
    EXPECT_TRUE(all(dumped("stacks"), kFill));
    EXPECT_TRUE(all(dumped("host"), kFill));
}

TEST_F(Startup, FileSuppliesEveryByteUpToTheBounceBuffer)
{
    EXPECT_EQ(syms_["__noinit_start"], 0x03C48000u);
    std::vector<uint8_t> bin = read_bytes(build_path("flashwriter.bin"));
    // Loaded at 0x00100000, the file must be 0x03B48000 bytes long to end where the noinit area
    // starts.
    EXPECT_EQ(bin.size(), 0x03C48000u - 0x00100000u);
    EXPECT_TRUE(all(dumped("below"), 0));   // loaded padding, not the fill
}

TEST_F(Startup, VectorPage)
{
    std::vector<uint8_t> v = dumped("vectors");
    ASSERT_EQ(v.size(), 0x100u);
    EXPECT_EQ(le32(v, 0x40), 0x03CF0000u);
    EXPECT_EQ(le32(v, 0x50), 0x03D00000u);
    EXPECT_EQ(syms_["flashwriter_result_address"], 0x00100040u);
    EXPECT_EQ(syms_["flashwriter_command_address"], 0x00100050u);
    EXPECT_EQ(syms_["_ZelkResetHandler"], 0x00100060u);
    EXPECT_EQ(syms_["__ZelkProgramStart"], 0x00100060u);
    EXPECT_EQ(le32(v, 0x00), 0xEA000016u);          // b 0x60
    // Gives the target of an unconditional ARM branch, or 0 for another instruction. The left
    // shift drops the opcode; the signed right shift by 6 keeps the sign and leaves the word
    // offset times 4. The ARM pc reads 8 ahead, so 0xEA000016 at offset 0 goes to 0x58 + 8 = 0x60.
    auto branch_target = [&](uint32_t off) {
        uint32_t w = le32(v, off);
        int32_t imm = static_cast<int32_t>(w << 8) >> 6;
        return (w & 0xFF000000u) == 0xEA000000u ? 0x00100000u + off + 8 + imm : 0u;
    };
    EXPECT_EQ(branch_target(0x04), syms_["Undefined_Addr"]);
    EXPECT_EQ(branch_target(0x08), syms_["SWI_Addr"]);
    EXPECT_EQ(branch_target(0x0C), syms_["Prefetch_Addr"]);
    EXPECT_EQ(branch_target(0x10), syms_["Abort_Addr"]);
    // The offset is -2 words, which cancels the 8 bytes the pc is ahead.
    EXPECT_EQ(le32(v, 0x14), 0xEAFFFFFEu);          // b .
    for (uint32_t off : {0x18u, 0x1Cu}) {           // ldr pc, [pc, #imm]
        uint32_t w = le32(v, off);
        EXPECT_EQ(w & 0xFFFFF000u, 0xE59FF000u);
    }
    for (uint32_t off = 0x20; off < 0x40; off += 4) EXPECT_EQ(le32(v, off), 0xE320F000u) << off;
    for (uint32_t off : {0x44u, 0x48u, 0x4Cu, 0x54u, 0x58u, 0x5Cu}) EXPECT_EQ(le32(v, off), 0xE320F000u) << off;
}

TEST_F(Startup, ExceptionStubsAreBreakpoints)
{
    std::vector<uint8_t> bin = read_bytes(build_path("flashwriter.bin"));
    // The mask leaves out the immediate of bkpt, bits 8 to 19 and 0 to 3, so any breakpoint number
    // passes. Subtracting the load address gives the offset in the file.
    for (const char *s : {"Undefined_Addr", "SWI_Addr", "Prefetch_Addr", "Abort_Addr", "IRQ_Addr", "FIQ_Addr"})
        EXPECT_EQ(le32(bin, syms_[s] - 0x00100000u) & 0xFFF000F0u, 0xE1200070u) << s;
    const uint32_t stop = syms_["stop"] - 0x00100000u;
    for (int i = 0; i < 12; i++) EXPECT_EQ(le32(bin, stop + 4 * i) & 0xFFF000F0u, 0xE1200070u);
}

} // namespace

namespace {

// A secondary core: the reset handler entered just after it has computed its
// stack-table row from the core number (the emulated core is always core 0),
// with the row offset of core 1. The park mailbox page is mapped as RAM.
struct SecondaryCore : ::testing::Test {
    std::string dir = temp_dir();
    std::map<std::string, uint32_t> syms = elf_symbols(build_path("flashwriter.elf"));
    std::vector<uint8_t> bin = read_bytes(build_path("flashwriter.bin"));
    void TearDown() override { remove_dir(dir); }
    Result go(const std::string &extra)
    {
        // Skips the four instructions from the read of the core number to the mul at 0x0C. r4 is
        // then given what the mul would yield for core 1, 1 * 24.
        const uint32_t entry = syms["_ZelkResetHandler"] + 0x10;
        char args[512];
        std::snprintf(args, sizeof args,
                      " --quiet --fill 0xa5 --entry 0x%x --reg r4=24 --map-ram 0xDEADB000:0x1000"
                      " --dump 0x%x:0x%x:%s/bss --state %s/state ",
                      entry, syms["__bss_start"], syms["__bss_end"] - syms["__bss_start"], dir.c_str(),
                      dir.c_str());
        return run(build_path("fwrun") + args + extra + " " + build_path("flashwriter.bin"), dir);
    }
    // A secondary core must leave the BSS alone, since a second clear would wipe what core 0 has
    // stored there.
    bool bss_untouched()
    {
        std::vector<uint8_t> b = read_bytes(dir + "/bss");
        for (uint8_t x : b)
            if (x != kFill) return false;
        return !b.empty();
    }
};

TEST_F(SecondaryCore, EntryPointSkipsOnlyTheCoreNumber)
{
    ASSERT_TRUE(syms.count("_ZelkResetHandler"));
    const uint32_t off = syms["_ZelkResetHandler"] - 0x00100000u;
    // The mask ignores the condition and the target register. These two checks guard the fixed
    // entry offset 0x10: code added ahead of the mul would make it land in the wrong place.
    EXPECT_EQ(le32(bin, off) & 0x0FFF0FFFu, 0x0E100FB0u);          // mrc p15, 0, rX, c0, c0, 5
    EXPECT_EQ(le32(bin, off + 0x0C) & 0x0FE000F0u, 0x00000090u);   // mul: the row offset
}

TEST_F(SecondaryCore, WaitsForTheReleaseFlagWithoutTouchingTheBss)
{
    // A waiting core has no end of its own, so running out of budget is the wanted result.
    Result r = go("--max-insns 20000");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("instruction budget of 20000 ran out"), std::string::npos) << r.err;
    auto st = read_state(dir + "/state");
    EXPECT_GE(st["pc"], syms["Core1Waiting"]);
    EXPECT_LT(st["pc"], syms["init_vfpv3"]);
    EXPECT_EQ(st["cpsr"] & 0xFFu, 0xD3u);
    EXPECT_EQ(st["fpexc"], 0x40000000u);
    EXPECT_TRUE(bss_untouched());
}

TEST_F(SecondaryCore, ReleasedCoreJumpsToTheAddressInWordZero)
{
    // The poke writes the word 0x000000A5 with its low byte at 0xDEADBEAF. fwrun stops on arrival
    // at 0x00200000, so what memory holds there does not matter.
    Result r = go("--max-insns 20000 --poke 0xDEADBEAF=0xA5 --poke 0=0x00200000 --stop-at 0x00200000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_state(dir + "/state")["pc"], 0x00200000u);
    EXPECT_TRUE(bss_untouched());
}

TEST_F(SecondaryCore, OtherFlagValuesDoNotRelease)
{
    // 0xA4 differs from 0xA5 in one bit and the other options match the release test, so the flag
    // alone decides the outcome.
    Result r = go("--max-insns 20000 --poke 0xDEADBEAF=0xA4 --poke 0=0x00200000 --stop-at 0x00200000");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(bss_untouched());
}

} // namespace
