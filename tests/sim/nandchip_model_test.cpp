// The NAND chip model and its fault plan and raw image, driven through the
// real register and runtime layers where the firmware would drive it.
#include "nandctl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

using namespace nandctl_test;

namespace {

class NandChipModelTest : public NandCtlTest {
protected:
    void SetUp() override
    {
        NandCtlTest::SetUp();
        BringUp();
    }
    std::string Temp(const char *name) { return testing::TempDir() + name; }
    bool Stored(uint32_t block, uint32_t page) { return flash->chip.page_stored(block * kPagesPerBlock + page); }
};

TEST_F(NandChipModelTest, ProgramClearsBitsOnlyEraseRestoresOnes)
{
    simsoc::NandChip &chip = flash->chip;
    std::vector<uint8_t> a(simsoc::NandChip::kPageBytes), b(a.size()), got(a.size());
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = (uint8_t)(i * 7);
        b[i] = (uint8_t)(0xFF - i);
    }
    EXPECT_EQ(chip.op_program(130, a.data(), false), 0xE0);
    EXPECT_EQ(chip.op_program(130, b.data(), false), 0xE0);
    chip.read_page(130, got.data());
    for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(got[i], (uint8_t)(a[i] & b[i])) << i;
    // Programming ones over zeros changes nothing.
    std::vector<uint8_t> ones(a.size(), 0xFF);
    chip.op_program(130, ones.data(), false);
    chip.read_page(130, ones.data());
    EXPECT_EQ(ones, got);
    // Erase brings the whole block, and only it, back to 0xFF.
    chip.op_program(129, a.data(), false);
    chip.op_program(128 + 64, a.data(), false);
    EXPECT_EQ(chip.op_erase(2, false), 0xE0);
    for (uint32_t p = 128; p < 192; p++) {
        chip.read_page(p, got.data());
        for (uint8_t v : got) ASSERT_EQ(v, 0xFF);
    }
    EXPECT_TRUE(chip.page_stored(192));
    // An all-ones program of an erased page stores nothing: the array stays sparse.
    std::vector<uint8_t> ff(a.size(), 0xFF);
    chip.program_raw(500, ff.data());
    EXPECT_FALSE(chip.page_stored(500));
}

// Every fault at once, then each operation at and around its place.
TEST_F(NandChipModelTest, EveryFaultFiresWhereItIsPlacedAndNowhereElse)
{
    const char *plan =
        "# every kind of fault\n"
        "bad 5 0x3FF\n"
        "erase-fail 6\n"
        "program-fail 7 3\n"
        "program-fail 8        # the whole block\n"
        "readback-differs 9 4\n"
        "ecc-correctable 10 5\n"
        "ecc-uncorrectable 10 6\n"
        "never-ready 12\n";
    PageBuf out, in;
    FillPattern(out.main, kMain, 77);
    // Content for blocks 5 and 6 so that a failed erase shows.
    for (uint32_t b : {4u, 5u, 6u, 7u})
        ASSERT_EQ(Program(b, 10, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    ASSERT_TRUE(LoadPlan(plan));

    // Factory marks at spare byte 0 of pages 0 and 1 of blocks 5 and 1023 only.
    for (uint32_t b : {4u, 5u, 6u, 1022u, 1023u}) {
        Read(b, 0, 4, in.main, in.spare, NAND_AREA_SPARE);
        bool bad = b == 5 || b == 1023;
        EXPECT_EQ(in.spare[0], bad ? 0x00 : 0xFF) << "block " << b;
        EXPECT_EQ(in.spare[kSpare], bad ? 0x00 : 0xFF) << "block " << b;
        EXPECT_EQ(in.spare[2 * kSpare], 0xFF);
        EXPECT_EQ(in.spare[3 * kSpare], 0xFF);
    }

    // Erase: 6 fails and keeps its data; 4 and 7 erase; 5, factory bad,
    // erases too, as a real chip's may, marks and all, and that is a breach.
    size_t breaches = flash->chip.breaches.size();
    for (uint32_t b : {4u, 5u, 6u, 7u}) {
        bool fails = b == 6;
        EXPECT_EQ(Erase(b), fails ? 0x800000E1u : 0xE0u) << "block " << b;
        EXPECT_EQ(Stored(b, 10), fails) << "block " << b;
    }
    EXPECT_FALSE(Stored(5, 0)) << "the factory marks are gone";
    ASSERT_EQ(flash->chip.breaches.size(), breaches + 1);
    EXPECT_EQ(flash->chip.breaches.back().kind, simsoc::kBreachBadErase);
    EXPECT_EQ(flash->chip.breaches.back().block, 5u);

    // Program: page 3 of block 7 and every page of block 8 fail.
    struct { uint32_t b, p; bool fails; } progs[] = {
        {7, 2, false}, {7, 3, true}, {7, 4, false}, {8, 0, true}, {8, 63, true}, {9, 3, false}, {11, 3, false},
    };
    for (auto &c : progs) {
        Result r = Program(c.b, c.p, 1, out.main, nullptr, NAND_AREA_MAIN_ECC);
        EXPECT_EQ(r.status, c.fails ? 0x800000E1u : 0xE0u) << c.b << "/" << c.p;
        EXPECT_EQ(Stored(c.b, c.p), !c.fails) << c.b << "/" << c.p;
    }

    // Read back different: only page 4 of block 9, clean under ECC, one bit at byte 100.
    for (uint32_t p : {3u, 4u, 5u}) {
        if (p != 3) ASSERT_EQ(Program(9, p, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
        Result r = Read(9, p, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
        EXPECT_EQ(r.ecc, 0);
        EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt, 0u);
        for (uint32_t i = 0; i < kMain; i++) {
            uint8_t want = out.main[i] ^ (p == 4 && i == 100 ? 0x01 : 0x00);
            ASSERT_EQ(in.main[i], want) << "page " << p << " byte " << i;
        }
    }

    // ECC: corrected at 10/5, uncorrectable at 10/6, clean around them.
    for (uint32_t p = 4; p <= 7; p++)
        ASSERT_EQ(Program(10, p, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    for (uint32_t p = 4; p <= 7; p++) {
        Result r = Read(10, p, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
        uint32_t rpt = g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & 0xC0000000u;
        EXPECT_EQ(rpt, p == 5 ? 0x80000000u : p == 6 ? 0x40000000u : 0u) << "page " << p;
        EXPECT_EQ(r.ecc, p == 6 ? -2 : 0) << "page " << p;
        EXPECT_EQ(std::memcmp(in.main, out.main, kMain) == 0, p != 6) << "page " << p;
    }
    // Without ECC the sensing errors show as they are.
    Read(10, 5, 1, in.main, in.spare, NAND_AREA_MAIN);
    EXPECT_NE(std::memcmp(in.main, out.main, kMain), 0);

    // Never ready: block 12 only.
    EXPECT_EQ(Erase(12), 0x80000080u);
    EXPECT_EQ(Erase(11), 0xE0u);
    EXPECT_EQ(Erase(13), 0xE0u);
    EXPECT_EQ(Program(12, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0x80000080u);
    EXPECT_EQ(Read(12, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC).fio_dma, -1);
    EXPECT_EQ(Read(13, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC).fio_dma, 0);
    ZelkRTSL_NandReadIDCmd(Dev());
    WaitCmd();
    ZelkRTSL_NandReadIDResult(Dev());
    EXPECT_EQ(Dev()->ID, 0x98F18015u);
    // No write protect in this plan: programs elsewhere succeed (checked above).
}

TEST_F(NandChipModelTest, WriteProtectLeavesReadsAlone)
{
    PageBuf out, in;
    FillPattern(out.main, kMain, 4);
    ASSERT_EQ(Program(3, 0, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    ASSERT_TRUE(LoadPlan("write-protect"));
    EXPECT_EQ(Read(3, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC).ecc, 0);
    EXPECT_EQ(0, std::memcmp(in.main, out.main, kMain));
    EXPECT_EQ(Program(3, 1, 1, out.main, nullptr, NAND_AREA_MAIN_ECC).status, 0x80000060u);
    EXPECT_EQ(Erase(3), 0x80000060u);
    EXPECT_TRUE(Stored(3, 0));
    ASSERT_TRUE(LoadPlan(""));  // a new plan replaces the old one
    EXPECT_EQ(Erase(3), 0xE0u);
}

TEST_F(NandChipModelTest, OperationLogRecordsEachPage)
{
    flash->chip.log.clear();
    PageBuf out, in;
    FillPattern(out.main, 2 * kMain, 1);
    Program(14, 6, 2, out.main, nullptr, NAND_AREA_MAIN_ECC);
    Read(14, 6, 2, in.main, in.spare, NAND_AREA_MAIN_ECC);
    Erase(14);
    const std::vector<simsoc::FlashOp> &log = flash->chip.log;
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, simsoc::FlashOp::Program);
    EXPECT_EQ(log[0].block, 14u);
    EXPECT_EQ(log[0].page, 6u);
    EXPECT_EQ(log[1].page, 7u);
    EXPECT_EQ(log[2].kind, simsoc::FlashOp::Read);
    EXPECT_EQ(log[2].ecc, simsoc::FlashOp::EccClean);
    EXPECT_EQ(log[4].kind, simsoc::FlashOp::Erase);
    EXPECT_EQ(log[4].status, 0xE0);
    EXPECT_STREQ(simsoc::flash_op_name(log[4].kind), "erase");
}

TEST_F(NandChipModelTest, FaultPlanErrors)
{
    struct { const char *text; const char *err; } cases[] = {
        {"bad", "line 1: bad needs at least one block"},
        {"\n\nbad 1024", "line 3: block 1024 is beyond the chip"},
        {"program-fail 3 64", "line 1: page 64 is beyond the block"},
        {"program-fail 3 1 2", "line 1: program-fail takes a block and an optional page"},
        {"erase-fail x", "line 1: not a number: \"x\""},
        {"erase-fail -1", "line 1: not a number: \"-1\""},
        {"write-protect 1", "line 1: write-protect takes no argument"},
        {"never-ready 1 2", "line 1: never-ready takes at most one block"},
        {"dma-error", "line 1: dma-error takes a block and an optional page"},
        {"  # fine\nmelt 3", "line 2: unknown fault \"melt\""},
    };
    for (auto &c : cases) {
        std::string err;
        EXPECT_FALSE(flash->chip.load_faults_text(c.text, &err)) << c.text;
        EXPECT_EQ(err, c.err);
    }
    std::string err;
    ASSERT_TRUE(flash->chip.load_faults_text("bad 0x10\t17 # two\r\n\n   \nerase-fail 0x0A\r\n", &err)) << err;
    EXPECT_EQ(flash->chip.plan().factory_bad, (std::set<uint32_t>{16, 17}));
    EXPECT_EQ(flash->chip.plan().erase_fail, (std::set<uint32_t>{10}));
    // A failed load keeps the plan in force.
    EXPECT_FALSE(flash->chip.load_faults_text("bad 2000", &err));
    EXPECT_EQ(flash->chip.plan().factory_bad.size(), 2u);

    EXPECT_FALSE(simsoc::soc_load_faults(*soc, Temp("no-such-plan.txt"), &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
    std::string path = Temp("nandchip_plan.txt");
    { std::ofstream(path) << "bad 1\nfry 2\n"; }
    EXPECT_FALSE(simsoc::soc_load_faults(*soc, path, &err));
    EXPECT_EQ(err, path + ": line 2: unknown fault \"fry\"");
    { std::ofstream(path) << "bad 1\n"; }
    EXPECT_TRUE(simsoc::soc_load_faults(*soc, path, &err)) << err;
    EXPECT_EQ(flash->chip.plan().factory_bad, (std::set<uint32_t>{1}));
}

// A reader of the nanddump layout that knows nothing of the model: each page
// 2048 main bytes then 128 spare bytes, pages in order.
struct PlainDumpReader {
    std::ifstream in;
    explicit PlainDumpReader(const std::string &path) : in(path, std::ios::binary) {}
    bool page(uint32_t n, uint8_t *main, uint8_t *spare)
    {
        in.seekg((std::streamoff)n * 2176);
        return (bool)in.read((char *)main, 2048) && (bool)in.read((char *)spare, 128);
    }
};

TEST_F(NandChipModelTest, RawImageReadsBackByteForByteThroughAPlainReader)
{
    PageBuf out, in;
    FillPattern(out.main, 2 * kMain, 9);
    FillPattern(out.spare, 2 * kSpare, 10);
    ASSERT_EQ(Program(0, 0, 2, out.main, out.spare, NAND_AREA_ALL_ECC).status, 0xE0u);
    ASSERT_EQ(Program(1023, 63, 1, out.main, out.spare, NAND_AREA_SPARE).status, 0xE0u);
    ASSERT_EQ(Program(512, 17, 1, out.main, nullptr, NAND_AREA_MAIN).status, 0xE0u);

    std::string path = Temp("nandchip_image.bin");
    std::string err;
    ASSERT_TRUE(simsoc::soc_save_flash(*soc, path, &err)) << err;
    {
        std::ifstream f(path, std::ios::binary | std::ios::ate);
        EXPECT_EQ((uint64_t)f.tellg(), 1024ull * 64 * 2176);
    }
    PlainDumpReader r(path);
    uint8_t m[2048], s[128];
    // Pages read back as written: through the raw reads of the firmware layers.
    struct { uint32_t b, p; } written[] = {{0, 0}, {0, 1}, {1023, 63}, {512, 17}};
    for (auto &w : written) {
        ASSERT_TRUE(r.page(w.b * 64 + w.p, m, s));
        Read(w.b, w.p, 1, in.main, in.spare, NAND_AREA_MAIN);
        EXPECT_EQ(0, std::memcmp(m, in.main, kMain)) << w.b << "/" << w.p;
        Read(w.b, w.p, 1, in.main, in.spare, NAND_AREA_SPARE);
        EXPECT_EQ(0, std::memcmp(s, in.spare, kSpare)) << w.b << "/" << w.p;
    }
    ASSERT_TRUE(r.page(0, m, s));
    EXPECT_EQ(0, std::memcmp(m, out.main, kMain));
    EXPECT_EQ(0, std::memcmp(s, out.spare, 19)) << "the software's spare bytes";
    EXPECT_NE(0, std::memcmp(s + 19, out.spare + 19, 13)) << "the first sector's parity";
    ASSERT_TRUE(r.page(1023 * 64 + 63, m, s));
    EXPECT_EQ(0, std::memcmp(s, out.spare, kSpare));
    for (uint8_t v : m) ASSERT_EQ(v, 0xFF);
    // Every other page is erased.
    for (uint32_t n : {2u, 64u, 512u * 64 + 16, 512u * 64 + 18, 65535u - 1}) {
        ASSERT_TRUE(r.page(n, m, s));
        for (uint8_t v : m) ASSERT_EQ(v, 0xFF) << "page " << n;
        for (uint8_t v : s) ASSERT_EQ(v, 0xFF) << "page " << n;
    }

    // Loaded into a fresh module, the image reads the same through the ECC path.
    simsoc::Soc other(&mem);
    simsoc::set_current_bus(&other.bus);
    ASSERT_TRUE(simsoc::soc_load_flash(other, path, &err)) << err;
    simsoc::FlashSystem *f2 = simsoc::flash_system(other);
    EXPECT_EQ(f2->chip.stored_pages(), flash->chip.stored_pages());
    std::memset(&g_ZelkRTSL_FioCtrl, 0, sizeof g_ZelkRTSL_FioCtrl);
    flash = f2;
    BringUp();
    Result rr = Read(0, 0, 2, in.main, in.spare, NAND_AREA_ALL_ECC);
    EXPECT_EQ(rr.ecc, 0);
    EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt, 0u);
    EXPECT_EQ(0, std::memcmp(in.main, out.main, 2 * kMain));
    std::remove(path.c_str());
}

// Each rule of the chip, broken once through the controller, is flagged in
// the operation's log entry, kept, and printed where the chip was told to.
TEST_F(NandChipModelTest, EveryBreachOfTheChipsRulesIsReported)
{
    simsoc::NandChip &chip = flash->chip;
    char *text = nullptr;
    size_t text_len = 0;
    std::FILE *out = open_memstream(&text, &text_len);
    ASSERT_NE(out, nullptr);
    chip.breach_out = out;
    ASSERT_TRUE(LoadPlan("bad 40\n"));
    chip.breaches.clear();
    PageBuf a, b;
    FillPattern(a.main, kMain, 1);
    FillPattern(b.main, kMain, 2);

    // In order, and programming a page again within the limit: no breach.
    ASSERT_EQ(Erase(30), 0xE0u);
    ASSERT_EQ(Program(30, 0, 1, a.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    ASSERT_EQ(Program(30, 5, 1, a.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);  // skipping is allowed
    std::memset(a.spare, 0xFF, kSpare);
    a.spare[0] = 0x00;
    ASSERT_EQ(Program(30, 0, 1, nullptr, a.spare, NAND_AREA_SPARE).status, 0xE0u);   // a marker: zeros only
    EXPECT_TRUE(chip.breaches.empty());

    struct { const char *what; std::function<void()> act; uint8_t kind; uint32_t block, page; } cases[] = {
        {"first program of page 3 after page 5", [&] { Program(30, 3, 1, a.main, nullptr, NAND_AREA_MAIN_ECC); },
         simsoc::kBreachOrder, 30, 3},
        {"a fifth program of page 0", [&] {
             for (int i = 0; i < 3; i++) Program(30, 0, 1, nullptr, a.spare, NAND_AREA_SPARE);
         }, simsoc::kBreachPartial, 30, 0},
        {"other data over a programmed page", [&] { Program(30, 5, 1, b.main, nullptr, NAND_AREA_MAIN_ECC); },
         simsoc::kBreachOverwrite, 30, 5},
        {"erase of a factory-bad block", [&] { Erase(40); }, simsoc::kBreachBadErase, 40, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = chip.breaches.size();
        size_t ops = chip.log.size();
        c.act();
        ASSERT_EQ(chip.breaches.size(), before + 1);
        const simsoc::FlashBreach &br = chip.breaches.back();
        EXPECT_EQ(br.kind, c.kind);
        EXPECT_EQ(br.block, c.block);
        EXPECT_EQ(br.page, c.page);
        ASSERT_LT(br.op, chip.log.size());
        EXPECT_GE(br.op, ops);
        EXPECT_EQ(chip.log[br.op].breach, c.kind) << "flagged in the operation's log entry";
    }
    std::fclose(out);
    chip.breach_out = nullptr;
    const std::string printed(text, text_len);
    std::free(text);
    EXPECT_EQ(printed,
              "NAND rule breach: block 30 page 3 programmed after page 5 of its block (pages are programmed "
              "in order) (operation " + std::to_string(chip.breaches[0].op) + ")\n"
              "NAND rule breach: block 30 page 0 programmed more than 4 times since its erase (operation " +
              std::to_string(chip.breaches[1].op) + ")\n"
              "NAND rule breach: block 30 page 5 is not erased and a written byte needs a 0 to become 1 "
              "(operation " + std::to_string(chip.breaches[2].op) + ")\n"
              "NAND rule breach: erase of factory-bad block 40 (operation " + std::to_string(chip.breaches[3].op) +
              ")\n");
    // The report ends with the count.
    char *rep = nullptr;
    size_t rep_len = 0;
    std::FILE *r = open_memstream(&rep, &rep_len);
    chip.report(r);
    std::fclose(r);
    EXPECT_NE(std::string(rep, rep_len).find("  NAND rule breaches: 4\n"), std::string::npos);
    std::free(rep);

    // An erase starts the block afresh: in order again from page 0.
    ASSERT_EQ(Erase(30), 0xE0u);
    Program(30, 0, 1, b.main, nullptr, NAND_AREA_MAIN_ECC);
    Program(30, 1, 1, b.main, nullptr, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(chip.breaches.size(), 4u);
}

TEST_F(NandChipModelTest, PagesFoundProgrammedInALoadedImageCountAsProgrammed)
{
    // A saved image with page 7 of block 50 programmed: a first program of
    // page 2 after loading it is out of order.
    PageBuf a;
    FillPattern(a.main, kMain, 3);
    ASSERT_EQ(Program(50, 7, 1, a.main, nullptr, NAND_AREA_MAIN_ECC).status, 0xE0u);
    std::string path = Temp("nandchip_order.bin"), err;
    ASSERT_TRUE(simsoc::soc_save_flash(*soc, path, &err)) << err;
    simsoc::Soc other(&mem);
    simsoc::set_current_bus(&other.bus);
    ASSERT_TRUE(simsoc::soc_load_flash(other, path, &err)) << err;
    flash = simsoc::flash_system(other);
    std::memset(&g_ZelkRTSL_FioCtrl, 0, sizeof g_ZelkRTSL_FioCtrl);
    BringUp();
    Program(50, 2, 1, a.main, nullptr, NAND_AREA_MAIN_ECC);
    ASSERT_EQ(flash->chip.breaches.size(), 1u);
    EXPECT_EQ(flash->chip.breaches[0].kind, simsoc::kBreachOrder);
    std::remove(path.c_str());
}

TEST_F(NandChipModelTest, DmaErrorStopsTheMainChannelOfThatPage)
{
    ASSERT_TRUE(LoadPlan("dma-error 60 1\n"));
    PageBuf out, in;
    FillPattern(out.main, 2 * kMain, 4);
    // A two-page program: page 0 goes, page 1's main descriptor fails and nothing more moves.
    Result w = Program(60, 0, 2, out.main, nullptr, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(w.fdma, -1);
    EXPECT_NE(ZelkRTSL_DmaCtrl.DmaChan[0].Status & (1u << 30), 0u) << "DescDmaError";
    EXPECT_EQ(ZelkRTSL_DmaCtrl.DmaChan[0].Status & ((1u << 22) | (1u << 27) | (1u << 28)), 0u);
    EXPECT_TRUE(Stored(60, 0));
    EXPECT_FALSE(Stored(60, 1));
    // A read of the page leaves memory as it was.
    std::memset(in.main, 0x5A, kMain);
    Result r = Read(60, 1, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(r.fdma, -1);
    for (uint32_t i = 0; i < kMain; i++) ASSERT_EQ(in.main[i], 0x5A) << i;
    // Other pages are not touched by the fault.
    EXPECT_EQ(Read(60, 0, 1, in.main, in.spare, NAND_AREA_MAIN_ECC).fdma, 0);
    EXPECT_EQ(0, std::memcmp(in.main, out.main, kMain));
}

TEST_F(NandChipModelTest, SealedPageReadsCleanUnderEcc)
{
    // A page written behind the engine's back reads uncorrectable; sealed, it
    // carries the parity the engine would have written and reads clean.
    std::vector<uint8_t> page(simsoc::NandChip::kPageBytes, 0xFF);
    for (uint32_t i = 0; i < kMain; i++) page[i] = (uint8_t)(i * 3);
    flash->chip.store_raw(70 * kPagesPerBlock + 2, page.data());
    PageBuf in;
    Read(70, 2, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_NE(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt & (1u << 30), 0u);
    flash->seal_page(70 * kPagesPerBlock + 2);
    Result r = Read(70, 2, 1, in.main, in.spare, NAND_AREA_MAIN_ECC);
    EXPECT_EQ(g_ZelkRTSL_FioCtrl.FlashTx.EccRpt, 0u);
    EXPECT_EQ(r.ecc, 0);
    EXPECT_EQ(0, std::memcmp(in.main, page.data(), kMain));
}

TEST_F(NandChipModelTest, ImageLoadErrorsAndFactoryMarks)
{
    std::string err;
    EXPECT_FALSE(simsoc::soc_load_flash(*soc, Temp("no-such-image.bin"), &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
    std::string path = Temp("nandchip_short.bin");
    {
        std::ofstream f(path, std::ios::binary);
        std::vector<char> junk(2176 + 5, 0);
        f.write(junk.data(), (std::streamsize)junk.size());
    }
    EXPECT_FALSE(simsoc::soc_load_flash(*soc, path, &err));
    EXPECT_NE(err.find("not a whole number of 2176-byte pages"), std::string::npos) << err;
    // A shorter image of whole pages: the rest of the chip is erased, and the
    // plan's factory marks are put back on top of what was loaded.
    ASSERT_TRUE(LoadPlan("bad 0"));
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        std::vector<char> page(2176, (char)0xFF);
        page[3] = 0x12;
        for (int i = 0; i < 3; i++) f.write(page.data(), (std::streamsize)page.size());
    }
    ASSERT_TRUE(simsoc::soc_load_flash(*soc, path, &err)) << err;
    std::vector<uint8_t> p(2176);
    flash->chip.read_page(2, p.data());
    EXPECT_EQ(p[3], 0x12);
    EXPECT_EQ(p[2048], 0xFF);
    flash->chip.read_page(1, p.data());
    EXPECT_EQ(p[2048], 0x00);
    EXPECT_FALSE(flash->chip.page_stored(3));
    std::remove(path.c_str());
}

} // namespace
