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
    bool bbt_copies = true;              // false: no room for a copy; the table is the one above
    Range media[5] = {{781, 101}, {882, 0}, {882, 120}, {1002, 7}, {1009, 13}};
    std::set<std::string> failed;        // images that must fail before writing, result byte below
    std::set<std::string> unrecorded;    // written, but failed afterwards: no table entry of this run
    std::map<std::string, int> code;
    bool dtb = true;                     // the device tree in the last kernel block
    std::map<int, const Image *> entry;  // table entries expected from another image (a first run)
    uint32_t table_flag = 0;             // Flag[1] of the record: 2 << 24 when the stored table was lost
    const std::map<std::string, Image> *before = nullptr;  // a first run's images: failed partitions keep them
    bool meta = true;                    // false: the table's block holds no meta record (its write failed)
    std::set<uint32_t> table_copies;     // later blocks of partition 1 that took the table but no meta record
    std::set<uint32_t> marks_kept;       // recorded good again, the programmer's markers still in pages 2 and 3
};

// Everything a run leaves on the flash and in the result record.
void check_flash(const Flash &f, const std::map<std::string, Image> &imgs, const FwRun &run,
                 const Expected &e)
{
    // Bad block table copies.
    std::vector<int> bbt, mirr;
    if (e.bbt_copies) {
        ASSERT_TRUE(read_bbt(f, e.bbt_main, "Bbt2", &bbt)) << "no main table copy in block " << e.bbt_main;
        ASSERT_TRUE(read_bbt(f, e.bbt_mirr, "3tbB", &mirr)) << "no mirror table copy in block " << e.bbt_mirr;
        EXPECT_EQ(bbt, mirr) << "the two table copies differ";
        for (uint32_t p = 1; p < kPages; p++) {
            EXPECT_TRUE(f.page_erased(e.bbt_main, p));
            EXPECT_TRUE(f.page_erased(e.bbt_mirr, p));
        }
    } else {
        bbt.assign(kBlocks, 0);
        for (uint32_t b : e.factory) bbt[b] = 1;
        for (uint32_t b : e.late) bbt[b] = 2;
        for (uint32_t b = kBlocks - 64; b < kBlocks; b++) {
            EXPECT_NE(0, std::memcmp(f.spare(b, 0) + 1, "Bbt2", 4)) << "a main copy in block " << b;
            EXPECT_NE(0, std::memcmp(f.spare(b, 0) + 1, "3tbB", 4)) << "a mirror copy in block " << b;
        }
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
            if (e.before && e.before->count(im.name)) {
                // A check failed: the partition keeps what the first run wrote.
                const Image &old = e.before->at(im.name);
                if (im.part == 7) r.num--;
                check_partition(f, bbt, r, old.payload(), old.img_len(), im.name + " of the first run");
                continue;
            }
            for (uint32_t b = r.start; b < r.start + r.num; b++)
                if (!e.factory.count(b)) {
                    EXPECT_TRUE(f.erased_but_marks(b)) << im.name << " failed but block " << b << " was written";
                }
            continue;
        }
        if (im.part == 7 && imgs.count("dtb") && e.dtb) {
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
    std::vector<uint8_t> ptb(2 * kMain);
    std::memcpy(ptb.data(), f.main(pb, 0), kMain);
    std::memcpy(ptb.data() + kMain, f.main(pb, 1), kMain);
    for (int i = 0; i < 15; i++) {
        const uint8_t *ent = &ptb[28 * i];
        uint32_t magic = le32(ent + 24);
        if (i < 10) EXPECT_EQ(0x8732DFE6u, magic) << "table entry " << i;
        else EXPECT_EQ(0u, magic) << "table entry " << i;
        const Image *im = nullptr;
        for (const auto &kv : imgs)
            if (kv.second.part == i && !e.failed.count(kv.first) && !e.unrecorded.count(kv.first)) im = &kv.second;
        if (e.entry.count(i)) im = e.entry.at(i);
        for (int w = 0; w < 6; w++)
            EXPECT_EQ(im ? im->word(w) : 0u, le32(ent + 4 * w)) << "table entry " << i << " word " << w;
    }
    EXPECT_EQ(0x8732DFE6u, le32(&ptb[420 + 1104])) << "parameter block magic";
    for (int i = 420; i < 420 + 1104; i++) ASSERT_EQ(0, ptb[i]) << "parameter byte " << i - 420;
    for (int i = 1528; i < 4096; i++) ASSERT_EQ(0, ptb[i]) << "reserved byte " << i;

    const uint8_t *meta = f.main(pb, 2);
    for (int i = 0; i < 15 && e.meta; i++) {
        Range r = i < 10 ? kFwLayout[i] : e.media[i - 10];
        EXPECT_EQ(r.start, le32(meta + 40 * i)) << "meta start of " << kNames[i];
        EXPECT_EQ(r.num, le32(meta + 40 * i + 4)) << "meta blocks of " << kNames[i];
        char name[33] = {};
        std::memcpy(name, meta + 40 * i + 8, 32);
        EXPECT_STREQ(kNames[i], name);
    }
    if (e.meta) {
        EXPECT_EQ(0x33219FBDu, le32(meta + 600));
        EXPECT_EQ(0xA0001000u, le32(meta + 792));
        EXPECT_EQ(0x24A78u, le32(meta + 792 + 108));
        std::vector<uint8_t> sealed(meta, meta + 948);
        std::memset(&sealed[904], 0, 4);
        EXPECT_EQ(crc32(sealed.data(), sealed.size()), le32(meta + 904)) << "meta record CRC";
    }
    for (uint32_t p = 3; p < kPages; p++) {
        if (p == 3 && e.marks_kept.count(pb)) {
            EXPECT_EQ(0x00, f.spare(pb, 3)[0]) << "table block page 3: the marker";
            std::vector<uint8_t> page(f.main(pb, 3), f.main(pb, 3) + kPageRaw);
            page[kMain] = 0xFF;
            EXPECT_EQ(std::vector<uint8_t>(kPageRaw, 0xFF), page) << "table block page 3";
            continue;
        }
        EXPECT_TRUE(f.page_erased(pb, p)) << "table block page " << p;
    }
    for (uint32_t b = pb + 1; b < kFwLayout[1].start + kFwLayout[1].num; b++) {
        if (bbt[b] != 0) continue;
        if (e.table_copies.count(b)) {
            // The same table, then only the failed meta record's page.
            EXPECT_EQ(0, std::memcmp(f.main(b, 0), ptb.data(), kMain)) << "table copy in block " << b;
            EXPECT_EQ(0, std::memcmp(f.main(b, 1), ptb.data() + kMain, kMain)) << "table copy in block " << b;
            EXPECT_TRUE(f.block_erased(b, 3)) << "partition-table block " << b;
        } else {
            EXPECT_TRUE(f.block_erased(b)) << "partition-table block " << b;
        }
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
    EXPECT_EQ(e.table_flag, run.flag(1)) << "the partition table's entry of the record";
    bool ok = e.failed.empty() && e.unrecorded.empty() && e.code.empty() && e.table_flag == 0;
    EXPECT_NE(std::string::npos, run.console.find(ok ? "\r\n\t- Program Terminated: SUCCESS -\r\n"
                                                     : "\r\n\t- Program Terminated: FAIL -\r\n"));
    EXPECT_NE(std::string::npos,
              run.console.find("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n"));
}

// The block ranges the meta record of the first good block of partition 1
// gives for partitions 0 to 14; empty when that block holds no meta record.
std::vector<Range> meta_ranges(const Flash &f, const std::vector<int> &bbt)
{
    for (uint32_t b = kFwLayout[1].start; b < kFwLayout[1].start + kFwLayout[1].num; b++) {
        if (bbt[b] != 0) continue;
        const uint8_t *meta = f.main(b, 2);
        if (le32(meta + 600) != 0x33219FBDu) return {};
        std::vector<Range> v;
        for (int i = 0; i < 15; i++) v.push_back({le32(meta + 40 * i), le32(meta + 40 * i + 4)});
        return v;
    }
    return {};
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
    // A run with the plan over the flash file as it is (blank when absent).
    // The chip model reports every breach of its rules on fwrun's standard
    // error: no run of the programmer may cause one.
    FwRun program(const std::string &faults, const std::string &bin = "", const std::string &options = "")
    {
        FwRun r = run_flashwriter(bin.empty() ? bin_ : bin, flash_, faults, dir_.path(), options);
        EXPECT_EQ(0, r.status) << "fwrun did not reach address 0";
        std::vector<uint8_t> err;
        read_file(dir_.path() + "/stderr.txt", &err);
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(std::string::npos, text.find("NAND rule breach")) << text;
        return r;
    }
    // A run with the plan on a blank chip; false when no flash was saved.
    bool program_blank(const std::string &faults, FwRun *r, Flash *f)
    {
        std::remove(flash_.c_str());
        *r = program(faults);
        return load(f);
    }
    void save(const Flash &f)
    {
        std::ofstream out(flash_, std::ios::binary);
        out.write(reinterpret_cast<const char *>(f.raw.data()), std::streamsize(f.raw.size()));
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
    // The last page of an image is written whole, with the bytes that follow
    // the payload in the program: the sample bootstrap's 1792 payload bytes
    // end 256 bytes before its page does, and the boot loader's blob follows
    // it, so the page ends with the boot loader's image header.
    const Image &bst = imgs_.at("bst");
    if (bst.blob.size() == kMain && bst.img_len() == kMain - 256 && imgs_.count("bld"))
        EXPECT_EQ(0, std::memcmp(f.main(0, 0) + bst.img_len(), imgs_.at("bld").blob.data(), 256));
}

TEST_F(NandDrvSystem, FactoryBadInsideAPartitionAndAtTheTop)
{
    // 21: first block of System Software; 1023: the top block; 110: inside
    // ROM's range; 1: the partition table's first block; 700: inside the
    // hibernation partition. None of them is ever erased (fwrun would report
    // the breach): their marks stay.
    FwRun r = program(bad(21) + bad(1023) + bad(110) + bad(1) + bad(700));
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.factory = {1, 21, 110, 700, 1023};
    e.bbt_main = 1022;
    e.bbt_mirr = 1021;
    // One bad block at the top moves every media partition down by one.
    e.media[0] = {781, 100};
    e.media[1] = {881, 0};
    e.media[2] = {881, 120};
    e.media[3] = {1001, 7};
    e.media[4] = {1008, 13};
    check_flash(f, imgs_, r, e);
    for (uint32_t b : e.factory) EXPECT_TRUE(f.factory_marked(b)) << b;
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

// The bad-image set: a DSP image with a wrong CRC-32 and a header of its own
// (version 2.5.300, load address 0xA04E3000, Flag 0x1234), and a device-tree
// image whose payload is no flattened device tree (cmake/nanddrv.cmake).
const std::string kBadImgBin = kBuild + "/flashwriter-badimg.bin";
const std::string kBadImgDir = kBuild + "/payload-badimg";

TEST_F(NandDrvSystem, BadImagesAmongGoodOnes)
{
    if (!exists(kBadImgBin)) GTEST_SKIP() << "flashwriter-badimg.bin not built";
    std::map<std::string, Image> imgs = load_images(kBadImgDir);
    ASSERT_TRUE(imgs.count("dsp") && imgs.count("dtb") && imgs.count("lnx"));
    FwRun r = program("", kBadImgBin);
    Flash f;
    ASSERT_TRUE(load(&f));
    Expected e;
    e.failed = {"dsp"};
    e.code["dsp"] = 3;
    // The kernel is written into all its blocks, but without a device tree it
    // cannot boot: it fails (-1) and is not recorded.
    e.unrecorded = {"lnx"};
    e.code["lnx"] = 1;
    e.dtb = false;
    check_flash(f, imgs, r, e);
    // The DSP image's header dump, byte for byte (Flag shows its low four bits).
    EXPECT_NE(std::string::npos,
              r.console.find("\r DSP uCode code found in firmware!\n"
                             "\r\tCrc32  :\t0x12345678\n"
                             "\r\tVersion:\t2.5.300\n"
                             "\r\tVerDate:\t2026/12/18\n"
                             "\r\tImgLen :\t40960\n"
                             "\r\tMemAddr:\t0xa04e3000\n"
                             "\r\tFlag   :\t0x4\n"
                             "\r\tMagic  :\t0xa324eb90\n"
                             "\r\nProgram DSP uCode to NAND flash ..."))
        << r.console;
    // The mismatch line carries the CRC computed here, bit by bit, then the stored one.
    const Image &dsp = imgs.at("dsp");
    EXPECT_NE(std::string::npos,
              r.console.find("\r\nverifying image crc ..." +
                             hexline("0x%08x != 0x%08x failed!", crc32(dsp.payload(), dsp.img_len()), 0x12345678u)));
    EXPECT_NE(std::string::npos, r.console.find("\r\nDTB is not found in firmware!\r\nLinux can't be booted!\r\n"));
    EXPECT_NE(std::string::npos, r.console.find("\rLinux Kernel              :\tFAILED!\n"));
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
    // The media partitions keep their blocks and their contents, and the
    // meta record keeps giving them the same ranges: a table copy whose block
    // failed but stays there does not move them.
    const Range media[5] = {{781, 101}, {882, 0}, {882, 120}, {1002, 7}, {1009, 13}};
    auto media_kept = [&](const Flash &g, const char *when) {
        for (uint32_t b = 781; b <= 1021; b++)
            ASSERT_EQ(0, std::memcmp(before.main(b, 0), g.main(b, 0), size_t(kPages) * kPageRaw))
                << when << ": media block " << b << " was changed";
        std::vector<int> table;
        ASSERT_TRUE(read_bbt(g, 1022, "3tbB", &table)) << when;
        std::vector<Range> ranges = meta_ranges(g, table);
        ASSERT_EQ(15u, ranges.size()) << when << ": no meta record";
        for (int m = 0; m < 5; m++) {
            EXPECT_EQ(media[m].start, ranges[10 + m].start) << when << ": start of " << kNames[10 + m];
            EXPECT_EQ(media[m].num, ranges[10 + m].num) << when << ": blocks of " << kNames[10 + m];
        }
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

// No usable NAND at all: every image gets the same result, -1 (the block
// programming did not complete), the kernel included, and the table that
// could not be read is reported; nothing is erased or programmed.
TEST_F(NandDrvSystem, NoUsableNandFailsEveryImageAlike)
{
    std::string every_block_bad = "bad";
    for (uint32_t b = 0; b < kBlocks; b++) every_block_bad += " " + std::to_string(b);
    const struct { const char *name; std::string plan; const char *line; } cases[] = {
        {"every block bad", every_block_bad + "\n", "No space left to write bad block table."},
        {"a chip that never gets ready", "never-ready\n", "ZelkNand_Read failed, treat this block as bad block!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        FwRun r = program(c.plan);
        EXPECT_NE(std::string::npos, r.console.find(c.line));
        EXPECT_NE(std::string::npos, r.console.find("Exceed 781 blocks. No space for media partition!"));
        EXPECT_EQ(std::string::npos, r.console.find("Please reserve")) << "the kernel is not blamed";
        // No image reached its table entry: the hibernation erase after the
        // System Software is the table's first reader, and prints its own line.
        EXPECT_NE(std::string::npos, r.console.find("\r\ninitial bad block found. <block 780>\r\nGet ptb failed"
                                                    "Can't get ptb, erase it\r\nPartition table lost: its "
                                                    "entries and parameters are not kept!"));
        EXPECT_NE(std::string::npos, r.console.find("\rPartition Table           :\tFAILED!\n"));
        EXPECT_NE(std::string::npos, r.console.find("\r\n\t- Program Terminated: FAIL -\r\n"));
        ASSERT_EQ(68u, r.result.size());
        for (const auto &kv : imgs_) {
            if (kv.second.part < 0) continue;
            EXPECT_EQ(1u, r.flag(kv.second.part) >> 24) << kv.first;
        }
        EXPECT_EQ(0x02000000u, r.flag(1));
        Flash f;
        ASSERT_TRUE(load(&f));
        for (uint32_t b = 0; b < kBlocks; b++) {
            if (c.plan == every_block_bad) ASSERT_TRUE(f.factory_marked(b)) << b;
            for (uint32_t p = 2; p < kPages; p++) ASSERT_TRUE(f.page_erased(b, p)) << b << " " << p;
        }
    }
}

// A block erase that fails after the image is complete (the last block of
// the range) is marked and reported, and fails neither the image nor the
// partition table's write.
TEST_F(NandDrvSystem, EraseFailureAfterTheImageKeepsItsResult)
{
    const struct { const char *name; uint32_t block; } cases[] = {
        {"last block of the SD firmware update code's range", 20},
        {"the partition table's second block", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        FwRun r = program(erase_fail(c.block));
        Flash f;
        ASSERT_TRUE(load(&f));
        Expected e;
        e.late = {c.block};
        check_flash(f, imgs_, r, e);
        EXPECT_NE(std::string::npos, r.console.find("\r\nerase failed. <block " + std::to_string(c.block) + ">"));
        EXPECT_EQ(std::string::npos, r.console.find("\r\nfailed\n"));
    }
}

// The hibernation erase after the System Software and after the kernel ends
// its line with "Done" when every block erased or was passed over as factory
// bad, the last one included; a block that fails its erase leaves "Done" out
// although the blocks after it erase.
TEST_F(NandDrvSystem, HibernationEraseLine)
{
    const std::string head = "\r\nerase Linux Hibernation Image ...", tail = "\r\nprogram ok\n\n";
    const struct { const char *name; std::string plan, lines; } cases[] = {
        {"every block erased", "", "Done"},
        {"its last block factory bad", bad(780), "\r\ninitial bad block found. <block 780>Done"},
        {"a block in the middle fails its erase", erase_fail(700),
         "\r\nZelkNonOS_NandErase failed (block 700)! failed! <block 700>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        FwRun r = program(c.plan);
        const std::string want = head + c.lines + tail;
        size_t first = r.console.find(want);
        ASSERT_NE(std::string::npos, first) << r.console;
        EXPECT_NE(std::string::npos, r.console.find(want, first + 1)) << "after the kernel";
    }
}

// The meta record cannot be written next to the table in the first block of
// partition 1: that block is marked and table and meta record go together
// into the next block, where the readers look, and the run succeeds.
TEST_F(NandDrvSystem, MetaRecordThatFailsMovesWithTheTable)
{
    const struct { const char *name; std::string plan; bool marks; } cases[] = {
        {"its page fails to program", program_fail(1, 2), false},
        {"its page reads back different", read_diff(1, 2), true},
        {"its page cannot be read", "ecc-uncorrectable 1 2\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FwRun r;
        Flash f;
        ASSERT_TRUE(program_blank(c.plan, &r, &f));
        Expected e;
        e.late = {1};
        if (!c.marks) e.unmarked = {1};
        check_flash(f, imgs_, r, e);   // table and meta record in block 2, every entry there
        EXPECT_NE(std::string::npos, r.console.find("set meta failed\r\nTry next block..."));
    }
}

// The meta record fails next to the table and no later block of partition 1
// takes table and meta record together: the verified table stays, unmarked,
// in the first block that took it, where the readers look; every image ends
// with -4 (meta record not written). The next run reads that table, keeps
// its entries and writes both records.
TEST_F(NandDrvSystem, MetaRecordWithNoBlockToMoveToKeepsTheTable)
{
    const struct {
        const char *name;
        std::string plan, second;     // first and second run
        uint32_t table;               // the readers' block after the first run
        std::set<uint32_t> factory, late, copies, marks_kept;
    } cases[] = {
        {"the table's block is the partition's last", bad(1) + read_diff(2, 2), bad(1), 2, {1}, {}, {}, {}},
        {"the next block fails its erase", read_diff(1, 2) + erase_fail(2), "", 1, {}, {2}, {}, {}},
        {"the next block's meta record fails too", read_diff(1, 2) + read_diff(2, 2), "", 1, {}, {}, {2}, {}},
        // The failing page operation marks the block itself; with nowhere
        // to go it is recorded good again, so that the readers find its table.
        {"the last block's meta page fails to program", bad(1) + program_fail(2, 2), bad(1), 2, {1}, {}, {}, {}},
        {"the last block's meta page cannot be read", bad(1) + "ecc-uncorrectable 2 2\n", bad(1), 2, {1}, {}, {},
         {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FwRun r;
        Flash f;
        ASSERT_TRUE(program_blank(c.plan, &r, &f));
        Expected e;
        e.factory = c.factory;
        e.late = c.late;
        e.meta = false;
        e.table_copies = c.copies;
        e.marks_kept = c.marks_kept;
        for (const auto &kv : imgs_)
            if (kv.second.part >= 0) e.code[kv.first] = 4;   // written, recorded, meta record missing
        check_flash(f, imgs_, r, e);
        std::vector<int> bbt;
        ASSERT_TRUE(read_bbt(f, 1023, "Bbt2", &bbt));
        EXPECT_EQ(int(c.table), partition_table_block(bbt));
        EXPECT_NE(std::string::npos, r.console.find("set meta failed"));
        EXPECT_EQ(std::string::npos, r.console.find("Set ptb failed"));
        EXPECT_EQ(std::string::npos, r.console.find("Partition table lost"));

        r = program(c.second);
        EXPECT_EQ(std::string::npos, r.console.find("Get ptb failed")) << r.console;
        EXPECT_EQ(std::string::npos, r.console.find("Partition table lost"));
        EXPECT_EQ(std::string::npos, r.console.find("PTB on flash is outdated")) << "the entries were not read";
        ASSERT_TRUE(load(&f));
        Expected second;
        second.factory = c.factory;
        check_flash(f, imgs_, r, second);
    }
}

// A stored partition table that cannot be read (uncorrectable, or its DMA
// fails) is reported lost: the run's images are written and recorded in a
// new table, the earlier entries and parameters it could not read are gone,
// and the record and the verdict say so. Read as it is, the table keeps them.
TEST_F(NandDrvSystem, StoredTableThatCannotBeReadIsReportedLost)
{
    if (!exists(kBadImgBin)) GTEST_SKIP() << "flashwriter-badimg.bin not built";
    std::map<std::string, Image> bad = load_images(kBadImgDir);
    const struct { const char *name; std::string plan; const char *line; } cases[] = {
        {"readable", "", nullptr},
        {"uncorrectable first page", "ecc-uncorrectable 1 0\n", "\r\nZelkNonOS_NandRead ECC error"},
        {"DMA error on the first page", "dma-error 1 0\n", "\r\nZelkNonOS_NandRead DMA error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        program("");   // a first run writes every sample image and records it
        // Then the bad-image set: its DSP and kernel are not recorded this time.
        FwRun r = program(c.plan, kBadImgBin);
        Flash f;
        ASSERT_TRUE(load(&f));
        Expected e;
        e.before = &imgs_;
        e.failed = {"dsp"};
        e.code["dsp"] = 3;
        e.unrecorded = {"lnx"};
        e.code["lnx"] = 1;
        e.dtb = false;
        if (c.line) {
            e.late = {1};   // its table write fails there too
            e.table_flag = 0x02000000u;
            EXPECT_NE(std::string::npos, r.console.find(c.line)) << r.console;
            EXPECT_NE(std::string::npos, r.console.find("\r\nGet ptb failed\r\nCan't get ptb, erase it"
                                                        "\r\nPartition table lost: its entries and parameters "
                                                        "are not kept!"));
            EXPECT_NE(std::string::npos, r.console.find("\rPartition Table           :\tFAILED!\n"));
        } else {
            // What the first run recorded for the DSP image and the kernel stays.
            e.entry[5] = &imgs_.at("dsp");
            e.entry[7] = &imgs_.at("lnx");
            EXPECT_EQ(std::string::npos, r.console.find("Partition table lost"));
        }
        check_flash(f, bad, r, e);
    }
}

// Blocks 500-1023 factory bad: the firmware partitions keep their layout
// (the programmer passes over the bad blocks), every image is written, no
// media partition fits and the run says so; no table copy finds room.
TEST_F(NandDrvSystem, TooFewGoodBlocksForTheMediaPartitions)
{
    std::string plan = "bad";
    Expected e;
    for (uint32_t b = 500; b < kBlocks; b++) {
        plan += " " + std::to_string(b);
        e.factory.insert(b);
    }
    FwRun r = program(plan + "\n");
    Flash f;
    ASSERT_TRUE(load(&f));
    e.bbt_copies = false;
    for (Range &m : e.media) m = {0, 0};
    check_flash(f, imgs_, r, e);
    EXPECT_NE(std::string::npos, r.console.find("Exceed 283 blocks. No space for media partition!"));
    EXPECT_NE(std::string::npos, r.console.find("No space left to write bad block table."));
}

// A table copy whose page 0 reads uncorrectable is not taken for an erased
// page (one 16-byte group of its spare shows 0xFF at byte 6, the others do
// not): it is not loaded, the mirror is, and the factory-bad block whose
// record the read would have corrupted is never erased.
TEST_F(NandDrvSystem, UnreadableTableCopyIsNotTakenForErased)
{
    program(bad(112));
    FwRun r = program(bad(112) + "ecc-uncorrectable 1023 0\n");
    EXPECT_NE(std::string::npos, r.console.find("ZelkNonOS_NandRead ECC errorRead failed. <block 1023, page 0>."));
    EXPECT_EQ(std::string::npos, r.console.find("Scanning device"));
    EXPECT_NE(std::string::npos, r.console.find("\r\ninitial bad block found. <block 112>"));
    Flash f;
    ASSERT_TRUE(load(&f));
    std::vector<int> mirr;
    ASSERT_TRUE(read_bbt(f, 1022, "3tbB", &mirr));
    EXPECT_EQ(1, mirr[112]);
    EXPECT_TRUE(f.factory_marked(112));
    const Image &rom = imgs_.at("rom");
    check_partition(f, mirr, kFwLayout[6], rom.payload(), rom.img_len(), "rom");
    EXPECT_NE(std::string::npos, r.console.find("\r\n\t- Program Terminated: SUCCESS -\r\n"));
}

// A valid meta record from another layout gives the hibernation partition a
// range that takes more than the partition: that range is not erased, the
// layout in memory is. The first four images fail before any table write, so
// that the System Software's hibernation erase meets the record as stored.
TEST_F(NandDrvSystem, ForeignMetaRangeIsNotErased)
{
    const struct { const char *name; Range hib; } cases[] = {
        {"up to the table copies", {637, 387}},
        {"into the media partitions, below the copies", {637, 385}},
    };
    std::string fail_early;
    for (uint32_t b = 0; b < 69; b++)
        if (b != 1 && b != 2) fail_early += program_fail_block(b);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        program("");
        Flash f;
        ASSERT_TRUE(load(&f));
        // The module's data in the media partitions.
        for (uint32_t b = 781; b <= 1021; b++)
            for (uint32_t i = 0; i < kMain; i++) f.raw[(size_t(b) * kPages) * kPageRaw + i] = uint8_t(b ^ i);
        // The meta record in block 1, page 2, with the other layout's range,
        // sealed with its CRC; fwrun gives the page its ECC parity.
        uint8_t *meta = &f.raw[(size_t(1) * kPages + 2) * kPageRaw];
        auto put = [&](size_t off, uint32_t v) { for (int k = 0; k < 4; k++) meta[off + k] = uint8_t(v >> (8 * k)); };
        put(40 * 9, c.hib.start);
        put(40 * 9 + 4, c.hib.num);
        put(904, 0);
        std::vector<uint8_t> sealed(meta, meta + 948);
        put(904, crc32(sealed.data(), sealed.size()));
        const Flash before = f;
        save(f);

        FwRun r = program(fail_early, "", "--ecc-seal 1:2");
        ASSERT_TRUE(load(&f));
        for (uint32_t b = 781; b <= 1021; b++)
            ASSERT_EQ(0, std::memcmp(before.main(b, 0), f.main(b, 0), size_t(kPages) * kPageRaw))
                << "media block " << b << " was changed";
        Expected e;
        for (const char *n : {"bst", "bld", "pba", "sys"}) {
            e.failed.insert(n);
            e.code[n] = 1;
            e.entry[imgs_.at(n).part] = &imgs_.at(n);   // the first run's entries stay
        }
        for (uint32_t b = 0; b < 69; b++)
            if (b != 0 && b != 1 && b != 2) {   // block 0 cannot be recorded bad
                e.late.insert(b);
                e.unmarked.insert(b);
            }
        check_flash(f, imgs_, r, e);
    }
}

} // namespace
