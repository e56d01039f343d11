// Cache maintenance and memory map: L1 work through the recording CPU layer,
// L2 work against the L2 cache controller model.
#include "soc_fixture.h"

#include "ZelkCSL_Cpu.h"
#include "ZelkRTSL_Cache.h"
#include "ZelkRTSL_Mmu.h"

namespace {

using hostcpu::Op;
// Base of the L2 controller. The tests add register offsets to it: 0x100 Control, 0x730 sync,
// 0x77C invalidate by way, 0x7B0 clean line, 0x7F0 clean and invalidate line.
constexpr uint32_t kL2 = 0xF0002000u;

// The callbacks are plain function pointers with no context argument, so their counters and the
// result to return have to be globals.
int g_enters, g_exits, g_enter_result;
// Counts refused attempts too. A result of 0 admits the caller; the tests use -1 and 1 as
// refusals.
int32_t count_enter(uint32_t *) { ++g_enters; return g_enter_result; }
int32_t count_exit(uint32_t) { ++g_exits; return 0; }

// Puts counting callbacks in place of the critical section hooks and starts each test with an
// empty user memory map. Tests then compare two records: the CPU layer's log for L1 and the
// controller model's events for L2. The bus position stored with each CPU operation ties the two
// together in time.
class CacheTest : public SocFixture {
protected:
    void SetUp() override
    {
        SocFixture::SetUp();
        l2 = simsoc::soc_l2cc(soc);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use l2 without
        // checking it.
        ASSERT_NE(l2, nullptr);
        g_enters = g_exits = g_enter_result = 0;
        _ZelkRTSL_CacheEnterCriticalSectionCallBack = count_enter;
        _ZelkRTSL_CacheExitCriticalSectionCallBack = count_exit;
        ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
    }
    void TearDown() override
    {
        // The hooks and the map are globals that outlive the fixture, so the defaults have to
        // return before other tests run.
        _ZelkRTSL_CacheEnterCriticalSectionCallBack = CacheEnterCriticalSectionNonOS;
        _ZelkRTSL_CacheExitCriticalSectionCallBack = CacheExitCriticalSectionNonOs;
        ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
        SocFixture::TearDown();
    }
    void enable_l2()
    {
        soc.bus.write32(kL2 + 0x100, 1);
        // Drops the enabling write itself, so access counts and bus positions start at the cache
        // call under test.
        soc.bus.log.clear();
    }
    // Memory up to 1 GiB as cached normal memory, MMU and data cache on;
    // 0x40000000-0x40FFFFFF maps to 0x80000000.
    void cacheable_memory()
    {
        // Static because ZelkMmuUserCtrl keeps only a pointer to the table, which is read after
        // this function has returned.
        static ZELK_MMU_MAP_INFO_s map[2] = {
            {0x00000000u, 0x00000000u, 0x40000000u, {0x0000000Eu}},
            {0x40000000u, 0x80000000u, 0x01000000u, {0x0000000Eu}},
        };
        ZelkMmuUserCtrl.pMemMapInfo = map;
        ZelkMmuUserCtrl.MemMapNumRegion = 2;
        // The two control bits are not enough by themselves: without a map, the L2Cacheable test
        // expects -1 even with both set.
        hostcpu::set_sctlr(ZELK_CPU_SCTLR_M | ZELK_CPU_SCTLR_C);
    }
    // The L1 line operations (with a 'B' entry for each barrier).
    std::vector<std::pair<Op, uint32_t>> cpu_ops() const
    {
        // Leaves out bus_pos, so comparisons cover operation, argument and order; tests that care
        // about timing read the log directly.
        std::vector<std::pair<Op, uint32_t>> out;
        for (const hostcpu::Record &r : hostcpu::log()) out.push_back({r.op, r.arg});
        return out;
    }
    // The expected log of one L1 pass: a line operation every 32 bytes, then one barrier. `to` may
    // be any address within the last line.
    static std::vector<std::pair<Op, uint32_t>> lines(Op op, uint32_t from, uint32_t to)
    {
        std::vector<std::pair<Op, uint32_t>> out;
        // The counter is 64 bits wide because a 32-bit one would wrap from 0xFFFFFFE0 to 0 and the
        // loop would not end.
        for (uint64_t a = from; a <= to; a += 32) out.push_back({op, uint32_t(a)});
        out.push_back({Op::Dsb, 0});
        return out;
    }
    static std::vector<std::pair<Op, uint32_t>> cat(std::vector<std::pair<Op, uint32_t>> a,
                                                     const std::vector<std::pair<Op, uint32_t>> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::vector<simsoc::L2cc::Event> l2_lines() const
    {
        std::vector<simsoc::L2cc::Event> out;
        // Syncs are filtered out here and counted by l2_syncs, so line addresses can be checked by
        // index.
        for (const auto &e : l2->events)
            if (e.op != simsoc::L2cc::Op::Sync) out.push_back(e);
        return out;
    }
    size_t l2_syncs() const
    {
        size_t n = 0;
        for (const auto &e : l2->events) n += e.op == simsoc::L2cc::Op::Sync;
        return n;
    }
    simsoc::L2cc *l2 = nullptr;
};

TEST_F(CacheTest, InvalidateEntireWithL2Off)
{
    ZelkRTSL_CacheInvalidateEntireDataCache();
    const auto &log = hostcpu::log();
    // 4 ways of 256 sets make 1024 operations, plus the closing barrier.
    ASSERT_EQ(log.size(), 4u * 256u + 1u);
    size_t i = 0;
    for (uint32_t way = 0; way < 4; way++)
        for (uint32_t set = 0; set < 256; set++, i++) {
            EXPECT_EQ(log[i].op, Op::DCacheInvalidateSetWay);
            // The way sits in bits 30-31 and the set starts at bit 5: way 2, set 3 is 0x80000060.
            ASSERT_EQ(log[i].arg, way << 30 | set << 5);
        }
    EXPECT_EQ(log.back().op, Op::Dsb);
    EXPECT_EQ(accesses(kL2, 0x1000, true).size(), 1u);  // the Control read only
    EXPECT_EQ(g_enters, 0);
}

TEST_F(CacheTest, InvalidateEntireWithL2OnDoesL2First)
{
    enable_l2();
    ZelkRTSL_CacheInvalidateEntireDataCache();
    // One write with sixteen way bits set covers the whole L2.
    EXPECT_EQ(writes_to(kL2 + 0x77C), std::vector<uint32_t>{0xFFFFu});
    EXPECT_EQ(writes_to(kL2 + 0x730), std::vector<uint32_t>{1u});
    // kBusyReads polls find the operation still running, and one more sees it finished.
    EXPECT_EQ(l2->way_polls, simsoc::L2cc::kBusyReads + 1);  // polled until it read 0
    EXPECT_EQ(g_enters, 1);
    EXPECT_EQ(g_exits, 1);
    // every L1 operation after the L2's last access
    EXPECT_EQ(hostcpu::log().front().bus_pos, soc.bus.log.size());
}

TEST_F(CacheTest, InvalidateEntireSkipsL2WhenCriticalSectionRefused)
{
    enable_l2();
    g_enter_result = -1;
    ZelkRTSL_CacheInvalidateEntireDataCache();
    EXPECT_TRUE(writes_to(kL2 + 0x77C).empty());
    // A refused entry must not be paired with an exit, while the L1 part still runs in full.
    EXPECT_EQ(g_exits, 0);
    EXPECT_EQ(hostcpu::log().size(), 1025u);
}

TEST_F(CacheTest, RangesWithL2Off)
{
    struct Case { uint32_t start, size, first, last; };
    const Case cases[] = {
        {0x1001F, 1, 0x10000, 0x10000},
        {0x1001F, 2, 0x10000, 0x10020},
        {0x10F80, 0x100, 0x10F80, 0x11060},      // one pass across the page boundary
        {0x03C48000u, 2048, 0x03C48000u, 0x03C487E0u},
        {0x03C48004u, 2048, 0x03C48000u, 0x03C48800u},
        {0xFFFFFFF0u, 0x10, 0xFFFFFFE0u, 0xFFFFFFE0u},   // the last line of the address space
        {0xFFFFFFC0u, 0x1000, 0xFFFFFFC0u, 0xFFFFFFE0u}, // past the top: stops there
    };
    for (const Case &c : cases) {
        // Cleared before each call so the log holds that one pass only.
        hostcpu::reset();
        ZelkRTSL_CacheInvalidateDataCacheRange(c.start, c.size);
        EXPECT_EQ(cpu_ops(), lines(Op::DCacheInvalidateMva, c.first, c.last)) << std::hex << c.start;
        hostcpu::reset();
        ZelkRTSL_CacheCleanDataCacheRange(c.start, c.size);
        EXPECT_EQ(cpu_ops(), lines(Op::DCacheCleanMva, c.first, c.last)) << std::hex << c.start;
        hostcpu::reset();
        ZelkRTSL_CacheFlushDataCacheRange(c.start, c.size);
        EXPECT_EQ(cpu_ops(), lines(Op::DCacheCleanInvalidateMva, c.first, c.last)) << std::hex << c.start;
    }
    EXPECT_TRUE(l2->events.empty());
    EXPECT_EQ(g_enters, 0);
}

TEST_F(CacheTest, EveryLineOfARangeOnceInOrderWhateverItsLength)
{
    // 1 to 50 lines: runs of 16 and every remainder, from an aligned and an
    // unaligned start.
    for (uint32_t start : {0x00200000u, 0x00200014u}) {
        for (uint32_t n = 1; n <= 50; n++) {
            // Makes the range end exactly on a line boundary, so it spans n lines from either
            // start: from 0x00200014, n = 1 gives 12 bytes, ending at 0x0020001F.
            const uint32_t size = n * 32 - (start & 31u);
            hostcpu::reset();
            ZelkRTSL_CacheCleanDataCacheRange(start, size);
            ASSERT_EQ(cpu_ops(), lines(Op::DCacheCleanMva, start & ~31u, start + size - 1))
                << std::hex << start << std::dec << " " << n << " lines";
        }
    }
}

TEST_F(CacheTest, ZeroSizeTouchesNothing)
{
    // Both levels are made active, so an empty log comes from the zero size alone. Not even the L2
    // Control register may be read.
    enable_l2();
    cacheable_memory();
    ZelkRTSL_CacheInvalidateDataCacheRange(0x10000, 0);
    ZelkRTSL_CacheCleanDataCacheRange(0x10000, 0);
    ZelkRTSL_CacheFlushDataCacheRange(0x10000, 0);
    EXPECT_TRUE(hostcpu::log().empty());
    EXPECT_TRUE(soc.bus.log.empty());
}

TEST_F(CacheTest, L2OnButNotCacheableCutsPagesL1Only)
{
    enable_l2();  // MMU off: nothing is L2-cacheable
    ZelkRTSL_CacheFlushDataCacheRange(0x10F80, 0x100);
    // With L2 on, the range is cut at 0x11000 and each piece ends with its own barrier; with L2
    // off the same range is a single pass.
    EXPECT_EQ(cpu_ops(), cat(lines(Op::DCacheCleanInvalidateMva, 0x10F80, 0x10FE0),
                             lines(Op::DCacheCleanInvalidateMva, 0x11000, 0x11060)));
    EXPECT_TRUE(l2->events.empty());
}

TEST_F(CacheTest, CleanPageL1ThenL2InChunks)
{
    enable_l2();
    cacheable_memory();
    ZelkRTSL_CacheCleanDataCacheRange(0x20000, 0x1000);
    EXPECT_EQ(cpu_ops(), lines(Op::DCacheCleanMva, 0x20000, 0x20FE0));
    auto ev = l2_lines();
    // 4096 bytes at 32 per line.
    ASSERT_EQ(ev.size(), 128u);
    for (size_t i = 0; i < ev.size(); i++) {
        EXPECT_EQ(ev[i].op, simsoc::L2cc::Op::Clean);
        // This region maps to itself, so the physical addresses equal the virtual ones.
        EXPECT_EQ(ev[i].arg, 0x20000u + 32u * i);
    }
    EXPECT_EQ(l2_syncs(), 1u);
    EXPECT_EQ(l2->events.back().op, simsoc::L2cc::Op::Sync);
    // Nine entries for one page: the critical section is left and entered again along the way, not
    // held for all 128 lines.
    EXPECT_EQ(g_enters, 9);
    EXPECT_EQ(g_exits, 9);
    // the L1 pass (and its barrier) came before the first L2 line write
    size_t first_l2 = 0;
    while (!(soc.bus.log[first_l2].write && soc.bus.log[first_l2].addr == kL2 + 0x7B0)) first_l2++;
    // Equality is allowed: a bus_pos equal to the index of the first L2 write means the barrier
    // ran just before that write.
    EXPECT_LE(hostcpu::log().back().bus_pos, first_l2);
}

TEST_F(CacheTest, InvalidateUnalignedAcrossPagesL2First)
{
    enable_l2();
    cacheable_memory();
    // The last byte is 0x1107F, so the range covers four lines on each side of the page boundary.
    ZelkRTSL_CacheInvalidateDataCacheRange(0x10F90, 0xF0);  // lines 0x10F80 .. 0x11060
    EXPECT_EQ(cpu_ops(), cat(lines(Op::DCacheInvalidateMva, 0x10F80, 0x10FE0),
                             lines(Op::DCacheInvalidateMva, 0x11000, 0x11060)));
    auto ev = l2_lines();
    ASSERT_EQ(ev.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(ev[i].op, simsoc::L2cc::Op::Invalidate);
        EXPECT_EQ(ev[i].arg, 0x10F80u + 32u * i);
    }
    EXPECT_EQ(l2_syncs(), 2u);  // one per piece
    // each piece: its L2 lines before its L1 lines
    const auto &log = hostcpu::log();
    size_t l2_first_piece_end = 0, seen = 0;
    // Finds the first sync write, which closes the L2 work of the first piece; `seen` makes later
    // syncs leave the index alone.
    for (size_t i = 0; i < soc.bus.log.size(); i++)
        if (soc.bus.log[i].write && soc.bus.log[i].addr == kL2 + 0x730 && seen++ == 0) l2_first_piece_end = i;
    // L2 has to go first when invalidating, or L1 could refill from stale L2 lines after its own
    // pass.
    EXPECT_GT(log.front().bus_pos, l2_first_piece_end);
}

TEST_F(CacheTest, FlushOrderAndTranslation)
{
    enable_l2();
    cacheable_memory();
    ZelkRTSL_CacheFlushDataCacheRange(0x40000100u, 0x40);
    // L1 is cleaned first so its dirty data reaches L2 before L2 is written out; the second L1
    // pass then drops the lines. L1 works on virtual addresses, L2 on the mapped physical ones.
    EXPECT_EQ(cpu_ops(), cat(lines(Op::DCacheCleanMva, 0x40000100u, 0x40000120u),
                             lines(Op::DCacheCleanInvalidateMva, 0x40000100u, 0x40000120u)));
    auto ev = l2_lines();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].op, simsoc::L2cc::Op::CleanInvalidate);
    EXPECT_EQ(ev[0].arg, 0x80000100u);  // physical
    EXPECT_EQ(ev[1].arg, 0x80000120u);
    // the L2 writes lie between the two L1 passes
    const auto &log = hostcpu::log();
    // Entries 0 and 1 are the two cleans, 2 is their barrier and 3 starts the second pass, so bus
    // accesses between these positions happened between the passes.
    size_t clean_done = log[2].bus_pos, l1_inv_start = log[3].bus_pos;
    size_t l2w = 0;
    for (size_t i = clean_done; i < l1_inv_start; i++)
        l2w += soc.bus.log[i].write && soc.bus.log[i].addr == kL2 + 0x7F0;
    EXPECT_EQ(l2w, 2u);
}

TEST_F(CacheTest, RefusedCriticalSectionSkipsOnlyL2)
{
    enable_l2();
    cacheable_memory();
    // A positive result refuses just as -1 does in the whole-cache test.
    g_enter_result = 1;
    ZelkRTSL_CacheCleanDataCacheRange(0x20000, 0x40);
    EXPECT_EQ(cpu_ops(), lines(Op::DCacheCleanMva, 0x20000, 0x20020));
    EXPECT_TRUE(l2->events.empty());
}

TEST(Mmu, Translation)
{
    // There is no fixture here, so the test clears the global map itself.
    ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
    // The fixed window from 0xEF000000 to 0xEF01FFFF is lowered by 0x0F020000; 0xEF020000, the
    // first address past it, comes back unchanged.
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xEF000010u), 0xDFFE0010u);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xEF01FFFFu), 0xDFFFFFFFu);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xEF020000u), 0xEF020000u);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0x03C48000u), 0x03C48000u);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xE0001100u), 0xE0001100u);

    ZELK_MMU_MAP_INFO_s user[] = {
        {0x10000000u, 0x20000000u, 0x1000u, {0}},
        {0xFFF00000u, 0x00100000u, 0x00100000u, {0}},  // up to the top of the address space
    };
    ZelkMmuUserCtrl.pMemMapInfo = user;
    ZelkMmuUserCtrl.MemMapNumRegion = 2;
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0x10000FFFu), 0x20000FFFu);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0x10001000u), 0x10001000u);
    // This region's start plus size is 0x100000000, which is 0 in 32 bits, yet its last byte must
    // still match: offset 0x000FFFFF added to 0x00100000.
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xFFFFFFFFu), 0x001FFFFFu);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xEF000000u), 0xDFFE0000u);  // the fixed map first
    // A negative count is treated as an empty table even though the pointer is still set.
    ZelkMmuUserCtrl.MemMapNumRegion = -1;
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0x10000000u), 0x10000000u);
    ZelkMmuUserCtrl.MemMapNumRegion = 0;
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0x10000000u), 0x10000000u);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xEF000004u), 0xDFFE0004u);
    // Also needed because the map still points to the local array, which ends with this function.
    ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
    // Memory just below and at the start of the register space.
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xDFFFFFFFu), 0xDFFFFFFFu);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0xE0000000u), 0xE0000000u);
    EXPECT_EQ(ZelkRTSL_MmuVirtToPhys(0u), 0u);
}

TEST(Mmu, L2Cacheable)
{
    hostcpu::reset();
    ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
    // Without a user map, the answer is -1 for each combination of MMU and data cache bits. The
    // last round leaves both bits on, and the cases below rely on that, so this order matters.
    for (uint32_t sctlr : {0u, ZELK_CPU_SCTLR_M, ZELK_CPU_SCTLR_C, ZELK_CPU_SCTLR_M | ZELK_CPU_SCTLR_C}) {
        hostcpu::set_sctlr(sctlr);
        for (uint32_t a : {0u, 0x03C48000u, 0xE0000000u, 0xEF000000u, 0xF0002000u})
            EXPECT_EQ(ZelkRTSL_MmuIsL2Cacheable(a), -1) << std::hex << sctlr << " " << a;
    }
    struct Case { uint32_t attr; int32_t want; };
    // With bit 14 clear, bit 3 decides: 0x0008 gives 0 (cacheable) and 0x0004 gives -1. With bit
    // 14 set, bit 3 no longer counts and bits 12-13 decide: 0x4008 gives -1, 0x5000 gives 0.
    const Case cases[] = {
        {0x0008, 0}, {0x000C, 0}, {0x100E, 0}, {0x4008, -1}, {0x4000, -1},
        {0x5000, 0}, {0x7000, 0}, {0x0004, -1}, {0x0611, -1}, {0x0613, -1},
    };
    for (const Case &c : cases) {
        ZELK_MMU_MAP_INFO_s user[] = {{0x00000000u, 0, 0x10000000u, {c.attr}}};
        // Set again in each round, since the table is local to the loop body.
        ZelkMmuUserCtrl.pMemMapInfo = user;
        ZelkMmuUserCtrl.MemMapNumRegion = 1;
        EXPECT_EQ(ZelkRTSL_MmuIsL2Cacheable(0x00100000u), c.want) << std::hex << c.attr;
        // The first address past the region, so no entry holds it.
        EXPECT_EQ(ZelkRTSL_MmuIsL2Cacheable(0x10000000u), -1);
    }
    // a holding region that is not cacheable does not end the search
    ZELK_MMU_MAP_INFO_s two[] = {{0, 0, 0x10000000u, {0x0004}}, {0, 0, 0x10000000u, {0x0008}}};
    ZelkMmuUserCtrl.pMemMapInfo = two;
    ZelkMmuUserCtrl.MemMapNumRegion = 2;
    EXPECT_EQ(ZelkRTSL_MmuIsL2Cacheable(0x1000u), 0);
    // Clears the pointer to `two` before that array goes out of scope.
    ZelkMmuUserCtrl = ZELK_MMU_USER_CTRL_s{};
    hostcpu::reset();
}

} // namespace
