// What fwrun tells a person: the result record decoded (--show-result), the
// time a run takes beside the modelled flash time, and the lines that refuse
// bad files and values before anything runs.
#include "fwrun_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

using namespace fwtest;

namespace {

// Adds hand-made result records to the shared fixture. Each goes to its own numbered file, so a
// test can pass several to --show-result without one replacing another.
struct FwRunReport : FwRunFixture {
    // A result record: magic, BadBlockInfo, Flag[15].
    std::string record(uint32_t magic, uint32_t bad, std::vector<std::pair<int, uint32_t>> flags)
    {
        // The record is 17 little-endian words: magic in word 0, bad-block bits in word 1, flag i
        // in word 2 + i. Flag 14 fills bytes 64 to 67, the last that fit; a higher index would
        // write past the vector. Flags left out stay 0, which --show-result takes as an absent
        // image.
        std::vector<uint8_t> b(68, 0);
        auto put = [&](size_t i, uint32_t v) {
            for (int k = 0; k < 4; k++) b[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
        };
        put(0, magic);
        put(1, bad);
        for (const auto &f : flags) put(2 + f.first, f.second);
        const std::string path = dir + "/rec" + std::to_string(++n_) + ".bin";
        write_bytes(path, b);
        return path;
    }
    int n_ = 0;
};

TEST_F(FwRunReport, ResultRecordOfASuccessfulRunReadsAsSuccess)
{
    // A flag holds the length in its low 24 bits and the result code in its top byte. 0x800900 has
    // code 0 and length 8388608 + 2304 = 8390912, the number looked for below.
    const std::string rec = record(0xB0329AC3u, 0, {{0, 2048}, {2, 24832}, {8, 0x800900}});
    Result r = go("--show-result " + rec);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Bootstrap"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2048  0 written and verified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Bootloader"), std::string::npos);
    // The length is the low 24 bits of the blob's, as the record keeps it.
    const size_t rfs = r.out.find("Linux Root FS");
    ASSERT_NE(rfs, std::string::npos) << r.out;
    // Searching from the Linux Root FS label keeps an earlier row from matching. The leading space
    // rules out a longer number that ends in these digits.
    EXPECT_NE(r.out.find(" 8390912  0 written and verified\n", rfs), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("System Software"), std::string::npos) << "an absent image has no line";
    EXPECT_NE(r.out.find("BadBlockInfo 0x00000000"), std::string::npos);
    EXPECT_NE(r.out.find("verdict: SUCCESS\n"), std::string::npos);
}

TEST_F(FwRunReport, EveryResultCodeIsNamedAndAnyFailureIsAFail)
{
    // The meaning depends on the part as well as the code: code 2 is a lost partition table for
    // part 1 but an oversized image for part 4. Code 9 has no meaning and must still count as a
    // failure.
    const struct { int part; uint32_t code; const char *meaning; } cases[] = {
        {5, 1, "-1 bad image magic, block programming not completed"},
        {1, 2, "-2 the stored partition table could not be read: its entries and parameters were lost"},
        {4, 2, "-2 image too large (a bootstrap over 2 KiB, over its partition's size"},
        {5, 3, "-3 CRC-32 of the payload wrong, or the partition table not written"},
        {6, 4, "-4 version 0, or the meta record not written"},
        {7, 5, "-5 date 0"},
        {8, 6, "-6 NAND not ready or write-protected"},
        {2, 9, "-9 not a result code of flashwriter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.meaning);
        const uint32_t len = c.part == 1 ? 0 : 4096;
        // Shift binds tighter than or, so part 5 with code 3 gives 4096 | 3 << 24 = 0x03001000.
        // Part 0 is good in every case, which shows that one failed part fails the whole record.
        // Code 6 alone also sets the part's bit in BadBlockInfo.
        const std::string rec = record(0xB0329AC3u, c.code == 6 ? 1u << c.part : 0,
                                       {{0, 2048}, {c.part, len | c.code << 24}});
        Result r = go("--show-result " + rec);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.meaning), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("verdict: FAIL\n"), std::string::npos) << r.out;
    }
    Result r = go("--show-result " + record(0xB0329AC3u, 1u << 8, {{8, 4096 | 6u << 24}}));
    EXPECT_NE(r.out.find("BadBlockInfo 0x00000100: NAND not ready or write-protected for Linux Root FS"),
              std::string::npos) << r.out;
}

TEST_F(FwRunReport, NoRecordOrNoFileIsSaidSo)
{
    // A readable record without the magic gives status 1, like a failed verdict. A file that
    // cannot be a record, or wrong arguments, gives status 2.
    Result r = go("--show-result " + record(0, 0, {}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("flashwriter left no record"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verdict: none"), std::string::npos);
    write_bytes(dir + "/short.bin", std::vector<uint8_t>(67, 0));
    r = go("--show-result " + dir + "/short.bin");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("67 bytes, not a 68-byte result record"), std::string::npos) << r.err;
    r = go("--show-result " + dir + "/none.bin");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the result record " + dir + "/none.bin"), std::string::npos) << r.err;
    r = go("--show-result " + dir + "/short.bin " + img("hello"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("give no image with it"), std::string::npos) << r.err;
}

TEST_F(FwRunReport, RunReportsCpuAndConsoleTimeBesideTheFlashTime)
{
    const std::string fw = build_path("flashwriter.bin");
    ASSERT_TRUE(exists(fw));
    Result r = go("--timeout 600 --console " + dir + "/con --result " + dir + "/res --flash " + dir +
                  "/flash.img " + fw);
    ASSERT_EQ(r.status, 0) << r.err;
    // The flash and total figures are scanned without a check of sscanf's return, so -1 marks one
    // that did not parse. If flash stayed at -1, the sum at the end would miss the printed total
    // by at least 1 ms.
    double flash = -1, cpu = -1, mhz = -1, con = -1, baud = -1, all = -1;
    unsigned long long insns = 0, bytes = 0;
    unsigned bits = 0;
    const char *e = r.err.c_str(), *p;
    // p points into r.err's own buffer, so r must not be reassigned while these pointers are in
    // use. Each scan starts at the label that strstr found.
    ASSERT_NE(p = std::strstr(e, "NAND flash time (modelled): "), nullptr) << r.err;
    std::sscanf(p, "NAND flash time (modelled): %lf", &flash);
    ASSERT_NE(p = std::strstr(e, "CPU time (estimate, one instruction a cycle): "), nullptr) << r.err;
    // A count of 3 also proves the wording between the numbers, as sscanf stops at the first
    // literal that differs.
    ASSERT_EQ(std::sscanf(p, "CPU time (estimate, one instruction a cycle): %lf ms (%llu instructions at %lf MHz)",
                          &cpu, &insns, &mhz), 3) << p;
    ASSERT_NE(p = std::strstr(e, "console time: "), nullptr) << r.err;
    ASSERT_EQ(std::sscanf(p, "console time: %lf ms (%llu bytes of %u bits at %lf baud)", &con, &bytes, &bits, &baud), 4)
        << p;
    ASSERT_NE(p = std::strstr(e, "time in all (flash, CPU, console): "), nullptr) << r.err;
    std::sscanf(p, "time in all (flash, CPU, console): %lf", &all);
    // The Cortex clock flashwriter sets, the console's 24 MHz / 13 / 16 at 8N1.
    EXPECT_DOUBLE_EQ(mhz, 504.0);
    EXPECT_EQ(bits, 10u);
    EXPECT_NEAR(baud, 115385, 1);
    EXPECT_EQ(bytes, read_bytes(dir + "/con").size());
    // Instructions / 504e6 * 1000 gives milliseconds: 1008000 instructions would take 2 ms.
    EXPECT_NEAR(cpu, insns / 504e3, 0.001);
    // Uses the exact divided clock, not the printed baud rate, whose rounding would add up over
    // many bytes. One byte takes 10 / 115384.6 s, about 0.0867 ms.
    EXPECT_NEAR(con, bytes * 10 / (24e6 / 13 / 16) * 1e3, 0.001);
    // Four separately printed figures can each be rounded, hence a wider tolerance than the two
    // above.
    EXPECT_NEAR(all, flash + cpu + con, 0.002);
    EXPECT_GT(insns, 1000000u);
}

TEST_F(FwRunReport, ImagesThatSetNoClockGetNoEstimate)
{
    // hello ends well without setting a clock or baud rate, so there is no rate to divide by. Both
    // lines must say so, and the status stays 0.
    Result r = go("--console /dev/null " + img("hello"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("CPU time: not estimated (the program did not set the Cortex clock)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("console time: not estimated (the program did not set the console's baud rate)"),
              std::string::npos) << r.err;
}

TEST_F(FwRunReport, OutputFilesAreCheckedBeforeTheRun)
{
    // A flash file in a folder that does not exist, one that is a folder, a
    // read-only result file: refused at once, nothing runs, nothing is left.
    mkdir((dir + "/sub").c_str(), 0755);
    write_bytes(dir + "/ro.bin", {});
    chmod((dir + "/ro.bin").c_str(), 0444);
    const bool root = geteuid() == 0;   // root writes a read-only file all the same
    const struct { std::string args, message; } cases[] = {
        {"--flash " + dir + "/no/such/flash.img", "cannot write " + dir + "/no/such/flash.img (the flash image)"},
        {"--flash " + dir + "/sub", "cannot write " + dir + "/sub (the flash image): Is a directory"},
        {"--nand-log " + dir + "/no/log", "cannot write " + dir + "/no/log (the NAND log)"},
        {"--dump 0x100000:4:" + dir + "/no/d", "cannot write " + dir + "/no/d (a memory dump)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // The console file is the witness: fwrun must refuse before creating it. A loop image that
        // did start could end only on a limit, with status 1, so status 2 also tells a refusal
        // from a run.
        Result r = go("--console " + dir + "/con " + c.args + " " + img("loop"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir + "/con")) << "the program ran";
    }
    if (!root) {
        Result r = go("--console " + dir + "/con --result " + dir + "/ro.bin " + img("loop"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot write " + dir + "/ro.bin (the result record): Permission denied"),
                  std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir + "/con"));
    }
    // A new file that can be written is not left behind by the check.
    Result r = go("--quiet --console /dev/null --result " + dir + "/new.bin --max-insns 10 " + img("loop"));
    EXPECT_EQ(r.status, 1) << r.err;   // the budget ends the run; the record is written at the end
    EXPECT_TRUE(exists(dir + "/new.bin"));
}

TEST_F(FwRunReport, FaultPlanAndFlashFileErrorsAreClear)
{
    write_bytes(dir + "/wp.txt", std::vector<uint8_t>{'w', 'r', 'i', 't', 'e', '-', 'p', 'r', 'o', 't', 'e', 'c', 't',
                                                      ' ', 'e', 'x', 't', 'r', 'a', '\n'});
    Result r = go("--quiet --faults " + dir + "/wp.txt " + img("hello"));
    EXPECT_EQ(r.status, 2);
    // With --quiet the error is all that reaches standard error, so the whole text can be
    // compared, not just searched.
    EXPECT_EQ(r.err, "fwrun: fault plan " + dir + "/wp.txt: line 1: write-protect takes no argument\n");

    // A binary file: said to be one, its bytes not copied to the terminal.
    r = go("--quiet --faults " + build_path("fwrun-test/hello.elf") + " " + img("hello"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("hello.elf: not a text file (byte 0x7F at offset 0): not a fault plan"), std::string::npos)
        << r.err;
    // Newline and 0x20 to 0x7E may appear. The ELF file's first byte, 0x7F, is just outside that
    // range, so it must be described and not echoed.
    for (unsigned char c : r.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);

    // The file's name once.
    write_bytes(dir + "/bad.txt", std::vector<uint8_t>{'m', 'e', 'l', 't', ' ', '3', '\n'});
    r = go("--quiet --faults " + dir + "/bad.txt " + img("hello"));
    EXPECT_EQ(r.err, "fwrun: fault plan " + dir + "/bad.txt: line 1: unknown fault \"melt\"\n");
    r = go("--quiet --faults " + dir + "/none.txt " + img("hello"));
    EXPECT_EQ(r.err, "fwrun: fault plan " + dir + "/none.txt: cannot open: No such file or directory\n");

    // A flash file one page too large, and one not of whole pages.
    const size_t chip = 1024u * 64u * 2176u;
    write_bytes(dir + "/big.img", std::vector<uint8_t>(chip + 2176, 0xFF));
    r = go("--quiet --flash " + dir + "/big.img " + img("hello"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fwrun: flash image " + dir + "/big.img: " + std::to_string(chip + 2176) +
                         " bytes is too large: the chip holds " + std::to_string(chip) + " bytes (65536 pages of 2176)\n");
    write_bytes(dir + "/odd.img", std::vector<uint8_t>(2177, 0xFF));
    r = go("--quiet --flash " + dir + "/odd.img " + img("hello"));
    EXPECT_NE(r.err.find("2177 bytes is not a whole number of 2176-byte pages"), std::string::npos) << r.err;
}

TEST_F(FwRunReport, HelpAndBadNumbers)
{
    Result r = go("--help");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind("usage: fwrun [options] IMAGE.bin\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--show-result FILE"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // Two values sit one past their range: 0x100 is one above the largest byte, and 4294967296 is
    // 2^32, one above the highest 32-bit address.
    const struct { const char *args, *message; } cases[] = {
        {"--timeout 1.5", "fwrun: bad value for --timeout: '1.5' (--timeout wants a whole number of seconds"},
        {"--max-insns -3", "fwrun: bad value for --max-insns: '-3' (--max-insns wants a whole number above 0)"},
        {"--fill 0x100", "fwrun: bad value for --fill: '0x100' (--fill wants a byte value from 0 to 0xFF)"},
        {"--stop-at 4294967296", "fwrun: bad value for --stop-at: '4294967296' (--stop-at wants an address"},
    };
    for (const auto &c : cases) {
        Result b = go(std::string(c.args) + " " + img("hello"));
        EXPECT_EQ(b.status, 2) << c.args;
        EXPECT_EQ(b.err.rfind(c.message, 0), 0u) << b.err;
        EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << "one line: " << b.err;
    }
}

} // namespace
