// The block programmer's read-back compare (NandDataDiffers): word-aligned
// buffers four words a pass, others byte by byte; the answer is memcmp's.
#include "ZelkNonOS_Nand.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Two buffers that each end where an unreadable page begins.
class GuardedPair {
public:
    GuardedPair()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        len_ = 4 * page_;
        void *m = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        if (base_) {
            mprotect(base_ + page_, page_, PROT_NONE);
            mprotect(base_ + 3 * page_, page_, PROT_NONE);
        }
    }
    ~GuardedPair()
    {
        if (base_) munmap(base_, len_);
    }
    bool ok() const { return base_ != nullptr; }
    // n bytes (n at most a page) ending mis bytes before the guard page.
    uint8_t *a(size_t n, size_t mis) const { return base_ + page_ - n - mis; }
    uint8_t *b(size_t n, size_t mis) const { return base_ + 3 * page_ - n - mis; }

private:
    uint8_t *base_ = nullptr;
    size_t page_ = 0, len_ = 0;
};

TEST(NandReadBackCompare, AnswersAsMemcmpAtEveryAlignmentAndNeverReadsPastTheEnd)
{
    GuardedPair g;
    ASSERT_TRUE(g.ok());
    const uint32_t lens[] = {0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 48, 63, 64, 80, 2047, 2048};
    for (uint32_t len : lens) {
        for (size_t mis_a = 0; mis_a < 4; mis_a++) {
            for (size_t mis_b = 0; mis_b < 4; mis_b++) {
                uint8_t *a = g.a(len, mis_a), *b = g.b(len, mis_b);
                for (uint32_t i = 0; i < len; i++) a[i] = b[i] = static_cast<uint8_t>(i * 13 + 7);
                ASSERT_EQ(NandDataDiffers(a, b, len), 0) << len << " " << mis_a << " " << mis_b;
                // One byte different: first, last, at the edges of a word and
                // of a four-word run, in the middle.
                std::vector<uint32_t> at = {0, len - 1, len / 2, 3, 4, 15, 16, 17};
                for (uint32_t k : at) {
                    if (k >= len) continue;
                    b[k] ^= 0x01;
                    ASSERT_NE(NandDataDiffers(a, b, len), 0) << len << " " << mis_a << " " << mis_b << " @" << k;
                    ASSERT_NE(NandDataDiffers(b, a, len), 0);
                    b[k] ^= 0x01;
                }
            }
        }
    }
}

TEST(NandReadBackCompare, OnlyTheGivenLengthCounts)
{
    alignas(32) uint8_t a[64], b[64];
    std::memset(a, 0x5A, sizeof a);
    std::memset(b, 0x5A, sizeof b);
    b[48] = 0;   // after the compared length
    EXPECT_EQ(NandDataDiffers(a, b, 48), 0);
    EXPECT_NE(NandDataDiffers(a, b, 49), 0);
    b[48] = 0x5A;
    b[47] = 0;   // the last byte of three whole runs
    EXPECT_NE(NandDataDiffers(a, b, 48), 0);
}

} // namespace
