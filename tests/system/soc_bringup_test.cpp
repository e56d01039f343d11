// flashwriter.bin under fwrun: from the register access log, the SoC comes up
// in the order of the main sequence (data cache, clocks, pins, I2S hand-over,
// flash I/O reset, UART before its first byte, NAND after the banner), and no
// access goes to an address that no model maps.
#include "fwrun_util.h"

#include "../flashwriter/soc_bringup_check.h"

namespace {

class SocBringUp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = fwtest::temp_dir();
        const std::string cmd = fwtest::build_path("fwrun") + " --console " + dir_ + "/console --result " +
                                dir_ + "/result --access-log " + dir_ + "/access " +
                                fwtest::build_path("flashwriter.bin");
        run_ = fwtest::run(cmd, dir_);
        log_ = bringup::parse_log(fwtest::read_text(dir_ + "/access"));
        console_ = fwtest::read_text(dir_ + "/console");
    }
    static void TearDownTestSuite() { fwtest::remove_dir(dir_); }

    static std::string dir_, console_;
    static fwtest::Result run_;
    static std::vector<bringup::Access> log_;
};
std::string SocBringUp::dir_, SocBringUp::console_;
fwtest::Result SocBringUp::run_;
std::vector<bringup::Access> SocBringUp::log_;

TEST_F(SocBringUp, RunEndsAtAddressZero)
{
    EXPECT_EQ(run_.status, 0) << run_.err;
    EXPECT_EQ(run_.err.find("no model maps"), std::string::npos) << run_.err;
    EXPECT_EQ(console_.rfind(bringup::banner(), 0), 0u) << "console starts with the banner";
}

TEST_F(SocBringUp, OrderFromTheAccessLog)
{
    ASSERT_FALSE(log_.empty());
    bringup::Milestones m = bringup::expect_bringup_order(log_, bringup::banner());
    EXPECT_LT(m.clocks_done, m.pins_done);
    EXPECT_LT(m.pins_done, m.i2s_done);
    EXPECT_LT(m.i2s_done, m.fio_done);
    EXPECT_LT(m.fio_done, m.first_byte);
}

TEST_F(SocBringUp, NandInitialisedAfterTheBanner)
{
    size_t first_nand = log_.size();
    for (size_t i = 0; i < log_.size(); i++)
        if (log_[i].addr >= 0xE0001100u && log_[i].addr < 0xE0002000u) {
            first_nand = i;
            break;
        }
    if (first_nand == log_.size()) GTEST_SKIP() << "this image has no NAND driver linked in";
    bringup::Milestones m = bringup::expect_bringup_order(log_, bringup::banner());
    EXPECT_GT(first_nand, m.banner_done);
}

} // namespace

namespace {

// The cache maintenance instructions of the CPU layer run on the emulated
// core without a fault, and the program is entered with the MMU and the data
// cache off (so no address is L2-cacheable and the range operations do L1
// work only).
TEST(SocCpuLayer, CoprocessorOperationsRunUnderFwrun)
{
    const std::string image = fwtest::build_path("fwrun-test/soc_cp15.bin");
    ASSERT_TRUE(fwtest::exists(image)) << image;
    const std::string dir = fwtest::temp_dir();
    fwtest::Result r = fwtest::run(fwtest::build_path("fwrun") + " --console " + dir + "/console --result " +
                                       dir + "/result " + image,
                                   dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> rec = fwtest::read_bytes(dir + "/result");
    ASSERT_EQ(rec.size(), 68u);
    EXPECT_EQ(fwtest::le32(rec, 0), 0xB0329AC3u);
    EXPECT_EQ(fwtest::le32(rec, 4) & 0x5u, 0u) << "MMU (bit 0) and data cache (bit 2) off";
    fwtest::remove_dir(dir);
}

} // namespace
