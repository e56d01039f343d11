// flashwriter's word-at-a-time kernels as the module's build compiles them
// (tests/system/fwrun_kernels: the CRC-32 and the read-back compare with
// their block loads), run under fwrun and checked against references of
// their own: every start alignment, the lengths that take each path (bytes
// before the first aligned word, odd and even runs of four words, words and
// bytes after them), a difference at every byte of the first two runs.
#include "fwrun_util.h"
#include "nand_flash_reader.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

constexpr uint32_t kCrcLens = 100;                 // as in kernels_main.cpp
constexpr uint32_t kBufSize = 8192 + 64;
const uint32_t kLongLens[] = {2048, 4096, 4096 + 3, 8192};
const uint32_t kCmpLens[] = {0, 1, 15, 16, 17, 31, 32, 48, 64, 2047, 2048, 2064};

struct Kernels : ::testing::Test {
    std::string dir = temp_dir();
    void TearDown() override { remove_dir(dir); }
};

TEST_F(Kernels, CrcAndReadBackCompareOnTheCoreGiveTheReferenceResults)
{
    const std::string img = build_path("fwrun-test/kernels.bin");
    ASSERT_TRUE(exists(img)) << "test image not built";
    const size_t crc_words = kCrcLens * 8 + sizeof(kLongLens) / sizeof(kLongLens[0]) * 4;
    const size_t cmp_bytes = sizeof(kCmpLens) / sizeof(kCmpLens[0]) * 16 * 35;
    Result r = run(build_path("fwrun") + " --quiet --console /dev/null --timeout 60 --dump 0x300000:" +
                       std::to_string(crc_words * 4) + ":" + dir + "/crc --dump 0x310000:" +
                       std::to_string(cmp_bytes) + ":" + dir + "/cmp " + img,
                   dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> crc = read_bytes(dir + "/crc"), cmp = read_bytes(dir + "/cmp");
    ASSERT_EQ(crc.size(), crc_words * 4);
    ASSERT_EQ(cmp.size(), cmp_bytes);

    std::vector<uint8_t> buf(kBufSize);
    uint32_t seed = 12345;
    for (uint8_t &b : buf) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    size_t w = 0;
    for (uint32_t len = 0; len < kCrcLens; len++)
        for (uint32_t off = 0; off < 8; off++, w++)
            ASSERT_EQ(le32(crc, 4 * w), nandflash::crc32(buf.data() + off, len)) << "length " << len << " offset " << off;
    for (uint32_t len : kLongLens)
        for (uint32_t off = 0; off < 4; off++, w++)
            ASSERT_EQ(le32(crc, 4 * w), nandflash::crc32(buf.data() + off, len)) << "length " << len << " offset " << off;

    size_t c = 0;
    for (uint32_t len : kCmpLens) {
        for (int mis_a = 0; mis_a < 4; mis_a++) {
            for (int mis_b = 0; mis_b < 4; mis_b++) {
                SCOPED_TRACE("length " + std::to_string(len) + " misalignments " + std::to_string(mis_a) +
                             " " + std::to_string(mis_b));
                ASSERT_EQ(cmp[c++], 0) << "equal buffers";
                for (uint32_t k = 0; k < 34; k++) {
                    uint32_t at = k < 32 ? k : (k == 32 ? len / 2 : len - 1);
                    ASSERT_EQ(cmp[c++], at < len ? 1 : 2) << "difference at byte " << at;
                }
            }
        }
    }
}

} // namespace
