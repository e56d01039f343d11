// fwrun on small hand-made ARM images (tests/system/fwrun_images): how a run
// ends, what it leaves in its files, and its argument checks.
#include "fwrun_fixture.h"

using namespace fwtest;

namespace {

// These tests lean on the exit status: 0 when the program reaches address 0 or the --stop-at
// address, 1 when the run stops in another way, 2 when fwrun refuses its arguments or files and
// runs nothing.
struct FwRun : FwRunFixture {};

TEST_F(FwRun, ConsoleAndResultRecordOfARunThatReachesAddressZero)
{
    Result r = go("--quiet --console " + dir + "/con --result " + dir + "/res " + img("hello"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");                        // --console: nothing on standard output
    EXPECT_EQ(r.err, "");
    // Five letters, CR, LF, 0x80, 0xFF and '!' make the 10 bytes. The file must hold them
    // untranslated, line end and high bytes included.
    EXPECT_EQ(read_text(dir + "/con"), std::string("hello\r\n\x80\xff!", 10));
    std::vector<uint8_t> rec = read_bytes(dir + "/res");
    ASSERT_EQ(rec.size(), 68u);
    EXPECT_EQ(le32(rec, 0), 0xB0329AC3u);
    // Each word after the magic holds its own index, so a missing, shifted or swapped word shows
    // up at its place. Word 16 fills the last four bytes.
    for (uint32_t i = 1; i < 17; i++) EXPECT_EQ(le32(rec, 4 * i), i);
}

TEST_F(FwRun, ConsoleGoesToStandardOutputWithoutConsoleFile)
{
    Result r = go(img("hello"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("hello\r\n\x80\xff!", 10));
    EXPECT_NE(r.err.find("reached address 0"), std::string::npos) << r.err;
}

// One run that must fail: the image, the options put before it, and the text expected right after
// "fwrun: ".
struct Failure { const char *image; const char *extra; const char *message; };

TEST_F(FwRun, RunsThatDoNotReachAddressZeroFailNamingWhereTheyStopped)
{
    // The same bad read is reported in two ways: a plain run names the start of the code block,
    // 0x00100000, while one with --max-insns names the instruction, 0x00100004. The loop messages
    // stop at 0x001000 because the limit may fall on any instruction of the loop.
    const Failure cases[] = {
        {"fault", "", "read of unmapped address 0x10000000 (4 bytes) in the code block from pc 0x00100000"},
        {"fault", "--max-insns 100", "read of unmapped address 0x10000000 (4 bytes) at pc 0x00100004"},
        {"bkpt", "", "breakpoint (bkpt) (exception 7) at pc 0x00100004"},
        {"undef", "", "invalid instruction at pc 0x00100008"},
        {"loop", "--max-insns 5000", "instruction budget of 5000 ran out at pc 0x001000"},
        {"loop", "--timeout 1", "time limit of 1 s reached at pc 0x001000"},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.extra);
        Result r = go(std::string("--quiet ") + c.extra + " --result " + dir + "/res " + img(c.image));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("fwrun: ") + c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(dir + "/res").size(), 68u);   // files are written all the same
    }
}

TEST_F(FwRun, UnmappedRegisterAccessesAreReportedAndTheRunGoesOn)
{
    Result r = go("--quiet " + img("unmapped"));
    EXPECT_EQ(r.status, 0) << r.err;
    // An unmapped register access is counted and listed, whereas the fault image's read of
    // unmapped 0x10000000 ends its run. x1 is the count for that one address.
    EXPECT_NE(r.err.find("2 accesses to register addresses no model maps"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("read  0xe7ff0000 x1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write 0xe7ff0004 x1"), std::string::npos) << r.err;
}

TEST_F(FwRun, StopAddressStateDumpsAndFill)
{
    // regs stores r5 at 0x200000, and --fill sets the memory the run does not write. The 8-byte
    // dump shows both: 0x12345678 as 78 56 34 12, then four bytes of 0x5a, so the store was one
    // word wide.
    Result r = go("--quiet --fill 0x5a --stop-at 0x00100010 --state " + dir + "/st --dump 0x200000:8:" +
                  dir + "/d " + img("regs"));
    EXPECT_EQ(r.status, 0) << r.err;
    auto st = read_state(dir + "/st");
    EXPECT_EQ(st["pc"], 0x00100010u);
    EXPECT_EQ(st["r5"], 0x12345678u);
    EXPECT_EQ(st["r6"], 7u);
    // Entered as the boot ROM leaves the core: supervisor mode, IRQ and FIQ
    // enabled, the floating-point unit off.
    EXPECT_EQ(st["cpsr"] & 0xFFu, 0x13u);
    EXPECT_EQ(st["fpexc"], 0u);
    EXPECT_EQ(st["cpacr"], 0u);
    EXPECT_EQ(read_bytes(dir + "/d"), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x5a, 0x5a, 0x5a, 0x5a}));
    // A setting gives another entry state; the FIQ mask takes (the core is in its Secure state).
    r = go("--quiet --cpsr 0x1D1 --stop-at 0x00100010 --state " + dir + "/st " + img("regs"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_state(dir + "/st")["cpsr"] & 0xFFu, 0xD1u);
}

TEST_F(FwRun, EntryRegistersExtraRamAndPokes)
{
    // Enter regs.bin at its store (0x08) with r0 pointing into extra RAM.
    Result r = go("--quiet --map-ram 0x10000000:0x1000 --reg r0=0x10000010 --reg r5=0xCAFEF00D --entry 0x00100008"
                  " --poke 0x10000003=0x11223344 --stop-at 0x00100010 --state " + dir + "/st --dump 0x10000000:0x14:" +
                  dir + "/d " + img("regs"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> d = read_bytes(dir + "/d");
    ASSERT_EQ(d.size(), 0x14u);
    EXPECT_EQ(d[3], 0x44);
    EXPECT_EQ(d[6], 0x11);
    EXPECT_EQ(le32(d, 0x10), 0xCAFEF00Du);
    EXPECT_EQ(read_state(dir + "/st")["r6"], 7u);
}

TEST_F(FwRun, FlashFileIsABlankChipWhenAbsentAndIsSavedAtTheEnd)
{
    const std::string flash = dir + "/flash.img";
    Result r = go("--quiet --console /dev/null --flash " + flash + " " + img("hello"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> f = read_bytes(flash);
    EXPECT_EQ(f.size(), 1024u * 64u * (2048u + 128u));
    bool blank = !f.empty();
    // A sample, not a compare of all 142606336 bytes: each step checks one byte counted from the
    // front and one from the back, 4096 apart, and the loop ends at the first that is not 0xFF.
    for (size_t i = 0; i < f.size() && blank; i += 4096) blank = f[i] == 0xFF && f[f.size() - 1 - i] == 0xFF;
    EXPECT_TRUE(blank);
    // The saved file is loaded the next time.
    r = go("--quiet --console /dev/null --flash " + flash + " " + img("hello"));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(FwRun, UnusableFlashOrFaultFilesAreRefusedBeforeTheRun)
{
    write_bytes(dir + "/short.img", std::vector<uint8_t>(1000, 0xFF));
    // Without --console, hello would print to standard output if it ran, so the empty output below
    // has meaning.
    Result r = go("--quiet --flash " + dir + "/short.img " + img("hello"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("fwrun: flash image " + dir + "/short.img:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");                            // the program never ran
    r = go("--quiet --faults " + dir + "/none.txt " + img("hello"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("fwrun: fault plan " + dir + "/none.txt:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(FwRun, CountsArmAndThumbInstructions)
{
    Result r = go("--quiet --count-insns --console /dev/null " + img("hello"));
    EXPECT_EQ(r.status, 0) << r.err;
    // 2 + 9 characters of 8 + 3 + 6 + 16 words of 4 + 2
    EXPECT_NE(r.err.find("fwrun: 149 instructions executed"), std::string::npos) << r.err;
    r = go("--quiet --count-insns " + img("thumb"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("fwrun: 8 instructions executed"), std::string::npos) << r.err;
}

TEST_F(FwRun, AccessLogListsRegisterAccessesInOrder)
{
    Result r = go("--quiet --console /dev/null --access-log " + dir + "/log " + img("hello"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = read_text(dir + "/log");
    // Matching at the start shows that nothing was logged earlier and that the read of 0xe8005014
    // comes before the write of 0x68, the 'h' of hello.
    EXPECT_EQ(log.rfind("R 0xe8005014 0x00000060 uart0\nW 0xe8005000 0x00000068 uart0\n", 0), 0u)
        << log.substr(0, 200);
}

TEST_F(FwRun, BadArgumentsAndFilesAreRefused)
{
    // Several values are one past their limit: blocks run from 0 to 1023 and pages from 0 to 63,
    // so 1024:0 and 1:64 fail, and 256 is one above a byte. 0x10000000 is refused for --dump and
    // --poke because no --map-ram makes it RAM in these runs.
    const struct { std::string args, message; } cases[] = {
        {"", "usage: fwrun"},
        {"--max-insns x " + img("hello"), "bad value for --max-insns: 'x'"},
        {"--max-insns 0 " + img("hello"), "bad value for --max-insns: '0'"},
        {"--fill 256 " + img("hello"), "bad value for --fill: '256'"},
        {"--dump 0x100:4 " + img("hello"), "bad value for --dump"},
        {"--frobnicate " + img("hello"), "unknown option --frobnicate"},
        {dir + "/missing.bin", "cannot read " + dir + "/missing.bin"},
        {img("hello") + " " + img("loop"), "more than one image"},
        {build_path("fwrun-test/hello.elf"), "is an ELF file; give the raw image (flashwriter.bin)"},
        {"--console " + dir + "/no/such/dir/con " + img("hello"), "cannot write " + dir + "/no/such/dir/con"},
        {"--dump 0x10000000:4:" + dir + "/d " + img("hello"), "cannot dump 0x10000000+4: not in DRAM"},
        {"--reg r13=1 " + img("hello"), "bad value for --reg: 'r13=1'"},
        {"--reg x1=1 " + img("hello"), "bad value for --reg"},
        {"--map-ram 0x03000000:0x1000 " + img("hello"), "bad value for --map-ram"},   // inside DRAM
        {"--map-ram 0xE0000000:0x1000 " + img("hello"), "bad value for --map-ram"},   // register space
        {"--map-ram 0x10000800:0x1000 " + img("hello"), "bad value for --map-ram"},   // not page-aligned
        {"--ecc-seal 1024:0 " + img("hello"), "bad value for --ecc-seal: '1024:0'"},   // beyond the chip
        {"--ecc-seal 1:64 " + img("hello"), "bad value for --ecc-seal: '1:64'"},       // beyond the block
        {"--poke 0x10000000=1 " + img("hello"), "cannot write 0x10000000: not in RAM"},
    };
    write_bytes(dir + "/empty.bin", {});
    // DRAM ends at 0x04000000 and the image loads at 0x00100000, so 0x03F00000 bytes fit; this
    // file is one word longer.
    write_bytes(dir + "/huge.bin", std::vector<uint8_t>(0x04000000 - 0x00100000 + 4, 0));
    const struct { std::string args, message; } files[] = {
        {dir + "/empty.bin", dir + "/empty.bin is empty"},
        {dir + "/huge.bin", "do not fit DRAM from 0x00100000"},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.args);
        Result r = go("--quiet " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = go("--quiet " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
