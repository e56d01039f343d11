// The image checks of ZelkFWPROG_NandPart in their order, as a table: result
// code, the exact console bytes, and no flash access for a failing image.
#include "fwcore_fixture.h"

#include <functional>

namespace {

constexpr uint32_t kBlock = 131072;

struct CheckCase {
    const char *name;
    int part;
    uint32_t img_len;
    std::function<void(TestImage &)> mutate;  // applied after the CRC was set
    int expect;
    std::string console;   // whole console output of the call (failures)
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

const std::string kCrcOk = "\r\nverifying image crc ... Done\n";

std::string Announce(const char *name) { return std::string("\r\nProgram ") + name + " to NAND flash ..."; }

class FwCoreImageCheck : public FwCoreFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FwCoreImageCheck, FirstFailingCheckDecides)
{
    const CheckCase &c = GetParam();
    TestImage img = MakeImage(c.img_len);
    if (c.mutate) c.mutate(img);

    std::string console = c.console;
    if (c.expect == -3) {
        // The line carries the computed CRC first (here computed bit by bit,
        // independently of the program's), then the stored one.
        uint32_t computed = RefCrc32(img.data() + IMG_HEADER_SIZE, img.hdr()->ImgLen);
        char buf[64];
        snprintf(buf, sizeof buf, "0x%08x != 0x%08x failed!", computed, img.hdr()->Crc32);
        console = Announce(ZelkNAND_PartitionName[c.part]) + "\r\nverifying image crc ..." + buf;
    }

    int r = ZelkFWPROG_NandPart(c.part, img.data(), img.len());
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(Tx(), console);
    EXPECT_TRUE(g_Fake.progs.empty());
    EXPECT_TRUE(g_Fake.erases.empty());
    EXPECT_TRUE(g_Fake.events.empty()) << "the flash is not touched";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FwCoreImageCheck,
    ::testing::Values(
        CheckCase{"BadMagic", 2, 100, [](TestImage &i) { i.hdr()->Magic = 0xA324EB91u; }, -1,
                  Announce("Bootloader") + "\r\nwrong magic!"},
        CheckCase{"Version0", 2, 100, [](TestImage &i) { i.hdr()->VerNum = 0; }, -4,
                  Announce("Bootloader") + "\r\ninvalid version!"},
        CheckCase{"Date0", 3, 100, [](TestImage &i) { i.hdr()->VerDate = 0; }, -5,
                  Announce("SD Firmware Update Code") + "\r\ninvalid date!"},
        CheckCase{"MagicBeforeVersionAndDate", 4, 100,
                  [](TestImage &i) { i.hdr()->Magic = 0; i.hdr()->VerNum = 0; i.hdr()->VerDate = 0; }, -1,
                  Announce("System Software") + "\r\nwrong magic!"},
        CheckCase{"VersionBeforeDate", 5, 100,
                  [](TestImage &i) { i.hdr()->VerNum = 0; i.hdr()->VerDate = 0; i.hdr()->Crc32 ^= 1; }, -4,
                  Announce("DSP uCode") + "\r\ninvalid version!"},
        CheckCase{"CrcMismatch", 6, 100, [](TestImage &i) { i.hdr()->Crc32 = 0x12345678u; }, -3, ""},
        CheckCase{"CrcBeforeSize", 2, 262145, [](TestImage &i) { i.hdr()->Crc32 = 0x1u; }, -3, ""},
        CheckCase{"BstOver2KiB", 0, 2049, nullptr, -2,
                  Announce("Bootstrap") + kCrcOk + "BST length is bigger than 2KB"},
        CheckCase{"OverPartition", 2, 262145, nullptr, -2,
                  Announce("Bootloader") + kCrcOk + "Bootloader length is bigger than partition size"},
        CheckCase{"KernelLeavesNoBlockForDtb", 7, 47 * kBlock + 1, nullptr, -2,
                  Announce("Linux Kernel") + kCrcOk + "Please reserve 1 block for Linux DTB! Linux Kernel"},
        CheckCase{"ImgLenBeyondBlob", 2, 100, [](TestImage &i) { i.hdr()->ImgLen = 101; }, -2,
                  Announce("Bootloader") + "\r\nBootloader length is bigger than the image"},
        CheckCase{"ImgLenHuge", 8, 64, [](TestImage &i) { i.hdr()->ImgLen = 0xFFFFFFF0u; }, -2,
                  Announce("Linux Root FS") + "\r\nLinux Root FS length is bigger than the image"},
        CheckCase{"BlobShorterThanHeader", 2, 0, [](TestImage &i) { i.blob.resize(200); }, -2,
                  Announce("Bootloader") + "\r\nBootloader image is shorter than its header"},
        CheckCase{"PartitionTable", 1, 100, nullptr, -1, ""},
        CheckCase{"Hibernation10", 10, 100, nullptr, -1, ""},
        CheckCase{"Negative", -1, 100, nullptr, -1, ""}),
    [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

// The CRC lines carry computed values: built here.
TEST_F(FwCoreFixture, CrcMismatchPrintsComputedThenStored)
{
    // The payload of MakeImage(100): bytes 13 * i + 1, whose CRC-32 is 0x53a59996.
    TestImage img = MakeImage(100);
    img.hdr()->Crc32 = 0x0000ABCDu;
    EXPECT_EQ(ZelkFWPROG_NandPart(6, img.data(), img.len()), -3);
    EXPECT_EQ(Tx(), Announce("System ROM Data") + "\r\nverifying image crc ..." +
                        "0x53a59996 != 0x0000abcd failed!");
    EXPECT_TRUE(g_Fake.events.empty());
}

TEST_F(FwCoreFixture, KernelWithoutLayoutFailsLikeEveryImage)
{
    // A failed NAND initialisation leaves the layout empty: the kernel is not
    // blamed for its size, it goes to the block programmer like every other
    // image, which fails a range of no blocks (-1).
    ZelkNAND_FwPartInfo.StartBlk[7] = 0;
    ZelkNAND_FwPartInfo.NumBlks[7] = 0;
    g_Fake.prog_results = {-1};
    TestImage img = MakeImage(1000);
    EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), -1);
    EXPECT_EQ(Tx(), Announce("Linux Kernel") + kCrcOk + "\r\nerase Linux Hibernation Image ...Done");
    ASSERT_EQ(g_Fake.progs.size(), 1u);
    EXPECT_EQ(g_Fake.progs[0].num, 0u);
}

// Boundaries that pass: the image goes on to the flash.
struct PassCase {
    const char *name;
    int part;
    uint32_t img_len;
    uint32_t start, num;  // the block range the payload is written to
};

void PrintTo(const PassCase &c, std::ostream *os) { *os << c.name; }

class FwCoreImagePass : public FwCoreFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(FwCoreImagePass, ImageIsWritten)
{
    const PassCase &c = GetParam();
    TestImage dtb = MakeDtb(3000, 17);
    if (c.part == 7) SetDtb(&dtb);   // a kernel needs its device tree
    TestImage img = MakeImage(c.img_len, 3, 77);
    EXPECT_EQ(ZelkFWPROG_NandPart(c.part, img.data(), img.len()), 0);
    ASSERT_FALSE(g_Fake.progs.empty());
    const FakeNand::Prog &p = g_Fake.progs.back();
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.num, c.num);
    EXPECT_EQ(p.data.size(), c.img_len) << "the payload only, without header and padding";
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), img.blob.begin() + IMG_HEADER_SIZE));
    EXPECT_TRUE(p.progress);
    std::string tx = Tx();
    EXPECT_NE(tx.find(kCrcOk), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FwCoreImagePass,
    ::testing::Values(PassCase{"Bst2048", 0, 2048, 0, 1}, PassCase{"BldAtPartitionSize", 2, 262144, 3, 2},
                      PassCase{"Kernel47Blocks", 7, 47 * kBlock, 189, 47},
                      PassCase{"EmptyPayload", 3, 0, 5, 16}),
    [](const ::testing::TestParamInfo<PassCase> &i) { return std::string(i.param.name); });

} // namespace
