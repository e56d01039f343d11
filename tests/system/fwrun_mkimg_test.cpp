// mkimg, the image maker: the header it writes, its options, and refusals.
#include "fwrun_util.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

// Standard CRC-32, bit by bit: an independent check of the tool's table.
uint32_t crc32_ref(const std::vector<uint8_t> &b, size_t from)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < b.size(); i++) {
        c ^= b[i];
        // The mask 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial goes in only when a 1 is shifted out.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    // With no bytes to read, the all-ones start value is inverted straight to 0, the same CRC the
    // empty payload test expects.
    return ~c;
}

// Each test gets a folder of its own, so an output found there can only come from that test's own
// runs.
struct Mkimg : ::testing::Test {
    std::string dir = temp_dir();
    std::string tool = build_path("mkimg");
    void TearDown() override { remove_dir(dir); }
    Result go(const std::string &args) { return run(tool + " " + args, dir); }
};

TEST_F(Mkimg, WritesTheHeaderThenThePayload)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(dir + "/in") << "abc";
    Result r = go("--ver 2.3.4 --date 2026/12/18 --addr 0x208000 --flag 0x13 " + dir + "/in " + dir + "/out");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> img = read_bytes(dir + "/out");
    // 256 bytes of header and 3 of payload.
    ASSERT_EQ(img.size(), 259u);
    EXPECT_EQ(le32(img, 0), 0x352441C2u);           // CRC-32 of "abc"
    // Major in the top byte, minor in the next, patch in the low 16 bits: 2.3.4 gives 0x02030004.
    EXPECT_EQ(le32(img, 4), 0x02030004u);
    EXPECT_EQ(le32(img, 8), (2026u << 16) | (12u << 8) | 18u);
    EXPECT_EQ(le32(img, 12), 3u);
    EXPECT_EQ(le32(img, 16), 0x208000u);
    EXPECT_EQ(le32(img, 20), 0x13u);
    EXPECT_EQ(le32(img, 24), 0xA324EB90u);
    // The seven words end at byte 28; the rest of the header must be zero.
    for (size_t i = 28; i < 256; i++) EXPECT_EQ(img[i], 0) << i;
    EXPECT_EQ(std::string(img.begin() + 256, img.end()), "abc");

    Result s = go("--show " + dir + "/out");
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("VerNum  0x02030004 (2.3.4)"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("CRC ok"), std::string::npos) << s.out;
}

TEST_F(Mkimg, EmptyPayloadAndPadding)
{
    std::ofstream(dir + "/empty");
    // A plain number is accepted as a date too, not just the year/month/day form.
    ASSERT_EQ(go("--date 1 " + dir + "/empty " + dir + "/e").status, 0);
    std::vector<uint8_t> e = read_bytes(dir + "/e");
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(le32(e, 0), 0u);
    EXPECT_EQ(le32(e, 12), 0u);

    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    write_bytes(dir + "/d", data);
    ASSERT_EQ(go("--pad 2048 " + dir + "/d " + dir + "/p").status, 0);
    std::vector<uint8_t> p = read_bytes(dir + "/p");
    ASSERT_EQ(p.size(), 2048u);
    // ImgLen counts the payload alone, not the padding up to 2048.
    EXPECT_EQ(le32(p, 12), 1000u);
    // Cut the padding off at 256 + 1000 bytes, so that the reference CRC runs over the payload
    // only.
    p.resize(1256);
    EXPECT_EQ(le32(p, 0), crc32_ref(p, 256));
    EXPECT_NE(le32(p, 8), 0u);                       // a date by default
    EXPECT_EQ(le32(p, 4), 0x01000000u);              // version 1.0.0 by default
}

TEST_F(Mkimg, OverridesForBrokenTestImages)
{
    std::ofstream(dir + "/in") << "payload";
    // The payload has 7 bytes, so a length of 999 points far beyond the file's end.
    ASSERT_EQ(go("--magic 0x12345678 --crc 0xdeadbeef --len 999 --ver 0 --date 0 " + dir + "/in " + dir + "/b").status, 0);
    std::vector<uint8_t> b = read_bytes(dir + "/b");
    EXPECT_EQ(le32(b, 0), 0xDEADBEEFu);
    EXPECT_EQ(le32(b, 4), 0u);
    EXPECT_EQ(le32(b, 8), 0u);
    EXPECT_EQ(le32(b, 12), 999u);
    EXPECT_EQ(le32(b, 24), 0x12345678u);
    Result s = go("--show " + dir + "/b");
    // Status 1 means the image was read but found bad; refused arguments and file errors give 2.
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("bad magic"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("ImgLen runs past the end of the file"), std::string::npos) << s.out;
}

TEST_F(Mkimg, BadValuesAreRefusedAndNoImageIsLeft)
{
    std::ofstream(dir + "/in") << "x";
    // Several values are the first beyond their field: 256 for an 8-bit minor or major, 65536 for
    // the 16-bit patch, 0x100000000 for a 32-bit address.
    const struct { const char *args; const char *message; } cases[] = {
        {"--ver 1.2", "bad value for --ver: '1.2'"},
        {"--ver 256.0.0", "bad value for --ver"},
        {"--ver 1.0.65536", "bad value for --ver"},
        {"--date 2026/13/01", "bad value for --date"},
        {"--date 2026/12/00", "bad value for --date"},
        {"--date 70000/1/1", "bad value for --date"},
        {"--addr 0x100000000", "bad value for --addr"},
        {"--addr -1", "bad value for --addr"},
        {"--flag zz", "bad value for --flag"},
        {"--pad 0", "bad value for --pad"},
        {"--bogus 1", "unknown option --bogus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = go(std::string(c.args) + " " + dir + "/in " + dir + "/out");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases share one output path, so a file left by one would also fail those after it.
        EXPECT_FALSE(exists(dir + "/out"));
    }
    Result r = go(dir + "/missing " + dir + "/out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read " + dir + "/missing"), std::string::npos) << r.err;
    // The folder no/dir is never created, so the input is readable but the output cannot be
    // opened.
    r = go(dir + "/in " + dir + "/no/dir/out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(go(dir + "/in").status, 2);
}

} // namespace
