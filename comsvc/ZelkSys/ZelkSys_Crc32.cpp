/*
 * Standard CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, register
 * preset to all ones, result inverted; one table lookup per byte.
 */
#include "ZelkSys.h"

namespace {

constexpr uint32_t Crc32TableEntry(uint32_t Index)
{
    uint32_t Reg = Index;
    for (int Bit = 0; Bit < 8; Bit++)
        Reg = (Reg & 1u) ? (Reg >> 1) ^ 0xEDB88320u : (Reg >> 1);
    return Reg;
}

} // namespace

#define CRC_E1(i) Crc32TableEntry(i)
#define CRC_E4(i) CRC_E1(i), CRC_E1((i) + 1), CRC_E1((i) + 2), CRC_E1((i) + 3)
#define CRC_E16(i) CRC_E4(i), CRC_E4((i) + 4), CRC_E4((i) + 8), CRC_E4((i) + 12)
#define CRC_E64(i) CRC_E16(i), CRC_E16((i) + 16), CRC_E16((i) + 32), CRC_E16((i) + 48)

/* Constant data, computed by the compiler from the polynomial. */
extern "C" const uint32_t _ZelkCrc32Table[256];
const uint32_t _ZelkCrc32Table[256] = {
    CRC_E64(0), CRC_E64(64), CRC_E64(128), CRC_E64(192),
};

extern "C" uint32_t ZelkUtility_Crc32(const uint8_t *pBuf, uint32_t Size)
{
    if (Size == 0)
        return 0;

    uint32_t Reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < Size; i++)
        Reg = _ZelkCrc32Table[(Reg ^ pBuf[i]) & 0xFFu] ^ (Reg >> 8);
    return ~Reg;
}
