/* The CPU layer on the module: Cortex-A9 system control coprocessor
 * operations. Each is a single instruction. */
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
