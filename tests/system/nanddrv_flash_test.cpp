// System tests of the NAND programming: the real flashwriter.bin runs under
// fwrun on the emulated module, then the saved flash image is checked with
// the independent reader of the documented layout (nand_flash_reader.h),
// which shares nothing with the driver.
#include "nand_flash_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nandflash;

// ---- checks -------------------------------------------------------------------------

// The image lies in the blocks of the range that the table records good, in
// order, page by page; the rest of those blocks is erased. Returns the blocks
// the image took.
std::vector<uint32_t> check_partition(const Flash &f, const std::vector<int> &bbt, Range r,
                                      const uint8_t *data, uint32_t len, const std::string &what)
{
    std::vector<uint32_t> used;
    uint32_t off = 0;
    bool done = false;
    for (uint32_t b = r.start; b < r.start + r.num; b++) {
        if (bbt[b] != 0) continue;
        if (done) {
            EXPECT_TRUE(f.block_erased(b)) << what << ": block " << b << " after the image is not erased";
            continue;
        }
        used.push_back(b);
        uint32_t p = 0;
        for (; p < kPages && off < len; p++, off += kMain) {
            uint32_t n = len - off < kMain ? len - off : kMain;
            EXPECT_EQ(0, std::memcmp(f.main(b, p), data + off, n))
                << what << ": block " << b << " page " << p << " does not hold the image";
        }
        if (len == 0) { p = 1; off = 1; }   // an empty image still takes one page
        if (off >= len) {
            done = true;
            EXPECT_TRUE(f.block_erased(b, p)) << what << ": rest of block " << b << " is not erased";
        }
    }
    EXPECT_TRUE(done) << what << ": the partition does not hold the whole image";
    return used;
}

struct Expected {
    std::set<uint32_t> factory;          // factory-bad blocks
    std::set<uint32_t> late;             // blocks that must be recorded bad developed later
    std::set<uint32_t> unmarked;         // of those, the ones whose markers could not be written
    uint32_t bbt_main = 1023, bbt_mirr = 1022;
    Range media[5] = {{781, 101}, {882, 0}, {882, 120}, {1002, 7}, {1009, 13}};
    std::set<std::string> failed;        // images that must fail, with their result byte below
    std::map<std::string, int> code;
};

// Everything a run leaves on the flash and in the result record.
void check_flash(const Flash &f, const std::map<std::string, Image> &imgs, const FwRun &run,
                 const Expected &e)
{
    // Bad block table copies.
    std::vector<int> bbt, mirr;
    ASSERT_TRUE(read_bbt(f, e.bbt_main, "Bbt2", &bbt)) << "no main table copy in block " << e.bbt_main;
    ASSERT_TRUE(read_bbt(f, e.bbt_mirr, "3tbB", &mirr)) << "no mirror table copy in block " << e.bbt_mirr;
    EXPECT_EQ(bbt, mirr) << "the two table copies differ";
    for (uint32_t p = 1; p < kPages; p++) {
        EXPECT_TRUE(f.page_erased(e.bbt_main, p));
        EXPECT_TRUE(f.page_erased(e.bbt_mirr, p));
    }
    for (uint32_t b = 0; b < kBlocks; b++) {
        int want = e.factory.count(b) ? 1 : e.late.count(b) ? 2 : 0;
        EXPECT_EQ(want, bbt[b]) << "table record of block " << b;
    }
    for (uint32_t b : e.late)
        if (!e.unmarked.count(b)) {
            EXPECT_TRUE(f.late_marked(b)) << "block " << b << " carries no late bad-block markers";
        }

    // Images in their partitions.
    for (const auto &kv : imgs) {
        const Image &im = kv.second;
        if (im.part < 0) continue;
        Range r = kFwLayout[im.part];
        if (e.failed.count(im.name)) {
            for (uint32_t b = r.start; b < r.start + r.num; b++)
                if (!e.factory.count(b)) {
                    EXPECT_TRUE(f.block_erased(b)) << im.name << " failed but block " << b << " was written";
                }
            continue;
        }
        if (im.part == 7 && imgs.count("dtb")) {
            const Image &dtb = imgs.at("dtb");
            uint32_t last = r.start + r.num - 1;
            check_partition(f, bbt, {last, 1}, dtb.payload(), dtb.img_len(), "dtb");
            r.num--;
        }
        check_partition(f, bbt, r, im.payload(), im.img_len(), im.name);
    }
    // Partitions without an image here: hibernation erased, partition 1 past its block.
    for (uint32_t b = kFwLayout[9].start; b < kFwLayout[9].start + kFwLayout[9].num; b++)
        if (bbt[b] == 0) {
            EXPECT_TRUE(f.block_erased(b)) << "hibernation block " << b;
        }

    // Partition table and meta record in the first good block of partition 1.
    uint32_t pb = 0xFFFFFFFF;
    for (uint32_t b = kFwLayout[1].start; b < kFwLayout[1].start + kFwLayout[1].num; b++)
        if (bbt[b] == 0) { pb = b; break; }
    ASSERT_NE(0xFFFFFFFFu, pb) << "no good block in the partition-table partition";
    std::vector<uint8_t> ptb(f.main(pb, 0), f.main(pb, 0) + kMain);
    ptb.insert(ptb.end(), f.main(pb, 1), f.main(pb, 1) + kMain);
    for (int i = 0; i < 15; i++) {
        const uint8_t *ent = &ptb[28 * i];
        uint32_t magic = le32(ent + 24);
        if (i < 10) EXPECT_EQ(0x8732DFE6u, magic) << "table entry " << i;
        else EXPECT_EQ(0u, magic) << "table entry " << i;
        const Image *im = nullptr;
        for (const auto &kv : imgs)
            if (kv.second.part == i && !e.failed.count(kv.first)) im = &kv.second;
        for (int w = 0; w < 6; w++)
            EXPECT_EQ(im ? im->word(w) : 0u, le32(ent + 4 * w)) << "table entry " << i << " word " << w;
    }
    EXPECT_EQ(0x8732DFE6u, le32(&ptb[420 + 1104])) << "parameter block magic";
    for (int i = 420; i < 420 + 1104; i++) ASSERT_EQ(0, ptb[i]) << "parameter byte " << i - 420;
    for (int i = 1528; i < 4096; i++) ASSERT_EQ(0, ptb[i]) << "reserved byte " << i;

    const uint8_t *meta = f.main(pb, 2);
    for (int i = 0; i < 15; i++) {
        Range r = i < 10 ? kFwLayout[i] : e.media[i - 10];
        EXPECT_EQ(r.start, le32(meta + 40 * i)) << "meta start of " << kNames[i];
        EXPECT_EQ(r.num, le32(meta + 40 * i + 4)) << "meta blocks of " << kNames[i];
        char name[33] = {};
        std::memcpy(name, meta + 40 * i + 8, 32);
        EXPECT_STREQ(kNames[i], name);
    }
    EXPECT_EQ(0x33219FBDu, le32(meta + 600));
    EXPECT_EQ(0xA0001000u, le32(meta + 792));
    EXPECT_EQ(0x24A78u, le32(meta + 792 + 108));
    std::vector<uint8_t> sealed(meta, meta + 948);
    std::memset(&sealed[904], 0, 4);
    EXPECT_EQ(crc32(sealed.data(), sealed.size()), le32(meta + 904)) << "meta record CRC";
    for (uint32_t p = 3; p < kPages; p++) EXPECT_TRUE(f.page_erased(pb, p)) << "table block page " << p;
    for (uint32_t b = pb + 1; b < kFwLayout[1].start + kFwLayout[1].num; b++)
        if (bbt[b] == 0) {
            EXPECT_TRUE(f.block_erased(b)) << "partition-table block " << b;
        }

    // Result record.
    ASSERT_EQ(68u, run.result.size());
    EXPECT_EQ(0xB0329AC3u, le32(&run.result[0]));
    EXPECT_EQ(0u, le32(&run.result[4]));
    for (const auto &kv : imgs) {
        const Image &im = kv.second;
        if (im.part < 0) continue;
        uint32_t code = e.code.count(im.name) ? uint32_t(e.code.at(im.name)) : 0;
        EXPECT_EQ((uint32_t(im.blob.size()) & 0xFFFFFF) | code << 24, run.flag(im.part)) << im.name;
    }
    bool ok = e.failed.empty();
    EXPECT_NE(std::string::npos, run.console.find(ok ? "\r\n\t- Program Terminated: SUCCESS -\r\n"
                                                     : "\r\n\t- Program Terminated: FAIL -\r\n"));
    EXPECT_NE(std::string::npos,
              run.console.find("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n"));
}

std::string hexline(const char *fmt, uint32_t a, uint32_t b = 0)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

class NandDrvSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin_ = kBuild + "/flashwriter.bin";
        if (!exists(kBuild + "/fwrun") || !exists(bin_))
            GTEST_SKIP() << "fwrun or flashwriter.bin not built";
        imgs_ = load_images(kBuild + "/payload");
        if (imgs_.empty()) GTEST_SKIP() << "no sample payload images";
        ASSERT_FALSE(dir_.path().empty());
        flash_ = dir_.path() + "/flash.bin";
    }
    // Blank chip with the given factory-bad blocks, then a run with the plan.
    FwRun program(const std::string &faults, const std::string &bin = "")
    {
        FwRun r = run_flashwriter(bin.empty() ? bin_ : bin, flash_, faults, dir_.path());
        EXPECT_EQ(0, r.status) << "fwrun did not reach address 0";
        return r;
    }
    bool load(Flash *f) { return f->load(flash_); }

    TempDir dir_;
    std::string bin_, flash_;
    std::map<std::string, Image> imgs_;
};

// Fault plan lines of the NAND chip model.
std::string bad(uint32_t b) { return "bad " + std::to_string(b) + "\n"; }
std::string erase_fail(uint32_t b) { return "erase-fail " + std::to_string(b) + "\n"; }
std::string program_fail(uint32_t b, uint32_t p)
{
    return "program-fail " + std::to_string(b) + " " + std::to_string(p) + "\n";
}
std::string program_fail_block(uint32_t b) { return "program-fail " + std::to_string(b) + "\n"; }
std::string read_diff(uint32_t b, uint32_t p)
{
    return "readback-differs " + std::to_string(b) + " " + std::to_string(p) + "\n";
}

TEST_F(NandDrvSystem, BlankChip)
{
    FwRun r = program("");
    Flash f;
    ASSERT_TRUE(load(&f));
    check_flash(f, imgs_, r, Expected());
    EXPECT_NE(std::string::npos, r.console.find("\r\nScanning device to create bad blocks table."));
    EXPECT_NE(std::string::npos, r.console.find("\r\nNo bad block found."));
    EXPECT_NE(std::string::npos, r.console.find("\r\nPTB on flash is outdated, sanitizing ..."));
}

TEST_F(NandDrvSystem, FactoryBadInsideAPartitionAndAtTheTop)
{
    // 21: first block of System Software; 1023: the top block; 110: inside ROM's range.
    FwRun r = program(bad(21) + bad(1023) + bad(110));
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.factory = {21, 110, 1023};
    e.bbt_main = 1022;
    e.bbt_mirr = 1021;
    // One bad block at the top moves every media partition down by one.
    e.media[0] = {781, 100};
    e.media[1] = {881, 0};
    e.media[2] = {881, 120};
    e.media[3] = {1001, 7};
    e.media[4] = {1008, 13};
    check_flash(f, imgs_, r, e);
    EXPECT_TRUE(f.factory_marked(21) && f.factory_marked(1023));
    EXPECT_NE(std::string::npos, r.console.find("\r\nInitial bad block found at 21."));
    EXPECT_NE(std::string::npos, r.console.find("\r\nInitial bad block found at 1023."));
    EXPECT_NE(std::string::npos, r.console.find("\r\ninitial bad block found. <block 21>"));
}

TEST_F(NandDrvSystem, SecondRunOverAProgrammedChip)
{
    program(bad(40));
    Flash first;
    ASSERT_TRUE(load(&first));
    FwRun r = program(bad(40));
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.factory = {40};
    check_flash(f, imgs_, r, e);
    EXPECT_EQ(std::string::npos, r.console.find("Scanning device")) << "the table was not loaded";
    EXPECT_EQ(std::string::npos, r.console.find("PTB on flash is outdated"));
    EXPECT_TRUE(first.raw == f.raw) << "a second run changed the flash";
}

// One failing page or block during programming: the block is recorded bad
// developed later, its data goes to the next block, and the console names it.
struct LateFailureCase {
    const char *name;
    std::string plan;
    uint32_t block;
    const char *line;
    const char *also;   // a second console line, or null
};

TEST_F(NandDrvSystem, LateFailures)
{
    const LateFailureCase cases[] = {
        // The kernel takes blocks 189..191; page 5 of 190 fails to program.
        {"program failure in mid-image", program_fail(190, 5), 190,
         "\r\nprogram failed. <block 190, page 5>", "\r\nlate developed bad block found. <block 190>"},
        // Block 1, the partition table's first block, never erases: table and meta go to block 2.
        {"erase failure", erase_fail(1), 1, "\r\nerase failed. <block 1>", nullptr},
        // System Software takes blocks 21 and 22; page 3 of 22 reads back different.
        {"read-back mismatch", read_diff(22, 3), 22, "\r\ncheck failed. <block 22, page 3>", nullptr},
    };
    for (const LateFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());   // each case starts from a blank chip
        FwRun r = program(c.plan);
        Flash f;
        ASSERT_TRUE(load(&f));
        Expected e;
        e.late = {c.block};
        check_flash(f, imgs_, r, e);
        EXPECT_NE(std::string::npos, r.console.find(c.line));
        if (c.also) EXPECT_NE(std::string::npos, r.console.find(c.also));
    }
}

TEST_F(NandDrvSystem, MarkerThatCannotBeWrittenIsReported)
{
    // Page 2 of the first root-FS block (the sample image may take only part
    // of one) fails, data and bad-block marker alike: the block is still
    // recorded bad, and the failed marking is reported.
    FwRun r = program(program_fail(237, 2));
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.late = {237};
    e.unmarked = {237};
    check_flash(f, imgs_, r, e);
    const std::string fail = "\r\nprogram failed. <block 237, page 2>";
    const std::string mark = "\r\nmark bad block failed. <block 237>...";
    size_t at = r.console.find(fail);
    ASSERT_NE(std::string::npos, at) << r.console;
    EXPECT_EQ(at + fail.size(), r.console.find(mark, at)) << r.console;
    EXPECT_EQ(std::string::npos, r.console.find(mark, r.console.find(mark) + 1)) << "printed once";
}

TEST_F(NandDrvSystem, BadImageAmongGoodOnes)
{
    std::string bin = kBuild + "/flashwriter-baddsp.bin";
    if (!exists(bin)) GTEST_SKIP() << "flashwriter-baddsp.bin not built";
    std::map<std::string, Image> imgs = load_images(kBuild + "/payload-baddsp");
    ASSERT_TRUE(imgs.count("dsp"));
    FwRun r = program("", bin);
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.failed = {"dsp"};
    e.code["dsp"] = 3;
    check_flash(f, imgs, r, e);
    const Image &dsp = imgs.at("dsp");
    EXPECT_NE(std::string::npos,
              r.console.find(hexline("0x%08x != 0x%08x failed!",
                                     crc32(dsp.payload(), dsp.img_len()), dsp.word(0))));
    EXPECT_NE(std::string::npos, r.console.find("\r\nfailed\n"));
}

TEST_F(NandDrvSystem, TableCopyBlockThatFailsEveryProgram)
{
    // Every program of the top block fails, its markers' too: it is still
    // recorded bad in both copies, which go to the next blocks down.
    FwRun r = program(program_fail_block(1023));
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.late = {1023};
    e.unmarked = {1023};
    e.bbt_main = 1022;
    e.bbt_mirr = 1021;
    e.media[0] = {781, 100};
    e.media[1] = {881, 0};
    e.media[2] = {881, 120};
    e.media[3] = {1001, 7};
    e.media[4] = {1008, 13};
    check_flash(f, imgs_, r, e);
    EXPECT_NE(std::string::npos, r.console.find("Program failed. <block 1023, page 0>."));
}

TEST_F(NandDrvSystem, TableCopyBlockThatFailsOnALaterRunKeepsItsBlock)
{
    // First run on a blank chip, then the module's own data in the media
    // partitions below the table copies (User Settings, Calibration Data).
    program("");
    Flash f;
    ASSERT_TRUE(load(&f));
    for (uint32_t b = 1002; b <= 1021; b++)
        for (uint32_t i = 0; i < kMain; i++) f.raw[(size_t(b) * kPages) * kPageRaw + i] = uint8_t(b + i);
    {
        std::ofstream out(flash_, std::ios::binary);
        out.write(reinterpret_cast<const char *>(f.raw.data()), std::streamsize(f.raw.size()));
    }
    const Flash before = f;
    auto media_kept = [&](const Flash &g, const char *when) {
        for (uint32_t b = 781; b <= 1021; b++)
            ASSERT_EQ(0, std::memcmp(before.main(b, 0), g.main(b, 0), size_t(kPages) * kPageRaw))
                << when << ": media block " << b << " was changed";
    };

    // Second run: the first root-FS block fails, and the main copy's block
    // no longer erases when the table is updated.
    const std::string plan = erase_fail(1023) + program_fail(237, 10);
    FwRun r = program(plan);
    ASSERT_TRUE(load(&f));
    media_kept(f, "second run");
    EXPECT_NE(std::string::npos, r.console.find("Erase failed. <block 1023>."));
    EXPECT_NE(std::string::npos, r.console.find("\r\nprogram failed. <block 237, page 10>"));
    // The mirror holds every record; the main copy's block carries the marks.
    std::vector<int> mirr;
    ASSERT_TRUE(read_bbt(f, 1022, "3tbB", &mirr));
    for (uint32_t b = 0; b < kBlocks; b++)
        EXPECT_EQ(b == 237 || b == 1023 ? 2 : 0, mirr[b]) << "mirror record of block " << b;
    EXPECT_TRUE(f.late_marked(237));
    EXPECT_TRUE(f.late_marked(1023));
    const Image &rfs = imgs_.at("rfs");
    check_partition(f, mirr, kFwLayout[8], rfs.payload(), rfs.img_len(), "rfs");
    ASSERT_EQ(68u, r.result.size());
    EXPECT_EQ((uint32_t(rfs.blob.size()) & 0xFFFFFF), r.flag(8)) << "rfs is written";
    EXPECT_NE(std::string::npos, r.console.find("\r\n\t- Program Terminated: SUCCESS -\r\n"));

    // Third run: the mirror is loaded and the main copy stays on its block.
    r = program(plan);
    ASSERT_TRUE(load(&f));
    media_kept(f, "third run");
    EXPECT_EQ(std::string::npos, r.console.find("Scanning device"));
    ASSERT_TRUE(read_bbt(f, 1022, "3tbB", &mirr));
    EXPECT_EQ(2, mirr[237]);
    EXPECT_EQ(2, mirr[1023]);
    check_partition(f, mirr, kFwLayout[8], rfs.payload(), rfs.img_len(), "rfs");
}

TEST_F(NandDrvSystem, EveryBlockBadFailsEveryImageAndEndsTheRun)
{
    std::string plan = "bad";
    for (uint32_t b = 0; b < kBlocks; b++) plan += " " + std::to_string(b);
    FwRun r = program(plan + "\n");
    EXPECT_NE(std::string::npos, r.console.find("No space left to write bad block table."));
    EXPECT_NE(std::string::npos, r.console.find("\r\nNAND: too few good blocks (0 of 1024) for the partitions!"));
    EXPECT_NE(std::string::npos, r.console.find("\r\n\t- Program Terminated: FAIL -\r\n"));
    ASSERT_EQ(68u, r.result.size());
    for (const auto &kv : imgs_) {
        if (kv.second.part < 0) continue;
        EXPECT_NE(0u, r.flag(kv.second.part) >> 24) << kv.first << " did not fail";
    }
    Flash f;
    ASSERT_TRUE(load(&f));
    for (uint32_t b = 0; b < kBlocks; b++) {
        ASSERT_TRUE(f.factory_marked(b)) << b;
        for (uint32_t p = 2; p < kPages; p++) ASSERT_TRUE(f.page_erased(b, p)) << b << " " << p;
    }
}

} // namespace
