// flashwriter.bin on the emulated module (fwrun): the console from the banner
// to the last line, each linked image's announcement and header dump, the
// report and verdict, and the 68-byte result record, all derived from the
// images as they are linked into flashwriter.elf.
#include "fwrun_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace fwtest;

constexpr uint32_t kLoadAddr = 0x00100000u;

struct Image {
    const char *tag;   // BST .. RFS
    int part;          // partition number
    const char *name;  // display name
};

// The order in which main programs the images.
const Image kImages[] = {
    {"BST", 0, "Bootstrap"},         {"BLD", 2, "Bootloader"},
    {"PBA", 3, "SD Firmware Update Code"}, {"SYS", 4, "System Software"},
    {"DSP", 5, "DSP uCode"},         {"ROM", 6, "System ROM Data"},
    {"LNX", 7, "Linux Kernel"},      {"RFS", 8, "Linux Root FS"},
};

const std::string kBanner = std::string("\x1b[4l") + "\r\n" + "\r\n" + std::string(64, '-') + "\r\n" +
                            " NAND Flash Programming Utility" + "\r\n" + std::string(64, '-') + "\r\n";
const std::string kReport = "\r\n------ Report ------\r\n";
const std::string kReenter = "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n";

// Lower-case hex without leading zeros, written out here (not with the
// format the program uses).
std::string Hex(uint32_t v)
{
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return "0x" + s;
}

// The seven header lines of a blob, from its words: the literal line heads,
// the numbers spelled out independently (the byte-exact dump of known values
// is checked in nanddrv_flash_test and fwcore_main_fake_test).
std::string Dump(const std::vector<uint8_t> &blob)
{
    uint32_t crc = le32(blob, 0), ver = le32(blob, 4), date = le32(blob, 8), len = le32(blob, 12);
    uint32_t addr = le32(blob, 16), flag = le32(blob, 20), magic = le32(blob, 24);
    auto dec = [](uint32_t v) { return std::to_string(v); };
    return "\r\tCrc32  :\t" + Hex(crc) + "\n" +
           "\r\tVersion:\t" + dec(ver >> 24) + "." + dec((ver >> 16) & 0xFF) + "." + dec(ver & 0xFFFF) + "\n" +
           "\r\tVerDate:\t" + dec(date >> 16) + "/" + dec((date >> 8) & 0xFF) + "/" + dec(date & 0xFF) + "\n" +
           "\r\tImgLen :\t" + dec(len) + "\n" + "\r\tMemAddr:\t" + Hex(addr) + "\n" +
           "\r\tFlag   :\t" + Hex(flag & 0xF) + "\n" + "\r\tMagic  :\t" + Hex(magic) + "\n";
}

// Symbol bindings of the ELF file (1 global, 2 weak) by name prefix.
int Binding(const std::string &elf, const std::string &prefix)
{
    std::vector<uint8_t> f = read_bytes(elf);
    if (f.size() < 52) return -1;
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(f.at(o) | (f.at(o + 1) << 8)); };
    const uint32_t shoff = le32(f, 32), shentsize = u16(46), shnum = u16(48);
    for (uint32_t i = 0; i < shnum; i++) {
        const size_t sh = shoff + i * shentsize;
        if (le32(f, sh + 4) != 2) continue;
        const uint32_t off = le32(f, sh + 16), size = le32(f, sh + 20), link = le32(f, sh + 24);
        const uint32_t stroff = le32(f, shoff + link * shentsize + 16);
        for (uint32_t s = off; s + 16 <= off + size; s += 16) {
            std::string name = reinterpret_cast<const char *>(&f.at(stroff + le32(f, s)));
            if (name.rfind(prefix, 0) == 0 && u16(s + 14) != 0) return f.at(s + 12) >> 4;
        }
    }
    return -1;
}

class FwCoreSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = temp_dir();
        elf = build_path("flashwriter.elf");
        bin = build_path("flashwriter.bin");
        ASSERT_TRUE(exists(elf) && exists(bin) && exists(build_path("fwrun")));
        syms = elf_symbols(elf);
        image = read_bytes(bin);
    }
    void TearDown() override { remove_dir(dir); }

    std::vector<uint8_t> Blob(const char *tag)
    {
        uint32_t b = syms.at(std::string("__BEGIN_") + tag + "_IMAGE__");
        uint32_t e = syms.at(std::string("__END_") + tag + "_IMAGE__");
        return std::vector<uint8_t>(image.begin() + (b - kLoadAddr), image.begin() + (e - kLoadAddr));
    }
    Result Run(const std::string &faults = "")
    {
        std::string opt;
        if (!faults.empty()) {
            write_bytes(dir + "/faults.txt", std::vector<uint8_t>(faults.begin(), faults.end()));
            opt = " --faults " + dir + "/faults.txt";
        }
        return run(build_path("fwrun") + " --timeout 100" + opt + " --console " + dir +
                       "/console.bin --result " + dir + "/result.bin " + bin,
                   dir);
    }

    // The NAND block programmer is the driver's (a global symbol), not a weak stand-in.
    bool DriverLinked()
    {
        return Binding(elf, "ZelkNonOS_NandProgBlock") == 1 || Binding(elf, "_Z23ZelkNonOS_NandProgBlock") == 1;
    }
    // Checks the console and the record of a run against the linked images;
    // gives the record's Flag words and the console.
    void Check(const Result &r, std::vector<uint32_t> *flags, std::string *console);

    std::string dir, elf, bin;
    std::map<std::string, uint32_t> syms;
    std::vector<uint8_t> image;
};

TEST_F(FwCoreSystem, ConsoleReportAndResultRecord)
{
    Result r = Run();
    std::vector<uint32_t> flags;
    std::string con;
    Check(r, &flags, &con);
    ASSERT_FALSE(HasFatalFailure());
    // With the NAND driver linked in (not a stand-in), the sample images on a
    // blank chip all program.
    if (DriverLinked()) {
        EXPECT_NE(con.find("\r\n\t- Program Terminated: SUCCESS -\r\n"), std::string::npos);
        for (const Image &im : kImages) EXPECT_EQ(flags[im.part] >> 24, 0u) << im.tag;
    }
}

TEST_F(FwCoreSystem, FailedImageIsReportedAndTheRestProgrammed)
{
    if (!DriverLinked()) GTEST_SKIP() << "NAND driver not linked in";
    if (Blob("BLD").empty()) GTEST_SKIP() << "no boot loader image linked";
    // Both blocks of the boot loader partition refuse to erase.
    Result r = Run("erase-fail 3 4\n");
    std::vector<uint32_t> flags;
    std::string con;
    Check(r, &flags, &con);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(flags[2] >> 24, 1u) << "block programming incomplete: -1";
    for (const Image &im : kImages)
        if (im.part != 2) EXPECT_EQ(flags[im.part] >> 24, 0u) << im.tag;
    EXPECT_NE(con.find("\r\n\t- Program Terminated: FAIL -\r\n"), std::string::npos);
}

void FwCoreSystem::Check(const Result &r, std::vector<uint32_t> *flags, std::string *console)
{
    flags->assign(15, 0);
    console->clear();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string con = read_text(dir + "/console.bin");
    std::vector<uint8_t> rec = read_bytes(dir + "/result.bin");
    ASSERT_EQ(rec.size(), 68u);

    // Banner first.
    ASSERT_EQ(con.compare(0, kBanner.size(), kBanner), 0) << con.substr(0, 200);

    // The record: magic, no -6, one Flag entry per linked image.
    EXPECT_EQ(le32(rec, 0), 0xB0329AC3u);
    EXPECT_EQ(le32(rec, 4), 0u);
    uint32_t flag[15];
    for (int i = 0; i < 15; i++) flag[i] = le32(rec, 8 + 4 * i);
    bool linked[15] = {};
    for (const Image &im : kImages) {
        uint32_t len = static_cast<uint32_t>(Blob(im.tag).size());
        linked[im.part] = len != 0;
        EXPECT_EQ(flag[im.part] & 0x00FFFFFFu, len & 0x00FFFFFFu) << im.tag;
    }
    for (int i : {1, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(flag[i], 0u) << "Flag " << i;

    // Each linked image in order: announcement, header dump, its programming
    // lines, then its outcome, which agrees with the record.
    size_t pos = kBanner.size();
    bool all_ok = true;
    for (const Image &im : kImages) {
        std::vector<uint8_t> blob = Blob(im.tag);
        if (blob.empty()) continue;
        std::string head = std::string(im.part == 0 ? "\r\n " : "\r ") + im.name + " code found in firmware!\n" +
                           Dump(blob) + "\r\nProgram " + im.name + " to NAND flash ...";
        size_t at = con.find(head, pos);
        ASSERT_NE(at, std::string::npos) << im.tag << " announcement and header dump";
        pos = at + head.size();
        bool ok = (flag[im.part] >> 24) == 0;
        all_ok = all_ok && ok;
        const std::string outcome = ok ? "\r\nprogram ok\n\n" : "\r\nfailed\n";
        size_t next = con.find(ok ? "\r\nprogram ok\n\n" : "\r\nfailed\n", pos);
        ASSERT_NE(next, std::string::npos) << im.tag << " outcome";
        EXPECT_EQ(con.find(" code found in firmware!\n", pos) > next, true) << im.tag;
        pos = next + outcome.size();
    }

    // The report lists the linked images in partition order, then the verdict
    // and the last line.
    std::string tail = kReport;
    for (const Image &im : kImages) {
        if (!linked[im.part]) continue;
        char line[64];
        snprintf(line, sizeof line, "\r%-26s:\t", im.name);
        tail += std::string(line) + ((flag[im.part] >> 24) == 0 ? "success\n" : "FAILED!\n");
    }
    tail += all_ok ? "\r\n\t- Program Terminated: SUCCESS -\r\n" : "\r\n\t- Program Terminated: FAIL -\r\n";
    tail += kReenter;
    ASSERT_GE(con.size(), tail.size());
    EXPECT_EQ(con.substr(con.size() - tail.size()), tail);
    EXPECT_EQ(con.find(kReport), pos) << "the report follows the last image";

    flags->assign(flag, flag + 15);
    *console = con;
}

} // namespace
