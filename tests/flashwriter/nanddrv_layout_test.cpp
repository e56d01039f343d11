// The partition layout computed from the board size table and a bad block
// table, for a table of bad-block sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelkNonOS_Nand.h"
#include "host_memory.h"
#include "soc.h"

namespace {

// One entry for the bad block table; type 1 is factory bad and type 2 is late bad, the value
// handed to the table update.
struct BadBlock { uint32_t block; int type; };

// First block and length in blocks, so the range ends at start + num - 1; num 0 is an empty
// partition that still has a start.
struct Range { uint32_t start, num; };

struct Expect {
    Range fw[10];
    Range media[5];     // media index 0..4
};

// Runs the layout code on a hand-filled bad block table, without a bring-up. The device record,
// BBT_EXIST and the table are globals shared with other tests, so SetUp saves or clears them and
// TearDown puts them back.
class NandDrvLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout's messages go to the console: a module on the bus.
        simsoc::set_current_bus(&soc_.bus);
        dev_ = ZelkRTSL_NandGetDev();
        // A copy of the whole record, taken before the geometry below overwrites it.
        saved_ = *dev_;
        dev_->pNandInfo = &ZelkNAND_DevInfo;
        dev_->DevLogicInfo.MainSize = 2048;
        dev_->DevLogicInfo.SpareSize = 128;
        dev_->DevLogicInfo.PagesPerBlock = 64;
        dev_->DevLogicInfo.TotalBlocks = 1024;
        savedExist_ = BBT_EXIST;
        BBT_EXIST = 0;
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
    }
    void TearDown() override
    {
        *dev_ = saved_;
        BBT_EXIST = savedExist_;
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
        // The bus belongs to soc_, which is destroyed with the fixture, so the global pointer must
        // not outlive it.
        simsoc::set_current_bus(nullptr);
    }
    // Records the bad blocks first, because both layout steps run against the table. Entries add
    // to what g_Bbt already holds, so a caller that wants a fresh start clears it, and run({})
    // lays out the table as it stands.
    void run(const std::vector<BadBlock> &bad)
    {
        for (const BadBlock &b : bad)
            ZelkNonOS_NandBbtUpdate(b.block, 0, b.type);
        ZelkRTSL_NandCalFWPartInfo(dev_);
        NandCalNftlPart(dev_);
    }
    // Must stay declared before soc_, which is constructed with its address.
    simsoc::HostMemory mem_;
    simsoc::Soc soc_{&mem_};
    ZELK_NAND_DEV_s *dev_ = nullptr;
    ZELK_NAND_DEV_s saved_{};
    int savedExist_ = -1;
};

// The ranges follow each other without gaps: 637 + 144 = 781, the block where the first media
// partition starts.
const Range kFw[10] = {{0, 1},    {1, 2},    {3, 2},    {5, 16},   {21, 48},
                       {69, 40},  {109, 80}, {189, 48}, {237, 400}, {637, 144}};

TEST_F(NandDrvLayout, FittedChipWithoutBadBlocks)
{
    run({});
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(kFw[i].start, ZelkNAND_FwPartInfo.StartBlk[i]) << i;
        EXPECT_EQ(kFw[i].num, ZelkNAND_FwPartInfo.NumBlks[i]) << i;
    }
    const ZELK_NAND_NFTL_PART_s &m = ZelkNAND_NftlPartInfo;
    // The last partition covers 1009 to 1021 (1009 + 13 = 1022), which leaves the top two blocks
    // outside the media area.
    const uint32_t start[5] = {781, 882, 882, 1002, 1009};
    const uint32_t num[5] = {101, 0, 120, 7, 13};
    const uint32_t rsv[5] = {24, 0, 24, 5, 5};
    const uint32_t zones[5] = {1, 0, 1, 1, 1};
    const uint32_t trl[5] = {16, 0, 16, 0, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(start[i], m.StartBlk[i]) << i;
        EXPECT_EQ(num[i], m.NumBlks[i]) << i;
        EXPECT_EQ(rsv[i], m.RsvBlk[i]) << i;
        EXPECT_EQ(zones[i], m.NumZones[i]) << i;
        EXPECT_EQ(trl[i], m.NumTrlBlks[i]) << i;
    }
}

struct MediaCase {
    const char *what;
    std::vector<BadBlock> bad;
    Range media[5];
};

TEST_F(NandDrvLayout, MediaPartitionsMoveForBadBlocks)
{
    // The first media partition absorbs the loss and keeps its start at 781. With 1015 factory
    // bad, the last one grows from 13 to 14 blocks and starts at 1008, the middle ones shift down
    // by one, and the first shrinks from 101 to 100. A late bad block inside a partition changes
    // nothing.
    const MediaCase cases[] = {
        {"two bad among the top three blocks",
         {{1023, 1}, {1021, 2}},
         {{781, 99}, {880, 0}, {880, 120}, {1000, 7}, {1007, 13}}},
        {"factory bad inside Calibration Data",
         {{1015, 1}},
         {{781, 100}, {881, 0}, {881, 120}, {1001, 7}, {1008, 14}}},
        {"late bad inside Calibration Data",
         {{1015, 2}},
         {{781, 101}, {882, 0}, {882, 120}, {1002, 7}, {1009, 13}}},
        {"factory bad in the block added for a bad one",
         {{1021, 1}, {1009, 1}},
         {{781, 99}, {880, 0}, {880, 120}, {1000, 7}, {1007, 15}}},
        {"factory bad inside Index for Video Recording and in the firmware area",
         {{900, 1}, {300, 1}},
         {{781, 100}, {881, 0}, {881, 121}, {1002, 7}, {1009, 13}}},
    };
    for (const MediaCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the bad blocks of the previous case would still count.
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
        run(c.bad);
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(kFw[i].start, ZelkNAND_FwPartInfo.StartBlk[i]) << i;
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(c.media[i].start, ZelkNAND_NftlPartInfo.StartBlk[i]) << "media " << i;
            EXPECT_EQ(c.media[i].num, ZelkNAND_NftlPartInfo.NumBlks[i]) << "media " << i;
        }
    }
}

TEST_F(NandDrvLayout, TableCopyBlockRecordedBadMovesNoMediaPartition)
{
    // The main copy's block went bad on an earlier run and the copy kept it:
    // still a table block, not one more bad block at the top. A bad block that
    // holds no copy still moves the media partitions down.
    g_MainBbtDesc.Block = 1023;
    // Both descriptors are set before run, since the reserve count depends on which blocks hold
    // the copies.
    g_MirrBbtDesc.Block = 1022;
    run({{1023, NAND_LATE_DEV_BAD_BLOCK}});
    EXPECT_EQ(2, NandGetBbtRsvBlks(1023));
    EXPECT_EQ(1009u, ZelkNAND_NftlPartInfo.StartBlk[MP_CalibrationData]);
    EXPECT_EQ(781u, ZelkNAND_NftlPartInfo.StartBlk[MP_Storage0]);
    EXPECT_EQ(101u, ZelkNAND_NftlPartInfo.NumBlks[MP_Storage0]);
    g_MainBbtDesc.Block = 1022;
    g_MirrBbtDesc.Block = 1021;
    // Block 1023 is bad and now holds no copy, so it is counted on top of the copies in 1022 and
    // 1021.
    EXPECT_EQ(3, NandGetBbtRsvBlks(1023));
    // TearDown does not reset the descriptors, so the test does it itself.
    g_MainBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
    g_MirrBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
}

TEST_F(NandDrvLayout, TopBlocksAllBadNeverRunPastBlockZero)
{
    // Every block reads bad: the reserve count and the media walk stop at 0.
    for (uint32_t b = 1; b < 1024; b++) ZelkNonOS_NandBbtUpdate(b, 0, NAND_INITIAL_BAD_BLOCK);
    // 1023 bad blocks plus block 0 make 1024.
    EXPECT_EQ(1024, NandGetBbtRsvBlks(1023));   // block 0 stays good through updates
    run({});
    for (int i = 0; i < 5; i++) EXPECT_EQ(0u, ZelkNAND_NftlPartInfo.NumBlks[i]);
}

TEST_F(NandDrvLayout, CheckBlockAllocStopsAtBlockZero)
{
    for (uint32_t b = 1; b < 8; b++) ZelkNonOS_NandBbtUpdate(b, 0, NAND_INITIAL_BAD_BLOCK);
    uint32_t n = 3;
    // Three blocks are wanted and five bad ones are added, 3 + 5 = 8.
    NandCheckBlockAlloc(5, &n);   // 5..1 bad: grows to 8, and stops at block 0
    EXPECT_EQ(8u, n);
}

TEST(NandDrvReserveBlocks, ZonesAndReserveAsATable)
{
    struct Case { int n, minRsv, zones, rsv; };
    // A zone holds up to 1000 blocks, so 1000 gives one zone and 1001 gives two. With a minimum of
    // 5 the reserve rises to 12 for two zones and 20 for three; a minimum of 24 outweighs both.
    const Case cases[] = {
        {8, 5, 1, 5}, {2, 5, 1, 5}, {96, 24, 1, 24}, {101, 24, 1, 24},
        {1000, 24, 1, 24}, {1001, 24, 2, 24}, {1001, 5, 2, 12}, {2500, 5, 3, 20}, {3000, 24, 3, 24},
    };
    for (const Case &c : cases) {
        int zones = -1, rsv = -1;
        ZelkRTSL_NandGetRsvBlks(c.n, 1000, 24, c.minRsv, &zones, &rsv);
        EXPECT_EQ(c.zones, zones) << c.n;
        EXPECT_EQ(c.rsv, rsv) << c.n;
    }
}

} // namespace
