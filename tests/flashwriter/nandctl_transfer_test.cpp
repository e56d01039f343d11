// Page transfers through the flash I/O controller and the flash DMA in
// descriptor mode, erase and status, the ECC report and its parse, DMA errors,
// write protect, a chip that never gets ready, copies and the soft reset.
#include "nandctl_fixture.h"

#include <cstdio>
#include <string>

using namespace nandctl_test;

namespace {

class NandTransferTest : public NandCtlTest {
protected:
    void SetUp() override
    {
        NandCtlTest::SetUp();
        BringUp();
    }
    // Main and spare of a page as stored in the chip.
    std::vector<uint8_t> Stored(uint32_t block, uint32_t page)
    {
        std::vector<uint8_t> p(simsoc::NandChip::kPageBytes);
        flash->chip.read_page(block * kPagesPerBlock + page, p.data());
        return p;
    }
};

TEST_F(NandTransferTest, ProgramAndReadMainAndSpareWithEcc)
{
    for (uint32_t pages : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << pages << " pages");
        PageBuf out, in;
        FillPattern(out.main, pages * kMain, pages);
        FillPattern(out.spare, pages * kSpare, 100 + pages);
        Result w = Program(3, 8, pages, out.main, out.spare, NAND_AREA_ALL_ECC);
        EXPECT_EQ(w.ecc, 0);
        EXPECT_EQ(w.fio_dma, 0);
        EXPECT_EQ(w.fdma, 0);
        EXPECT_EQ(w.status, 0xE0u);
        std::memset(&in, 0, sizeof in);
        Result r = Read(3, 8, pages, in.main, in.spare, NAND_AREA_ALL_ECC);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt, 0u);  // clean
        EXPECT_EQ(r.ecc, 0);
        EXPECT_EQ(r.fio_dma, 0);
        EXPECT_EQ(r.fdma, 0);
        EXPECT_EQ(0, std::memcmp(in.main, out.main, pages * kMain));
        // Each sector's 32-byte chunk: bytes 0-18 stay the software's, bytes
        // 19-31 take the sector's parity (and no mark anywhere).
        for (uint32_t p = 0; p < pages; p++) {
            const uint8_t *sp = in.spare + p * kSpare;
            bool parity_differs = false;
            for (uint32_t i = 0; i < kSpare; i++) {
                if (i % 32 < 19) ASSERT_EQ(sp[i], out.spare[p * kSpare + i]) << "spare byte " << i;
                else parity_differs = parity_differs || sp[i] != out.spare[p * kSpare + i];
            }
            EXPECT_TRUE(parity_differs) << "page " << p << ": the parity is in the chunks' last 13 bytes";
        }
        ASSERT_EQ(Erase(3), 0xE0u);
    }
}

TEST_F(NandTransferTest, MainOnlyReadUsesBounceSpareAndDescriptorWords)
{
    PageBuf out, in;
    FillPattern(out.main, kMain, 7);
    FillPattern(out.spare, kSpare, 8);
    out.spare[1] = 'B';
    ASSERT_EQ(Program(5, 0, 1, out.main, out.spare, NAND_AREA_ALL_ECC).status, 0xE0u);
    soc->bus.log.clear();
    soc->bus.logging = true;
    uint8_t *spare = ZelkRTSL_FioGetBuf() + ZELK_FIO_BUF_SPARE_OFFSET;
    std::memset(spare, 0, kSpare);
    ZelkRTSL_NandRead(Host(), 0, PageAddr(5, 0), in.main, nullptr, kMain, 0, NAND_AREA_MAIN_ECC);
    soc->bus.logging = false;
    const ZELK_FLASH_TX_s &tx = g_ZelkRTSL_FioCtrl.FlashTx;
    EXPECT_EQ(tx.Arg.MainLen, kMain);
    EXPECT_EQ(tx.Arg.SpareLen, 0u);
    EXPECT_EQ(g_MainDmaReq.pSrcAddr, 0xE0000000u);
    EXPECT_EQ(g_MainDmaReq.pDestAddr, (uint32_t)(uintptr_t)in.main);
    EXPECT_EQ(g_MainDmaReq.pNextDesc, 0u);
    EXPECT_EQ(g_MainDmaReq.pStatus, (uint32_t)(uintptr_t)&g_MainDmaRpt);
    EXPECT_EQ(g_MainDmaReq.DataSize, kMain);
    EXPECT_EQ(g_MainDmaReq.Ctrl.Data, 0x01B60007u);
    EXPECT_EQ(g_SpareDmaReq.pSrcAddr, 0xE0000000u);
    EXPECT_EQ(g_SpareDmaReq.pDestAddr, (uint32_t)(uintptr_t)spare);
    EXPECT_EQ(g_SpareDmaReq.DataSize, kSpare);
    EXPECT_EQ(g_SpareDmaReq.Ctrl.Data, 0u);
    uint32_t dma_ctrl = 0;
    for (const simsoc::Access &a : soc->bus.log)
        if (a.write && a.addr == 0xE0001080) dma_ctrl = a.value;
    EXPECT_EQ(dma_ctrl, 0x86800880u);
    ZelkRTSL_FDmaWaitInt();
    ZelkRTSL_FioWaitCmdInt();
    ZelkRTSL_FioWaitDmaInt();
    ZelkRTSL_NandWaitInt();
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 1), 0);
    EXPECT_EQ(0, std::memcmp(in.main, out.main, kMain));
    EXPECT_EQ(spare[1], 'B');  // the page's spare bytes landed in the bounce buffer
    // Each channel wrote its descriptor status word.
    EXPECT_EQ(g_MainDmaRpt & 0x3FFFFFu, kMain);
    EXPECT_EQ(g_SpareDmaRpt & 0x3FFFFFu, kSpare);
    EXPECT_NE(g_MainDmaRpt & (1u << 22), 0u);
}

TEST_F(NandTransferTest, SpareOnlyProgramOfTwoPagesWritesAllOnesMain)
{
    PageBuf out;
    std::memset(out.spare, 0xFF, sizeof out.spare);
    out.spare[0] = 0x00;
    out.spare[kSpare] = 0x00;
    uint8_t *buf = ZelkRTSL_FioGetBuf();
    std::memset(buf, 0x5A, 2 * kMain);
    soc->bus.log.clear();
    soc->bus.logging = true;
    Result r = Program(7, 2, 2, nullptr, out.spare, NAND_AREA_SPARE);
    soc->bus.logging = false;
    EXPECT_EQ(r.status, 0xE0u);
    for (uint32_t i = 0; i < 2 * kMain; i++) ASSERT_EQ(buf[i], 0xFF) << i;
    uint32_t dma_ctrl = 0;
    for (const simsoc::Access &a : soc->bus.log)
        if (a.write && a.addr == 0xE0001080) dma_ctrl = a.value;
    EXPECT_EQ(dma_ctrl, 0xC6C01100u);
    for (uint32_t p = 2; p < 4; p++) {
        std::vector<uint8_t> s = Stored(7, p);
        for (uint32_t i = 0; i < kMain; i++) ASSERT_EQ(s[i], 0xFF);
        EXPECT_EQ(s[kMain], 0x00);
        EXPECT_EQ(s[kMain + 6], 0xFF);  // no ECC mark without BCH
    }
    // The markers read back raw, and a marker-only page counts as erased under ECC.
    PageBuf in;
    Read(7, 2, 2, in.main, in.spare, NAND_AREA_SPARE);
    EXPECT_EQ(in.spare[0], 0x00);
    EXPECT_EQ(in.spare[kSpare], 0x00);
    Result e = Read(7, 2, 1, in.main, in.spare, NAND_AREA_SPARE_ECC);
    EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & (1u << 30), 0u);
    EXPECT_EQ(e.ecc, 0);
}

TEST_F(NandTransferTest, ProgramClearsBitsOnlyAndEraseRestoresOnes)
{
    PageBuf a, b, in;
    std::memset(a.main, 0xF0, kMain);
    std::memset(b.main, 0x3C, kMain);
    ASSERT_EQ(Program(9, 1, 1, a.main, nullptr, NAND_AREA_MAIN).status, 0xE0u);
    ASSERT_EQ(Program(9, 1, 1, b.main, nullptr, NAND_AREA_MAIN).status, 0xE0u);
    Read(9, 1, 1, in.main, in.spare, NAND_AREA_MAIN);
    for (uint32_t i = 0; i < kMain; i++) ASSERT_EQ(in.main[i], 0x30) << i;
    EXPECT_EQ(Erase(9), 0xE0u);
    Read(9, 1, 1, in.main, in.spare, NAND_AREA_ALL_ECC);
    for (uint32_t i = 0; i < kMain; i++) ASSERT_EQ(in.main[i], 0xFF) << i;
    for (uint32_t i = 0; i < kSpare; i++) ASSERT_EQ(in.spare[i], 0xFF) << i;
    EXPECT_FALSE(flash->chip.page_stored(9 * kPagesPerBlock + 1));
}

TEST_F(NandTransferTest, EccReportCases)
{
    ASSERT_TRUE(LoadPlan("ecc-correctable 11 1\necc-uncorrectable 11 2\n"));
    PageBuf out, in;
    FillPattern(out.main, 3 * kMain, 3);
    for (uint32_t p = 0; p < 3; p++) ASSERT_EQ(Program(11, p, 1, out.main + p * kMain, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    // page 0 clean, 1 corrected, 2 uncorrectable, 3 erased
    struct { uint32_t page; uint32_t rpt; int parse; bool same; } cases[] = {
        {0, 0, 0, true}, {1, 0x80000000u, 0, true}, {2, 0x40000000u, -2, false}, {3, 0x40000000u, 0, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page);
        Result r = Read(11, c.page, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & 0xC0000000u, c.rpt);
        EXPECT_EQ(r.ecc, c.parse);
        if (c.page < 3) EXPECT_EQ(std::memcmp(in.main, out.main + c.page * kMain, kMain) == 0, c.same);
    }
    // A three-page read with the uncorrectable page in the middle reports its sector.
    Read(11, 1, 3, in.main, in.spare, NAND_AREA_ALL_ECC);
    EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & 0x7FFFu, 0u);  // first affected: the corrected sector 0
    EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & (1u << 30), 0u);
    // The log tells the outcome of each page read.
    const simsoc::FlashOp &last = flash->chip.log.back();
    EXPECT_EQ(last.kind, simsoc::FlashOp::Read);
    EXPECT_EQ(last.page, 3u);
    EXPECT_EQ(last.ecc, simsoc::FlashOp::EccUncorrectable);
}

TEST_F(NandTransferTest, ProgrammedPageWithBrokenParityNeverReadsAsErased)
{
    PageBuf out, in;
    FillPattern(out.main, kMain, 21);
    ASSERT_EQ(Program(12, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    // Clear bits in the data behind the engine's back: the parity no longer fits.
    std::vector<uint8_t> junk(simsoc::NandChip::kPageBytes, 0xFF);
    for (uint32_t i = 0; i < kMain; i += 64) junk[i] = 0x00;
    flash->chip.program_raw(12 * kPagesPerBlock, junk.data());
    Result r = Read(12, 0, 1, in.main, in.spare, NAND_AREA_ALL_ECC);
    EXPECT_EQ(r.ecc, -2);
    // Byte 6 of the first group of each chunk is the software's (0xFF here);
    // only the second group's holds parity. A rule that took one 0xFF group
    // for an erased page would have passed this page.
    EXPECT_EQ(in.spare[6], 0xFF);
    bool some = false;
    for (uint32_t g = 0; g < 8; g++) some = some || in.spare[16 * g + 6] != 0xFF;
    EXPECT_TRUE(some);
}

TEST_F(NandTransferTest, EccParseWithoutSpareBufferNeverDereferences)
{
    // Main-only program: no spare buffer goes down; the report after a program is clean.
    PageBuf out;
    FillPattern(out.main, kMain, 5);
    Result r = Program(13, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.ecc, 0);
    // Even an uncorrectable report with no spare bytes is judged without reading through null.
    g_ZelkRTSL_FioCtrl.FlashTx.EccRpt = 0x40000000u;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), nullptr, 1), -2);
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), nullptr, 0), 0);
    g_ZelkRTSL_FioCtrl.FlashTx.EccRpt = 0x80000000u;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), nullptr, 1), 0);
}

TEST_F(NandTransferTest, ErasedPageRuleNeedsByteSixOfEveryGroup)
{
    // An uncorrectable report is an erased page only when byte 6 of every
    // 16-byte group of every page's spare (8 groups of 128 bytes a page,
    // page p's from byte 128 x p) is 0xFF.
    g_ZelkRTSL_FioCtrl.FlashTx.EccRpt = 0x40000000u;
    uint8_t spare[4 * kSpare];
    std::memset(spare, 0x00, sizeof spare);
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 1), -2);
    spare[38] = 0xFF;  // byte 6 of the third group alone
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 1), -2);
    for (uint32_t g = 0; g < 4; g++) spare[16 * g + 6] = 0xFF;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 1), -2) << "the second half of the page's spare";
    for (uint32_t g = 4; g < 8; g++) spare[16 * g + 6] = 0xFF;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 1), 0);
    // Two pages: the second page's groups start at byte 128, and every one of
    // them counts, the last one included.
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 2), -2);
    for (uint32_t g = 0; g < 7; g++) spare[kSpare + 16 * g + 6] = 0xFF;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 2), -2);
    spare[kSpare + 16 * 7 + 6] = 0xFF;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 2), 0);
    // Bytes other than 6 do not matter.
    spare[0] = 0x00;
    spare[7] = 0x12;
    spare[kSpare + 1] = 0x00;
    EXPECT_EQ(ZelkRTSL_FioParseEccRpt(Dev(), spare, 2), 0);
}

TEST_F(NandTransferTest, UncorrectablePageAfterAnErasedOneIsNoErasedRead)
{
    // Through the engine: page 0 of the block erased, page 1 programmed under
    // ECC and read uncorrectable. A read of both must fail, whichever half of
    // the spare the DMA puts the pages' bytes in.
    ASSERT_TRUE(LoadPlan("ecc-uncorrectable 15 1\n"));
    PageBuf out, in;
    FillPattern(out.main, kMain, 33);
    ASSERT_EQ(Program(15, 1, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    for (uint32_t area : {NAND_AREA_MAIN_ECC, NAND_AREA_SPARE_ECC, NAND_AREA_ALL_ECC}) {
        SCOPED_TRACE(testing::Message() << "area " << area);
        Result r = Read(15, 0, 2, in.main, in.spare, area);
        EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & (1u << 30), 0u);
        EXPECT_EQ(r.ecc, -2);
    }
    // Page 0 alone is erased, and so are two erased pages.
    EXPECT_EQ(Read(15, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC).ecc, 0);
    EXPECT_EQ(Read(15, 2, 2, in.main, in.spare, NAND_AREA_MAIN_ECC).ecc, 0);
}

TEST_F(NandTransferTest, ErasedPageReadsCleanProgrammedPageWithFaultDoesNot)
{
    // Through the engine: an erased page is uncorrectable and passes the
    // erased-page rule; a programmed page with a read fault stays a failure.
    ASSERT_TRUE(LoadPlan("ecc-uncorrectable 14 1\n"));
    PageBuf out, in;
    Result r = Read(14, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & (1u << 30), 0u);
    EXPECT_EQ(r.ecc, 0) << "erased";
    FillPattern(out.main, kMain, 9);
    ASSERT_EQ(Program(14, 1, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    r = Read(14, 1, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.ecc, -2);
}

TEST_F(NandTransferTest, DmaErrors)
{
    PageBuf in;
    // Beyond the chip: the flash I/O controller's address error.
    Result r = Read(1024, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.fio_dma, -2);
    EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.FioDmaStatus & (1u << 25), 0u);
    // A memory side the DMA cannot write: memory error on the main channel.
    r = Read(2, 0, 1, nullptr, in.spare, NAND_AREA_ALL_ECC);
    EXPECT_EQ(r.fdma, -1);
    EXPECT_NE(ZelkRTSL_DmaCtrl.DmaChan[0].Status & (1u << 26), 0u);
    EXPECT_EQ(ZelkRTSL_DmaCtrl.DmaChan[0].SpareStatus & 0x06800000u, 0u);
    // A program from memory that cannot be read stops before the page is programmed.
    size_t ops = flash->chip.log.size();
    r = Program(2, 0, 1, in.main, nullptr, NAND_AREA_SPARE);
    EXPECT_EQ(r.fdma, -1);
    EXPECT_EQ(flash->chip.log.size(), ops);
}

TEST_F(NandTransferTest, FlashDmaDescriptorFaultsAtRegisterLevel)
{
    // Descriptor address 0 and a descriptor whose sizes do not match the transfer.
    alignas(8) static ZELK_DMA_DESC_s spare_desc;
    alignas(8) static uint8_t spare_buf[kSpare];
    spare_desc = ZELK_DMA_DESC_s{0xE0000000u, (uint32_t)(uintptr_t)spare_buf, 0, 0, 64, {0}};
    ZelkCSL_FDmaDescReqDsm(0, (uint32_t)(uintptr_t)&spare_desc);
    ZelkCSL_FioDmaDsmSetup(0, 0, kMain, kSpare);
    ZelkRTSL_FDmaWaitInt();
    const ZELK_DMA_CHAN_s &ch = ZelkRTSL_DmaCtrl.DmaChan[0];
    EXPECT_NE(ch.Status & (1u << 23), 0u);  // AddrError
    EXPECT_NE(ch.Status & (1u << 29), 0u);  // DescAddrError
    EXPECT_NE(ch.SpareStatus & (1u << 25), 0u);  // BusError: 64 bytes for a 128-byte spare
    EXPECT_EQ(ZelkRTSL_FDmaParseStatus(), -1);
    // Latched and cleared: the interrupt status drops.
    EXPECT_EQ(Reg(0xE00123F0) & 1u, 0u);
    EXPECT_EQ(Reg(0xE001230C), 0u);
    EXPECT_EQ(Reg(0xE001220C), 0u);
}

TEST_F(NandTransferTest, FlashDmaParseMasks)
{
    // Every error bit of a channel counts: the transfer's address, bus and
    // memory errors, the descriptor's address, DMA and memory errors, and the
    // main channel's bus read/write error (bit 24 is reserved on the spare
    // channel). Done bits and the byte count do not.
    struct { uint32_t main, spare; int want; } cases[] = {
        {(1u << 22) | (1u << 28), 0, 0},
        {(1u << 22) | (1u << 27) | (1u << 28) | 0x800u, (1u << 22) | (1u << 27) | (1u << 28) | 0x80u, 0},
        {0, 0x00800000u, -1}, {0x02000000u, 0, -1}, {0x04000000u, 0, -1},
        {0x01000000u, 0, -1}, {0, 0x01000000u, 0},
        {0x20000000u, 0, -1}, {0x40000000u, 0, -1}, {0x80000000u, 0, -1},
        {0, 0x20000000u, -1}, {0, 0x40000000u, -1}, {0, 0x80000000u, -1},
    };
    for (auto &c : cases) {
        ZelkRTSL_DmaCtrl.DmaChan[0].Status = c.main;
        ZelkRTSL_DmaCtrl.DmaChan[0].SpareStatus = c.spare;
        EXPECT_EQ(ZelkRTSL_FDmaParseStatus(), c.want) << std::hex << c.main << " " << c.spare;
    }
}

TEST_F(NandTransferTest, WriteProtect)
{
    PageBuf out, in;
    FillPattern(out.main, kMain, 1);
    ASSERT_EQ(Program(20, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    ASSERT_TRUE(LoadPlan("write-protect\n"));
    EXPECT_EQ(Erase(20), 0x80000060u);
    Result r = Program(20, 1, 1, out.main, nullptr, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.status, 0x80000060u);
    EXPECT_FALSE(flash->chip.page_stored(20 * kPagesPerBlock + 1));
    Read(20, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(0, std::memcmp(in.main, out.main, kMain));  // the erase changed nothing
    // The controller's own WP# line: an erase word with WriteProtect set.
    ASSERT_TRUE(LoadPlan(""));
    soc->bus.write32(0xE0001120, 0x03E00740);
    soc->bus.write32(0xE0001124, PageAddr(20, 0) | 9);
    WaitCmd();
    EXPECT_EQ(ZelkRTSL_NandReadStatusResult(), 0x80000060u);
    EXPECT_TRUE(flash->chip.page_stored(20 * kPagesPerBlock));
}

TEST_F(NandTransferTest, ChipThatNeverGetsReady)
{
    ASSERT_TRUE(LoadPlan("never-ready\n"));
    ZelkRTSL_NandReset();
    WaitCmd();  // the controller gives up: no hang
    ZelkRTSL_NandReadIDCmd(Dev());
    WaitCmd();
    ZelkRTSL_NandReadIDResult(Dev());
    EXPECT_EQ(Dev()->ID, 0u);
    PageBuf out, in;
    FillPattern(out.main, kMain, 2);
    EXPECT_EQ(Program(30, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0x80000080u);
    EXPECT_EQ(Erase(30), 0x80000080u);
    Result r = Read(30, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.fio_dma, -1);  // read error
    EXPECT_TRUE(flash->chip.log.back().timed_out);
}

TEST_F(NandTransferTest, BounceBufferCopies)
{
    alignas(8) static uint8_t src[2048 + 8], dst[2048 + 8];
    uint8_t *buf = ZelkRTSL_FioGetBuf();
    EXPECT_EQ((uintptr_t)buf % 32u, 0u);
    for (uint32_t off : {0u, 1u, 2u, 3u, 4u, 6u}) {
        for (uint32_t len : {100u, 2048u, 32u}) {
            SCOPED_TRACE(testing::Message() << "offset " << off << " len " << len);
            FillPattern(src + off, len, off + len);
            std::memset(buf, 0, len);
            ZelkRTSL_FioMemcpyToAlign(buf, src + off, len);
            EXPECT_EQ(0, std::memcmp(buf, src + off, len));
            std::memset(dst, 0, sizeof dst);
            ZelkRTSL_FioMemcpyFromAlign(dst + off, buf, len);
            EXPECT_EQ(0, std::memcmp(dst + off, src + off, len));
            EXPECT_EQ(dst[off + len], 0);  // nothing written past the end
        }
    }
}

TEST_F(NandTransferTest, SoftResetAndRandomReadMode)
{
    soc->bus.log.clear();
    soc->bus.logging = true;
    ZelkRTSL_FioResetAll();
    soc->bus.logging = false;
    std::vector<uint32_t> rct;
    for (const simsoc::Access &a : soc->bus.log)
        if (a.write && a.addr == 0xEC170074) rct.push_back(a.value);
    EXPECT_EQ(rct, (std::vector<uint32_t>{0x0B, 0}));
    // The clock controller's reset brings the flash blocks back to power-on values.
    ASSERT_TRUE(soc->on_fio_reset);
    soc->on_fio_reset();
    EXPECT_EQ(Reg(0xE0001000), 0x2u);  // random-read mode on
    EXPECT_EQ(Reg(0xE00010A0), 0u);
    EXPECT_EQ(Reg(0xE0001128), 0u);
    ZelkRTSL_FioExitRandomMode();
    EXPECT_EQ(Reg(0xE0001000), 0u);
}

TEST_F(NandTransferTest, ModelledTimeOfAnErase)
{
    uint64_t t0 = flash->chip.time_ps;
    ASSERT_EQ(Erase(40), 0xE0u);
    // Timing words at 216 MHz: tWP + tWH = 6 cycles, tRP + tREH = 6 cycles, tWB 22 cycles.
    const uint64_t cyc6 = 6ull * 1000000000000ull / 216000000ull;
    const uint64_t twb = 22ull * 1000000000000ull / 216000000ull;
    EXPECT_EQ(flash->chip.time_ps - t0, 2500000000ull + 5 * cyc6 + twb + cyc6);
    t0 = flash->chip.time_ps;
    PageBuf out;
    FillPattern(out.main, kMain, 9);
    Program(40, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(flash->chip.time_ps - t0, 300000000ull + (6 + 2176 + 1) * cyc6 + twb + cyc6);
    std::string path = testing::TempDir() + "nandctl_report.txt";
    std::FILE *f = std::fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    simsoc::soc_flash_report(*soc, f);
    std::rewind(f);
    char line[256] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(std::string(line).rfind("NAND flash time (modelled): ", 0), 0u) << line;
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_NE(std::string(line).find("block erase 1, page program 1"), std::string::npos) << line;
    std::fclose(f);
}

TEST_F(NandTransferTest, NormalModeMovesPagesThroughTheFifo)
{
    PageBuf out;
    FillPattern(out.main, kMain, 31);
    ASSERT_EQ(Program(50, 0, 1, out.main, nullptr, NAND_AREA_MAIN).status, 0xE0u);
    // A record left at EccBits 1 takes the normal path: no descriptors, the FIFO.
    ZelkNAND_DevInfo.EccBits = 1;
    soc->bus.log.clear();
    soc->bus.logging = true;
    ZelkRTSL_NandRead(Host(), 0, PageAddr(50, 0), out.spare, nullptr, kMain, 0, NAND_AREA_MAIN);
    soc->bus.logging = false;
    uint32_t dma_ctrl = 0;
    for (const simsoc::Access &a : soc->bus.log)
        if (a.write && a.addr == 0xE0001080) dma_ctrl = a.value;
    EXPECT_EQ(dma_ctrl, 0x86800800u);
    ZelkRTSL_NandWaitInt();
    ZelkRTSL_FioWaitDmaInt();
    EXPECT_EQ(ZelkRTSL_FioDmaParseStatus(), 0);
    ASSERT_EQ(flash->fifo_bytes(), kMain);
    for (uint32_t i = 0; i < kMain; i += 4) {
        uint32_t w = soc->bus.read32(0xE0000000);
        uint32_t want = out.main[i] | out.main[i + 1] << 8 | out.main[i + 2] << 16 | (uint32_t)out.main[i + 3] << 24;
        ASSERT_EQ(w, want) << i;
    }
    // A normal-mode spare program waits for its bytes in the FIFO.
    ZelkRTSL_NandProgram(Host(), 0, PageAddr(50, 1), nullptr, out.spare, 0, kSpare, NAND_AREA_SPARE);
    EXPECT_FALSE(flash->chip.page_stored(50 * kPagesPerBlock + 1));
    for (uint32_t i = 0; i < kSpare; i += 4) soc->bus.write32(0xE0000000, i == 0 ? 0xFFFFFF00u : 0xFFFFFFFFu);
    ZelkRTSL_NandWaitInt();
    EXPECT_EQ(ZelkRTSL_NandReadStatusResult(), 0xE0u);
    std::vector<uint8_t> st = Stored(50, 1);
    EXPECT_EQ(st[kMain], 0x00);
    EXPECT_EQ(st[0], 0xFF);
}

// Caches are made coherent before the DMA is armed and started: buffers
// cleaned and invalidated for a read (cleaned for a program), descriptors cleaned.
TEST_F(NandTransferTest, CacheMaintenanceBeforeTheTransferStarts)
{
    PageBuf in;
    auto lines_of = [](const void *p, uint32_t len) {
        std::vector<uint32_t> v;
        uint32_t a = (uint32_t)(uintptr_t)p & ~31u, e = (uint32_t)(uintptr_t)p + len - 1;
        for (; a <= e; a += 32) v.push_back(a);
        return v;
    };
    for (bool program : {false, true}) {
        SCOPED_TRACE(program ? "program" : "read");
        hostcpu::reset();
        soc->bus.log.clear();
        soc->bus.logging = true;
        if (program) ZelkRTSL_NandProgram(Host(), 0, PageAddr(60, 0), in.main, in.spare, kMain, kSpare, NAND_AREA_ALL_ECC);
        else ZelkRTSL_NandRead(Host(), 0, PageAddr(60, 0), in.main, in.spare, kMain, kSpare, NAND_AREA_ALL_ECC);
        soc->bus.logging = false;
        size_t arm = 0;  // position of the descriptor request (first write of Main.Status)
        for (size_t i = 0; i < soc->bus.log.size(); i++)
            if (soc->bus.log[i].write && soc->bus.log[i].addr == 0xE001230C) {
                arm = i;
                break;
            }
        ASSERT_GT(arm, 0u);
        const hostcpu::Op buf_op = program ? hostcpu::Op::DCacheCleanMva : hostcpu::Op::DCacheCleanInvalidateMva;
        std::vector<uint32_t> buf_lines, desc_lines;
        for (const hostcpu::Record &r : hostcpu::log()) {
            EXPECT_LE(r.bus_pos, arm) << "cache operation after the DMA was armed";
            if (r.op == buf_op) buf_lines.push_back(r.arg);
            if (r.op == hostcpu::Op::DCacheCleanMva &&
                (r.arg == ((uint32_t)(uintptr_t)&g_MainDmaReq & ~31u) || r.arg == ((uint32_t)(uintptr_t)&g_SpareDmaReq & ~31u)))
                desc_lines.push_back(r.arg);
        }
        std::vector<uint32_t> want = lines_of(in.main, kMain), sp = lines_of(in.spare, kSpare);
        want.insert(want.end(), sp.begin(), sp.end());
        if (program) {
            // In a program the clean of the buffers is followed by the descriptors' clean.
            ASSERT_GE(buf_lines.size(), want.size());
            buf_lines.resize(want.size());
        }
        EXPECT_EQ(buf_lines, want);
        EXPECT_GE(desc_lines.size(), 2u);
        flash->finish();
        ZelkRTSL_FDmaWaitInt();
        ZelkRTSL_NandWaitInt();
        ZelkRTSL_FioWaitCmdInt();
        ZelkRTSL_FioWaitDmaInt();
    }
}

} // namespace
