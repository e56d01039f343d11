/* The CPU layer on the module: Cortex-A9 system control coprocessor
 * operations. Each is a single instruction, or one loop of them over the
 * lines of a range. */
#include "ZelkCSL_Cpu.h"

void ZelkCSL_CpuDCacheInvalidateSetWay(uint32_t SetWay)
{
    __asm__ volatile("mcr p15, 0, %0, c7, c6, 2" : : "r"(SetWay) : "memory"); /* DCISW */
}

void ZelkCSL_CpuDCacheInvalidateMva(uint32_t Mva)
{
    __asm__ volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(Mva) : "memory"); /* DCIMVAC */
}

void ZelkCSL_CpuDCacheCleanMva(uint32_t Mva)
{
    __asm__ volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(Mva) : "memory"); /* DCCMVAC */
}

void ZelkCSL_CpuDCacheCleanInvalidateMva(uint32_t Mva)
{
    __asm__ volatile("mcr p15, 0, %0, c7, c14, 1" : : "r"(Mva) : "memory"); /* DCCIMVAC */
}

/* One line instruction, for ZELK_CPU_DCACHE_RANGE_LOOP. */
#define CPU_DCACHE_LINE_INSN(Insn, Mva) __asm__ volatile(Insn : : "r"(Mva) : "memory")

#define CPU_DCACHE_RANGE(Insn, First, Last)                                       \
    do {                                                                          \
        ZELK_CPU_DCACHE_RANGE_LOOP(Insn, CPU_DCACHE_LINE_INSN, (First), (Last));  \
        __asm__ volatile("dsb" : : : "memory");                                   \
    } while (0)

void ZelkCSL_CpuDCacheInvalidateMvaRange(uint32_t First, uint32_t Last)
{
    CPU_DCACHE_RANGE("mcr p15, 0, %0, c7, c6, 1", First, Last); /* DCIMVAC */
}

void ZelkCSL_CpuDCacheCleanMvaRange(uint32_t First, uint32_t Last)
{
    CPU_DCACHE_RANGE("mcr p15, 0, %0, c7, c10, 1", First, Last); /* DCCMVAC */
}

void ZelkCSL_CpuDCacheCleanInvalidateMvaRange(uint32_t First, uint32_t Last)
{
    CPU_DCACHE_RANGE("mcr p15, 0, %0, c7, c14, 1", First, Last); /* DCCIMVAC */
}

void ZelkCSL_CpuDsb(void)
{
    __asm__ volatile("dsb" : : : "memory");
}

uint32_t ZelkCSL_CpuReadSctlr(void)
{
    uint32_t Val;
    __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(Val));
    return Val;
}
