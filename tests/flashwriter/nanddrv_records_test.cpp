// The partition table and meta record layouts, checked byte by byte at their
// documented offsets (not through the record types).
#include <gtest/gtest.h>

#include <cstring>

#include "ZelkNonOS_Nand.h"

namespace {

// Builds the value byte by byte, so the checks don't depend on alignment or on the record types:
// 44 33 22 11 gives 0x11223344. The top byte is widened first because shifting 0x80 or more left
// by 24 overflows int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Bitwise reflected CRC-32, starting from all ones and complemented at the end, so an empty input
// gives 0. It is computed here so the record's CRC is not compared with the driver's own routine.
uint32_t crc32_ref(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(NandDrvRecords, PartitionTableOffsets)
{
    ZELK_NAND_PART_TABLE_s t;
    std::memset(&t, 0, sizeof(t));
    t.Part[3].ImgLen = 0x11223344;
    t.Part[14].Magic = NAND_PTB_MAGIC;
    t.Param.UsbDlMode = 0xA1;
    t.Param.AutoBoot = 0xA2;
    std::strcpy(t.Param.CmdLine, "console=ttyS0");
    t.Param.SplashID = 0x55667788;
    t.Param.Wifi[1].Mac[0] = 0xEE;
    t.Param.Wifi[1].Gateway = 0x0A0B0C0D;
    t.Param.Magic = NAND_PTB_MAGIC;
    t.Rsv[0] = 0x5A;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&t);
    // Must stop the test on failure, since the reads below go as far as byte 1528.
    ASSERT_EQ(4096u, sizeof(t));
    EXPECT_EQ(0x11223344u, le32(b + 3 * 28 + 12));
    // Fifteen 28-byte entries end at 420, which is where Param begins.
    EXPECT_EQ(NAND_PTB_MAGIC, le32(b + 14 * 28 + 24));
    EXPECT_EQ(0xA1, b[420 + 32]);
    EXPECT_EQ(0xA2, b[420 + 33]);
    // Fourteen bytes: thirteen characters and the terminating zero.
    EXPECT_EQ(0, std::memcmp(b + 420 + 36, "console=ttyS0", 14));
    EXPECT_EQ(0x55667788u, le32(b + 420 + 1060));
    EXPECT_EQ(0xEE, b[420 + 1064 + 20]);
    EXPECT_EQ(0x0A0B0C0Du, le32(b + 420 + 1064 + 20 + 16));
    EXPECT_EQ(NAND_PTB_MAGIC, le32(b + 420 + 1104));
    EXPECT_EQ(0x5A, b[1528]);
}

TEST(NandDrvRecords, MetaRecordFromTheLayout)
{
    ZELK_NAND_DEV_s *dev = ZelkRTSL_NandGetDev();
    // Device and NFTL layout are globals that this test overwrites; the copies go back at the end.
    ZELK_NAND_DEV_s saved = *dev;
    dev->pNandInfo = &ZelkNAND_DevInfo;
    ZelkRTSL_NandCalFWPartInfo(dev);
    ZELK_NAND_NFTL_PART_s savedNftl = ZelkNAND_NftlPartInfo;
    const uint32_t start[5] = {781, 882, 882, 1002, 1009};
    // Each start is the previous start plus its count: 781 + 101 = 882. The empty second partition
    // therefore shares start 882 with the third.
    const uint32_t num[5] = {101, 0, 120, 7, 13};
    for (int i = 0; i < 5; i++) {
        ZelkNAND_NftlPartInfo.StartBlk[i] = start[i];
        ZelkNAND_NftlPartInfo.NumBlks[i] = num[i];
    }

    ZELK_NAND_PART_META_s m;
    // A non-zero fill, so any byte NandUpdateMeta leaves unwritten fails the zero checks below.
    std::memset(&m, 0xAB, sizeof(m));
    NandUpdateMeta(&m);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&m);
    ASSERT_EQ(2048u, sizeof(m));

    // Running sums of fwNum; the last, 637 + 144 = 781, meets the first NFTL start.
    const uint32_t fwStart[10] = {0, 1, 3, 5, 21, 69, 109, 189, 237, 637};
    const uint32_t fwNum[10] = {1, 2, 2, 16, 48, 40, 80, 48, 400, 144};
    for (int i = 0; i < 15; i++) {
        // Each 40-byte entry holds start, block count and a 32-byte zero-padded name.
        const uint8_t *e = b + 40 * i;
        EXPECT_EQ(i < 10 ? fwStart[i] : start[i - 10], le32(e)) << i;
        EXPECT_EQ(i < 10 ? fwNum[i] : num[i - 10], le32(e + 4)) << i;
        size_t n = std::strlen(ZelkNAND_PartitionName[i]);
        EXPECT_EQ(0, std::memcmp(e + 8, ZelkNAND_PartitionName[i], n)) << i;
        for (size_t k = n; k < 32; k++) ASSERT_EQ(0, e[8 + k]) << i;
    }
    EXPECT_EQ(0, std::memcmp(b + 8, "Bootstrap", 9));
    EXPECT_EQ(0, std::memcmp(b + 12 * 40 + 8, "Index for Video Recording", 25));
    EXPECT_EQ(0x33219FBDu, le32(b + 600));
    for (int i = 604; i < 792; i++) ASSERT_EQ(0, b[i]) << i;   // PartDev, ModelName
    // Load regions.
    EXPECT_EQ(0xA0001000u, le32(b + 792 + 0));
    EXPECT_EQ(0xA04E2A20u, le32(b + 792 + 20));
    EXPECT_EQ(0xA0508000u, le32(b + 792 + 24));
    EXPECT_EQ(0xA056BC00u, le32(b + 792 + 44));
    // The word at +0 plus this one gives the word at +20: 0xA0001000 + 0x004E1A20 = 0xA04E2A20.
    EXPECT_EQ(0x004E1A20u, le32(b + 792 + 48));
    EXPECT_EQ(0x00063BF8u, le32(b + 792 + 72));
    EXPECT_EQ(0xA03DCD40u, le32(b + 792 + 96));
    EXPECT_EQ(0x78u, le32(b + 792 + 100));
    EXPECT_EQ(0xA04E3000u, le32(b + 792 + 104));
    EXPECT_EQ(0x24A78u, le32(b + 792 + 108));
    for (int r = 1; r <= 4; r++) {
        EXPECT_EQ(0u, le32(b + 792 + 4 * r));
        EXPECT_EQ(0u, le32(b + 792 + 48 + 4 * r));
    }
    // CRC over bytes 0-947 with the CRC field and all after it zero.
    uint8_t copy[948];
    std::memcpy(copy, b, sizeof(copy));
    // The CRC cannot cover its own value, so its four bytes count as zero.
    std::memset(copy + 904, 0, 4);
    EXPECT_EQ(crc32_ref(copy, sizeof(copy)), le32(b + 904));
    for (int i = 908; i < 2048; i++) ASSERT_EQ(0, b[i]) << i;

    ZelkNAND_NftlPartInfo = savedNftl;
    *dev = saved;
}

} // namespace
