#include "ZelkRTSL_Cache.h"

#include "ZelkCSL_Cpu.h"
#include "ZelkRTSL_Mmu.h"

#define LINE_MASK (ZELK_CACHE_LINE_SIZE - 1u)
#define PAGE_MASK (ZELK_CACHE_PAGE_SIZE - 1u)

int32_t CacheEnterCriticalSectionNonOS(uint32_t *pState)
{
    (void)pState;
    return 0;
}

int32_t CacheExitCriticalSectionNonOs(uint32_t State)
{
    (void)State;
    return 0;
}

ZELK_CACHE_ENTER_CS_f _ZelkRTSL_CacheEnterCriticalSectionCallBack = CacheEnterCriticalSectionNonOS;
ZELK_CACHE_EXIT_CS_f _ZelkRTSL_CacheExitCriticalSectionCallBack = CacheExitCriticalSectionNonOs;

static int CacheL2Enabled(void)
{
    return ZelkCSL_RegRead32(&_pZelkL2CC_Reg->Control) != 0;
}

static void CACHE_InvalidateLevel2DataCacheAll(void)
{
    uint32_t State = 0;
    if (_ZelkRTSL_CacheEnterCriticalSectionCallBack(&State) != 0)
        return;
    ZelkCSL_RegWrite32(&_pZelkL2CC_Reg->InvalidateByWay, ZELK_L2CC_ALL_WAYS);
    while (ZelkCSL_RegRead32(&_pZelkL2CC_Reg->InvalidateByWay) != 0) {
    }
    ZelkCSL_RegWrite32(&_pZelkL2CC_Reg->CacheSync, 1u);
    _ZelkRTSL_CacheExitCriticalSectionCallBack(State);
}

void ZelkRTSL_CacheInvalidateEntireDataCache(void)
{
    uint32_t Way, Set;

    if (CacheL2Enabled())
        CACHE_InvalidateLevel2DataCacheAll();
    for (Way = 0; Way < ZELK_CACHE_L1_WAYS; Way++) {
        for (Set = 0; Set < ZELK_CACHE_L1_SETS; Set++)
            ZelkCSL_CpuDCacheInvalidateSetWay(Way << 30 | Set << 5);
    }
    ZelkCSL_CpuDsb();
}

typedef void (*CACHE_L1_RANGE_OP_f)(uint32_t First, uint32_t Last);

/* L1 line operation on every line from x (line-aligned) up to y, then a
 * barrier: one loop of the CPU layer. */
static inline void CacheL1Op(CACHE_L1_RANGE_OP_f RangeOp, uint32_t x, uint32_t y)
{
    RangeOp(x, y);
}

/* L2 line operation by physical address over [x, y] (one page at most, taken
 * as physically contiguous), at most 16 lines per critical section. */
static void CacheL2Op(volatile uint32_t *pLineReg, uint32_t x, uint32_t y)
{
    uint32_t p = ZelkRTSL_MmuVirtToPhys(x);
    uint32_t q = ZelkRTSL_MmuVirtToPhys(y);
    uint32_t State = 0, Last, Line;

    if (_ZelkRTSL_CacheEnterCriticalSectionCallBack(&State) != 0)
        return;
    while (p <= q) {
        Last = p + ((q - p) < (ZELK_CACHE_L2_CHUNK - 1u) ? (q - p) : (ZELK_CACHE_L2_CHUNK - 1u));
        for (Line = p;; Line += ZELK_CACHE_LINE_SIZE) {
            ZelkCSL_RegWrite32(pLineReg, Line);
            if (Last - Line < ZELK_CACHE_LINE_SIZE)
                break;
        }
        _ZelkRTSL_CacheExitCriticalSectionCallBack(State);
        (void)_ZelkRTSL_CacheEnterCriticalSectionCallBack(&State);
        if (q - p < ZELK_CACHE_L2_CHUNK)
            break;
        p += ZELK_CACHE_L2_CHUNK;
    }
    ZelkCSL_RegWrite32(&_pZelkL2CC_Reg->CacheSync, 1u);
    _ZelkRTSL_CacheExitCriticalSectionCallBack(State);
}

typedef enum { CACHE_OP_INVALIDATE, CACHE_OP_CLEAN, CACHE_OP_FLUSH } CACHE_RANGE_OP_e;

static void CachePiece(CACHE_RANGE_OP_e Op, uint32_t x, uint32_t y)
{
    int L2 = ZelkRTSL_MmuIsL2Cacheable(x) == 0;

    switch (Op) {
    case CACHE_OP_INVALIDATE: /* outer cache first */
        if (L2)
            CacheL2Op(&_pZelkL2CC_Reg->InvalidateLinePA, x, y);
        CacheL1Op(ZelkCSL_CpuDCacheInvalidateMvaRange, x, y);
        break;
    case CACHE_OP_CLEAN: /* inner cache first */
        CacheL1Op(ZelkCSL_CpuDCacheCleanMvaRange, x, y);
        if (L2)
            CacheL2Op(&_pZelkL2CC_Reg->CleanLinePA, x, y);
        break;
    case CACHE_OP_FLUSH: /* L1 dirty lines into L2, L2 out, then L1 */
        if (L2) {
            CacheL1Op(ZelkCSL_CpuDCacheCleanMvaRange, x, y);
            CacheL2Op(&_pZelkL2CC_Reg->CleanInvLinePA, x, y);
        }
        CacheL1Op(ZelkCSL_CpuDCacheCleanInvalidateMvaRange, x, y);
        break;
    }
}

/* Pieces of at most one 4 KiB page, translated once each. */
static __attribute__((noinline)) void CachePieces(CACHE_RANGE_OP_e Op, uint32_t x, uint32_t e)
{
    uint32_t y;

    for (;;) {
        y = x | PAGE_MASK;
        if (y > e)
            y = e;
        CachePiece(Op, x, y);
        if (y == e)
            break;
        x = y + 1u;
    }
}

/* Inlined into each of the three operations, so that the L1-only path (the
 * L2 off) is a direct call of the CPU layer's loop. */
static inline __attribute__((always_inline)) void CacheRangeOp(CACHE_RANGE_OP_e Op, uint32_t StartAddr,
                                                               uint32_t Size)
{
    uint32_t e, x;

    if (Size == 0)
        return;
    e = StartAddr + Size - 1u;
    if (e < StartAddr) /* a range past the top of memory ends there */
        e = 0xFFFFFFFFu;
    x = StartAddr & ~LINE_MASK;

    if (!CacheL2Enabled()) {
        switch (Op) {
        case CACHE_OP_INVALIDATE: CacheL1Op(ZelkCSL_CpuDCacheInvalidateMvaRange, x, e); break;
        case CACHE_OP_CLEAN: CacheL1Op(ZelkCSL_CpuDCacheCleanMvaRange, x, e); break;
        case CACHE_OP_FLUSH: CacheL1Op(ZelkCSL_CpuDCacheCleanInvalidateMvaRange, x, e); break;
        }
        return;
    }

    CachePieces(Op, x, e);
}

void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t StartAddr, uint32_t Size)
{
    CacheRangeOp(CACHE_OP_INVALIDATE, StartAddr, Size);
}

void ZelkRTSL_CacheCleanDataCacheRange(uint32_t StartAddr, uint32_t Size)
{
    CacheRangeOp(CACHE_OP_CLEAN, StartAddr, Size);
}

void ZelkRTSL_CacheFlushDataCacheRange(uint32_t StartAddr, uint32_t Size)
{
    CacheRangeOp(CACHE_OP_FLUSH, StartAddr, Size);
}
