// System tests of the sample root file system: the real flashwriter.bin, built
// with it, programs a blank flash under fwrun; the root file system partition
// is read back from the saved flash with the independent reader, unpacked
// with unsquashfs, and holds the module's camlink byte for byte and the
// system start-up script. The image is made the same way twice to the byte.
#include "nand_flash_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nandflash;

const std::string kSource = SOURCE_DIR;
constexpr int kRfsPart = 8;

std::vector<uint8_t> bytes_of(const std::string &path)
{
    std::vector<uint8_t> b;
    read_file(path, &b);
    return b;
}

std::string text_of(const std::string &path)
{
    std::vector<uint8_t> b = bytes_of(path);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream f(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
}

// Runs a shell command line; its exit status (-1 when it did not exit).
int sh(const std::string &cmd)
{
    int st = std::system(cmd.c_str());
    return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SampleRfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        for (const char *f : {"fwrun", "flashwriter.bin", "payload/rfs.img", "arm-linux/camlink"})
            ASSERT_TRUE(exists(kBuild + "/" + f)) << "build/" << f << " not built";
        ASSERT_EQ(0, sh("command -v unsquashfs >/dev/null")) << "unsquashfs not found (squashfs-tools)";
        rfs_ = bytes_of(kBuild + "/payload/rfs.img");
        ASSERT_GE(rfs_.size(), 256u);
    }
    std::string path(const std::string &name) const { return dir_.path() + "/" + name; }

    TempDir dir_;
    std::vector<uint8_t> rfs_;   // the image as linked: header + squashfs
};

TEST_F(SampleRfs, FlashwriterProgramsTheDaemonIntoTheRootFileSystemPartition)
{
    const std::string flash = path("flash.bin");
    FwRun r = run_flashwriter(kBuild + "/flashwriter.bin", flash, "", dir_.path());
    ASSERT_EQ(0, r.status) << "fwrun did not reach address 0\n" << r.console;
    EXPECT_NE(std::string::npos, r.console.find("\r\n\t- Program Terminated: SUCCESS -\r\n"));
    ASSERT_EQ(68u, r.result.size());
    // Written with result 0: it passed the checks, its size among them.
    EXPECT_EQ(uint32_t(rfs_.size()) & 0xFFFFFF, r.flag(kRfsPart));
    EXPECT_LE(le32(&rfs_[12]), kFwLayout[kRfsPart].num * kBlockBytes) << "larger than its partition";

    Flash f;
    ASSERT_TRUE(f.load(flash));
    const int bbt_block = find_bbt(f, "Bbt2");
    ASSERT_GE(bbt_block, 0) << "no bad block table on the flash";
    std::vector<int> bbt;
    ASSERT_TRUE(read_bbt(f, uint32_t(bbt_block), "Bbt2", &bbt));
    const int ptb = partition_table_block(bbt);
    ASSERT_GE(ptb, 0);

    // The partition table records the image's header words; the partition
    // holds the payload, the squashfs file system, with that length and CRC-32.
    for (int w = 0; w < 6; w++)
        EXPECT_EQ(le32(&rfs_[4 * w]), part_entry_word(f, uint32_t(ptb), kRfsPart, w)) << "header word " << w;
    const uint32_t len = part_entry_word(f, uint32_t(ptb), kRfsPart, 3);
    const uint32_t crc = part_entry_word(f, uint32_t(ptb), kRfsPart, 0);
    std::vector<uint8_t> fs = read_range(f, bbt, kFwLayout[kRfsPart], len);
    ASSERT_EQ(len, fs.size()) << "the partition does not hold the whole image";
    EXPECT_EQ(crc, crc32(fs.data(), fs.size()));
    ASSERT_GE(fs.size(), 4u);
    EXPECT_EQ(0, std::memcmp(fs.data(), "hsqs", 4)) << "not a squashfs file system";
    {
        std::ofstream out(path("rfs.sqfs"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(fs.data()), std::streamsize(fs.size()));
    }

    // Unpacked with the standard tool.
    ASSERT_EQ(0, sh("unsquashfs -no-xattrs -no-progress -d '" + path("root") + "' '" + path("rfs.sqfs") +
                    "' >'" + path("unsquashfs.txt") + "' 2>&1"))
        << text_of(path("unsquashfs.txt"));

    const std::string daemon = path("root/usr/bin/camlink");
    std::vector<uint8_t> want = bytes_of(kBuild + "/arm-linux/camlink");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(bytes_of(daemon) == want) << "/usr/bin/camlink differs from build/arm-linux/camlink";
    EXPECT_TRUE(S_ISREG(mode_of(daemon)));
    EXPECT_EQ(0755u, mode_of(daemon) & 07777);

    // The system start-up script: the board's Wi-Fi start-up script, 2 s,
    // then camlink in the background without options.
    const std::string rcs = path("root/etc/init.d/rcS");
    EXPECT_EQ(0755u, mode_of(rcs) & 07777);
    std::vector<std::string> cmds;
    for (const std::string &l : lines_of(rcs))
        if (!l.empty() && l[0] != '#') cmds.push_back(l);
    EXPECT_EQ(cmds, (std::vector<std::string>{"/bin/sh /usr/local/share/script/PX70/px70_startup.sh", "sleep 2",
                                              "/usr/bin/camlink &"}));
    std::vector<std::string> all = lines_of(rcs);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ("#!/bin/sh", all[0]);
}

// The image made again from the same daemon and script, with another umask
// and a SOURCE_DATE_EPOCH in the environment, is the same to the byte: owners,
// modes and times are fixed.
TEST_F(SampleRfs, MadeAgainFromTheSameInputsItIsTheSameImage)
{
    std::ostringstream cmd;
    cmd << "umask 077 && SOURCE_DATE_EPOCH=12345 cmake"
        << " -DCAMLINK='" << kBuild << "/arm-linux/camlink' -DOVERLAY='" << kSource << "/tools/samplerfs'"
        << " -DSTAGE='" << path("stage") << "' -DSQUASHFS='" << path("rfs.sqfs") << "' -DOUT='" << path("rfs.img")
        << "' -DMKSQUASHFS=\"$(command -v mksquashfs)\" -DMKIMG='" << kBuild << "/mkimg' -DTIME=1797552000"
        << " -P '" << kSource << "/cmake/sample_rfs.cmake' >'" << path("make.txt") << "' 2>&1";
    ASSERT_EQ(0, sh(cmd.str())) << text_of(path("make.txt"));
    EXPECT_TRUE(bytes_of(path("rfs.img")) == rfs_) << "the sample root file system is not reproducible";
}

} // namespace
