// The start-up code of the real flashwriter image, run on the emulated module
// up to the entry of main: processor state, stacks, VFP, the BSS cleared and
// everything else left as memory held it, and the vector page words.
#include "fwrun_util.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

constexpr uint8_t kFill = 0xA5;

class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = temp_dir();
        syms_ = elf_symbols(build_path("flashwriter.elf"));
        if (!syms_.count("main")) return;
        char range[64];
        std::string dumps;
        auto dump = [&](const char *name, uint32_t from, uint32_t to) {
            std::snprintf(range, sizeof range, "0x%x:0x%x:", from, to - from);
            dumps += std::string(" --dump ") + range + dir_ + "/" + name;
        };
        bss_start_ = syms_["__bss_start"];
        bss_end_ = (syms_["__bss_end"] + 3) & ~3u;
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
    // (The emulated core keeps the coprocessor access register read-as-zero,
    // so only the unit's own registers can be checked.)
    EXPECT_EQ(state_["fpexc"], 0x40000000u);
    EXPECT_EQ(state_["fpscr"], 0x03000000u);
}

TEST_F(Startup, BssIsClearedAndNothingElse)
{
    EXPECT_EQ(bss_start_, 0x03CC8000u);
    EXPECT_GE(bss_end_ - bss_start_, 40u);
    EXPECT_LE(bss_end_, 0x03CD66C0u);
    EXPECT_TRUE(all(dumped("bss"), 0));
    std::vector<uint8_t> gap = dumped("gap");
    if (!gap.empty()) EXPECT_TRUE(all(gap, kFill)) << "the clear ran past the end of the BSS";
    EXPECT_TRUE(all(dumped("noinit"), kFill));
    EXPECT_TRUE(all(dumped("stacks"), kFill));
    EXPECT_TRUE(all(dumped("host"), kFill));
}

TEST_F(Startup, FileSuppliesEveryByteUpToTheBounceBuffer)
{
    EXPECT_EQ(syms_["__noinit_start"], 0x03C48000u);
    std::vector<uint8_t> bin = read_bytes(build_path("flashwriter.bin"));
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
    auto branch_target = [&](uint32_t off) {
        uint32_t w = le32(v, off);
        int32_t imm = static_cast<int32_t>(w << 8) >> 6;
        return (w & 0xFF000000u) == 0xEA000000u ? 0x00100000u + off + 8 + imm : 0u;
    };
    EXPECT_EQ(branch_target(0x04), syms_["Undefined_Addr"]);
    EXPECT_EQ(branch_target(0x08), syms_["SWI_Addr"]);
    EXPECT_EQ(branch_target(0x0C), syms_["Prefetch_Addr"]);
    EXPECT_EQ(branch_target(0x10), syms_["Abort_Addr"]);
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
    for (const char *s : {"Undefined_Addr", "SWI_Addr", "Prefetch_Addr", "Abort_Addr", "IRQ_Addr", "FIQ_Addr"})
        EXPECT_EQ(le32(bin, syms_[s] - 0x00100000u) & 0xFFF000F0u, 0xE1200070u) << s;
    const uint32_t stop = syms_["stop"] - 0x00100000u;
    for (int i = 0; i < 12; i++) EXPECT_EQ(le32(bin, stop + 4 * i) & 0xFFF000F0u, 0xE1200070u);
}

} // namespace
