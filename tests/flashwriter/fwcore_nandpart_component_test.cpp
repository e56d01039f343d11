// Partition programming through the real NAND driver, flash layers and the
// simulated chip: what ends up on the flash (payload blocks, device tree,
// partition table entries, the erased hibernation partition).
#include "fwcore_images.h"
#include "fwcore_soc_fixture.h"

#include "ZelkNonOS_Nand.h"
#include "ZelkRTSL_Fio.h"
#include "ZelkRTSL_Pll.h"
#include "ZelkNAND_DevInfo.h"
#include "flashctl.h"

#include <algorithm>

namespace {

// Geometry of the simulated chip: a page is 2048 main bytes followed by 128 spare bytes, and 64
// pages make a block of 131072 main bytes. The tests derive page and block positions from these
// values.
constexpr uint32_t kMain = 2048, kSpare = 128, kPages = 64, kBlock = kMain * kPages;

// The block programmer writes whole pages: images are padded as the build pads
// them, to whole pages after the header.
uint32_t PagePad(uint32_t len) { return (kMain - len % kMain) % kMain; }
// The pad brings the payload to whole pages: 3000 bytes leave 952 in the second page, so 1096 are
// added to reach 4096. The outer modulo in PagePad gives 0 instead of a full extra page when the
// length is already a multiple.
TestImage PaddedImage(uint32_t len, uint8_t seed) { return MakeImage(len, seed, PagePad(len)); }
TestImage PaddedDtb(uint32_t len) { return MakeDtb(len, 17, PagePad(len)); }

// Each test calls Init first, then prepares flash contents, programs or erases, and checks the
// outcome in two ways: Main and Erased read the chip directly, past the driver, while Table goes
// through the driver's own reader.
class FwCoreFlash : public FwCoreSocFixture {
protected:
    void SetUp() override
    {
        FwCoreSocFixture::SetUp();
        flash = simsoc::flash_system(*soc);
        ASSERT_NE(flash, nullptr);
        // From here on SetUp resets driver globals. They outlive the fixture object, so state left
        // by an earlier test in the same process would otherwise leak into this one.
        std::memset(&g_ZelkRTSL_FioCtrl, 0, sizeof g_ZelkRTSL_FioCtrl);
        ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] = 432000000u;
        BBT_EXIST = -1;
        std::memset(g_Bbt, 0, sizeof g_Bbt);
        // Neither bad block table copy has a known block yet, so the driver cannot start from
        // positions that belonged to an earlier test's chip.
        g_MainBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
        g_MirrBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
        std::memset(&ZelkNAND_FwPartInfo, 0, sizeof ZelkNAND_FwPartInfo);
        std::memset(&ZelkNAND_NftlPartInfo, 0, sizeof ZelkNAND_NftlPartInfo);
        // No device tree by default; the kernel tests set both addresses themselves.
        DtbImageBegin = DtbImageEnd = 0;
    }
    // Faults must be loaded before the driver is initialised, so that they are in place while it
    // first looks at the chip. A failed ASSERT in here leaves this helper, not the test that
    // called it.
    void Init(const std::string &faults = "")
    {
        if (!faults.empty()) {
            std::string err;
            ASSERT_TRUE(flash->chip.load_faults_text(faults, &err)) << err;
            flash->chip.apply_factory_marks();
        }
        ASSERT_EQ(ZelkNonOS_NandInit(&ZelkNAND_DevInfo), 0);
        // The tests use fixed block numbers such as 650 and 700, which make sense only if
        // partition 9 covers blocks 637 to 780.
        ASSERT_EQ(ZelkNAND_FwPartInfo.StartBlk[9], 637u);
        ASSERT_EQ(ZelkNAND_FwPartInfo.NumBlks[9], 144u);
        Tx();
    }
    std::vector<uint8_t> Main(uint32_t block, uint32_t page)
    {
        std::vector<uint8_t> p(kMain + kSpare);
        flash->chip.read_page(block * kPages + page, p.data());
        // read_page fills main and spare bytes together; the spare part is cut off so that the
        // result compares directly with image data.
        p.resize(kMain);
        return p;
    }
    // True only if all 64 pages read 0xFF, spare bytes included, so a single programmed page
    // anywhere in the block is noticed.
    bool Erased(uint32_t block)
    {
        for (uint32_t page = 0; page < kPages; page++) {
            std::vector<uint8_t> p(kMain + kSpare);
            flash->chip.read_page(block * kPages + page, p.data());
            if (std::any_of(p.begin(), p.end(), [](uint8_t b) { return b != 0xFF; })) return false;
        }
        return true;
    }
    // Something in the hibernation partition and in its table entry, as a
    // previous firmware would have left.
    void OldHibernationImage()
    {
        std::vector<uint8_t> page(kMain + kSpare, 0x5A);
        // Page 3 of block 700, raw page 44803, lies inside partition 9. One dirty page is enough
        // to make Erased(700) false.
        flash->chip.program_raw(700 * kPages + 3, page.data());
        ZELK_NAND_PART_TABLE_s t;
        ZelkNonOS_NandGetPartTable(&t);
        std::memset(&t, 0, sizeof t);
        for (int i = 0; i < 10; i++) t.Part[i].Magic = NAND_PTB_MAGIC;
        t.Param.Magic = NAND_PTB_MAGIC;
        // A recognisable length: tests look for 0x1234 to tell a kept entry from a cleared one.
        t.Part[9].ImgLen = 0x1234;
        ASSERT_EQ(ZelkNonOS_NandSetPartTable(&t), 0);
        ASSERT_EQ(Table().Part[9].ImgLen, 0x1234u);
        Tx();
    }
    ZELK_NAND_PART_TABLE_s Table()
    {
        ZELK_NAND_PART_TABLE_s t;
        // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(ZelkNonOS_NandGetPartTable(&t), 0);
        return t;
    }
    // An empty entry is not an erased one: it carries the valid magic and zeros, whereas erased
    // flash would read 0xFF in every field.
    static bool EmptyEntry(const ZELK_NAND_PART_s &e)
    {
        return e.Magic == NAND_PTB_MAGIC && e.Crc32 == 0 && e.VerNum == 0 && e.VerDate == 0 && e.ImgLen == 0 &&
               e.MemAddr == 0 && e.Flag == 0;
    }
    static void ExpectEntry(const ZELK_NAND_PART_s &e, TestImage &img)
    {
        EXPECT_EQ(e.Magic, NAND_PTB_MAGIC);
        EXPECT_EQ(e.Crc32, img.hdr()->Crc32);
        EXPECT_EQ(e.VerNum, img.hdr()->VerNum);
        EXPECT_EQ(e.VerDate, img.hdr()->VerDate);
        EXPECT_EQ(e.ImgLen, img.hdr()->ImgLen);
        EXPECT_EQ(e.MemAddr, img.hdr()->MemAddr);
        EXPECT_EQ(e.Flag, img.hdr()->Flag);
    }

    // Set in SetUp from the fixture's SoC and not deleted here.
    simsoc::FlashSystem *flash = nullptr;
};

TEST_F(FwCoreFlash, ImageLandsInItsBlocksAndTable)
{
    Init();
    // The payload of 136072 bytes is padded to 67 pages: 64 fill block 3 and the other three go to
    // block 4.
    TestImage img = PaddedImage(kBlock + 5000, 9);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), 0);
    // The payload starts 256 bytes into the blob; the header before it is not written to the
    // partition.
    EXPECT_EQ(Main(3, 0), std::vector<uint8_t>(img.blob.begin() + 256, img.blob.begin() + 256 + kMain));
    std::vector<uint8_t> tail = Main(4, 2);
    // Page 2 of block 4 holds the last 904 image bytes (5000 - 4096); what follows is padding and
    // is not compared.
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 5000 - 2 * kMain, img.blob.begin() + 256 + kBlock + 2 * kMain));
    ZELK_NAND_PART_TABLE_s t = Table();
    ExpectEntry(t.Part[2], img);
    for (int i = 0; i < 10; i++) if (i != 2) EXPECT_TRUE(EmptyEntry(t.Part[i])) << i;
    EXPECT_EQ(t.Param.Magic, NAND_PTB_MAGIC);
}

TEST_F(FwCoreFlash, SystemSoftwareErasesHibernationAndClearsItsEntry)
{
    Init();
    OldHibernationImage();
    // Proves that block 700 was dirty beforehand, as a fresh chip would pass the later Erased
    // check without any erase.
    ASSERT_FALSE(Erased(700));
    TestImage img = PaddedImage(3000, 4);
    EXPECT_EQ(ZelkFWPROG_NandPart(4, img.data(), img.len()), 0);
    EXPECT_TRUE(Erased(700));
    ZELK_NAND_PART_TABLE_s t = Table();
    ExpectEntry(t.Part[4], img);
    // The erase returns the chip's status word, not 0: the entry is cleared all the same.
    EXPECT_TRUE(EmptyEntry(t.Part[9]));
    std::string tx = Tx();
    EXPECT_NE(tx.find("\r\nerase Linux Hibernation Image ...Done"), std::string::npos) << tx;
}

TEST_F(FwCoreFlash, HibernationEraseFailureKeepsEntryAndGoesOn)
{
    // Block 650 is inside partition 9 and before block 700, so the check on 700 shows whether the
    // loop continues past the failure.
    Init("erase-fail 650\n");
    OldHibernationImage();
    EXPECT_LT(ZelkFWPROG_EraseNandPart(9), 0);
    EXPECT_TRUE(Erased(700)) << "blocks after the failure are still erased";
    EXPECT_EQ(Table().Part[9].ImgLen, 0x1234u);
    std::string tx = Tx();
    EXPECT_NE(tx.find(" failed! <block 650>"), std::string::npos) << tx;
    EXPECT_EQ(tx.find("Done"), std::string::npos) << tx;
}

TEST_F(FwCoreFlash, KernelAndDeviceTree)
{
    Init();
    TestImage dtb = PaddedDtb(3000);
    DtbImageBegin = dtb.addr();
    DtbImageEnd = dtb.addr() + dtb.len();
    TestImage img = PaddedImage(2 * kBlock, 5);
    EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), 0);
    // Partition 7 covers blocks 189 to 236, and the device tree goes to its last block.
    std::vector<uint8_t> d = Main(236, 0);
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + kMain, dtb.blob.begin() + 256));
    EXPECT_EQ(Main(189, 0), std::vector<uint8_t>(img.blob.begin() + 256, img.blob.begin() + 256 + kMain));
    // Two full blocks need no padding, so the image's last page is page 63 of block 190.
    EXPECT_EQ(Main(190, 63), std::vector<uint8_t>(img.blob.end() - kMain, img.blob.end()));
    EXPECT_TRUE(Erased(191)) << "the rest of the range is erased";
    ExpectEntry(Table().Part[7], img);
}

TEST_F(FwCoreFlash, FailedDeviceTreeWriteFailsKernel)
{
    // Only the erase of the device tree's block fails; the kernel's own blocks stay writable.
    Init("erase-fail 236\n");
    TestImage dtb = PaddedDtb(3000);
    DtbImageBegin = dtb.addr();
    DtbImageEnd = dtb.addr() + dtb.len();
    OldHibernationImage();
    TestImage img = PaddedImage(5000, 5);
    EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), -1);
    // The kernel is still written into the blocks before the device tree's.
    EXPECT_EQ(Main(189, 0), std::vector<uint8_t>(img.blob.begin() + 256, img.blob.begin() + 256 + kMain));
    // 5000 bytes are padded to three pages, so page 2 is the last one and holds the end of the
    // blob, padding included.
    EXPECT_EQ(Main(189, 2), std::vector<uint8_t>(img.blob.end() - kMain, img.blob.end()));
    EXPECT_TRUE(Erased(190)) << "the rest of the kernel's range is erased";
    EXPECT_TRUE(EmptyEntry(Table().Part[7])) << "the entry is not recorded";
    EXPECT_TRUE(Erased(700)) << "the hibernation partition is still erased";
}

} // namespace
