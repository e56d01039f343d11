// The two-bit coding of the bad block table in memory and its update rules.
#include <gtest/gtest.h>

#include <cstring>

#include "ZelkNonOS_Nand.h"

namespace {

class NandDrvBbtCoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
        saved_ = BBT_EXIST;
        BBT_EXIST = 0;   // loaded but not on the flash: updates stay in memory
        ZELK_NAND_DEV_s *d = ZelkRTSL_NandGetDev();
        savedTotal_ = d->DevLogicInfo.TotalBlocks;
        d->DevLogicInfo.TotalBlocks = 1024;
    }
    void TearDown() override
    {
        BBT_EXIST = saved_;
        ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks = savedTotal_;
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
    }
    int saved_ = -1;
    uint16_t savedTotal_ = 0;
};

TEST_F(NandDrvBbtCoding, PairsSitLowestBlockFirst)
{
    struct Case { uint32_t block; int type; size_t byte; uint8_t value; };
    const Case cases[] = {
        {0 + 4, NAND_INITIAL_BAD_BLOCK, 1, 0x03},
        {5, NAND_LATE_DEV_BAD_BLOCK, 1, 0x04},
        {7, NAND_INITIAL_BAD_BLOCK, 1, 0xC0},
        {1023, NAND_LATE_DEV_BAD_BLOCK, 255, 0x40},
        {1022, NAND_INITIAL_BAD_BLOCK, 255, 0x30},
    };
    for (const Case &c : cases) {
        std::memset(g_Bbt, 0, sizeof(g_Bbt));
        ASSERT_EQ(0, ZelkNonOS_NandBbtUpdate(c.block, 0, c.type));
        EXPECT_EQ(c.value, g_Bbt[c.byte]) << "block " << c.block;
        EXPECT_EQ(c.type, ZelkNonOS_NandBbtIsBadBlock(c.block));
        for (size_t i = 0; i < sizeof(g_Bbt); i++)
            if (i != c.byte) ASSERT_EQ(0, g_Bbt[i]) << "byte " << i;
    }
}

TEST_F(NandDrvBbtCoding, CodesReadAsTheirTypes)
{
    g_Bbt[2] = 0x00 | (0x3 << 2) | (0x1 << 4) | (0x2 << 6);   // blocks 8..11
    EXPECT_EQ(NAND_GOOD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(8));
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(9));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(10));
    EXPECT_EQ(NAND_LATE_DEV_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(11));   // 10 reads as late
}

TEST_F(NandDrvBbtCoding, UpdatesOrTheBadRecordAndClearTheGoodOne)
{
    // A late mark never turns a factory-bad record into a late one.
    ZelkNonOS_NandBbtUpdate(12, 0, NAND_INITIAL_BAD_BLOCK);
    ZelkNonOS_NandBbtUpdate(12, 0, NAND_LATE_DEV_BAD_BLOCK);
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(12));
    // A factory mark over a late record gives factory bad.
    ZelkNonOS_NandBbtUpdate(13, 0, NAND_LATE_DEV_BAD_BLOCK);
    ZelkNonOS_NandBbtUpdate(13, 0, NAND_INITIAL_BAD_BLOCK);
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(13));
    // Bad block 0 means "record GoodBlock good".
    ZelkNonOS_NandBbtUpdate(0, 12, 0);
    EXPECT_EQ(NAND_GOOD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(12));
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(13));
    // Block 0 cannot be recorded bad through an update.
    ZelkNonOS_NandBbtUpdate(0, 0, NAND_LATE_DEV_BAD_BLOCK);
    EXPECT_EQ(NAND_GOOD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(0));
}

TEST_F(NandDrvBbtCoding, BlocksOutsideTheDeviceReadBad)
{
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(1024));
    EXPECT_EQ(NAND_INITIAL_BAD_BLOCK, ZelkNonOS_NandBbtIsBadBlock(0xFFFFFFFFu));
    EXPECT_EQ(-1, ZelkNonOS_NandBbtUpdate(ZELK_NAND_BBT_MAX_BLKS, 0, NAND_LATE_DEV_BAD_BLOCK));
}

} // namespace
