// CRC-32, the aligned block copies and the no-OS semaphore stubs.
#include "ZelkSys.h"
#include "fwcore_images.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Checks three leaf routines of the program on the host: the CRC, the block copies and the
// semaphore stubs. The CRC is held against fixed values and then against RefCrc32 over generated
// bytes, including buffers that end at a page the process may not read. The copy tests run one
// parameterised suite over a table of routine, misalignment and direction, with RunCopy hiding the
// different argument orders. Source and destination margins are filled with known bytes so that an
// overrun or a copied remainder shows.
TEST(FwCoreCrc32, KnownValues)
{
    struct { const char *text; uint32_t crc; } cases[] = {
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelkUtility_Crc32(reinterpret_cast<const uint8_t *>(c.text),
                                    static_cast<uint32_t>(std::strlen(c.text))), c.crc) << c.text;
}

TEST(FwCoreCrc32, EmptyBufferIsZeroAndNotRead)
{
    // With length 0 the initial and the final inversion of CRC-32 cancel, so the result is 0. The
    // null pointer shows that nothing is loaded before the length is looked at.
    EXPECT_EQ(ZelkUtility_Crc32(nullptr, 0), 0u);
    uint8_t b = 0x55;
    EXPECT_EQ(ZelkUtility_Crc32(&b, 0), 0u);
}

TEST(FwCoreCrc32, MatchesBitwiseReferenceAtAnyAlignment)
{
    // 4099 is the largest length plus the largest offset, 4096 + 3, so the last case ends exactly
    // at the end of the vector.
    std::vector<uint8_t> buf(4099);
    uint32_t seed = 12345;
    for (auto &b : buf) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this generator repeat after short periods, so the byte is taken from
        // bits 16 to 23.
        b = static_cast<uint8_t>(seed >> 16);
    }
    for (size_t off : {0u, 1u, 2u, 3u})
        for (size_t len : {1u, 255u, 256u, 4096u})
            EXPECT_EQ(ZelkUtility_Crc32(buf.data() + off, static_cast<uint32_t>(len)),
                      RefCrc32(buf.data() + off, len)) << off << " " << len;
}

// Bytes that end where an unreadable page begins: a read past the end faults.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t cap)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds cap up to whole pages and adds one page for the guard. With 4096-byte pages a cap
        // of 70000 needs 18 pages, so 19 are mapped.
        len_ = (cap + page_ - 1) / page_ * page_ + page_;
        void *m = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping is kept as null, which ok() reports and the destructor skips; tail()
        // must not be used then.
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        if (base_) mprotect(base_ + len_ - page_, page_, PROT_NONE);
    }
    ~GuardedBytes()
    {
        if (base_) munmap(base_, len_);
    }
    bool ok() const { return base_ != nullptr; }
    // n bytes whose last one is the last readable byte.
    uint8_t *tail(size_t n) const { return base_ + len_ - page_ - n; }

private:
    uint8_t *base_ = nullptr;
    size_t page_ = 0, len_ = 0;
};

TEST(FwCoreCrc32, WordAtATimeGivesTheByteResultAndReadsNothingPastTheEnd)
{
    // Every start alignment and every length up to a few runs of 16 bytes,
    // ending at an unreadable page; and lengths of several pages.
    GuardedBytes g(70000);
    ASSERT_TRUE(g.ok());
    uint32_t seed = 99;
    // Fills the last 70000 readable bytes once. Each tail taken below lies inside them, the
    // longest reaching back 65553 + 3 bytes.
    uint8_t *all = g.tail(70000);
    for (size_t i = 0; i < 70000; i++) {
        seed = seed * 1103515245u + 12345u;
        all[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (uint32_t len = 0; len <= 80; len++) {
        // The guard page starts on a page boundary, so the start address modulo 8 depends on len +
        // end_mis alone, and eight values of end_mis give each length all eight start alignments.
        for (uint32_t end_mis = 0; end_mis < 8; end_mis++) {
            // The buffer ends end_mis bytes before the last readable byte.
            const uint8_t *p = g.tail(len + end_mis);
            // With len and end_mis both 0, p is the first byte of the unreadable page itself, so
            // even a single stray load would fault.
            ASSERT_EQ(ZelkUtility_Crc32(p, len), RefCrc32(p, len)) << len << " " << end_mis;
        }
    }
    for (uint32_t len : {2048u, 4096u + 3u, 65536u + 17u})
        for (uint32_t off = 0; off < 4; off++)
            EXPECT_EQ(ZelkUtility_Crc32(g.tail(len) - off, len), RefCrc32(g.tail(len) - off, len)) << len;
}

// Five copies; the first argument is always the word-aligned side.
enum CopyKind { k32to32, k16to32, k8to32, k32to16, k32to8 };

// Only the 32to32 routine has its arguments swapped by to_aligned, because it takes the
// destination first in both directions. The others have a fixed direction: 16to32 and 8to32 write
// to their first argument, while 32to16 and 32to8 read from it.
void RunCopy(CopyKind k, uint8_t *aligned, uint8_t *other, uint32_t len, bool to_aligned)
{
    switch (k) {
    case k32to32: ZelkMemcpy_32to32(to_aligned ? aligned : other, to_aligned ? other : aligned, len); break;
    case k16to32: ZelkMemcpy_16to32(aligned, other, len); break;
    case k8to32: ZelkMemcpy_8to32(aligned, other, len); break;
    case k32to16: ZelkMemcpy_32to16(aligned, other, len); break;
    case k32to8: ZelkMemcpy_32to8(aligned, other, len); break;
    }
}

struct CopyCase {
    CopyKind kind;
    size_t other_offset;  // misalignment of the non-aligned side
    bool to_aligned;      // data flows into the aligned buffer
    const char *name;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class FwCoreBlockCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FwCoreBlockCopy, SameBytesAsMemcpyForWholePasses)
{
    const CopyCase &c = GetParam();
    for (uint32_t len : {32u, 64u, 96u, 4096u}) {
        // The spare 64 bytes hold the largest offset, 3, and the 32-byte margin checked behind the
        // copy.
        alignas(32) uint8_t aligned[4096 + 64];
        alignas(32) uint8_t other_raw[4096 + 64];
        uint8_t *other = other_raw + c.other_offset;
        uint8_t *src = c.to_aligned ? other : aligned;
        uint8_t *dst = c.to_aligned ? aligned : other;
        for (uint32_t i = 0; i < len + 32; i++) {
            // The pattern runs on through the margin, so an overrun brings in source bytes. i * 7
            // + 3 equals 0xEE only where i is 253 modulo 256, which falls in none of the margins
            // tested.
            src[i] = static_cast<uint8_t>(i * 7 + 3);
            dst[i] = 0xEE;
        }
        RunCopy(c.kind, aligned, other, len, c.to_aligned);
        EXPECT_EQ(std::memcmp(dst, src, len), 0) << c.name << " len " << len;
        for (uint32_t i = len; i < len + 32; i++)
            ASSERT_EQ(dst[i], 0xEE) << c.name << " wrote past " << len;
    }
}

TEST_P(FwCoreBlockCopy, BelowOnePassCopiesNothing)
{
    const CopyCase &c = GetParam();
    for (uint32_t len : {0u, 1u, 31u}) {
        alignas(32) uint8_t aligned[64];
        alignas(32) uint8_t other_raw[72];
        uint8_t *other = other_raw + c.other_offset;
        std::memset(aligned, 0x11, sizeof(aligned));
        std::memset(other_raw, 0x22, sizeof(other_raw));
        RunCopy(c.kind, aligned, other, len, c.to_aligned);
        // Both whole arrays are compared, so a write to the source side or before the offset start
        // is caught too.
        for (uint8_t b : aligned) ASSERT_EQ(b, 0x11) << c.name << " len " << len;
        for (uint8_t b : other_raw) ASSERT_EQ(b, 0x22) << c.name << " len " << len;
    }
}

TEST_P(FwCoreBlockCopy, RemainderAfterWholePassesIsLeft)
{
    const CopyCase &c = GetParam();
    alignas(32) uint8_t aligned[128];
    alignas(32) uint8_t other_raw[136];
    uint8_t *other = other_raw + c.other_offset;
    uint8_t *src = c.to_aligned ? other : aligned;
    uint8_t *dst = c.to_aligned ? aligned : other;
    for (int i = 0; i < 96; i++) {
        // The values 1 to 96 are never 0, so each byte copied too many differs from the cleared
        // destination.
        src[i] = static_cast<uint8_t>(i + 1);
        dst[i] = 0;
    }
    // 63 bytes are one pass of 32 and a remainder of 31, which the routine leaves to its caller.
    RunCopy(c.kind, aligned, other, 63, c.to_aligned);  // one pass only
    EXPECT_EQ(std::memcmp(dst, src, 32), 0);
    for (int i = 32; i < 96; i++)
        ASSERT_EQ(dst[i], 0) << c.name << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    All, FwCoreBlockCopy,
    ::testing::Values(CopyCase{k32to32, 0, true, "32to32"}, CopyCase{k16to32, 0, true, "16to32"},
                      CopyCase{k16to32, 2, true, "16to32 halfword"}, CopyCase{k8to32, 0, true, "8to32"},
                      CopyCase{k8to32, 1, true, "8to32 odd"}, CopyCase{k8to32, 3, true, "8to32 +3"},
                      CopyCase{k32to16, 2, false, "32to16 halfword"},
                      CopyCase{k32to8, 1, false, "32to8 odd"}, CopyCase{k32to8, 3, false, "32to8 +3"}),
    [](const ::testing::TestParamInfo<CopyCase> &i) {
        // Test names may hold only letters, digits and underscores, and must be unique in the
        // suite. "32to8 +3" becomes "32to8__3", which still differs from "8to32__3".
        std::string n = i.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(FwCoreNoOs, SemaphoreStubsReturnZero)
{
    ZELK_KAL_SEM_t sem = {};
    EXPECT_EQ(ZelkKAL_SemTake(&sem, 0xFFFFFFFFu), 0);
    EXPECT_EQ(ZelkKAL_SemGive(&sem), 0);
    // The stubs must return at once and accept null, since no scheduler exists that could wake a
    // waiter.
    EXPECT_EQ(ZelkKAL_SemTake(nullptr, 0), 0);
    EXPECT_EQ(ZelkKAL_SemGive(nullptr), 0);
    for (uint32_t w : _ZelkNewlibSemaphore.Data) EXPECT_EQ(w, 0u);
}

} // namespace
