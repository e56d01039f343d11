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

/* One table step: the register's low byte selects the entry. */
#define CRC_STEP(Reg) ((Reg) = _ZelkCrc32Table[(Reg) & 0xFFu] ^ ((Reg) >> 8))

typedef uint32_t __attribute__((may_alias)) CrcWord_t;

/* Quads (at least 1) runs of four aligned words into the register; returns
 * the word after the last. */
static const CrcWord_t *Crc32Quads(uint32_t *pReg, const CrcWord_t *pWord, uint32_t Quads)
{
    uint32_t Reg = *pReg;
#ifndef ZELK_HOST_BUILD
    /* One four-word block load a run; each byte: mask, lookup, shift in.
     * Two runs a loop pass, an odd run first. */
#define CRC_ASM_BYTE                              \
        "and    r8, %[r], #255\n\t"             \
        "ldr    r8, [%[t], r8, lsl #2]\n\t"     \
        "eor    %[r], r8, %[r], lsr #8\n\t"
#define CRC_ASM_WORD(w)                           \
        "eor    %[r], %[r], " w "\n\t"          \
        CRC_ASM_BYTE CRC_ASM_BYTE CRC_ASM_BYTE CRC_ASM_BYTE
#define CRC_ASM_RUN                               \
        "ldm    %[p]!, {r4, r5, r6, r7}\n\t"    \
        CRC_ASM_WORD("r4") CRC_ASM_WORD("r5") CRC_ASM_WORD("r6") CRC_ASM_WORD("r7")
    __asm__ volatile(
        "tst    %[n], #1\n\t"
        "beq    1f\n\t"
        CRC_ASM_RUN
        "1:\n\t"
        "movs   %[n], %[n], lsr #1\n\t"
        "beq    3f\n"
        "2:\n\t"
        CRC_ASM_RUN
        CRC_ASM_RUN
        "subs   %[n], %[n], #1\n\t"
        "bne    2b\n"
        "3:"
        : [r] "+r"(Reg), [p] "+r"(pWord), [n] "+r"(Quads)
        : [t] "r"(_ZelkCrc32Table)
        : "r4", "r5", "r6", "r7", "r8", "cc", "memory");
#undef CRC_ASM_RUN
#undef CRC_ASM_WORD
#undef CRC_ASM_BYTE
#else
    for (; Quads != 0; Quads--) {
        for (int i = 0; i < 4; i++) {
            Reg ^= *pWord++;
            CRC_STEP(Reg); CRC_STEP(Reg); CRC_STEP(Reg); CRC_STEP(Reg);
        }
    }
#endif
    *pReg = Reg;
    return pWord;
}

/*
 * The bytes are taken a word at a time where the buffer is word-aligned: a
 * little-endian word exclusive-ored into the register puts its four bytes
 * where the four byte steps would put them, so each byte still costs one
 * table lookup and the result is the byte-at-a-time one. A head before the
 * first aligned word and a tail after the last whole word go byte by byte;
 * nothing past pBuf + Size is read.
 */
extern "C" uint32_t ZelkUtility_Crc32(const uint8_t *pBuf, uint32_t Size)
{
    if (Size == 0)
        return 0;

    uint32_t Reg = 0xFFFFFFFFu;
    while (((uint32_t)(uintptr_t)pBuf & 3u) != 0 && Size != 0) {
        Reg ^= *pBuf++;
        CRC_STEP(Reg);
        Size--;
    }

    const CrcWord_t *pWord = (const CrcWord_t *)pBuf;
    uint32_t Quads = Size / 16u;
    if (Quads != 0)
        pWord = Crc32Quads(&Reg, pWord, Quads);
    for (uint32_t Words = (Size / 4u) & 3u; Words != 0; Words--) {
        Reg ^= *pWord++;
        CRC_STEP(Reg); CRC_STEP(Reg); CRC_STEP(Reg); CRC_STEP(Reg);
    }

    pBuf = (const uint8_t *)pWord;
    for (Size &= 3u; Size != 0; Size--) {
        Reg ^= *pBuf++;
        CRC_STEP(Reg);
    }
    return ~Reg;
}
