// The payload images as linked into flashwriter: the sample images of the
// build, the eighteen begin/end words, the 2 KiB placement, and (with a small
// link of the start-up code, the words and a payload folder of our own)
// images that are absent or too large for the payload section.
#include "fwrun_util.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

const char *const kNames[] = {"bst", "bld", "pba", "sys", "dsp", "rom", "lnx", "dtb", "rfs"};
constexpr uint32_t kBase = 0x00100000;

// The begin or end word of an image as the program reads it.
uint32_t image_word(const std::vector<uint8_t> &bin, std::map<std::string, uint32_t> &syms,
                    const std::string &which, const std::string &name)
{
    const std::string sym = which + "_" + name + "_image";
    EXPECT_TRUE(syms.count(sym)) << sym;
    return le32(bin, syms[sym] - kBase);
}

TEST(Payload, SampleImagesAreLinkedInOrderOnTwoKiBBoundaries)
{
    std::vector<uint8_t> bin = read_bytes(build_path("flashwriter.bin"));
    auto syms = elf_symbols(build_path("flashwriter.elf"));
    ASSERT_FALSE(bin.empty());
    uint32_t prev_end = 0;
    for (const char *n : kNames) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> img = read_bytes(build_path(std::string("payload/") + n + ".img"));
        ASSERT_FALSE(img.empty());
        const uint32_t begin = image_word(bin, syms, "begin", n), end = image_word(bin, syms, "end", n);
        EXPECT_EQ(begin % 2048, 0u);
        EXPECT_GE(begin, prev_end);
        EXPECT_LT(begin - prev_end, prev_end ? 2048u : 0x1000000u);
        ASSERT_EQ(end - begin, img.size());
        EXPECT_TRUE(std::equal(img.begin(), img.end(), bin.begin() + (begin - kBase)));
        std::string upper = n;
        for (char &c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(syms["__BEGIN_" + upper + "_IMAGE__"], begin);
        EXPECT_EQ(syms["__END_" + upper + "_IMAGE__"], end);
        prev_end = end;
    }
    // The words lie in the order main reads them: ROM before DSP.
    const char *const word_order[] = {"bst", "bld", "pba", "sys", "rom", "dsp", "lnx", "dtb", "rfs"};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(syms[std::string("begin_") + word_order[i] + "_image"], syms["begin_bst_image"] + 4 * i);
        EXPECT_EQ(syms[std::string("end_") + word_order[i] + "_image"], syms["begin_bst_image"] + 36 + 4 * i);
    }
}

TEST(Payload, SampleDeviceTreeIsAFlattenedDeviceTreeOfVersion17)
{
    std::vector<uint8_t> dtb = read_bytes(build_path("payload/dtb.img"));
    ASSERT_GE(dtb.size(), 256u + 40u);
    EXPECT_EQ(le32(dtb, 24), 0xA324EB90u);
    EXPECT_EQ(le32(dtb, 256), 0xEDFE0DD0u);          // 0xD00DFEED big-endian
    const uint32_t version = (dtb[256 + 20] << 24) | (dtb[256 + 21] << 16) | (dtb[256 + 22] << 8) | dtb[256 + 23];
    EXPECT_GT(version, 16u);
    EXPECT_EQ(le32(dtb, 12), dtb.size() - 256);      // ImgLen
}

// A small link of the start-up code, the image words and a generated
// payload file, with a main that only jumps to address 0.
struct PayloadLink : ::testing::Test {
    std::string dir = temp_dir();
    std::string payload = dir + "/payload";
    void SetUp() override { ASSERT_EQ(std::system(("mkdir -p " + payload).c_str()), 0); }
    void TearDown() override { remove_dir(dir); }

    Result generate()
    {
        return run("cmake -DPAYLOAD_DIR=" + payload + " -DOUT=" + dir + "/payload.S -P " SOURCE_DIR
                   "/cmake/flashwriter_payload.cmake", dir);
    }
    Result link(const std::string &extra = "")
    {
        Result g = generate();
        if (g.status != 0) return g;
        std::ofstream(dir + "/main.S") << ".arm\n.global main\nmain: mov r0, #0\n bx r0\n";
        const std::string gcc = "arm-none-eabi-gcc -mcpu=cortex-a9 -marm -mfpu=vfpv3 -mfloat-abi=softfp ";
        return run(gcc + "-nostartfiles -nostdlib -T " SOURCE_DIR "/ssp/fwprog/flashwriter.ld "
                   "-Wl,--no-warn-rwx-segments " SOURCE_DIR "/ssp/soc/NonOs/ZelkNonOS_Startup.S " SOURCE_DIR
                   "/ssp/fwprog/ZelkFWPROG_ImageWords.S " + dir + "/payload.S " + dir + "/main.S " + extra + " -o " + dir +
                   "/fw.elf && arm-none-eabi-objcopy -O binary " + dir + "/fw.elf " + dir + "/fw.bin",
                   dir);
    }
    void copy_sample(const char *n)
    {
        write_bytes(payload + "/" + n + ".img", read_bytes(build_path(std::string("payload/") + n + ".img")));
    }
};

TEST_F(PayloadLink, AbsentImagesHaveEqualBeginAndEndWords)
{
    copy_sample("bld");
    copy_sample("dtb");
    Result r = link();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bin = read_bytes(dir + "/fw.bin");
    auto syms = elf_symbols(dir + "/fw.elf");
    EXPECT_EQ(bin.size(), 0x03C48000u - kBase);
    for (const char *n : kNames) {
        SCOPED_TRACE(n);
        const uint32_t begin = image_word(bin, syms, "begin", n), end = image_word(bin, syms, "end", n);
        const bool present = std::string(n) == "bld" || std::string(n) == "dtb";
        if (present)
            EXPECT_EQ(end - begin, read_bytes(payload + "/" + n + ".img").size());
        else
            EXPECT_EQ(begin, end);
    }
    // And the image runs: start-up, then main's jump to address 0.
    Result go = run(build_path("fwrun") + " --quiet " + dir + "/fw.bin", dir);
    EXPECT_EQ(go.status, 0) << go.err;
}

TEST_F(PayloadLink, NoImageAtAll)
{
    Result r = link();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bin = read_bytes(dir + "/fw.bin");
    auto syms = elf_symbols(dir + "/fw.elf");
    for (const char *n : kNames) EXPECT_EQ(image_word(bin, syms, "begin", n), image_word(bin, syms, "end", n)) << n;
}

TEST_F(PayloadLink, ChangedImageChangesTheGeneratedFileAndOnlyThen)
{
    copy_sample("rom");
    ASSERT_EQ(generate().status, 0);
    const std::string first = read_text(dir + "/payload.S");
    EXPECT_NE(first.find(".incbin \"" + payload + "/rom.img\""), std::string::npos) << first;
    EXPECT_NE(first.find("bst.img: not present"), std::string::npos);
    ASSERT_EQ(generate().status, 0);
    EXPECT_EQ(read_text(dir + "/payload.S"), first);
    std::vector<uint8_t> img = read_bytes(payload + "/rom.img");
    img.back() ^= 1;                                    // same size, one bit different
    write_bytes(payload + "/rom.img", img);
    ASSERT_EQ(generate().status, 0);
    EXPECT_NE(read_text(dir + "/payload.S"), first);
}

TEST_F(PayloadLink, StaticConstructorFailsTheLink)
{
    std::ofstream(dir + "/ctor.cpp") << "int f();\nstruct S { int v; S() : v(f()) {} };\nS s;\n"
                                         "int f() { return 3; }\n";
    Result r = link("-fno-exceptions -fno-rtti " + dir + "/ctor.cpp");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a static constructor is linked in, but the start-up code runs none"), std::string::npos)
        << r.err;
}

TEST_F(PayloadLink, BssThatRunsIntoTheStacksFailsTheLink)
{
    // 0x03CC8000 + 0xE6C0 is the first stack byte: that much BSS still fits, a word more does not.
    std::ofstream(dir + "/fits.S") << ".bss\n.space 0xE6C0\n";
    Result r = link(dir + "/fits.S");
    EXPECT_EQ(r.status, 0) << r.err;
    std::ofstream(dir + "/big.S") << ".bss\n.space 0xE6C4\n";
    r = link(dir + "/big.S");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the BSS runs into the stacks"), std::string::npos) << r.err;
}

TEST_F(PayloadLink, PayloadTooLargeForItsSectionFailsTheLink)
{
    // 62 MiB of root file system cannot fit between the data and 0x03C48000.
    ASSERT_EQ(std::system(("truncate -s 62M " + payload + "/rfs.img").c_str()), 0);
    Result r = link();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the linked images do not fit below 0x03C48000"), std::string::npos) << r.err;
}

} // namespace
