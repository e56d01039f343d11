/*
 * Aligned block copies between the flash DMA bounce buffer (word-aligned) and
 * caller buffers of any alignment. Each pass moves 32 bytes: eight words on
 * the aligned side, halfwords or bytes on the other, little-endian, so the
 * bytes land exactly as a plain memory copy would put them.
 *
 * The pass count is Len / 32 and is tested before every pass: a Len below one
 * pass (0 included) copies nothing and never touches either buffer.
 */
#include "ZelkSys.h"

typedef uint32_t __attribute__((may_alias)) Word_t;
typedef uint16_t __attribute__((may_alias)) Half_t;
typedef uint8_t __attribute__((may_alias)) Byte_t;

extern "C" void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len)
{
    Word_t *pD = (Word_t *)pDst;
    const Word_t *pS = (const Word_t *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        uint32_t W0 = pS[0], W1 = pS[1], W2 = pS[2], W3 = pS[3];
        uint32_t W4 = pS[4], W5 = pS[5], W6 = pS[6], W7 = pS[7];
        pD[0] = W0; pD[1] = W1; pD[2] = W2; pD[3] = W3;
        pD[4] = W4; pD[5] = W5; pD[6] = W6; pD[7] = W7;
        pD += 8;
        pS += 8;
    }
}

extern "C" void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len)
{
    Word_t *pD = (Word_t *)pDst;
    const Half_t *pS = (const Half_t *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        uint32_t W[8];
        for (int i = 0; i < 8; i++)
            W[i] = (uint32_t)pS[2 * i] | ((uint32_t)pS[2 * i + 1] << 16);
        for (int i = 0; i < 8; i++)
            pD[i] = W[i];
        pD += 8;
        pS += 16;
    }
}

extern "C" void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len)
{
    Word_t *pD = (Word_t *)pDst;
    const Byte_t *pS = (const Byte_t *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        uint32_t W[8];
        for (int i = 0; i < 8; i++)
            W[i] = (uint32_t)pS[4 * i] | ((uint32_t)pS[4 * i + 1] << 8) |
                   ((uint32_t)pS[4 * i + 2] << 16) | ((uint32_t)pS[4 * i + 3] << 24);
        for (int i = 0; i < 8; i++)
            pD[i] = W[i];
        pD += 8;
        pS += 32;
    }
}

extern "C" void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len)
{
    const Word_t *pS = (const Word_t *)pSrc;
    Half_t *pD = (Half_t *)pDst;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        uint32_t W[8];
        for (int i = 0; i < 8; i++)
            W[i] = pS[i];
        for (int i = 0; i < 8; i++) {
            pD[2 * i] = (uint16_t)(W[i] & 0xFFFFu);
            pD[2 * i + 1] = (uint16_t)(W[i] >> 16);
        }
        pS += 8;
        pD += 16;
    }
}

extern "C" void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len)
{
    const Word_t *pS = (const Word_t *)pSrc;
    Byte_t *pD = (Byte_t *)pDst;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        uint32_t W[8];
        for (int i = 0; i < 8; i++)
            W[i] = pS[i];
        for (int i = 0; i < 8; i++) {
            pD[4 * i] = (uint8_t)W[i];
            pD[4 * i + 1] = (uint8_t)(W[i] >> 8);
            pD[4 * i + 2] = (uint8_t)(W[i] >> 16);
            pD[4 * i + 3] = (uint8_t)(W[i] >> 24);
        }
        pS += 8;
        pD += 32;
    }
}
