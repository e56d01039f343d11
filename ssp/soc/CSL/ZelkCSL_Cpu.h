/*
 * The CPU layer: the few Cortex-A9 instructions that are no memory access
 * (system control coprocessor cache maintenance, barrier, control register).
 * On the module they are single instructions (ZelkCSL_Cpu_target.cpp); the
 * host build links a recording stand-in in their place.
 */
#ifndef ZELK_CSL_CPU_H
#define ZELK_CSL_CPU_H

#include <stdint.h>

/* L1 data cache line operations. SetWay = way << 30 | set << 5 (level 1);
 * Mva = the virtual address of the line. */
void ZelkCSL_CpuDCacheInvalidateSetWay(uint32_t SetWay);
void ZelkCSL_CpuDCacheInvalidateMva(uint32_t Mva);
void ZelkCSL_CpuDCacheCleanMva(uint32_t Mva);
void ZelkCSL_CpuDCacheCleanInvalidateMva(uint32_t Mva);

/* The same line operations on every line from First up to the line that
 * holds Last (First <= Last; First is normally line-aligned), in address
 * order, then one data synchronisation barrier: one loop, one instruction
 * per line. */
void ZelkCSL_CpuDCacheInvalidateMvaRange(uint32_t First, uint32_t Last);
void ZelkCSL_CpuDCacheCleanMvaRange(uint32_t First, uint32_t Last);
void ZelkCSL_CpuDCacheCleanInvalidateMvaRange(uint32_t First, uint32_t Last);

#define ZELK_CPU_DCACHE_LINE_SIZE 32u

/* Lines of a range operation over [First, Last]. */
static inline uint32_t ZelkCSL_CpuDCacheRangeLines(uint32_t First, uint32_t Last)
{
    return ((Last - First) / ZELK_CPU_DCACHE_LINE_SIZE) + 1u;
}

/* The loop of a range operation: LineOp(Arg, Mva) for every line of
 * [First, Last] in address order; the lines beyond a multiple of 16 first (a
 * jump into the run of line operations), then 16 lines a pass. */
#define ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva)                               \
    do {                                                                          \
        LineOp(Arg, Mva);                                                         \
        (Mva) += ZELK_CPU_DCACHE_LINE_SIZE;                                       \
    } while (0)
#define ZELK_CPU_DCACHE_4LINES(Arg, LineOp, Mva)                                  \
    do {                                                                          \
        ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva);                              \
        ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva);                              \
        ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva);                              \
        ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva);                              \
    } while (0)
#define ZELK_CPU_DCACHE_RANGE_LOOP(Arg, LineOp, First, Last)                      \
    do {                                                                          \
        uint32_t Mva_ = (First);                                                  \
        uint32_t Lines_ = ZelkCSL_CpuDCacheRangeLines(Mva_, (Last));              \
        switch (Lines_ & 15u) {                                                   \
        case 15: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 14: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 13: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 12: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 11: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 10: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */ \
        case 9: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 8: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 7: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 6: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 5: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 4: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 3: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 2: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        case 1: ZELK_CPU_DCACHE_LINE_STEP(Arg, LineOp, Mva_); /* fall through */  \
        default: break;                                                           \
        }                                                                         \
        for (Lines_ /= 16u; Lines_ != 0u; Lines_--) {                             \
            ZELK_CPU_DCACHE_4LINES(Arg, LineOp, Mva_);                            \
            ZELK_CPU_DCACHE_4LINES(Arg, LineOp, Mva_);                            \
            ZELK_CPU_DCACHE_4LINES(Arg, LineOp, Mva_);                            \
            ZELK_CPU_DCACHE_4LINES(Arg, LineOp, Mva_);                            \
        }                                                                         \
    } while (0)

/* Data synchronisation barrier. */
void ZelkCSL_CpuDsb(void);

/* The system control register (bit 0 MMU on, bit 2 data cache on). */
uint32_t ZelkCSL_CpuReadSctlr(void);

#define ZELK_CPU_SCTLR_M (1u << 0)
#define ZELK_CPU_SCTLR_C (1u << 2)

#endif
