// Partition programming after the checks: the device tree with the kernel,
// the partition table record, and the hibernation erase, against the NAND
// fakes.
#include "fwcore_fixture.h"

#include <algorithm>

namespace {

// One erase block of 128 KiB, which is also the largest device tree accepted, since it has a
// single block to live in.
constexpr uint32_t kBlock = 131072;

// Console texts are mostly compared whole, so these pieces must match the programmer's output to
// the character, line breaks included.
std::string Announce(const char *name) { return std::string("\r\nProgram ") + name + " to NAND flash ..."; }
const std::string kCrcOk = "\r\nverifying image crc ... Done\n";

class FwCoreNandPart : public FwCoreFixture {
protected:
    // A partition table already written by an earlier image.
    void ValidTable()
    {
        std::memset(&g_Fake.ptb, 0, sizeof(g_Fake.ptb));
        for (auto &e : g_Fake.ptb.Part) e.Magic = NAND_PTB_MAGIC;
        // The loop above marks every entry; the last five go back to zero because valid tables
        // carry the magic in the first ten only.
        for (int i = 10; i < 15; i++) g_Fake.ptb.Part[i].Magic = 0;
        g_Fake.ptb.Param.Magic = NAND_PTB_MAGIC;
    }
    // Copies the layout held in memory at the time of the call, so a test that alters
    // ZelkNAND_FwPartInfo first gets the altered ranges. FakeNand::Reset drops the record again.
    void ValidMetaWithBoardLayout()
    {
        uint32_t start[15] = {}, num[15] = {};
        for (int i = 0; i < 10; i++) {
            start[i] = ZelkNAND_FwPartInfo.StartBlk[i];
            num[i] = ZelkNAND_FwPartInfo.NumBlks[i];
        }
        g_Fake.SetValidMeta(start, num);
    }
    // The block numbers start to start + num - 1 in ascending order, e.g. Range(637, 144) is 637
    // to 780. Compared with the recorded erases, it checks the order as well as the set.
    std::vector<uint32_t> Range(uint32_t start, uint32_t num)
    {
        std::vector<uint32_t> v;
        for (uint32_t b = start; b < start + num; b++) v.push_back(b);
        return v;
    }
};

TEST_F(FwCoreNandPart, FirstImageOnErasedFlashSanitizesWholeTable)
{
    TestImage img = MakeImage(5000);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), 0);
    EXPECT_EQ(Tx(), Announce("Bootloader") + kCrcOk + "\rprogress: 100" +
                        "\r\nPTB on flash is outdated, sanitizing ...");
    // The image blocks come first and the table is read and written after them, so the table does
    // not describe an image before it is on the flash.
    EXPECT_EQ(g_Fake.events, (std::vector<std::string>{"prog 3+2", "getptb", "setptb"}));
    EXPECT_EQ(g_Fake.dev_param_calls, 1);

    // ptb_handed is copied before the fake writer repairs any magic, so these checks show what the
    // programmer set itself. Checking ptb instead would hide a missing magic.
    const ZELK_NAND_PART_TABLE_s &t = g_Fake.ptb_handed;
    for (int i = 0; i < 10; i++) EXPECT_EQ(t.Part[i].Magic, NAND_PTB_MAGIC) << i;
    for (int i = 10; i < 15; i++) EXPECT_EQ(t.Part[i].Magic, 0u) << i;
    const ZELK_NAND_PART_s &e = t.Part[2];
    const ZELK_IMG_HEADER *h = img.hdr();
    EXPECT_EQ(e.Crc32, h->Crc32);
    EXPECT_EQ(e.VerNum, h->VerNum);
    EXPECT_EQ(e.VerDate, h->VerDate);
    EXPECT_EQ(e.ImgLen, h->ImgLen);
    EXPECT_EQ(e.MemAddr, h->MemAddr);
    EXPECT_EQ(e.Flag, 0x35u) << "all 32 bits of Flag";
    EXPECT_EQ(t.Part[3].ImgLen, 0u);
    // The erased parameter block had no valid magic: the whole table was cleared.
    const uint8_t *param = reinterpret_cast<const uint8_t *>(&t.Param);
    EXPECT_TRUE(std::all_of(param, param + sizeof(t.Param), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(t.Rsv, t.Rsv + sizeof(t.Rsv), [](uint8_t b) { return b == 0; }));
}

TEST_F(FwCoreNandPart, ValidTableIsKeptAndOnlyTheEntryChanges)
{
    // With every magic in place nothing is sanitized. The values set in entry 5, the serial number
    // and Rsv are markers that must survive the update of entry 3.
    ValidTable();
    g_Fake.ptb.Part[5].ImgLen = 4242;
    std::strcpy(g_Fake.ptb.Param.SN, "SN-0001");
    g_Fake.ptb.Rsv[7] = 0x5A;
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(3, img.data(), img.len()), 0);
    EXPECT_EQ(Tx(), Announce("SD Firmware Update Code") + kCrcOk + "\rprogress: 100");
    EXPECT_EQ(g_Fake.ptb.Part[5].ImgLen, 4242u);
    EXPECT_EQ(g_Fake.ptb.Part[3].ImgLen, 300u);
    EXPECT_STREQ(g_Fake.ptb.Param.SN, "SN-0001");
    EXPECT_EQ(g_Fake.ptb.Rsv[7], 0x5A);
}

TEST_F(FwCoreNandPart, OutdatedEntriesWithValidParametersKeepNetDeviceInfo)
{
    ValidTable();
    // One wrong magic among the first ten entries makes the whole entry list outdated, so even the
    // intact entry 5 is cleared. The parameter block has its own magic, still valid here, and is
    // kept together with Rsv.
    g_Fake.ptb.Part[8].Magic = 0x12345678u;
    g_Fake.ptb.Part[5].ImgLen = 4242;
    std::strcpy(g_Fake.ptb.Param.SN, "SN-0002");
    std::strcpy(g_Fake.ptb.Param.CmdLine, "console=ttyS0");
    g_Fake.ptb.Param.Wifi[1].IP = 0xC0A80101u;
    g_Fake.ptb.Rsv[100] = 0x77;
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), 0);
    EXPECT_EQ(Tx(), Announce("Bootloader") + kCrcOk + "\rprogress: 100" +
                        "\r\nPTB on flash is outdated, sanitizing ...\r\nKeep net device info ...");
    const ZELK_NAND_PART_TABLE_s &t = g_Fake.ptb;
    EXPECT_EQ(t.Part[5].ImgLen, 0u) << "entries are cleared";
    for (int i = 0; i < 10; i++) EXPECT_EQ(t.Part[i].Magic, NAND_PTB_MAGIC);
    EXPECT_EQ(t.Part[2].ImgLen, 300u);
    EXPECT_STREQ(t.Param.SN, "SN-0002");
    EXPECT_STREQ(t.Param.CmdLine, "console=ttyS0");
    EXPECT_EQ(t.Param.Wifi[1].IP, 0xC0A80101u);
    EXPECT_EQ(t.Rsv[100], 0x77);
}

TEST_F(FwCoreNandPart, UnreadableTableIsReplacedAndReportedLost)
{
    // The fake then returns the error and fills the caller's table with 0xFF, so no magic is valid
    // and the sanitizing message follows the loss message.
    g_Fake.get_ptb_result = -2;
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), 0) << "the image itself is written";
    EXPECT_EQ(Tx(), Announce("Bootloader") + kCrcOk + "\rprogress: 100" + "\r\nCan't get ptb, erase it" +
                        "\r\nPartition table lost: its entries and parameters are not kept!" +
                        "\r\nPTB on flash is outdated, sanitizing ...");
    EXPECT_EQ(g_Fake.ptb.Part[2].ImgLen, 300u);
    // The result of NandPart is 0 despite the loss, so this flag is how a caller learns that the
    // old entries are gone.
    EXPECT_EQ(ZelkFWPROG_PartTableLost(), 1);
}

TEST_F(FwCoreNandPart, TableIsReadOnceAndKeptForTheRun)
{
    ValidTable();
    std::strcpy(g_Fake.ptb.Param.SN, "SN-0003");
    g_Fake.ptb.Part[6].ImgLen = 777;   // an image this run does not write
    TestImage bld = MakeImage(300), pba = MakeImage(400);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, bld.data(), bld.len()), 0);
    // The table's block then fails and the readers would find an erased
    // block: the run goes on with the table it holds.
    std::memset(&g_Fake.ptb, 0xFF, sizeof(g_Fake.ptb));
    // The fake still records the table in ptb_handed but does not store it, so the entry for
    // partition 3 can reach the last write only through the programmer's own copy.
    g_Fake.set_ptb_result = -4;
    EXPECT_EQ(ZelkFWPROG_NandPart(3, pba.data(), pba.len()), -4);
    g_Fake.set_ptb_result = 0;
    EXPECT_EQ(ZelkFWPROG_NandPart(2, bld.data(), bld.len()), 0);
    EXPECT_EQ(std::count(g_Fake.events.begin(), g_Fake.events.end(), "getptb"), 1) << "read once";
    // Taken from the third call: it combines the old entry 6 and serial number, the entry whose
    // write failed, and the new entry 2.
    const ZELK_NAND_PART_TABLE_s &t = g_Fake.ptb_handed;
    EXPECT_EQ(t.Part[2].ImgLen, 300u);
    EXPECT_EQ(t.Part[3].ImgLen, 400u) << "an entry whose table write failed stays in the table held";
    EXPECT_EQ(t.Part[6].ImgLen, 777u);
    EXPECT_STREQ(t.Param.SN, "SN-0003");
    // A failed table write is not a lost table: the contents were read successfully and are still
    // held.
    EXPECT_EQ(ZelkFWPROG_PartTableLost(), 0);
    EXPECT_EQ(Tx().find("sanitizing"), std::string::npos);
}

TEST_F(FwCoreNandPart, TableWriteFailureIsTheResult)
{
    // The blocks were programmed without error, yet the table writer's code is returned unchanged;
    // two different values show that it is not replaced by a fixed one.
    g_Fake.set_ptb_result = -3;
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), -3);
    g_Fake.set_ptb_result = -4;
    EXPECT_EQ(ZelkFWPROG_NandPart(2, img.data(), img.len()), -4);
}

TEST_F(FwCoreNandPart, FailedBlockProgrammingLeavesTableAndSkipsHibernationForOthers)
{
    // The queue answers programming calls in order, so the single call here fails. The table is
    // then neither read nor written, and partition 5 does not trigger the hibernation erase.
    g_Fake.prog_results = {-1};
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(5, img.data(), img.len()), -1);
    EXPECT_EQ(g_Fake.events, (std::vector<std::string>{"prog 69+40"}));
    EXPECT_TRUE(g_Fake.erases.empty());
}

TEST_F(FwCoreNandPart, SystemSoftwareErasesHibernationEvenWhenWriteFails)
{
    ValidMetaWithBoardLayout();
    g_Fake.prog_results = {-1};
    TestImage img = MakeImage(300);
    // The successful erase that follows must not hide the failed write, so the result stays -1.
    EXPECT_EQ(ZelkFWPROG_NandPart(4, img.data(), img.len()), -1);
    EXPECT_EQ(g_Fake.erases, Range(637, 144));
    // There is no progress text because the fake reports progress only for a write that succeeds.
    EXPECT_EQ(Tx(), Announce("System Software") + kCrcOk + "\r\nerase Linux Hibernation Image ...Done");
}

TEST_F(FwCoreNandPart, SystemSoftwareWrittenThenHibernationErasedAndEntry9Cleared)
{
    ValidTable();
    ValidMetaWithBoardLayout();
    g_Fake.ptb.Part[9].ImgLen = 999;
    // Both bad blocks lie inside partition 9 but are treated differently: 700 is marked bad from
    // the factory and must not be erased, while 701 went bad later and is erased like a good
    // block.
    g_Fake.bad[700] = NAND_INITIAL_BAD_BLOCK;
    g_Fake.bad[701] = NAND_LATE_DEV_BAD_BLOCK;
    TestImage img = MakeImage(300);
    EXPECT_EQ(ZelkFWPROG_NandPart(4, img.data(), img.len()), 0);

    std::vector<uint32_t> expect = Range(637, 144);
    expect.erase(std::find(expect.begin(), expect.end(), 700u));
    EXPECT_EQ(g_Fake.erases, expect) << "factory bad skipped, late bad erased";
    // The two setptb events are separate updates: the first records the new image in entry 4, the
    // second clears entry 9 after the erase.
    EXPECT_EQ(g_Fake.events, (std::vector<std::string>{"prog 21+48", "getptb", "setptb", "getmeta",
                                                       "badline 700 1", "setptb"}))
        << "the table is read once";
    // Erases return the status word 0xE0, not 0: the entry is still cleared
    // (all 0xFF in the table handed to the writer, which makes it empty).
    const uint8_t *e9 = reinterpret_cast<const uint8_t *>(&g_Fake.ptb_handed.Part[9]);
    EXPECT_TRUE(std::all_of(e9, e9 + 28, [](uint8_t b) { return b == 0xFF; }));
    // Entry 4 must survive the second table write, which starts from the table held in memory.
    EXPECT_EQ(g_Fake.ptb.Part[4].ImgLen, 300u);
    EXPECT_EQ(Tx(), Announce("System Software") + kCrcOk + "\rprogress: 100" +
                        "\r\nerase Linux Hibernation Image ...Done");
}

TEST_F(FwCoreNandPart, HibernationEraseFailureIsFirstFailureAndKeepsEntry)
{
    ValidTable();
    ValidMetaWithBoardLayout();
    g_Fake.ptb.Part[9].ImgLen = 999;
    // Two different failures tell the first from the last: the result must be -3 from block 650,
    // not -1 from block 660.
    g_Fake.erase_result[650] = -3;
    g_Fake.erase_result[660] = -1;
    g_Fake.bad[780] = NAND_INITIAL_BAD_BLOCK;  // the last block: its value used to be the result
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(9), -3);
    // The range has 144 blocks and 780 is skipped as factory bad, which leaves 143 calls. Failed
    // erases count too, since the fake notes the block before it answers.
    EXPECT_EQ(g_Fake.erases.size(), 143u) << "the loop goes on after a failure";
    EXPECT_EQ(g_Fake.ptb.Part[9].ImgLen, 999u) << "entry kept";
    EXPECT_EQ(std::count(g_Fake.events.begin(), g_Fake.events.end(), "setptb"), 0);
    EXPECT_EQ(Tx(), "\r\nerase Linux Hibernation Image ... failed! <block 650> failed! <block 660>");
}

TEST_F(FwCoreNandPart, HibernationRangeFromLayoutWhenMetaInvalid)
{
    // The layout in memory differs from the record, to tell them apart.
    ZelkNAND_FwPartInfo.StartBlk[9] = 640;
    // The layout now gives blocks 640 to 642, the range expected whenever the record is refused.
    ZelkNAND_FwPartInfo.NumBlks[9] = 3;
    // Each spoil function runs after Reset, so it starts from a record of 0xFF; the first case
    // leaves it that way.
    struct { const char *name; std::function<void()> spoil; } cases[] = {
        {"erased", [] {}},
        {"read failure", [this] { ValidMetaWithBoardLayout(); g_Fake.get_meta_result = -5; }},
        {"bad magic", [this] { ValidMetaWithBoardLayout(); g_Fake.meta.Magic ^= 1; }},
        {"bad crc", [this] { ValidMetaWithBoardLayout(); g_Fake.meta.PartInfo[9].NumBlks = 145; }},
        {"outside device", [] {
             uint32_t start[15] = {}, num[15] = {};
             // 1000 + 100 ends at 1100, past the 1024 blocks of the device.
             start[9] = 1000; num[9] = 100;
             g_Fake.SetValidMeta(start, num);
         }},
        {"start beyond device", [] {
             uint32_t start[15] = {}, num[15] = {};
             // In 32 bits the sum wraps to 0x10, which looks like a valid end. The start has to be
             // checked against the device as well.
             start[9] = 0xFFFFFFF0u; num[9] = 0x20;
             g_Fake.SetValidMeta(start, num);
         }},
        // A valid record of another layout whose range would take more than
        // the hibernation partition.
        {"up to a table copy", [] {
             uint32_t start[15] = {}, num[15] = {};
             start[9] = 900; num[9] = 101;   // 900-1000, the mirror copy in 1000
             g_Fake.SetValidMeta(start, num);
         }},
        {"over another firmware partition", [] {
             uint32_t start[15] = {}, num[15] = {};
             // Blocks 600 to 639 overlap partition 8, which runs from 237 to 636.
             start[9] = 600; num[9] = 40;    // the end of the root file system
             g_Fake.SetValidMeta(start, num);
         }},
        {"over a media partition", [] {
             uint32_t start[15] = {}, num[15] = {};
             // Blocks 637 to 836 overlap the media partition set up below at 781 to 881.
             start[9] = 637; num[9] = 200;   // into Storage1 from 781
             g_Fake.SetValidMeta(start, num);
         }},
    };
    // The two bad block table copies sit in blocks 1023 and 1000; a range from the record must end
    // below the lower one.
    g_MainBbtDesc.Block = 1023;
    g_MirrBbtDesc.Block = 1000;
    ZelkNAND_NftlPartInfo.StartBlk[MP_Storage0] = 781;
    ZelkNAND_NftlPartInfo.NumBlks[MP_Storage0] = 101;
    for (auto &c : cases) {
        // Clears the recorded erases as well, so each case is compared with its own list only.
        g_Fake.Reset();
        c.spoil();
        EXPECT_EQ(ZelkFWPROG_EraseNandPart(9), 0) << c.name;
        EXPECT_EQ(g_Fake.erases, Range(640, 3)) << c.name;
    }
    // Just below the lowest copy and clear of every other partition: the record's range.
    g_Fake.Reset();
    uint32_t below[15] = {}, nbelow[15] = {};
    // Blocks 950 to 999 stop one short of the copy in block 1000 and start after the media
    // partition's last block, 881, so the record is accepted.
    below[9] = 950; nbelow[9] = 50;
    g_Fake.SetValidMeta(below, nbelow);
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(9), 0);
    EXPECT_EQ(g_Fake.erases, Range(950, 50));
    // The media partition table is a global outside g_Fake, so Reset does not clear it.
    std::memset(&ZelkNAND_NftlPartInfo, 0, sizeof ZelkNAND_NftlPartInfo);
    // A valid record wins over the layout.
    g_Fake.Reset();
    uint32_t start[15] = {}, num[15] = {};
    // Blocks 700 and 701 are outside the layout's 640 to 642, so these erases can only come from
    // the record.
    start[9] = 700; num[9] = 2;
    g_Fake.SetValidMeta(start, num);
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(9), 0);
    EXPECT_EQ(g_Fake.erases, Range(700, 2));
}

TEST_F(FwCoreNandPart, EraseWholeDeviceAndPartitionTable)
{
    // A device of 8 blocks keeps the expected list short. Partition number 15 stands for the whole
    // device, and its erase writes no table afterwards, so none is put back on the emptied flash.
    ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks = 8;
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(15), 0);
    EXPECT_EQ(g_Fake.erases, Range(0, 8));
    EXPECT_EQ(std::count(g_Fake.events.begin(), g_Fake.events.end(), "setptb"), 0);
    EXPECT_EQ(Tx(), "\r\nerase ALL ...Done");

    // Drops the erases and events of the first half, so that the checks below concern the erase of
    // partition 1 alone.
    g_Fake.Reset();
    ValidMetaWithBoardLayout();
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(1), 0);
    EXPECT_EQ(g_Fake.erases, Range(1, 2));
    EXPECT_EQ(std::count(g_Fake.events.begin(), g_Fake.events.end(), "setptb"), 0);
}

TEST_F(FwCoreNandPart, EraseTableUpdateFailure)
{
    ValidMetaWithBoardLayout();
    // The erases themselves succeed; the result -3 comes from the table write that should clear
    // entry 9, and "Done" is not printed.
    g_Fake.set_ptb_result = -3;
    g_Fake.get_ptb_result = -2;
    EXPECT_EQ(ZelkFWPROG_EraseNandPart(9), -3);
    std::string tx = Tx();
    EXPECT_EQ(tx, "\r\nerase Linux Hibernation Image ...Can't get ptb, erase it"
                  "\r\nPartition table lost: its entries and parameters are not kept!Unable to update PTB!");
}

// --- the device tree with the kernel ---------------------------------------------

TEST_F(FwCoreNandPart, DeviceTreeTakesLastKernelBlock)
{
    ValidTable();
    ValidMetaWithBoardLayout();
    // The last argument adds 100 bytes of padding after the 3000 of the device tree, so the
    // written data shows whether ImgLen or the blob size sets the length.
    TestImage dtb = MakeDtb(3000, 17, 100);
    SetDtb(&dtb);
    // The largest kernel that fits beside a device tree: 47 of the 48 blocks, 189 to 235, with 236
    // left for the tree.
    TestImage img = MakeImage(47 * kBlock);
    EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), 0);
    ASSERT_EQ(g_Fake.progs.size(), 2u);
    // The device tree is programmed before the kernel. Its block is 189 + 48 - 1 = 236.
    EXPECT_EQ(g_Fake.progs[0].start, 236u);
    EXPECT_EQ(g_Fake.progs[0].num, 1u);
    EXPECT_EQ(g_Fake.progs[0].data, std::vector<uint8_t>(dtb.blob.begin() + 256, dtb.blob.begin() + 256 + 3000));
    EXPECT_TRUE(g_Fake.progs[0].progress);
    EXPECT_EQ(g_Fake.progs[1].start, 189u);
    EXPECT_EQ(g_Fake.progs[1].num, 47u);
    // Each of the two writes reports its own progress, hence the text appears twice.
    EXPECT_EQ(Tx(), Announce("Linux Kernel") + kCrcOk + "\r\nDTB found in firmware!" +
                        "\r\nProgram DTB to the last block of Linux partition!\r\n" + "\rprogress: 100" +
                        "\rprogress: 100" + "\r\nerase Linux Hibernation Image ...Done");
    EXPECT_EQ(g_Fake.ptb.Part[7].ImgLen, 47 * kBlock);
}

TEST_F(FwCoreNandPart, KernelWithoutUsableDeviceTreeIsWrittenAndFails)
{
    ValidTable();
    ValidMetaWithBoardLayout();
    // A marker value: it must still be there after every case, since a kernel that cannot boot is
    // not recorded.
    g_Fake.ptb.Part[7].ImgLen = 1234;
    // Each entry breaks one condition. Byte 256 of the blob is the first payload byte, where the
    // magic starts. A length of 3001 is one more than the payload holds, and kBlock + 1 one more
    // than its block. In the flattened device tree format the version is at offset 20, so 16 bytes
    // end before it.
    struct { const char *name; TestImage dtb; bool absent; } cases[] = {
        {"absent", TestImage(), true},
        {"version 16", MakeDtb(3000, 16), false},
        {"wrong magic", [] { TestImage d = MakeDtb(3000, 17); d.blob[256] = 0; return d; }(), false},
        {"ImgLen beyond blob", [] { TestImage d = MakeDtb(3000, 17); d.hdr()->ImgLen = 3001; return d; }(), false},
        {"ImgLen over one block", MakeDtb(kBlock + 1, 17), false},
        {"blob without payload", [] { TestImage d = MakeDtb(3000, 17); d.blob.resize(256); return d; }(), false},
        {"too short for the version", [] { TestImage d = MakeDtb(3000, 17); d.hdr()->ImgLen = 0x10; return d; }(), false},
    };
    TestImage img = MakeImage(1000);
    for (auto &c : cases) {
        g_Fake.progs.clear();
        SetDtb(c.absent ? nullptr : &c.dtb);
        // The kernel cannot boot: its result says so, as for a failed
        // device-tree write, once the kernel itself is written.
        EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), -1) << c.name;
        ASSERT_EQ(g_Fake.progs.size(), 1u) << c.name;
        EXPECT_EQ(g_Fake.progs[0].start, 189u);
        // With no device tree to place, the last block is not set aside and the kernel gets the
        // whole range, 189 to 236.
        EXPECT_EQ(g_Fake.progs[0].num, 48u) << c.name << ": the kernel keeps all its blocks";
        EXPECT_EQ(g_Fake.ptb.Part[7].ImgLen, 1234u) << c.name << ": the entry stays as it was";
        EXPECT_EQ(Tx(), Announce("Linux Kernel") + kCrcOk + "\r\nDTB is not found in firmware!" +
                            "\r\nLinux can't be booted!\r\n" + "\rprogress: 100" +
                            "\r\nerase Linux Hibernation Image ...Done") << c.name;
    }
    // A device tree of exactly one block is present.
    TestImage full = MakeDtb(kBlock, 17);
    SetDtb(&full);
    g_Fake.progs.clear();
    EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), 0);
    EXPECT_EQ(g_Fake.progs.size(), 2u);
}

TEST_F(FwCoreNandPart, FailedDeviceTreeWriteFailsKernel)
{
    ValidTable();
    ValidMetaWithBoardLayout();
    g_Fake.ptb.Part[7].ImgLen = 1234;
    TestImage dtb = MakeDtb(3000, 17);
    SetDtb(&dtb);
    TestImage img = MakeImage(1000);
    // The device-tree write fails: the kernel is still written into the
    // blocks before the device tree's, then fails with -1; a kernel write
    // that fails on its own keeps its own result.
    struct { const char *name; std::deque<int> results; int want; } cases[] = {
        {"kernel written", {-1, 0}, -1},
        {"kernel written, status word", {-3, 0xE0}, -1},
        {"kernel fails too", {-1, -1}, -1},
    };
    for (auto &c : cases) {
        g_Fake.progs.clear();
        // Erases and events are cleared for each case, because the checks below compare full lists
        // and counts.
        g_Fake.erases.clear();
        g_Fake.events.clear();
        g_Fake.prog_results = c.results;
        EXPECT_EQ(ZelkFWPROG_NandPart(7, img.data(), img.len()), c.want) << c.name;
        ASSERT_EQ(g_Fake.progs.size(), 2u) << c.name << ": the kernel is written after the device tree";
        EXPECT_EQ(g_Fake.progs[0].start, 236u) << c.name;
        EXPECT_EQ(g_Fake.progs[0].num, 1u) << c.name;
        EXPECT_EQ(g_Fake.progs[1].start, 189u) << c.name;
        // The kernel stays within 47 blocks although the tree's write failed: the last block
        // remains the tree's, unlike the case where no usable tree exists.
        EXPECT_EQ(g_Fake.progs[1].num, 47u) << c.name;
        EXPECT_EQ(g_Fake.progs[1].data, std::vector<uint8_t>(img.blob.begin() + 256, img.blob.begin() + 256 + 1000))
            << c.name;
        EXPECT_EQ(g_Fake.ptb.Part[7].ImgLen, 1234u) << c.name << ": the entry stays as it was";
        EXPECT_EQ(g_Fake.erases, Range(637, 144)) << c.name << ": the hibernation image is still erased";
        // No table update for the kernel: the only table write is the
        // hibernation erase's.
        EXPECT_EQ(std::count(g_Fake.events.begin(), g_Fake.events.end(), "setptb"), 1) << c.name;
        // This counter is not cleared between cases. It rises when an image is recorded in the
        // table, so zero confirms that no kernel entry was made in the cases run so far.
        EXPECT_EQ(g_Fake.dev_param_calls, 0) << c.name;
    }
}

TEST(FwCoreProgress, FormatsPercentage)
{
    // No fixture here: the test builds its own SoC. mem comes first because soc keeps its address
    // and must be destroyed before it.
    simsoc::HostMemory mem;
    simsoc::Soc soc(&mem);
    simsoc::set_current_bus(&soc.bus);
    EXPECT_EQ(NandOutputProgress(42, nullptr), 0);
    EXPECT_EQ(NandOutputProgress(100, nullptr), 0);
    // Each text starts with a carriage return and has no line feed, so on a terminal the new
    // percentage overwrites the old one.
    EXPECT_EQ(soc.uart0->tx, "\rprogress: 42\rprogress: 100");
    // The current bus is a global pointer into soc, which is about to go out of scope; it must not
    // be left pointing there for later tests.
    simsoc::set_current_bus(nullptr);
}

} // namespace
