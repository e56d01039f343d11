/*
 * Weak stand-ins for the layers under the NAND driver whose units are not in
 * this tree yet, so that the driver links on its own. Each group is built only
 * while its header is missing; the real units replace them.
 */
#include "pending_fw-nanddrv.h"

#include <string.h>

// Supplies default bodies for the functions the header declares, each group compiled only when the
// header has set its ZELK_PENDING_ macro. A weak definition gives way at link time to an ordinary
// one of the same name, without a duplicate-symbol error. The NAND group shares one static host
// record, whose geometry stays zero until ZelkRTSL_NandSetDevInfo fills it from a chip
// description. No flash contents are modelled: erase and program do nothing, and a read returns
// 0xFF bytes. The wait functions return at once and the status parsers return 0.
#define ZELK_WEAK __attribute__((weak))

#ifdef ZELK_PENDING_RTSL_NAND
static ZELK_NAND_HOST_s PendingNandHost;
ZELK_WEAK ZELK_NAND_HOST_s *ZelkRTSL_NandGetHost(void) { return &PendingNandHost; }
// Returns the device inside the same host record, so geometry set through this pointer is also
// seen through the host.
ZELK_WEAK ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void) { return &PendingNandHost.Device; }
ZELK_WEAK void ZelkRTSL_NandReset(void) {}
ZELK_WEAK void ZelkRTSL_NandWaitInt(void) {}
ZELK_WEAK void ZelkRTSL_NandReadIDCmd(ZELK_NAND_DEV_s *) {}
ZELK_WEAK void ZelkRTSL_NandReadIDResult(ZELK_NAND_DEV_s *) {}
ZELK_WEAK uint32_t ZelkRTSL_NandReadStatusResult(void) { return 0xE0; }
ZELK_WEAK void ZelkRTSL_NandErase(ZELK_NAND_DEV_s *, uint32_t, uint32_t) {}
ZELK_WEAK void ZelkRTSL_NandRead(ZELK_NAND_HOST_s *, uint32_t, uint32_t, uint8_t *pMain,
                                 uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t)
{
    // 0xFF is what erased NAND reads as. Data programmed earlier does not come back, so a
    // read-back compare against other data differs. A null pointer or zero length skips that area.
    if (pMain && MainLen) memset(pMain, 0xFF, MainLen);
    if (pSpare && SpareLen) memset(pSpare, 0xFF, SpareLen);
}
ZELK_WEAK void ZelkRTSL_NandProgram(ZELK_NAND_HOST_s *, uint32_t, uint32_t, uint8_t *, uint8_t *,
                                    uint32_t, uint32_t, uint32_t) {}
ZELK_WEAK int ZelkRTSL_NandSetDevInfo(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pInfo)
{
    pDev->Present = 1;
    // Only the pointer is kept, so *pInfo must outlive the device record.
    pDev->pNandInfo = pInfo;
    ZELK_NAND_LOGIC_INFO_s *l = &pDev->DevLogicInfo;
    // The chip's PageSize includes the spare area: 2176 - 128 leaves 2048 main bytes, hence 4
    // sectors of 512 below.
    l->MainSize = pInfo->PageSize - pInfo->SpareSize;
    l->SpareSize = pInfo->SpareSize;
    l->PageSize = pInfo->PageSize;
    l->PagesPerBlock = pInfo->PagesPerBlock;
    l->SectorsPerPage = l->MainSize / 512;
    l->BlocksPerPlane = pInfo->BlocksPerPlane;
    l->TotalBlocks = pInfo->BlocksPerPlane * pInfo->TotalPlanes;
    return 0;
}
ZELK_WEAK int ZelkRTSL_NandInit(ZELK_NAND_HOST_s *, ZELK_NAND_DEV_s *) { return 0; }
#endif

#if !__has_include("ZelkNAND_DevInfo.h")
// The values are matched to the structure's members by position, so reordering those members
// silently changes their meaning. The geometry multiplies out to 2048 * 64 * 1024 bytes = 128 MiB
// of main area.
ZELK_WEAK ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo = {
    "Chipsip TC58NVG0S3HTA00_128MB_PG2K", 4, 2176, 128, 64, 1024, 1024, 1, 1, 2, 2, 5, 8, 1,
    12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 40, 20, 10, 60, 0, 100, 60, 10,
};
#endif

#ifdef ZELK_PENDING_RTSL_FIO
// 512 KiB, all in static memory. Every caller of ZelkRTSL_FioGetBuf gets this same buffer, so one
// user's data is overwritten by the next.
alignas(32) static uint8_t PendingFioBuf[0x80000];
ZELK_WEAK uint8_t *ZelkRTSL_FioGetBuf(void) { return PendingFioBuf; }
ZELK_WEAK void ZelkRTSL_FioMemcpyToAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
ZELK_WEAK void ZelkRTSL_FioMemcpyFromAlign(uint8_t *pDst, const uint8_t *pSrc, uint32_t Len) { memcpy(pDst, pSrc, Len); }
ZELK_WEAK void ZelkRTSL_FioWaitCmdInt(void) {}
ZELK_WEAK void ZelkRTSL_FioWaitDmaInt(void) {}
ZELK_WEAK int ZelkRTSL_FioDmaParseStatus(void) { return 0; }
ZELK_WEAK int ZelkRTSL_FioParseEccRpt(ZELK_NAND_DEV_s *, uint8_t *, uint32_t) { return 0; }
#endif

#ifdef ZELK_PENDING_RTSL_DMA
ZELK_WEAK void ZelkRTSL_FDmaWaitInt(void) {}
ZELK_WEAK int ZelkRTSL_FDmaParseStatus(void) { return 0; }
#endif

#ifdef ZELK_PENDING_RTSL_CACHE
ZELK_WEAK void ZelkRTSL_CacheInvalidateDataCacheRange(uint32_t, uint32_t) {}
ZELK_WEAK void ZelkRTSL_CacheCleanDataCacheRange(uint32_t, uint32_t) {}
#endif

#ifdef ZELK_PENDING_RTSL_GPIO
ZELK_WEAK int ZelkRTSL_GpioConfigAltFunc(uint32_t) { return 0; }
#endif

#ifdef ZELK_PENDING_UART
ZELK_WEAK int ZelkNonOS_UartPrintf(const char *, ...) { return 0; }
#endif

#ifdef ZELK_PENDING_CRC32
ZELK_WEAK uint32_t ZelkUtility_Crc32(const uint8_t *pBuf, uint32_t Size)
{
    // The loop below would also give 0 for no bytes, as ~0xFFFFFFFF is 0.
    if (Size == 0) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < Size; i++) {
        c ^= pBuf[i];
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch. The result is the common reflected CRC-32: "123456789" gives
        // 0xCBF43926.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
#endif
