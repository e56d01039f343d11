/* Flash I/O controller register layer. */
#include "ZelkCSL_Fio.h"

ZELK_FIO_REG_s *const pZelkFIO_Reg = (ZELK_FIO_REG_s *)ZELK_FIO_REG_BASE_ADDR;

void ZelkCSL_FioDmaSetup(uint32_t ReadMem, uint32_t Addr, uint32_t Len)
{
    // Only 22 bits of Len fit the count. A 2048-byte read gives 0x86800800: count 0x800, bus size
    // 2, burst 6, enable.
    uint32_t Ctrl = (Len & 0x3FFFFFu) | (2u << 22) | ((Len > 16 ? 6u : 1u) << 24) |
                    ((ReadMem != 0 ? 1u : 0u) << 30) | (1u << 31);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaAddr, Addr);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaCtrl, Ctrl);
}

void ZelkCSL_FioDmaDsmSetup(uint32_t ReadMem, uint32_t Addr, uint32_t MainLen, uint32_t SpareLen)
{
    uint32_t N = (MainLen + SpareLen) & 0x3FFFFFu;
    // Unlike the normal mode, a program uses bus size 3. Programming 2048 + 64 bytes gives N =
    // 0x840 and Ctrl = 0xC6C00840.
    uint32_t Ctrl = N | ((ReadMem != 0 ? 3u : 2u) << 22) | ((N > 16 ? 6u : 1u) << 24) |
                    ((ReadMem != 0 ? 1u : 0u) << 30) | (1u << 31);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaAddr, Addr);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaCtrl, Ctrl);
}

int ZelkCSL_FioDmaParseStatus(const ZELK_FIO_DMA_STATUS_REG_u *pFioDmaStatus)
{
    // The read error wins when both bits are set.
    if (pFioDmaStatus->Bits.ReadError)
        return -1;
    if (pFioDmaStatus->Bits.AddrError)
        return -2;
    return 0;
}

int ZelkCSL_FioParseEccRpt(const ZELK_FIO_ECC_REPORT_REG_u *pEccRpt)
{
    // Failure is tested first, so a report with both bits set counts as uncorrectable, not as
    // corrected.
    if (pEccRpt->Bits.EccFailed)
        return -2;
    if (pEccRpt->Bits.EccCorrected)
        return -1;
    return 0;
}
