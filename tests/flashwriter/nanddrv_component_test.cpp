// Component tests of the NAND driver against the simulated module: bring-up,
// bad block table, block programming and the partition records through the
// real runtime, flash I/O and DMA layers and the chip model with its fault plan.
#include <gtest/gtest.h>

// Built once the flash models are in the tree.
#if __has_include("flashctl.h")

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZelkNonOS_Nand.h"
#include "ZelkRTSL_Pll.h"
#include "flashctl.h"
#include "host_memory.h"
#include "soc.h"
#include "uart.h"

namespace {

constexpr uint32_t kMain = 2048, kSpare = 128, kPages = 64, kBlocks = 1024;

class NandDrvComponent : public ::testing::Test {
protected:
    simsoc::HostMemory mem;
    std::unique_ptr<simsoc::Soc> soc;
    simsoc::FlashSystem *flash = nullptr;

    void SetUp() override
    {
        soc.reset(new simsoc::Soc(&mem));
        simsoc::set_current_bus(&soc->bus);
        flash = simsoc::flash_system(*soc);
        ASSERT_NE(nullptr, flash);
        std::memset(&g_ZelkRTSL_FioCtrl, 0, sizeof g_ZelkRTSL_FioCtrl);
        ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] = 432000000u;
        ResetDriverState();
    }
    void TearDown() override
    {
        ResetDriverState();
        simsoc::set_current_bus(nullptr);
    }
    static void ResetDriverState()
    {
        BBT_EXIST = -1;
        std::memset(g_Bbt, 0, sizeof g_Bbt);
        g_MainBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
        g_MirrBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
        std::memset(&ZelkNAND_FwPartInfo, 0, sizeof ZelkNAND_FwPartInfo);
        std::memset(&ZelkNAND_NftlPartInfo, 0, sizeof ZelkNAND_NftlPartInfo);
    }
    void Faults(const std::string &text)
    {
        std::string err;
        ASSERT_TRUE(flash->chip.load_faults_text(text, &err)) << err;
        flash->chip.apply_factory_marks();
    }
    int Init() { return ZelkNonOS_NandInit(&ZelkNAND_DevInfo); }

    std::vector<uint8_t> Page(uint32_t block, uint32_t page)
    {
        std::vector<uint8_t> p(kMain + kSpare);
        flash->chip.read_page(block * kPages + page, p.data());
        return p;
    }
    bool Erased(uint32_t block)
    {
        for (uint32_t p = 0; p < kPages; p++)
            for (uint8_t b : Page(block, p))
                if (b != 0xFF) return false;
        return true;
    }
    // The table as a copy on the flash holds it: 0 good, 1 factory, 2 late.
    int CopyRecord(uint32_t copy_block, uint32_t block)
    {
        std::vector<uint8_t> p = Page(copy_block, 0);
        uint32_t pair = (uint8_t(~p[block / 4]) >> (2 * (block % 4))) & 3;
        return pair == 0 ? 0 : pair == 3 ? 1 : 2;
    }
    bool HasPattern(uint32_t block, const char *pat)
    {
        return std::memcmp(Page(block, 0).data() + kMain + 1, pat, 4) == 0;
    }
    size_t Count(simsoc::FlashOp::Kind k, uint32_t block, uint32_t page = ~0u)
    {
        size_t n = 0;
        for (const simsoc::FlashOp &op : flash->chip.log)
            if (op.kind == k && op.block == block && (page == ~0u || op.page == page)) n++;
        return n;
    }
    std::string Tx()
    {
        std::string t = soc->uart0->tx;
        soc->uart0->tx.clear();
        return t;
    }
    // Erases and programs of the blocks between Lo and Hi (inclusive).
    size_t WritesBetween(uint32_t lo, uint32_t hi)
    {
        size_t n = 0;
        for (const simsoc::FlashOp &op : flash->chip.log)
            if ((op.kind == simsoc::FlashOp::Erase || op.kind == simsoc::FlashOp::Program) &&
                op.block >= lo && op.block <= hi)
                n++;
        return n;
    }
    static std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            v[i] = uint8_t(seed >> 16);
        }
        return v;
    }
};

TEST_F(NandDrvComponent, BlankChipCreatesTheTableAndTheLayout)
{
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1, BBT_EXIST);
    EXPECT_EQ(1023u, g_MainBbtDesc.Block);
    EXPECT_EQ(1022u, g_MirrBbtDesc.Block);
    EXPECT_TRUE(HasPattern(1023, "Bbt2"));
    EXPECT_TRUE(HasPattern(1022, "3tbB"));
    EXPECT_EQ(781u, ZelkNAND_NftlPartInfo.StartBlk[0]);
    EXPECT_EQ(1009u, ZelkNAND_NftlPartInfo.StartBlk[4]);
    // A second bring-up finds both copies and writes nothing.
    size_t programs = flash->chip.counts[simsoc::FlashOp::Program];
    ResetDriverState();
    ASSERT_EQ(0, Init());
    EXPECT_EQ(1023u, g_MainBbtDesc.Block);
    EXPECT_EQ(1022u, g_MirrBbtDesc.Block);
    EXPECT_EQ(programs, flash->chip.counts[simsoc::FlashOp::Program]);
}

TEST_F(NandDrvComponent, OnlyTheMirrorFoundRewritesTheMain)
{
    Faults("bad 300\n");
    ASSERT_EQ(0, Init());
    flash->chip.erase_raw(1023);   // lose the main copy
    ResetDriverState();
    ASSERT_EQ(0, Init());
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(300));
    EXPECT_TRUE(HasPattern(1023, "Bbt2"));
    EXPECT_EQ(1, CopyRecord(1023, 300));
}

TEST_F(NandDrvComponent, UnreadableMainCopyFallsBackToTheMirror)
{
    Faults("bad 300\n");
    ASSERT_EQ(0, Init());
    ResetDriverState();
    Faults("bad 300\necc-uncorrectable 1023 0\n");
    ASSERT_EQ(0, Init());
    // The recorded factory-bad block is not lost to an all-good table.
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(300));
}

TEST_F(NandDrvComponent, ProgBlockSkipsFactoryBadAndMovesPastAFailure)
{
    Faults("bad 101\nprogram-fail 102 7\n");
    ASSERT_EQ(0, Init());
    const uint32_t len = 3 * kPages * kMain / 2;   // 1.5 blocks
    std::vector<uint8_t> img = Pattern(len + kMain, 7);
    std::vector<int> progress;
    auto cb = [](int pct, void *arg) { static_cast<std::vector<int> *>(arg)->push_back(pct); return 0; };
    ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), len, 100, 6, cb, &progress), 0);
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(101));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(102));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 102));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1022, 102));
    // Data: block 100 then 103 from the failed block's first page.
    for (uint32_t p = 0; p < kPages; p++)
        ASSERT_EQ(0, std::memcmp(Page(100, p).data(), &img[p * kMain], kMain)) << p;
    for (uint32_t p = 0; p < kPages / 2; p++)
        ASSERT_EQ(0, std::memcmp(Page(103, p).data(), &img[(kPages + p) * kMain], kMain)) << p;
    EXPECT_EQ(0xFF, Page(103, kPages / 2)[0]);
    EXPECT_TRUE(Erased(104));
    EXPECT_TRUE(Erased(105));
    EXPECT_EQ((std::vector<int>{66, 100}), progress);
}

TEST_F(NandDrvComponent, ProgBlockEdgeCases)
{
    ASSERT_EQ(0, Init());
    std::vector<uint8_t> img = Pattern(2 * kPages * kMain, 3);
    EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), kMain, 100, 0, nullptr, nullptr));
    EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), kMain, 0xFFFFFFF0u, 0x20, nullptr, nullptr));
    // Too small a range: -1, the written block stays written.
    EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), 2 * kPages * kMain, 100, 1, nullptr, nullptr));
    // Not 8-byte aligned: the same bytes.
    EXPECT_GE(ZelkNonOS_NandProgBlock(img.data() + 3, 5 * kMain, 200, 2, nullptr, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(Page(200, 4).data(), img.data() + 3 + 4 * kMain, kMain));
    // Size 0: one page written, the result is a success.
    EXPECT_GE(ZelkNonOS_NandProgBlock(img.data(), 0, 210, 1, nullptr, nullptr), 0);
    EXPECT_EQ(img[0], Page(210, 0)[0]);
}

TEST_F(NandDrvComponent, ProgBlockFailuresAtTheEndOfTheRange)
{
    Faults("bad 160 161\nreadback-differs 171 0\n");
    ASSERT_EQ(0, Init());
    std::vector<uint8_t> img = Pattern(kMain, 4);
    // Every block of the range factory bad.
    EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), kMain, 160, 2, nullptr, nullptr));
    // A verify difference in the range's last block.
    EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), kMain, 171, 1, nullptr, nullptr));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(171));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 171));
}

TEST_F(NandDrvComponent, MarkingBlockZeroKeepsItGood)
{
    ASSERT_EQ(0, Init());
    EXPECT_EQ(-1, NandMarkBlock(0));
    EXPECT_EQ(0x00, Page(0, 2)[kMain]);      // the markers are written
    EXPECT_EQ(0x00, Page(0, 3)[kMain]);
    EXPECT_EQ(NAND_GOOD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(0));
}

TEST_F(NandDrvComponent, LateBadBlockWhoseEraseSucceedsIsUsedAgain)
{
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, NandMarkBlock(150));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 150));
    std::vector<uint8_t> img = Pattern(kMain, 9);
    ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), kMain, 150, 1, nullptr, nullptr), 0);
    EXPECT_EQ(NAND_GOOD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(150));
    EXPECT_EQ(NAND_GOOD_BLOCK, CopyRecord(1023, 150));
    EXPECT_EQ(NAND_GOOD_BLOCK, CopyRecord(1022, 150));
}

TEST_F(NandDrvComponent, MarkerThatCannotBeWrittenStillRecordsTheBlockBad)
{
    // Every program of block 120 fails, the markers' too.
    Faults("program-fail 120\n");
    ASSERT_EQ(0, Init());
    std::vector<uint8_t> img = Pattern(kMain, 1);
    ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), kMain, 120, 2, nullptr, nullptr), 0);
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(120));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 120));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1022, 120));
    EXPECT_EQ(0, std::memcmp(Page(121, 0).data(), img.data(), kMain));
    // One marker program (page 2): the failure is not marked again.
    EXPECT_EQ(1u, Count(simsoc::FlashOp::Program, 120, 2));
}

TEST_F(NandDrvComponent, TableCopyBlockThatFailsEveryProgramDoesNotRecurse)
{
    Faults("program-fail 1023\n");
    Init();
    // The main copy moved off the failing block; both copies hold the record.
    EXPECT_NE(1023u, g_MainBbtDesc.Block);
    EXPECT_NE(ZELK_NAND_BBT_NO_BLOCK, g_MainBbtDesc.Block);
    EXPECT_NE(ZELK_NAND_BBT_NO_BLOCK, g_MirrBbtDesc.Block);
    EXPECT_TRUE(HasPattern(g_MainBbtDesc.Block, "Bbt2"));
    EXPECT_TRUE(HasPattern(g_MirrBbtDesc.Block, "3tbB"));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(1023));
    EXPECT_LE(Count(simsoc::FlashOp::Program, 1023, 0), 2u);   // each copy tried it once
    // Updates keep working and stay bounded.
    ASSERT_EQ(0, NandMarkBlock(400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(g_MainBbtDesc.Block, 400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(g_MirrBbtDesc.Block, 400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(g_MainBbtDesc.Block, 1023));
}

TEST_F(NandDrvComponent, TableCopyBlockThatFailsEveryEraseDoesNotRecurse)
{
    ASSERT_EQ(0, Init());
    Faults("erase-fail 1022\n");
    flash->chip.log.clear();
    // The mirror's write fails and keeps its block: the update reports it.
    EXPECT_LT(NandMarkBlock(400), 0);
    EXPECT_EQ(1022u, g_MirrBbtDesc.Block);
    EXPECT_EQ(1023u, g_MainBbtDesc.Block);
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(1022));
    // The main copy, written before the mirror's block failed, is written
    // once more with that record.
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 1022));
    EXPECT_EQ(1u, Count(simsoc::FlashOp::Erase, 1022));
    EXPECT_EQ(2u, Count(simsoc::FlashOp::Erase, 1023));
    EXPECT_EQ(0u, WritesBetween(960, 1021)) << "no copy moved into the media partitions";
}

TEST_F(NandDrvComponent, FailedTableCopyKeepsItsBlockAndTheMirrorGetsTheRecords)
{
    // A data block fails during programming, and writing the main copy of the
    // table then fails on the copy's own block in each of its steps.
    struct { const char *name; const char *plan; const char *msg; } cases[] = {
        {"erase", "erase-fail 1023\n", "Erase failed. <block 1023>."},
        {"program", "program-fail 1023 0\n", "Program failed. <block 1023, page 0>."},
        {"read-back", "ecc-uncorrectable 1023 0\n", "Read failed. <block 1023, page 0>."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(0, Init());
        Faults(std::string(c.plan) + "program-fail 238 10\n");
        Tx();
        flash->chip.log.clear();
        std::vector<uint8_t> img = Pattern(2 * kPages * kMain, 11);
        ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), img.size(), 237, 4, nullptr, nullptr), 0);
        EXPECT_NE(std::string::npos, Tx().find(c.msg));
        EXPECT_EQ(1023u, g_MainBbtDesc.Block) << "the main copy keeps its block";
        EXPECT_EQ(1022u, g_MirrBbtDesc.Block);
        EXPECT_EQ(0u, WritesBetween(960, 1021)) << "no copy moved into the media partitions";
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(238));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(1023));
        // The mirror still receives the current records.
        EXPECT_TRUE(HasPattern(1022, "3tbB"));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1022, 238));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1022, 1023));
        EXPECT_EQ(0, std::memcmp(Page(239, 0).data(), &img[kPages * kMain], kMain));
        // Next start: the failed main block carries the programmer's marks, so
        // the mirror is the copy loaded; the main copy is not moved either.
        ResetDriverState();
        flash->chip.log.clear();
        EXPECT_EQ(0, Init());
        EXPECT_EQ(1022u, g_MirrBbtDesc.Block);
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(238));
        EXPECT_EQ(0u, WritesBetween(960, 1021)) << "no copy moved into the media partitions";
    }
}

TEST_F(NandDrvComponent, CopyLeftBehindOnAFailedBlockIsNotLoadedAgain)
{
    ASSERT_EQ(0, Init());
    Faults("erase-fail 1022\n");
    EXPECT_LT(NandMarkBlock(400), 0);          // the mirror's block fails and keeps the copy
    ASSERT_EQ(1022u, g_MirrBbtDesc.Block);
    EXPECT_TRUE(HasPattern(1022, "3tbB"));     // the old copy (400 good) is still there
    // Next run, with the main copy lost: the old mirror on its marked block is
    // not loaded; the table is rebuilt from the markers.
    flash->chip.erase_raw(1023);
    ResetDriverState();
    Init();
    EXPECT_NE(1022u, g_MirrBbtDesc.Block);
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(1022));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(g_MainBbtDesc.Block, 400));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(g_MirrBbtDesc.Block, 400));
}

TEST_F(NandDrvComponent, EraseFailureMarksTheBlockOnce)
{
    ASSERT_EQ(0, Init());
    Faults("erase-fail 130\n");
    std::vector<uint8_t> img = Pattern(kMain, 5);
    ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), kMain, 130, 2, nullptr, nullptr), 0);
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 130));
    EXPECT_EQ(0, std::memcmp(Page(131, 0).data(), img.data(), kMain));
    // The erase failure is marked once (one marker program).
    EXPECT_EQ(1u, Count(simsoc::FlashOp::Program, 130, 2));
}

TEST_F(NandDrvComponent, FailedMarkingInsideTheFailingOperationIsReported)
{
    // The failing page operation marks the block itself; when its markers
    // (pages 2 and 3) cannot be written the programmer says so, once.
    const std::string mark = "\r\nmark bad block failed. <block 238>...";
    struct { const char *plan; std::string fail; bool mark_fails; size_t page2_programs; } cases[] = {
        {"program-fail 238 2\n", "\r\nprogram failed. <block 238, page 2>", true, 2},
        {"erase-fail 238\nprogram-fail 238 2\n", "\r\nerase failed. <block 238>", true, 1},
        {"ecc-uncorrectable 238 0\nprogram-fail 238 3\n", "\r\nread failed. <block 238, page 0>", true, 1},
        {"readback-differs 238 0\nprogram-fail 238 3\n", "\r\ncheck failed. <block 238, page 0>", true, 1},
        {"program-fail 238 5\n", "\r\nprogram failed. <block 238, page 5>", false, 2},
        {"erase-fail 238\n", "\r\nerase failed. <block 238>", false, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.plan);
        TearDown();
        SetUp();
        ASSERT_EQ(0, Init());
        Faults(c.plan);
        Tx();
        flash->chip.log.clear();
        std::vector<uint8_t> img = Pattern(8 * kMain, 12);
        ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), img.size(), 238, 2, nullptr, nullptr), 0);
        std::string tx = Tx();
        size_t at = tx.find(c.fail);
        ASSERT_NE(std::string::npos, at) << tx;
        size_t first = tx.find(mark);
        if (c.mark_fails) {
            EXPECT_NE(std::string::npos, first) << tx;
            EXPECT_GT(first, at) << "after the failure line: " << tx;
            EXPECT_EQ(std::string::npos, tx.find(mark, first + 1)) << "printed once: " << tx;
        } else {
            EXPECT_EQ(std::string::npos, tx.find("mark bad block failed")) << tx;
        }
        // Marked once: one marker program (pages 2 and 3 from page 2).
        EXPECT_EQ(c.page2_programs, Count(simsoc::FlashOp::Program, 238, 2));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(238));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1023, 238));
        EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, CopyRecord(1022, 238));
        EXPECT_EQ(0, std::memcmp(Page(239, 0).data(), img.data(), kMain));
    }
    // Block 0 cannot be recorded bad, so its marking inside the failing
    // program returns non-zero: reported once, the block not marked again.
    TearDown();
    SetUp();
    ASSERT_EQ(0, Init());
    Faults("program-fail 0 5\n");
    Tx();
    flash->chip.log.clear();
    std::vector<uint8_t> img = Pattern(8 * kMain, 13);
    ASSERT_GE(ZelkNonOS_NandProgBlock(img.data(), img.size(), 0, 2, nullptr, nullptr), 0);
    std::string tx = Tx();
    const std::string want = "\r\nprogram failed. <block 0, page 5>\r\nmark bad block failed. <block 0>..."
                             "\r\nother bad block found. <block 0>";
    EXPECT_NE(std::string::npos, tx.find(want)) << tx;
    EXPECT_EQ(2u, Count(simsoc::FlashOp::Program, 0, 2));   // data page 2, one marker program
    EXPECT_EQ(0, std::memcmp(Page(1, 0).data(), img.data(), kMain));
}

TEST_F(NandDrvComponent, EveryBlockBadKeepsTheLayoutAndFailsEveryRange)
{
    std::string plan = "bad";
    for (uint32_t b = 0; b < kBlocks; b++) plan += " " + std::to_string(b);
    Faults(plan + "\n");
    EXPECT_EQ(0, Init());
    EXPECT_NE(std::string::npos, Tx().find("No space left to write bad block table."));
    // The firmware layout stands; no media partition fits.
    EXPECT_EQ(21u, ZelkNAND_FwPartInfo.StartBlk[4]);
    EXPECT_EQ(48u, ZelkNAND_FwPartInfo.NumBlks[4]);
    for (int i = 0; i < 5; i++) EXPECT_EQ(0u, ZelkNAND_NftlPartInfo.NumBlks[i]);
    std::vector<uint8_t> img = Pattern(kMain, 1);
    for (int i : {0, 1, 4, 7, 9})
        EXPECT_EQ(-1, ZelkNonOS_NandProgBlock(img.data(), kMain, ZelkNAND_FwPartInfo.StartBlk[i],
                                              ZelkNAND_FwPartInfo.NumBlks[i], nullptr, nullptr)) << i;
    EXPECT_TRUE(flash->chip.breaches.empty()) << "no factory-bad block is erased";
    size_t erases = 0;
    for (const simsoc::FlashOp &op : flash->chip.log) erases += op.kind == simsoc::FlashOp::Erase;
    EXPECT_EQ(0u, erases);
}

TEST_F(NandDrvComponent, TooFewGoodBlocksForTheMediaPartitionsOnly)
{
    // Blocks 500-1023 factory bad: the firmware partitions keep their layout
    // (the block programmer passes over the bad blocks); the media layout
    // reports that nothing fits.
    std::string plan = "bad";
    for (uint32_t b = 500; b < kBlocks; b++) plan += " " + std::to_string(b);
    Faults(plan + "\n");
    EXPECT_EQ(0, Init());
    std::string tx = Tx();
    EXPECT_NE(std::string::npos, tx.find("Exceed 283 blocks. No space for media partition!")) << tx;
    EXPECT_EQ(237u, ZelkNAND_FwPartInfo.StartBlk[8]);
    EXPECT_EQ(400u, ZelkNAND_FwPartInfo.NumBlks[8]);
    for (int i = 0; i < 5; i++) EXPECT_EQ(0u, ZelkNAND_NftlPartInfo.NumBlks[i]);
    std::vector<uint8_t> img = Pattern(3 * kPages * kMain, 2);
    EXPECT_GE(ZelkNonOS_NandProgBlock(img.data(), img.size(), 237, 400, nullptr, nullptr), 0);
    EXPECT_TRUE(flash->chip.breaches.empty());
}

TEST_F(NandDrvComponent, FirmwarePartitionEndsBelowATableCopy)
{
    // A main copy found in block 700 (inside the hibernation partition), the
    // blocks above it factory bad: the hibernation partition ends at 699, so
    // that no erase of the partition takes the copy.
    std::string plan = "bad";
    for (uint32_t b = 701; b < kBlocks; b++) plan += " " + std::to_string(b);
    Faults(plan + "\n");
    std::vector<uint8_t> page(kMain + kSpare, 0xFF);
    for (uint32_t b = 701; b < kBlocks; b++) page[b / 4] &= (uint8_t)~(3u << (2 * (b % 4)));  // 00: factory bad
    std::memcpy(&page[kMain + 1], "Bbt2", 4);
    flash->chip.store_raw(700 * kPages, page.data());
    flash->seal_page(700 * kPages);
    ASSERT_EQ(0, Init());
    EXPECT_EQ(700u, g_MainBbtDesc.Block);
    EXPECT_EQ(1, ZelkNonOS_NandBbtIsBadBlock(701)) << "the table was loaded from the copy";
    EXPECT_NE(std::string::npos,
              Tx().find("\r\nNAND: Linux Hibernation Image reaches the bad block table in block 700, 63 blocks left!"));
    EXPECT_EQ(637u, ZelkNAND_FwPartInfo.StartBlk[9]);
    EXPECT_EQ(63u, ZelkNAND_FwPartInfo.NumBlks[9]);
    EXPECT_EQ(400u, ZelkNAND_FwPartInfo.NumBlks[8]);
}

TEST_F(NandDrvComponent, PartitionTableAndMetaRecord)
{
    Faults("bad 1\n");
    ASSERT_EQ(0, Init());
    ZELK_NAND_PART_TABLE_s t;
    ZELK_NAND_PART_META_s m;
    // Erased flash: both readers succeed with all-0xFF records.
    ASSERT_EQ(0, ZelkNonOS_NandGetPartTable(&t));
    EXPECT_EQ(0xFFFFFFFFu, t.Param.Magic);
    ASSERT_EQ(0, ZelkNonOS_NandGetMeta(&m));
    EXPECT_EQ(0xFFFFFFFFu, m.Magic);

    std::memset(&t, 0xEE, sizeof t);
    t.Param.Magic = NAND_PTB_MAGIC;
    std::strcpy(t.Param.SN, "SN-0001");
    t.Part[3].Magic = NAND_PTB_MAGIC;
    t.Part[3].ImgLen = 4242;
    ASSERT_EQ(0, ZelkNonOS_NandSetPartTable(&t));
    // Block 1 is factory bad: the records are in block 2.
    std::vector<uint8_t> p0 = Page(2, 0);
    ZELK_NAND_PART_TABLE_s back;
    ASSERT_EQ(0, ZelkNonOS_NandGetPartTable(&back));
    EXPECT_EQ(0, std::memcmp(p0.data(), &back, kMain));
    EXPECT_STREQ("SN-0001", back.Param.SN);
    EXPECT_EQ(4242u, back.Part[3].ImgLen);
    EXPECT_EQ(0u, back.Part[0].ImgLen);                  // 0-9 without magic: zeroed
    EXPECT_EQ(NAND_PTB_MAGIC, back.Part[0].Magic);
    EXPECT_EQ(0xEEEEEEEEu, back.Part[12].Magic);         // 10-14 as they were
    ASSERT_EQ(0, ZelkNonOS_NandGetMeta(&m));
    EXPECT_EQ(NAND_META_MAGIC, m.Magic);
    EXPECT_EQ(1009u, m.PartInfo[14].StartBlk);
}

TEST_F(NandDrvComponent, PartitionTableWithNoGoodBlockFails)
{
    Faults("bad 1 2\n");
    ASSERT_EQ(0, Init());
    ZELK_NAND_PART_TABLE_s t;
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(-3, ZelkNonOS_NandSetPartTable(&t));
    EXPECT_EQ(-2, ZelkNonOS_NandGetPartTable(&t));
    EXPECT_EQ(0xFFFFFFFFu, t.Param.Magic);
    ZELK_NAND_PART_META_s m;
    EXPECT_EQ(-5, ZelkNonOS_NandGetMeta(&m));
}

} // namespace

#endif
