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

/* One pass: eight words, copied as a whole so that the word-aligned side is
 * moved with block loads and stores. */
typedef struct _ZELK_COPY_BLOCK_s_ {
    uint32_t Word[8];
} __attribute__((may_alias)) ZELK_COPY_BLOCK_s;
typedef uint16_t __attribute__((may_alias)) Half_t;
typedef uint8_t __attribute__((may_alias)) Byte_t;

extern "C" void ZelkMemcpy_32to32(void *pDst, const void *pSrc, uint32_t Len)
{
    ZELK_COPY_BLOCK_s *pD = (ZELK_COPY_BLOCK_s *)pDst;
    const ZELK_COPY_BLOCK_s *pS = (const ZELK_COPY_BLOCK_s *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--)
        *pD++ = *pS++;
}

extern "C" void ZelkMemcpy_16to32(void *pDst, const void *pSrc, uint32_t Len)
{
    ZELK_COPY_BLOCK_s *pD = (ZELK_COPY_BLOCK_s *)pDst;
    const Half_t *pS = (const Half_t *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        ZELK_COPY_BLOCK_s Block;
        for (int i = 0; i < 8; i++)
            Block.Word[i] = (uint32_t)pS[2 * i] | ((uint32_t)pS[2 * i + 1] << 16);
        *pD++ = Block;
        pS += 16;
    }
}

extern "C" void ZelkMemcpy_8to32(void *pDst, const void *pSrc, uint32_t Len)
{
    ZELK_COPY_BLOCK_s *pD = (ZELK_COPY_BLOCK_s *)pDst;
    const Byte_t *pS = (const Byte_t *)pSrc;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        ZELK_COPY_BLOCK_s Block;
        for (int i = 0; i < 8; i++)
            Block.Word[i] = (uint32_t)pS[4 * i] | ((uint32_t)pS[4 * i + 1] << 8) |
                            ((uint32_t)pS[4 * i + 2] << 16) | ((uint32_t)pS[4 * i + 3] << 24);
        *pD++ = Block;
        pS += 32;
    }
}

extern "C" void ZelkMemcpy_32to16(const void *pSrc, void *pDst, uint32_t Len)
{
    const ZELK_COPY_BLOCK_s *pS = (const ZELK_COPY_BLOCK_s *)pSrc;
    Half_t *pD = (Half_t *)pDst;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        ZELK_COPY_BLOCK_s Block = *pS++;
        for (int i = 0; i < 8; i++) {
            pD[2 * i] = (uint16_t)(Block.Word[i] & 0xFFFFu);
            pD[2 * i + 1] = (uint16_t)(Block.Word[i] >> 16);
        }
        pD += 16;
    }
}

extern "C" void ZelkMemcpy_32to8(const void *pSrc, void *pDst, uint32_t Len)
{
    const ZELK_COPY_BLOCK_s *pS = (const ZELK_COPY_BLOCK_s *)pSrc;
    Byte_t *pD = (Byte_t *)pDst;
    for (uint32_t Pass = Len / 32; Pass != 0; Pass--) {
        ZELK_COPY_BLOCK_s Block = *pS++;
        for (int i = 0; i < 8; i++) {
            pD[4 * i] = (uint8_t)Block.Word[i];
            pD[4 * i + 1] = (uint8_t)(Block.Word[i] >> 8);
            pD[4 * i + 2] = (uint8_t)(Block.Word[i] >> 16);
            pD[4 * i + 3] = (uint8_t)(Block.Word[i] >> 24);
        }
        pD += 32;
    }
}
