// The whole main sequence on the host: banner, per-image announcement and
// header dump, report, verdict, the 68-byte result record and the final
// branch to address 0 (which returns here), against the NAND fakes.
#include "fwcore_fixture.h"

#include "ZelkFWPROG.h"
#include "host_fwprog.h"

#include <csetjmp>

namespace {

const std::string kBanner = std::string("\x1b[4l") + "\r\n" + "\r\n" + std::string(64, '-') + "\r\n" +
                            " NAND Flash Programming Utility" + "\r\n" + std::string(64, '-') + "\r\n";
const std::string kReport = "\r\n------ Report ------\r\n";
const std::string kSuccess = "\r\n\t- Program Terminated: SUCCESS -\r\n";
const std::string kFail = "\r\n\t- Program Terminated: FAIL -\r\n";
const std::string kReenter = "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n";
const std::string kCrcOk = "\r\nverifying image crc ... Done\n";

// The header dump of an image made by MakeImage (version 1.2.3, date
// 2026/12/18, load address 0xA0001000, Flag 0x35 of which the dump shows the
// low four bits), written out byte for byte.
std::string Dump(const char *crc, const char *img_len, const char *magic = "0xa324eb90")
{
    return std::string("\r\tCrc32  :\t") + crc + "\n" + "\r\tVersion:\t1.2.3\n" + "\r\tVerDate:\t2026/12/18\n" +
           "\r\tImgLen :\t" + img_len + "\n" + "\r\tMemAddr:\t0xa0001000\n" + "\r\tFlag   :\t0x5\n" +
           "\r\tMagic  :\t" + magic + "\n";
}

std::string ReportLine(const char *name, bool ok)
{
    char b[64];
    snprintf(b, sizeof b, "\r%-26s:\t", name);
    return std::string(b) + (ok ? "success\n" : "FAILED!\n");
}

// Forwards UART0 to its model and notes, for every byte sent, whether the
// result record is already in the result area.
class WatchUart : public simsoc::Device {
public:
    WatchUart(simsoc::Uart0 *uart, const uint32_t *result) : uart_(uart), result_(result) {}
    const char *name() const override { return "watch-uart"; }
    uint32_t read32(uint32_t off) override { return uart_->read32(off); }
    void write32(uint32_t off, uint32_t v) override
    {
        if (off == 0 && (uart_->line_ctrl() & 0x80u) == 0) record_in_place.push_back(result_[0] == FWPROG_RESULT_MAGIC);
        uart_->write32(off, v);
    }
    std::vector<bool> record_in_place;

private:
    simsoc::Uart0 *uart_;
    const uint32_t *result_;
};

class FwCoreMain : public FwCoreFixture {
protected:
    void SetUp() override
    {
        FwCoreFixture::SetUp();
        std::memset(result_area, 0xA5, sizeof(result_area));
        flashwriter_result_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result_area));
        uint32_t *words[] = {&begin_bst_image, &begin_bld_image, &begin_pba_image, &begin_sys_image,
                             &begin_rom_image, &begin_dsp_image, &begin_lnx_image, &begin_dtb_image,
                             &begin_rfs_image, &end_bst_image, &end_bld_image, &end_pba_image,
                             &end_sys_image, &end_rom_image, &end_dsp_image, &end_lnx_image,
                             &end_dtb_image, &end_rfs_image};
        for (uint32_t *w : words) *w = 0x00200000u;  // all absent: equal words
        g_FakeNandInitHook = [] {
            ZelkNonOS_UartPrintf("\r\n[nand init]");
            return -1;  // its result is not examined
        };
    }
    void TearDown() override
    {
        g_FakeNandInitHook = nullptr;
        FwCoreFixture::TearDown();
    }
    static void Link(uint32_t *begin, uint32_t *end, TestImage &img)
    {
        *begin = img.addr();
        *end = img.addr() + img.len();
    }
    // Runs main until its branch to address 0.
    void RunMain()
    {
        int before = ZelkHost_JumpToZeroCount;
        ZelkHost_JumpToZeroArmed = true;
        if (setjmp(ZelkHost_JumpToZeroBuf) == 0) {
            ZelkFWPROG_HostMain();
            FAIL() << "main returned";
        }
        EXPECT_EQ(ZelkHost_JumpToZeroCount, before + 1);
    }
    ZELK_FWPROG_RESULT_s Record()
    {
        ZELK_FWPROG_RESULT_s r;
        std::memcpy(&r, result_area, sizeof(r));
        return r;
    }

    alignas(4) uint8_t result_area[128];
};

TEST_F(FwCoreMain, NoImageLinked)
{
    RunMain();
    EXPECT_EQ(Tx(), kBanner + "\r\n[nand init]" + kReport + kSuccess + kReenter);
    ZELK_FWPROG_RESULT_s r = Record();
    EXPECT_EQ(r.Magic, FWPROG_RESULT_MAGIC);
    EXPECT_EQ(r.BadBlockInfo, 0u);
    for (uint32_t f : r.Flag) EXPECT_EQ(f, 0u);
    for (size_t i = 68; i < sizeof(result_area); i++)
        ASSERT_EQ(result_area[i], 0xA5) << "only 68 bytes are written";
    EXPECT_TRUE(g_Fake.progs.empty());
    EXPECT_EQ(g_Fake.init_calls, 1);
}

TEST_F(FwCoreMain, ImagesInOrderWithReportVerdictAndRecord)
{
    TestImage bst = MakeImage(1000, 1, 2048 - 256 - 1000);
    TestImage bld = MakeImage(4000, 2, 96);
    bld.hdr()->Crc32 ^= 0x00010000u;  // fails with -3
    TestImage sys = MakeImage(3000, 3);
    // A root file system blob longer than 16 MiB, rejected by its magic.
    TestImage rfs = MakeImage(0x2800900u - 256u, 4);
    rfs.hdr()->Magic = 0x11111111u;
    Link(&begin_bst_image, &end_bst_image, bst);
    Link(&begin_bld_image, &end_bld_image, bld);
    Link(&begin_sys_image, &end_sys_image, sys);
    Link(&begin_rfs_image, &end_rfs_image, rfs);
    uint32_t start[15] = {637}, num[15] = {2};
    start[9] = 637; num[9] = 2; start[0] = 0; num[0] = 1;
    g_Fake.SetValidMeta(start, num);

    WatchUart watch(soc->uart0, reinterpret_cast<const uint32_t *>(result_area));
    soc->bus.map(0xE8005000u, 0x100, &watch);
    RunMain();

    // Payload CRC-32s (bytes 13 * i + seed): bst 0x8c7179c3, bld 0x6c5b225a
    // (stored with bit 16 flipped), sys 0x54dd0b41; the root file system's
    // magic is wrong, so its CRC is never computed.
    ASSERT_EQ(bst.hdr()->Crc32, 0x8c7179c3u);
    const std::string crcline = "0x6c5b225a != 0x6c5a225a failed!";
    std::string expect = kBanner + "\r\n[nand init]";
    expect += "\r\n Bootstrap code found in firmware!\n" + Dump("0x8c7179c3", "1000") +
              "\r\nProgram Bootstrap to NAND flash ..." + kCrcOk + "\rprogress: 100" +
              "\r\nPTB on flash is outdated, sanitizing ..." + "\r\nprogram ok\n\n";
    expect += "\r Bootloader code found in firmware!\n" + Dump("0x6c5a225a", "4000") +
              "\r\nProgram Bootloader to NAND flash ..." + "\r\nverifying image crc ..." + crcline +
              "\r\nfailed\n";
    expect += "\r System Software code found in firmware!\n" + Dump("0x54dd0b41", "3000") +
              "\r\nProgram System Software to NAND flash ..." + kCrcOk + "\rprogress: 100" +
              "\r\nerase Linux Hibernation Image ...Done" + "\r\nprogram ok\n\n";
    expect += "\r Linux Root FS code found in firmware!\n" + Dump("0xe5bffe06", "41945088", "0x11111111") +
              "\r\nProgram Linux Root FS to NAND flash ..." + "\r\nwrong magic!" + "\r\nfailed\n";
    expect += kReport + ReportLine("Bootstrap", true) + ReportLine("Bootloader", false) +
              ReportLine("System Software", true) + ReportLine("Linux Root FS", false);
    expect += kFail + kReenter;
    std::string tx = Tx();
    EXPECT_EQ(tx, expect);

    ZELK_FWPROG_RESULT_s r = Record();
    EXPECT_EQ(r.Magic, FWPROG_RESULT_MAGIC);
    EXPECT_EQ(r.BadBlockInfo, 0u);
    uint32_t expect_flag[15] = {};
    expect_flag[0] = 2048;
    expect_flag[2] = 0x03000000u | (256 + 4000 + 96);
    expect_flag[4] = 256 + 3000;
    expect_flag[8] = 0x01800900u;  // 24-bit truncation of 0x2800900, result -1
    for (int i = 0; i < 15; i++) EXPECT_EQ(r.Flag[i], expect_flag[i]) << "Flag " << i;

    // The images went to their partitions in order.
    ASSERT_EQ(g_Fake.progs.size(), 2u);
    EXPECT_EQ(g_Fake.progs[0].start, 0u);
    EXPECT_EQ(g_Fake.progs[1].start, 21u);

    // The record is copied after the verdict and before the last line.
    size_t verdict = tx.find(kFail), last = tx.find(kReenter);
    ASSERT_EQ(watch.record_in_place.size(), tx.size());
    EXPECT_FALSE(watch.record_in_place[verdict + kFail.size() - 1]);
    EXPECT_TRUE(watch.record_in_place[last]);
}

TEST_F(FwCoreMain, LostPartitionTableFailsTheRun)
{
    // The stored table cannot be read: the image is written and recorded in
    // a fresh table, but the run says the stored contents are lost.
    TestImage bld = MakeImage(4000, 2, 96);
    Link(&begin_bld_image, &end_bld_image, bld);
    g_Fake.get_ptb_result = -2;
    RunMain();
    std::string tx = Tx();
    EXPECT_NE(tx.find("\r\nPartition table lost: its entries and parameters are not kept!"), std::string::npos);
    EXPECT_NE(tx.find("\r\nprogram ok\n\n"), std::string::npos) << "the image itself is written";
    EXPECT_NE(tx.find(kReport + ReportLine("Partition Table", false) + ReportLine("Bootloader", true) + kFail +
                      kReenter),
              std::string::npos)
        << tx;
    ZELK_FWPROG_RESULT_s r = Record();
    EXPECT_EQ(r.Flag[1], 0x02000000u) << "partition table not read: -2";
    EXPECT_EQ(r.Flag[2], 256u + 4000u + 96u);
    EXPECT_EQ(r.BadBlockInfo, 0u);
}

TEST_F(FwCoreMain, NandInitRunsAfterBanner)
{
    std::string at_init;
    static std::string *seen;
    static simsoc::Uart0 *uart;
    seen = &at_init;
    uart = soc->uart0;
    g_FakeNandInitHook = [] { *seen = uart->tx; return 0; };
    RunMain();
    EXPECT_EQ(at_init, kBanner);
}

struct FlagCase { uint32_t part_len; int result; uint32_t flag; };

TEST(FwCoreResultFlag, PacksLengthAndResultMagnitude)
{
    const FlagCase cases[] = {
        {0x800, 0, 0x00000800u},          {0x2800900u, 0, 0x00800900u},
        {0x1000, -1, 0x01001000u},        {0x1000, -3, 0x03001000u},
        {0xFFFFFFFFu, -5, 0x05FFFFFFu},   {0x100, -6, 0x06000100u},
        {0x100, -0x1FF, 0xFF000100u},     {0x100, INT32_MIN, 0x00000100u},
    };
    for (const FlagCase &c : cases)
        EXPECT_EQ(ZelkFWPROG_ResultFlag(c.part_len, c.result), c.flag) << std::hex << c.part_len << " " << c.result;
}

TEST(FwCoreResultRecord, Is68BytesInOrder)
{
    EXPECT_EQ(sizeof(ZELK_FWPROG_RESULT_s), 68u);
    EXPECT_EQ(offsetof(ZELK_FWPROG_RESULT_s, BadBlockInfo), 4u);
    EXPECT_EQ(offsetof(ZELK_FWPROG_RESULT_s, Flag), 8u);
}

TEST_F(FwCoreMain, ReportLineFormat)
{
    OutputReport(0x00FFFFFFu, "Bootstrap");
    OutputReport(0x01000000u, "Linux Root FS");
    OutputFailure(-2);
    OutputFailure(0);
    EXPECT_EQ(Tx(), "\rBootstrap                 :\tsuccess\n\rLinux Root FS             :\tFAILED!\n"
                    "\r\nfailed\n\r\nprogram ok\n\n");
}

} // namespace
