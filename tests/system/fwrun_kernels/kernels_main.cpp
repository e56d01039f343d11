/*
 * The word-at-a-time kernels of flashwriter as the module's build compiles
 * them (block loads, compare chains), run on the emulated core: the CRC-32
 * and the read-back compare over every start alignment and the lengths that
 * take each of their paths. The results go to fixed places in memory for the
 * test to read and check against its own reference:
 *   0x00300000: CRC-32 of InBuf + Off, Len, for Len 0..KERNELS_CRC_LENS-1 and
 *               Off 0..7 (Len-major), then of the long cases;
 *   0x00310000: one byte per compare case (0 equal, 1 different), in the
 *               order of the loops below.
 */
#include <stdint.h>

#include "ZelkNonOS_Nand.h"
#include "ZelkSys.h"

#define KERNELS_CRC_LENS 100
#define KERNELS_BUF_SIZE 8192

static uint8_t InBuf[KERNELS_BUF_SIZE + 64] __attribute__((aligned(32)));
static uint8_t CmpA[4096 + 64] __attribute__((aligned(32)));
static uint8_t CmpB[4096 + 64] __attribute__((aligned(32)));

static const uint32_t LongLens[] = {2048, 4096, 4096 + 3, 8192};
static const uint32_t CmpLens[] = {0, 1, 15, 16, 17, 31, 32, 48, 64, 2047, 2048, 2064};

extern "C" void KernelsMain(void)
{
    volatile uint32_t *pCrc = (volatile uint32_t *)0x00300000u;
    volatile uint8_t *pCmp = (volatile uint8_t *)0x00310000u;

    uint32_t Seed = 12345;
    for (uint32_t i = 0; i < sizeof(InBuf); i++) {
        Seed = Seed * 1103515245u + 12345u;
        InBuf[i] = (uint8_t)(Seed >> 16);
    }
    for (uint32_t Len = 0; Len < KERNELS_CRC_LENS; Len++)
        for (uint32_t Off = 0; Off < 8; Off++)
            *pCrc++ = ZelkUtility_Crc32(InBuf + Off, Len);
    for (uint32_t Len : LongLens)
        for (uint32_t Off = 0; Off < 4; Off++)
            *pCrc++ = ZelkUtility_Crc32(InBuf + Off, Len);

    /* Per length and pair of alignments: equal, then one byte changed at
     * each byte of the first two runs, the middle byte and the last. */
    for (uint32_t Len : CmpLens) {
        for (uint32_t MisA = 0; MisA < 4; MisA++) {
            for (uint32_t MisB = 0; MisB < 4; MisB++) {
                uint8_t *pA = CmpA + MisA, *pB = CmpB + MisB;
                for (uint32_t i = 0; i < Len; i++)
                    pA[i] = pB[i] = (uint8_t)(i * 13 + 7);
                *pCmp++ = (uint8_t)(NandDataDiffers(pA, pB, Len) != 0);
                for (uint32_t k = 0; k < 34; k++) {
                    uint32_t At = k < 32 ? k : (k == 32 ? Len / 2 : Len - 1);
                    if (At >= Len) {
                        *pCmp++ = 2;   /* no such byte */
                        continue;
                    }
                    pB[At] ^= 0x80;
                    *pCmp++ = (uint8_t)(NandDataDiffers(pA, pB, Len) != 0);
                    pB[At] ^= 0x80;
                }
            }
        }
    }
}
