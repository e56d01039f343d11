// Key = value store out of memory: every allocation of a load is failed in
// turn. Each load must end with 12 (or 2 when the C library could not open the
// file), keep only correct pairs, and leave nothing allocated after release.
//
// This program replaces malloc, calloc, realloc and free so that one chosen
// call can fail. They forward to the allocator the program would have used
// without them, found with dlsym(RTLD_NEXT): the C library's, or a
// sanitizer's in a sanitizer build (whose allocator must see every block).
#include "kvstore.h"
#include "kvstore_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <map>

// A sanitizer's runtime calls malloc while it starts, before its shadow
// memory exists: these functions and the words they use are therefore not
// instrumented, and the counters are plain words updated with the compiler's
// atomic builtins.
#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined"), no_sanitize_thread, noinline))

namespace {
long g_fail_in = -1; // calls until the failing one; -1 never
bool g_failed = false;
long g_live = 0;     // blocks handed out minus blocks freed

struct NextAllocator {
    void *(*malloc)(size_t);
    void *(*calloc)(size_t, size_t);
    void *(*realloc)(void *, size_t);
    void (*free)(void *);
};
NextAllocator g_next;
int g_next_state = 0; // 0 not looked up, 1 looking up, 2 ready

// While dlsym looks the allocator up it may allocate itself: such blocks come
// from this buffer and are never freed.
alignas(16) unsigned char g_boot[4096];
size_t g_boot_used = 0;

NOT_INSTRUMENTED bool fail_now()
{
    long n = __atomic_load_n(&g_fail_in, __ATOMIC_SEQ_CST);
    if (n < 0) return false;
    __atomic_store_n(&g_fail_in, n - 1, __ATOMIC_SEQ_CST);
    if (n != 0) return false;
    __atomic_store_n(&g_failed, true, __ATOMIC_SEQ_CST);
    return true;
}

NOT_INSTRUMENTED void count(long d)
{
    __atomic_add_fetch(&g_live, d, __ATOMIC_SEQ_CST);
}

NOT_INSTRUMENTED bool from_boot(const void *p)
{
    return (const unsigned char *)p >= g_boot && (const unsigned char *)p < g_boot + sizeof g_boot;
}

NOT_INSTRUMENTED void *boot_alloc(size_t n)
{
    n = (n + 15) & ~(size_t)15;
    if (n > sizeof g_boot - g_boot_used) return nullptr;
    void *p = g_boot + g_boot_used;
    g_boot_used += n;
    return p;
}

// 1 while the lookup runs (allocate from the buffer), 2 once it is done.
NOT_INSTRUMENTED int next_state()
{
    int st = __atomic_load_n(&g_next_state, __ATOMIC_ACQUIRE);
    if (st != 0) return st;
    __atomic_store_n(&g_next_state, 1, __ATOMIC_RELEASE);
    g_next.malloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    g_next.calloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    g_next.realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    g_next.free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    if (!g_next.malloc || !g_next.calloc || !g_next.realloc || !g_next.free) abort();
    __atomic_store_n(&g_next_state, 2, __ATOMIC_RELEASE);
    return 2;
}

long live_blocks() { return __atomic_load_n(&g_live, __ATOMIC_SEQ_CST); }
void fail_in(long k) { __atomic_store_n(&g_fail_in, k, __ATOMIC_SEQ_CST); }
bool failed_one() { return __atomic_load_n(&g_failed, __ATOMIC_SEQ_CST); }
void clear_failed() { __atomic_store_n(&g_failed, false, __ATOMIC_SEQ_CST); }
} // namespace

extern "C" NOT_INSTRUMENTED void *malloc(size_t n)
{
    if (next_state() == 1) return boot_alloc(n);
    if (fail_now()) return nullptr;
    void *p = g_next.malloc(n);
    if (p != nullptr) count(1);
    return p;
}

extern "C" NOT_INSTRUMENTED void *calloc(size_t n, size_t m)
{
    if (next_state() == 1) {
        if (m != 0 && n > SIZE_MAX / m) return nullptr;
        return boot_alloc(n * m); // the buffer is static, so already zero
    }
    if (fail_now()) return nullptr;
    void *p = g_next.calloc(n, m);
    if (p != nullptr) count(1);
    return p;
}

extern "C" NOT_INSTRUMENTED void *realloc(void *old, size_t n)
{
    if (next_state() == 1 || from_boot(old)) abort(); // nothing reallocates a lookup's block
    if (fail_now()) return nullptr;
    void *p = g_next.realloc(old, n);
    if (old == nullptr && p != nullptr) count(1);
    if (old != nullptr && n == 0) count(-1);
    return p;
}

// A sanitizer build intercepts strdup and allocates for it without calling
// malloc; this one always goes through malloc above, as the C library's does.
extern "C" char *strdup(const char *s)
{
    size_t n = std::strlen(s) + 1;
    char *p = (char *)malloc(n);
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

extern "C" NOT_INSTRUMENTED void free(void *p)
{
    if (p == nullptr || from_boot(p)) return;
    count(-1);
    next_state();
    g_next.free(p);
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
        long live_before = live_blocks();
        clear_failed();
        fail_in(k);
        int rc = kv_store_load(&s, path.c_str());
        fail_in(-1);
        bool failed = failed_one();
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
        long leaked = live_blocks() - live_before;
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
