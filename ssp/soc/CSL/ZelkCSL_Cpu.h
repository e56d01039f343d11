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

/* Data synchronisation barrier. */
void ZelkCSL_CpuDsb(void);

/* The system control register (bit 0 MMU on, bit 2 data cache on). */
uint32_t ZelkCSL_CpuReadSctlr(void);

#define ZELK_CPU_SCTLR_M (1u << 0)
#define ZELK_CPU_SCTLR_C (1u << 2)

#endif
