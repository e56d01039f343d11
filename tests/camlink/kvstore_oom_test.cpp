// Key = value store out of memory: every allocation of a load is failed in
// turn. Each load must end with 12 (or 2 when the C library could not open the
// file), keep only correct pairs, and leave nothing allocated after release.
//
// This program replaces malloc and realloc (they forward to the C library's
// own) so that one chosen call can fail.
#include "kvstore.h"
#include "kvstore_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);

namespace {
std::atomic<long> g_fail_in{-1}; // calls until the failing one; -1 never
std::atomic<bool> g_failed{false};
std::atomic<long> g_live{0};     // blocks handed out minus blocks freed

bool fail_now()
{
    long n = g_fail_in.load();
    if (n < 0) return false;
    g_fail_in.store(n - 1);
    if (n != 0) return false;
    g_failed = true;
    return true;
}
} // namespace

extern "C" void *malloc(size_t n)
{
    if (fail_now()) return nullptr;
    void *p = __libc_malloc(n);
    if (p != nullptr) g_live++;
    return p;
}

extern "C" void *calloc(size_t n, size_t m)
{
    if (fail_now()) return nullptr;
    void *p = __libc_calloc(n, m);
    if (p != nullptr) g_live++;
    return p;
}

extern "C" void *realloc(void *old, size_t n)
{
    if (fail_now()) return nullptr;
    void *p = __libc_realloc(old, n);
    if (old == nullptr && p != nullptr) g_live++;
    if (old != nullptr && n == 0) g_live--;
    return p;
}

extern "C" void free(void *p)
{
    if (p != nullptr) g_live--;
    __libc_free(p);
}

namespace {

TEST(KvStoreOutOfMemory, EveryAllocationFailureIsClean)
{
    // Long tokens make the token buffer grow several times; the duplicate
    // and the missing key exercise the other paths.
    std::string text = "ModelName=PX70\n" + std::string(200, 'K') + " = \"" + std::string(900, 'v') +
                       "\"\nWifiChannel=149\nModelName=dup\n= orphan\nQuadPower=1\n";
    for (int i = 0; i < 40; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
    std::map<std::string, std::string> want = {{"ModelName", "PX70"},
                                               {std::string(200, 'K'), std::string(900, 'v')},
                                               {"WifiChannel", "149"},
                                               {"QuadPower", "1"}};
    for (int i = 0; i < 40; ++i) want["key" + std::to_string(i)] = std::to_string(i * 7);

    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", text);
    int enomem = 0;
    for (long k = 0;; ++k) {
        kv_store s = kvtest::conf_store();
        testing::internal::CaptureStderr();
        long live_before = g_live.load();
        g_failed = false;
        g_fail_in = k;
        int rc = kv_store_load(&s, path.c_str());
        g_fail_in = -1;
        bool failed = g_failed;
        // Every pair kept must be right (checked without keeping copies, so
        // that the block count stays comparable).
        size_t got = 0;
        for (kv_pair *p = kv_store_next(&s); p != nullptr; p = kv_store_next(&s)) {
            ++got;
            auto it = want.find(p->key);
            ASSERT_NE(want.end(), it) << "failing allocation " << k << ": key " << p->key;
            EXPECT_STREQ(it->second.c_str(), p->value) << "failing allocation " << k;
        }
        kv_store_release(&s);
        long leaked = g_live.load() - live_before;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, leaked) << "failing allocation " << k;

        if (!failed) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(want.size(), got);
            break;
        }
        // 0 is right only when the C library coped (its read buffer: it then
        // reads unbuffered), and then nothing may be missing.
        EXPECT_TRUE(rc == ENOMEM || rc == ENOENT || (rc == 0 && got == want.size()))
            << "failing allocation " << k << ": " << rc;
        if (rc == ENOMEM) ++enomem;
        ASSERT_LT(k, 10000) << "load never completes";
    }
    EXPECT_GT(enomem, 100); // a pair costs four blocks: every one was tried
}

} // namespace
