// NAND runtime layer: reset and read ID, configuration from the device record,
// timing words, initialisation, transfer records and the halts.
#include "death_test_launcher.h"
#include "nandctl_fixture.h"

#include <cstdio>

using namespace nandctl_test;

namespace {

// Drives the layer above the registers, from a bare reset to configured transfers, mostly through
// the fixture's helpers. Configuration turns a device record into geometry, timing words and BCH
// settings, which are checked both in the device structure and in the registers. Several tests use
// a local device or record instead of the global ones, so that one input can be varied alone. The
// last class expects bad arguments to end the process, which needs a child process for each check.
class NandRuntimeTest : public NandCtlTest {};

TEST_F(NandRuntimeTest, HostAndDeviceShareOneAddress)
{
    // The device is the first member of the host, so configuring through Dev() also changes what
    // Host() sees.
    EXPECT_EQ((void *)ZelkRTSL_NandGetHost(), (void *)ZelkRTSL_NandGetDev());
    EXPECT_EQ(ZelkRTSL_NandGetHost(), &g_ZelkRTSL_FioCtrl.NandHost);
}

TEST_F(NandRuntimeTest, ResetAndReadIdBeforeAndAfterConfiguration)
{
    ZelkRTSL_NandReset();
    WaitCmd();
    ZelkRTSL_NandReadIDCmd(Dev());
    WaitCmd();
    ZelkRTSL_NandReadIDResult(Dev());
    EXPECT_EQ(Dev()->ID, 0x98F18015u);
    // Not configured yet: the four-byte form, even for a five-byte chip.
    EXPECT_EQ(Reg(0xE000115C) & (1u << 23), 0u);

    ZelkRTSL_NandSetDevInfo(Dev(), &ZelkNAND_DevInfo);
    ZelkRTSL_NandInit(Host(), Dev());
    ZelkRTSL_NandReadIDCmd(Dev());
    WaitCmd();
    ZelkRTSL_NandReadIDResult(Dev());
    EXPECT_NE(Reg(0xE000115C) & (1u << 23), 0u);  // five-byte form now
    EXPECT_EQ(Dev()->ID, 0x98F18015u);

    std::vector<simsoc::FlashOp::Kind> kinds;
    for (const simsoc::FlashOp &op : flash->chip.log) kinds.push_back(op.kind);
    // Configuring and initialising add no chip operation between the two ID reads.
    EXPECT_EQ(kinds, (std::vector<simsoc::FlashOp::Kind>{simsoc::FlashOp::Reset, simsoc::FlashOp::ReadId,
                                                          simsoc::FlashOp::ReadId}));
}

TEST_F(NandRuntimeTest, ConfigurationOfTheFittedChip)
{
    BringUp();
    const ZELK_NAND_DEV_s *d = Dev();
    EXPECT_EQ(d->Present, 1);
    EXPECT_EQ(d->pNandInfo, &ZelkNAND_DevInfo);
    EXPECT_STREQ(d->Name, "Chipsip TC58NVG0S3HTA00_128MB_PG2K");
    EXPECT_EQ(d->Ctrl, 0x03E00340u);
    const ZELK_NAND_LOGIC_INFO_s &l = d->DevLogicInfo;
    EXPECT_EQ(l.Cap, 0xFFFC);
    EXPECT_EQ(l.PlaneMap, 1);
    EXPECT_EQ(l.Intlve, 1);
    EXPECT_EQ(l.MainSize, 2048);
    EXPECT_EQ(l.SpareSize, 128);
    // The page size includes the spare: 2048 + 128. Sector counts use the main part only, 2048 /
    // 512 = 4 per page and 4 * 64 = 256 per block.
    EXPECT_EQ(l.PageSize, 2176);
    EXPECT_EQ(l.SectorSize, 512);
    EXPECT_EQ(l.PagesPerBlock, 64);
    EXPECT_EQ(l.SectorsPerPage, 4);
    EXPECT_EQ(l.SectorsPerBlock, 256);
    EXPECT_EQ(l.BlocksPerPlane, 1024);
    EXPECT_EQ(l.TotalBlocks, 1024);
    EXPECT_EQ(l.TotalPlanes, 1);
    EXPECT_EQ(l.TotalZones, 1);
    EXPECT_EQ(d->Format[0], -1);
    EXPECT_EQ(d->Format[1], -1);
    // This is page 16 of block 1022: 1022 * 0x20000 + 16 * 2048.
    EXPECT_EQ(d->DsmDWAddr64, 0x07FC8000ull);
    EXPECT_EQ(Host()->pDWriteMain, DummyWriteMainBuffer);
    EXPECT_EQ(Host()->pDWriteSpare, DummyWriteSpareBuffer);
    // Programming 0xFF leaves NAND cells as they are, so dummy data must be all ones.
    for (uint8_t b : DummyWriteMainBuffer) ASSERT_EQ(b, 0xFF);
    for (uint8_t b : DummyWriteSpareBuffer) ASSERT_EQ(b, 0xFF);
    // BCH on for 8 bits with the 128-byte spare; the timing registers written.
    EXPECT_EQ(Reg(0xE00010A0), 0x80000095u);
    EXPECT_EQ(Reg(0xE00123A0), 0x80000095u);
    EXPECT_EQ(Reg(0xE0001000) & 0x74u, 0x74u);
    EXPECT_EQ(Reg(0xE000115C) & 1u, 1u);
    const uint32_t want[6] = {0x03030503, 0x02020202, 0x03031605, 0x03031609, 0x06030D00, 0x00160C03};
    for (int i = 0; i < 6; i++) EXPECT_EQ(Reg(0xE0001128 + 4 * i), want[i]) << "Timing" << i;
}

struct TimingCase {
    uint32_t core_pll_hz;
    uint32_t tim[6];
};

// Expected words worked out by hand from the fitted chip's nanosecond values:
// c(t) = ceil(t x MHz / 1000) for all but tRHZ, which is rounded down.
TEST_F(NandRuntimeTest, TimingWordsFollowTheCoreClock)
{
    // The clock in the formula is half the core PLL. A 100 ns time needs 21.6, so 22 (0x16) cycles
    // at 216 MHz, 10 (0x0A) at 100 MHz and 40 (0x28) at 396 MHz, as in bits 8 to 15 of Tim2. 433.9
    // MHz must give the same words as 432 MHz, and a stopped clock all zeros.
    const TimingCase cases[] = {
        {432000000, {0x03030503, 0x02020202, 0x03031605, 0x03031609, 0x06030D00, 0x00160C03}},
        {433900000, {0x03030503, 0x02020202, 0x03031605, 0x03031609, 0x06030D00, 0x00160C03}},
        {200000000, {0x02020202, 0x01010101, 0x02010A02, 0x02010A04, 0x03010600, 0x000A0601}},
        {792000000, {0x05050805, 0x02020202, 0x05042808, 0x05042810, 0x09041800, 0x00281704}},
        {0, {0, 0, 0, 0, 0, 0}},
    };
    for (const TimingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "core PLL " << c.core_pll_hz);
        ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] = c.core_pll_hz;
        ZELK_NAND_DEV_s dev;
        // A cleared local device, so nothing from the previous clock rate can pass as a result.
        std::memset(&dev, 0, sizeof dev);
        ZelkRTSL_NandSetDevInfo(&dev, &ZelkNAND_DevInfo);
        const uint32_t got[6] = {dev.Timing.Tim0, dev.Timing.Tim1, dev.Timing.Tim2,
                                 dev.Timing.Tim3, dev.Timing.Tim4, dev.Timing.Tim5};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(got[i], c.tim[i]) << "Tim" << i;
            // The same call stores the words in the device and writes them to the registers, and
            // the two must agree.
            EXPECT_EQ(Reg(0xE0001128 + 4 * i), c.tim[i]) << "Timing" << i << " register";
        }
        EXPECT_EQ(dev.Timing.Tim5 >> 24, 0u);
    }
}

TEST_F(NandRuntimeTest, TimingRoundingEdges)
{
    // A copy, so the edited times do not reach the global record.
    ZELK_NAND_DEV_INFO_s info = ZelkNAND_DevInfo;
    info.tIR = 0;
    info.tRHZ = 60;
    info.tRP = 250;
    info.tREH = 250;
    ZELK_NAND_DEV_s dev;
    std::memset(&dev, 0, sizeof dev);
    ZelkRTSL_NandSetDevInfo(&dev, &info);
    EXPECT_EQ(dev.Timing.Tim4 & 0xFFu, 0u);             // tIR 0: 0 cycles
    EXPECT_EQ((dev.Timing.Tim5 >> 8) & 0xFFu, 12u);     // 60 ns at 216 MHz: 12.96 -> 12
    // 250 * 216 / 1000 is exactly 54, so rounding up must not add a cycle.
    EXPECT_EQ((dev.Timing.Tim3 >> 24) & 0xFFu, 54u);    // 250 ns: 54 cycles
    // The top byte of Tim4 is the sum of the two rounded times, tRP and tREH, here 108.
    EXPECT_EQ(dev.Timing.Tim4 >> 24, (54u + 54u) & 0xFFu);
    info.tRP = 255;
    info.tREH = 255;
    ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] = 2400000000u;  // 1200 MHz: 306 cycles, low 8 bits
    std::memset(&dev, 0, sizeof dev);
    ZelkRTSL_NandSetDevInfo(&dev, &info);
    // Cycle counts are cut to their byte without saturating: 306 - 256 leaves 50.
    EXPECT_EQ((dev.Timing.Tim3 >> 24) & 0xFFu, 306u & 0xFFu);
}

TEST_F(NandRuntimeTest, EccBitsRaisedToSixAndBchWords)
{
    // Strength 0 means no BCH and is kept, while 1 to 5 are raised to 6. The spare has 128 bytes
    // here, so 6 and 8 bits give the same descriptor-mode word.
    struct { uint8_t in, out; uint32_t dsm; } cases[] = {
        {0, 0, 0}, {1, 6, 0x80000095}, {2, 6, 0x80000095}, {3, 6, 0x80000095},
        {4, 6, 0x80000095}, {5, 6, 0x80000095}, {6, 6, 0x80000095}, {8, 8, 0x80000095},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "EccBits " << (int)c.in);
        flash->soft_reset();
        ZELK_NAND_DEV_INFO_s info = ZelkNAND_DevInfo;
        info.EccBits = c.in;
        ZELK_NAND_DEV_s dev;
        std::memset(&dev, 0, sizeof dev);
        // A marker that shows whether initialisation touched the field; with strength 0 it must
        // stay.
        dev.DsmDWAddr64 = 0x1234;
        ZelkRTSL_NandSetDevInfo(&dev, &info);
        // The raised strength is written back into the caller's record, which is why the fixture
        // saves and restores the global one.
        EXPECT_EQ(info.EccBits, c.out);
        EXPECT_EQ(Reg(0xE00010A0), c.dsm);
        ZELK_NAND_HOST_s host;
        std::memset(&host, 0, sizeof host);
        // Initialisation gets the host and the device inside it, so the configured device is
        // copied in first.
        host.Device = dev;
        ZelkRTSL_NandInit(&host, &host.Device);
        EXPECT_EQ(host.Device.DsmDWAddr64, c.out == 0 ? 0x1234ull : 0x07FC8000ull);
    }
}

TEST_F(NandRuntimeTest, EccBitsZeroStillEnablesOnEveryEccTransfer)
{
    // Changed before BringUp, which reads the record; TearDown puts the old value back.
    ZelkNAND_DevInfo.EccBits = 0;
    BringUp();
    EXPECT_EQ(Reg(0xE000115C) & 1u, 0u);  // configuration left the BCH registers alone
    soc->bus.logging = true;
    PageBuf buf;
    // Spare may be null because this area asks for no spare bytes, and the helper then passes the
    // bounce buffer.
    Read(0, 0, 1, buf.main, nullptr, NAND_AREA_MAIN_ECC);
    soc->bus.logging = false;
    // ZelkCSL_NandEnableBch(0, 128): SpareDouble, then DsmCtrl 0x00000005 on both.
    EXPECT_EQ(Reg(0xE000115C) & 1u, 1u);
    EXPECT_EQ(Reg(0xE00010A0), 0x5u);
    EXPECT_EQ(Reg(0xE00123A0), 0x5u);
}

TEST_F(NandRuntimeTest, AreaSwitchesBchPerTransfer)
{
    BringUp();
    PageBuf buf;
    // Areas 0 and 1 are raw, while 2, 3 and 4 go through BCH. Going from off to on in one loop
    // shows that each transfer sets the mode itself.
    struct { uint32_t area; bool bch; } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}};
    for (auto &c : cases) {
        Read(1, 0, 1, buf.main, buf.spare, c.area);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.Cmd, 14u);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.Arg.Area, c.area);
        // All three bits of 0x64 must be set for BCH to count as on; one or two of them would fail
        // an ECC case.
        EXPECT_EQ((Reg(0xE0001000) & 0x64u) == 0x64u, c.bch) << "area " << c.area;
        // Bit 4 stays set in both modes, which is why it is left out of the mask above.
        EXPECT_EQ(Reg(0xE0001000) & 0x10u, 0x10u);
        Program(1, 1, 1, buf.main, buf.spare, c.area);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.Cmd, 15u);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.FlashType, 0u);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.Arg.pNandHost, Host());
        EXPECT_EQ((Reg(0xE0001000) & 0x64u) == 0x64u, c.bch) << "area " << c.area;
        // NAND pages must be erased before they are programmed again, and the next round writes
        // the same page.
        ASSERT_EQ(Erase(1), 0xE0u);
    }
}

// Under an emulator the re-started child of each death test runs under it too.
class NandRuntimeDeathTest : public NandRuntimeTest {
protected:
    void SetUp() override
    {
        // The launcher has to be in place before a death test starts its child, and it is cleared
        // only after the fixture is down.
        death_test_launcher::Use();
        NandRuntimeTest::SetUp();
    }
    void TearDown() override
    {
        NandRuntimeTest::TearDown();
        death_test_launcher::Clear();
    }
};

// Each halt must end the child with code 86, and the text names the function where that is known.
// The last case trips the bounce buffer limit: 65 pages need 65 * 2048 = 133120 bytes of main
// scratch, more than the 131072 available.
TEST_F(NandRuntimeDeathTest, ImpossibleArgumentsHalt)
{
    // In this style the child starts the test binary again and runs this test from the top, so it
    // goes through SetUp and BringUp itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BringUp();
    PageBuf buf;
    EXPECT_EXIT(ZelkRTSL_NandRead(Host(), 0, 0, buf.main, buf.spare, kMain, 0, 5),
                testing::ExitedWithCode(86), "halted in ZelkRTSL_NandRead");
    EXPECT_EXIT(ZelkRTSL_NandProgram(Host(), 0, 0, buf.main, buf.spare, kMain, 0, 5),
                testing::ExitedWithCode(86), "halted in ZelkRTSL_NandProgram");
    EXPECT_EXIT(ZelkRTSL_NandRead(nullptr, 0, 0, buf.main, buf.spare, kMain, 0, 2),
                testing::ExitedWithCode(86), "halted");
    EXPECT_EXIT(ZelkRTSL_NandErase(nullptr, 0, 0), testing::ExitedWithCode(86), "halted");
    EXPECT_EXIT(ZelkRTSL_NandSetTiming(nullptr), testing::ExitedWithCode(86), "halted");
    // The area is valid here but both lengths are 0, so the halt comes from the descriptor setup
    // further down, not from the area check.
    EXPECT_EXIT(ZelkRTSL_NandRead(Host(), 0, 0, buf.main, buf.spare, 0, 0, 2),
                testing::ExitedWithCode(86), "halted in FioDmaSetupDsm");
    // A spare-only transfer of more than one block's pages would run the main
    // scratch past its 128 KiB area of the bounce buffer.
    EXPECT_EXIT(ZelkRTSL_NandProgram(Host(), 0, 0, nullptr, buf.spare, 0, 65 * kSpare, 1),
                testing::ExitedWithCode(86), "halted in FioDmaSetupDsm");
}

TEST_F(NandRuntimeDeathTest, UnsupportedGeometryHalts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZELK_NAND_DEV_INFO_s big = ZelkNAND_DevInfo;
    // 4320 is 4096 main bytes plus 224 spare bytes, a page larger than the supported layout.
    big.PageSize = 4320;
    big.SpareSize = 224;
    ZELK_NAND_DEV_s dev;
    std::memset(&dev, 0, sizeof dev);
    EXPECT_EXIT(ZelkRTSL_NandSetDevInfo(&dev, &big), testing::ExitedWithCode(86), "halted");
    ZELK_NAND_DEV_INFO_s small = ZelkNAND_DevInfo;
    small.PageSize = 2112;
    small.SpareSize = 64;  // 8-bit BCH needs the 128-byte spare
    EXPECT_EXIT(ZelkRTSL_NandSetDevInfo(&dev, &small), testing::ExitedWithCode(86), "halted");
    // Cleared again so that Present is certainly 0; the configuration step halts on a device not
    // marked present.
    std::memset(&dev, 0, sizeof dev);  // not present
    EXPECT_EXIT(ZelkRTSL_NandDBDevConfig(&dev, &ZelkNAND_DevInfo), testing::ExitedWithCode(86), "halted");
}

} // namespace
