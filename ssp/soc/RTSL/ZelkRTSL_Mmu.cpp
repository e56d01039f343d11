#include "ZelkRTSL_Mmu.h"

#include "ZelkCSL_Cpu.h"

/* The SoC's register space: device memory, mapped flat except for one 128 KiB
 * window at 0xEF000000. */
constexpr ZELK_MMU_MAP_INFO_s MMU_MmioMap[ZELK_MMU_NUM_MMIO_REGION] = {
    {0xE0000000u, 0xE0000000u, 0x08000000u, {0x00000611u}},
    {0xE8000000u, 0xE8000000u, 0x01000000u, {0x00000611u}},
    {0xEC000000u, 0xEC000000u, 0x01000000u, {0x00000611u}},
    {0xEF000000u, 0xDFFE0000u, 0x00020000u, {0x00000613u}},
    {0xF0000000u, 0xF0000000u, 0x00100000u, {0x00000611u}},
};

ZELK_MMU_USER_CTRL_s ZelkMmuUserCtrl;

/* The lowest address of the fixed map: memory below it is in none of its
 * regions. */
static constexpr uint32_t MmuMmioLowest(void)
{
    uint32_t Lowest = 0xFFFFFFFFu;
    for (int i = 0; i < ZELK_MMU_NUM_MMIO_REGION; i++)
        if (MMU_MmioMap[i].VirtAddr < Lowest) Lowest = MMU_MmioMap[i].VirtAddr;
    return Lowest;
}
static constexpr uint32_t MMU_MMIO_LOWEST = MmuMmioLowest();

static int MmuRegionHolds(const ZELK_MMU_MAP_INFO_s *pRegion, uint32_t Addr)
{
    /* VirtAddr <= Addr < VirtAddr + Size, without overflow at the top */
    return Addr >= pRegion->VirtAddr && Addr - pRegion->VirtAddr < pRegion->Size;
}

static int32_t MmuUserRegions(void)
{
    if (ZelkMmuUserCtrl.pMemMapInfo == 0 || ZelkMmuUserCtrl.MemMapNumRegion <= 0)
        return 0;
    return ZelkMmuUserCtrl.MemMapNumRegion;
}

/* The regions of the fixed map, then those of the user map. */
static uint32_t MmuVirtToPhysMapped(uint32_t VirtAddr)
{
    int32_t i, n;

    for (i = 0; i < ZELK_MMU_NUM_MMIO_REGION; i++) {
        if (MmuRegionHolds(&MMU_MmioMap[i], VirtAddr))
            return VirtAddr - MMU_MmioMap[i].VirtAddr + MMU_MmioMap[i].PhysAddr;
    }
    n = MmuUserRegions();
    for (i = 0; i < n; i++) {
        const ZELK_MMU_MAP_INFO_s *pRegion = &ZelkMmuUserCtrl.pMemMapInfo[i];
        if (MmuRegionHolds(pRegion, VirtAddr))
            return VirtAddr - pRegion->VirtAddr + pRegion->PhysAddr;
    }
    return VirtAddr;
}

uint32_t ZelkRTSL_MmuVirtToPhys(uint32_t VirtAddr)
{
    /* Quick path: memory below the register space is in no region of the
     * fixed map, and with no user map it is its own physical address. */
    if (VirtAddr < MMU_MMIO_LOWEST && ZelkMmuUserCtrl.pMemMapInfo == 0)
        return VirtAddr;
    return MmuVirtToPhysMapped(VirtAddr);
}

/* Normal memory cached in L2: Cached with TEX bit 2 clear, or TEX above 4. */
static int MmuAttrL2Cacheable(uint32_t Attr)
{
    return (Attr & 0x4008u) == 0x8u || (Attr & 0x7000u) > 0x4000u;
}

int32_t ZelkRTSL_MmuIsL2Cacheable(uint32_t Addr)
{
    uint32_t Sctlr = ZelkCSL_CpuReadSctlr();
    int32_t i, n;

    if ((Sctlr & ZELK_CPU_SCTLR_M) == 0 || (Sctlr & ZELK_CPU_SCTLR_C) == 0)
        return -1;
    for (i = 0; i < ZELK_MMU_NUM_MMIO_REGION; i++) {
        if (MmuRegionHolds(&MMU_MmioMap[i], Addr) && MmuAttrL2Cacheable(MMU_MmioMap[i].Attr.Data))
            return 0;
    }
    n = MmuUserRegions();
    for (i = 0; i < n; i++) {
        const ZELK_MMU_MAP_INFO_s *pRegion = &ZelkMmuUserCtrl.pMemMapInfo[i];
        if (MmuRegionHolds(pRegion, Addr) && MmuAttrL2Cacheable(pRegion->Attr.Data))
            return 0;
    }
    return -1;
}
