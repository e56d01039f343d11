/*
 * The one pair of register accessors. Every access to a SoC register goes
 * through ZelkCSL_RegRead32 / ZelkCSL_RegWrite32 with the register's real
 * address (the register block base pointers keep the module's addresses in
 * every build).
 *
 * On the module they are volatile 32-bit loads and stores. In the host build
 * (ZELK_HOST_BUILD, 32-bit pointers) they hand the address to the bus of the
 * SoC models; the pointer is never dereferenced.
 */
#ifndef ZELK_CSL_REG_H
#define ZELK_CSL_REG_H

#include <stdint.h>

#ifdef ZELK_HOST_BUILD
static_assert(sizeof(void *) == 4, "the host build of flashwriter needs 32-bit pointers (-m32)");
extern "C" uint32_t ZelkHost_RegRead32(uint32_t Addr);
extern "C" void ZelkHost_RegWrite32(uint32_t Addr, uint32_t Val);

static inline uint32_t ZelkCSL_RegRead32(const volatile void *pReg)
{
    return ZelkHost_RegRead32((uint32_t)(uintptr_t)pReg);
}

static inline void ZelkCSL_RegWrite32(volatile void *pReg, uint32_t Val)
{
    ZelkHost_RegWrite32((uint32_t)(uintptr_t)pReg, Val);
}
#else
static inline uint32_t ZelkCSL_RegRead32(const volatile void *pReg)
{
    return *(const volatile uint32_t *)pReg;
}

static inline void ZelkCSL_RegWrite32(volatile void *pReg, uint32_t Val)
{
    *(volatile uint32_t *)pReg = Val;
}
#endif

#endif
