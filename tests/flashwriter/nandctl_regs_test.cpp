// NAND controller, flash I/O and flash DMA register layers against the models.
#include "nandctl_fixture.h"

using namespace nandctl_test;

namespace {

// Calls the lowest register layer directly and compares the words it leaves in the simulated
// registers with literal expected values. Where order matters, the bus log is switched on around
// the call and Writes() extracts the stores in sequence. Other tests let the flash model finish
// the operation and look at the chip's own log. None of them calls BringUp, so each sets the
// registers it depends on itself.
constexpr uint32_t kFioCtrl = 0xE0001000, kFioDmaCtrl = 0xE0001080, kFioDmaAddr = 0xE0001084,
                   kFioDsm = 0xE00010A0;
constexpr uint32_t kNandCtrl = 0xE0001120, kNandCmd = 0xE0001124, kNandExt = 0xE000115C,
                   kNandInt = 0xE0001150, kNandTim0 = 0xE0001128;
constexpr uint32_t kFdmaDsm = 0xE00123A0;

std::vector<simsoc::Access> Writes(simsoc::Bus &bus)
{
    std::vector<simsoc::Access> w;
    for (const simsoc::Access &a : bus.log)
        if (a.write) w.push_back(a);
    return w;
}

class NandRegsTest : public NandCtlTest {};

// fio_set and fio_clear are the FioCtrl bits a strength turns on and off; spare_double tells
// whether the 128-byte spare must set bit 0 of the extension register.
struct BchCase {
    uint32_t ecc, spare, dsm, fio_set, fio_clear;
    bool spare_double;
};

TEST_F(NandRegsTest, EnableBchWordsByStrengthAndSpareSize)
{
    const BchCase cases[] = {
        {0, 64, 0x00000000, 0, 0, false},        {1, 128, 0x00000005, 0, 0, true},
        {6, 64, 0x80000094, 0x54, 0x20, false},  {6, 128, 0x80000095, 0x54, 0x20, true},
        {8, 64, 0x80000095, 0x74, 0, false},     {8, 128, 0x80000095, 0x74, 0, true},
        {4, 16, 0x80000095, 0x74, 0, false},
    };
    for (const BchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "EccBits " << c.ecc << " spare " << c.spare);
        // Without the reset the words and the SpareDouble bit of the previous case would still
        // stand, and a missing write could go unnoticed.
        flash->soft_reset();
        soc->bus.write32(kFioCtrl, 0x2A);  // random-read mode, StopOnError, Bch8Bits
        soc->bus.log.clear();
        soc->bus.logging = true;
        ZelkCSL_NandEnableBch(c.ecc, c.spare);
        soc->bus.logging = false;
        // The start value shows which bits survive. For 6 bits, 0x2A | 0x54 is 0x7E, and clearing
        // 0x20 gives 0x5E; for 8 bits the result is 0x7E. Strengths 0 and 1 leave 0x2A as it was.
        uint32_t fio = c.ecc <= 1 ? 0x2A : (0x2Au | c.fio_set) & ~c.fio_clear;
        EXPECT_EQ(Reg(kFioDsm), c.dsm);
        EXPECT_EQ(Reg(kFdmaDsm), c.dsm);
        EXPECT_EQ(Reg(kFioCtrl), fio);
        EXPECT_EQ(Reg(kNandExt) & 1u, c.spare_double ? 1u : 0u);
        std::vector<simsoc::Access> w = Writes(soc->bus);
        size_t n = w.size();
        // FioCtrl is written even where its value stays the same, so three stores are expected for
        // each strength, and one more for SpareDouble.
        ASSERT_EQ(n, c.spare_double ? 4u : 3u);
        if (c.spare_double) EXPECT_EQ(w[0].addr, kNandExt);  // SpareDouble before anything else
        EXPECT_EQ(w[n - 3].addr, kFioDsm);
        EXPECT_EQ(w[n - 2].addr, kFioCtrl);
        EXPECT_EQ(w[n - 1].addr, kFdmaDsm);
    }
}

TEST_F(NandRegsTest, DisableBchKeepsSpareReadAndOtherBits)
{
    soc->bus.write32(kFioCtrl, 0xFFFFFFFFu);
    ZelkCSL_NandDisableBch();
    // Clears bits 2, 3, 5 and 6 only, giving 0xFFFFFF93.
    EXPECT_EQ(Reg(kFioCtrl), 0xFFFFFFFFu & ~0x6Cu);
    soc->bus.write32(kFioCtrl, 0);
    soc->bus.write32(kFioDsm, 0x80000095);
    ZelkCSL_NandDisableBch();
    // Bit 4 is set even when it was clear before, so disabling BCH also turns spare reading on.
    EXPECT_EQ(Reg(kFioCtrl), 0x10u);
    EXPECT_EQ(Reg(kFioDsm), 0x80000095u);  // descriptor-mode word kept
}

TEST_F(NandRegsTest, EraseWritesControllerWordAndCommand)
{
    ZelkCSL_NandErase(0x03E00340, 0, 0x07FC0000);
    // Only the field in bits 8 to 10 changes, from 3 to 5, which turns 0x340 into 0x540.
    EXPECT_EQ(Reg(kNandCtrl), 0x03E00540u);
    EXPECT_EQ(Reg(kFioDmaAddr), 0x07FC0000u);
    // The chip logs the erase once the pending operation has run.
    flash->finish();
    ASSERT_FALSE(flash->chip.log.empty());
    EXPECT_EQ(flash->chip.log.back().kind, simsoc::FlashOp::Erase);
    // A block spans 0x20000 main bytes, so 0x07FC0000 is block 1022.
    EXPECT_EQ(flash->chip.log.back().block, 0x07FC0000u / (kMain * kPagesPerBlock));

    soc->bus.log.clear();
    soc->bus.logging = true;
    ZelkCSL_NandErase(0x03E00340, 5, 0x00020000);
    soc->bus.logging = false;
    std::vector<simsoc::Access> w = Writes(soc->bus);
    ASSERT_FALSE(w.empty());
    // The command word must come last, since it starts the operation with whatever the other
    // registers hold. Its low bits carry code 9, which is free to share the word because a block
    // address has zeros there.
    EXPECT_EQ(w.back().addr, kNandCmd);
    EXPECT_EQ(w.back().value, 0x00020009u);
    EXPECT_EQ(Reg(kNandCtrl), 0x13E00540u);  // AddrHi 5 gives AddressHi 1
}

TEST_F(NandRegsTest, ReadStatusWaitsWhileCommandBusy)
{
    // Keeps the command code in place for several polls, so the status call really has to wait.
    flash->busy_polls = 5;
    soc->bus.write32(kNandCtrl, 0x03E00540);
    ZelkCSL_NandErase(0x03E00340, 0, 0);
    ASSERT_TRUE(flash->busy());
    EXPECT_EQ(Reg(kNandCmd) & 0xFu, 9u);
    size_t before = soc->bus.log.size();
    soc->bus.logging = true;
    uint32_t st = ZelkCSL_NandReadStatusResult();
    soc->bus.logging = false;
    EXPECT_FALSE(flash->busy());
    EXPECT_EQ(st, 0xE0u);
    int cmd_reads = 0;
    for (size_t i = before; i < soc->bus.log.size(); i++)
        cmd_reads += !soc->bus.log[i].write && soc->bus.log[i].addr == kNandCmd;
    // At least one read has to see the busy code and a later one the cleared code.
    EXPECT_GE(cmd_reads, 2);  // polled until the code cleared
}

TEST_F(NandRegsTest, WaitIntClearsCommandDone)
{
    ZelkCSL_NandReset();
    ZelkCSL_NandWaitInt();
    // The done bit has to be cleared by the wait, or the next wait would be satisfied by the
    // previous command.
    EXPECT_EQ(Reg(kNandInt) & 1u, 0u);
    EXPECT_EQ(flash->chip.log.back().kind, simsoc::FlashOp::Reset);
}

TEST_F(NandRegsTest, ReadIdFourAndFiveByteForms)
{
    ZelkCSL_NandReadID4Cmd();
    ZelkCSL_NandWaitInt();
    EXPECT_EQ(ZelkCSL_NandReadID4Result(), 0x98F18015u);
    EXPECT_NE(Reg(kNandCtrl) & (1u << 23), 0u);
    ZelkCSL_NandReadID5Cmd();
    ZelkCSL_NandWaitInt();
    // The two forms exclude each other: bit 23 of the control register selects four bytes, bit 23
    // of the extension register five.
    EXPECT_EQ(Reg(kNandCtrl) & (1u << 23), 0u);
    EXPECT_NE(Reg(kNandExt) & (1u << 23), 0u);
    EXPECT_EQ(ZelkCSL_NandReadID4Result(), 0x98F18015u);
    // The fifth byte arrives in a register of its own; the first four read the same in both forms.
    EXPECT_EQ(Reg(0xE0001160) & 0xFFu, 0x72u);
}

// ctrl and fio are the full register values expected after the call, not masks.
struct NormalCase {
    uint32_t area;
    bool program;
    uint32_t ctrl, fio;
};

TEST_F(NandRegsTest, NormalModeWordsByArea)
{
    // Default word 0x03E00340; FioCtrl starts 0.
    const NormalCase cases[] = {
        {0, false, 0x03E00340, 0x00}, {1, false, 0x0FE00340, 0x10}, {2, false, 0x07E80340, 0x14},
        {3, false, 0x0FE40340, 0x14}, {4, false, 0x03E00340, 0x00},
        {0, true, 0x03E00140, 0x00},  {1, true, 0x0FE00540, 0x10},  {2, true, 0x07E20540, 0x10},
        {3, true, 0x0FE10540, 0x10},  {4, true, 0x03E00140, 0x00},
    };
    for (const NormalCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.area << (c.program ? " program" : " read"));
        // Starting from 0 means fio shows exactly the bits this call set, with nothing left from
        // the case before.
        soc->bus.write32(kFioCtrl, 0);
        if (c.program) ZelkCSL_NandProgramNormal(0x03E00340, 0, 0x1000, c.area);
        else ZelkCSL_NandReadNormal(0x03E00340, 0, 0x1000, c.area);
        // Areas 0 and 4 give the same words. Reads keep 0x340 in the low part, while programs
        // change it to 0x140 for those two areas and to 0x540 for the others.
        EXPECT_EQ(Reg(kNandCtrl), c.ctrl);
        EXPECT_EQ(Reg(kFioCtrl), c.fio);
    }
}

TEST_F(NandRegsTest, DescriptorModeWords)
{
    ZelkCSL_NandReadDsm(0x03E00340, 2, 0);
    // The high address 2 goes in at bit 28, adding 0x20000000, and descriptor mode adds
    // 0x04000000.
    EXPECT_EQ(Reg(kNandCtrl), 0x27E00340u);
    ZelkCSL_NandProgramDsm(0x03E00340, 0, 0);
    EXPECT_EQ(Reg(kNandCtrl), 0x07E00540u);
}

TEST_F(NandRegsTest, SetTimingInOrder)
{
    soc->bus.logging = true;
    // Six different values, so two swapped registers would show.
    ZelkCSL_NandSetTiming(1, 2, 3, 4, 5, 6);
    soc->bus.logging = false;
    std::vector<simsoc::Access> w = Writes(soc->bus);
    ASSERT_EQ(w.size(), 6u);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(w[i].addr, kNandTim0 + 4 * i);
        EXPECT_EQ(w[i].value, i + 1);
    }
}

TEST_F(NandRegsTest, FioDmaControlWords)
{
    // The low bits hold the length and read_mem adds 0x40000000. Of these lengths only 16 gives
    // 0x818 at the top; 17 already uses the same upper bits as 2048.
    struct { uint32_t read_mem, len; uint32_t ctrl; } cases[] = {
        {0, 2048, 0x86800800}, {0, 16, 0x81800010}, {0, 17, 0x86800011}, {1, 128, 0xC6800080},
    };
    for (auto &c : cases) {
        soc->bus.log.clear();
        soc->bus.logging = true;
        ZelkCSL_FioDmaSetup(c.read_mem, 0x4000, c.len);
        soc->bus.logging = false;
        std::vector<simsoc::Access> w = Writes(soc->bus);
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0].addr, kFioDmaAddr);
        EXPECT_EQ(w[0].value, 0x4000u);
        EXPECT_EQ(w[1].addr, kFioDmaCtrl);
        EXPECT_EQ(w[1].value, c.ctrl) << "len " << c.len;
        // Completes the transfer and then empties the FIFO, so the next case does not start with
        // leftover bytes.
        flash->finish();
        while (flash->fifo_bytes()) soc->bus.read32(0xE0000000);
    }
}

TEST_F(NandRegsTest, ParseFioDmaStatusAndEccReport)
{
    // Bit 26 gives -1 and bit 25 gives -2. With both set, 0x06000000, bit 26 wins; bit 24 alone is
    // no error.
    struct { uint32_t word; int want; } dma[] = {
        {0, 0}, {0x01000000, 0}, {0x04000000, -1}, {0x02000000, -2}, {0x06000000, -1},
    };
    for (auto &c : dma) {
        ZELK_FIO_DMA_STATUS_REG_u s;
        s.Data = c.word;
        EXPECT_EQ(ZelkCSL_FioDmaParseStatus(&s), c.want) << std::hex << c.word;
    }
    // Here the precedence is the other way round: bit 30, giving -2, wins over bit 31, giving -1,
    // as 0xC0000003 shows. Lower bits alone are no error.
    struct { uint32_t word; int want; } ecc[] = {
        {0, 0}, {0x80000000, -1}, {0x40000000, -2}, {0xC0000003, -2}, {0x00007FFF, 0},
    };
    for (auto &c : ecc) {
        ZELK_FIO_ECC_REPORT_REG_u r;
        r.Data = c.word;
        EXPECT_EQ(ZelkCSL_FioParseEccRpt(&r), c.want) << std::hex << c.word;
    }
}

TEST_F(NandRegsTest, FlashDmaDescriptorRequestOrder)
{
    EXPECT_EQ(ZelkCSL_FDmaGetFiFoBase(), 0xE0000000u);
    soc->bus.logging = true;
    ZelkCSL_FDmaDescReqDsm(0x1000, 0x2000);
    soc->bus.logging = false;
    std::vector<simsoc::Access> w = Writes(soc->bus);
    ASSERT_EQ(w.size(), 5u);
    // Both status words are zeroed and both descriptor addresses set before the single control
    // word. Written earlier, it would start the DMA on old descriptors.
    const uint32_t addrs[] = {0xE001230C, 0xE001220C, 0xE0012380, 0xE0012280, 0xE0012300};
    const uint32_t vals[] = {0, 0, 0x1000, 0x2000, 0xC0000000};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(w[i].addr, addrs[i]);
        EXPECT_EQ(w[i].value, vals[i]);
    }
}

TEST_F(NandRegsTest, RegisterBlocksSitAtModuleAddresses)
{
    // Only addresses are computed here; no register is accessed.
    EXPECT_EQ((uint32_t)(uintptr_t)pZelkNAND_Reg, 0xE0001100u);
    EXPECT_EQ((uint32_t)(uintptr_t)&pZelkNAND_Reg->ID5, 0xE0001160u);
    EXPECT_EQ((uint32_t)(uintptr_t)&pZelkFIO_Reg->EccRpt, 0xE00010A4u);
    EXPECT_EQ((uint32_t)(uintptr_t)&_pZelkFDMA_Reg->Spare.Status, 0xE001220Cu);
    EXPECT_EQ((uint32_t)(uintptr_t)&_pZelkFDMA_Reg->MainDesc, 0xE0012380u);
    EXPECT_EQ((uint32_t)(uintptr_t)&_pZelkFDMA_Reg->IrqStatus, 0xE00123F0u);
    // Padding or a changed member would shift the fields the DMA and the spare layout rely on.
    EXPECT_EQ(sizeof(ZELK_DMA_DESC_s), 24u);
    EXPECT_EQ(sizeof(NAND_SPARE_LAYOUT_LARGE_s), 16u);
}

} // namespace
