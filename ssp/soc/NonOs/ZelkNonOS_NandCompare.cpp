/*
 * Read-back compare of the NAND driver: whether a page read back equals what
 * was programmed. Word-aligned buffers (the driver's read-back buffers are
 * line-aligned, the payload images page-aligned) are compared with block
 * loads of four words; anything else byte by byte.
 */
#include "ZelkNonOS_Nand.h"

#include <string.h>

typedef uint32_t __attribute__((may_alias)) NandWord_t;

/* Non-zero when Passes (at least 1) runs of four words differ. */
static int NandQuadsDiffer(const NandWord_t *pA, const NandWord_t *pB, uint32_t Passes)
{
#ifndef ZELK_HOST_BUILD
    /* Per run: two four-word block loads and one chain of compares; two runs
     * a loop pass, an odd run first. */
    int Diff;
#define NAND_ASM_RUN                              \
        "ldm    %[a]!, {r4, r5, r6, r7}\n\t"    \
        "ldm    %[b]!, {r8, r9, r10, r12}\n\t"  \
        "cmp    r4, r8\n\t"                     \
        "cmpeq  r5, r9\n\t"                     \
        "cmpeq  r6, r10\n\t"                    \
        "cmpeq  r7, r12\n\t"                    \
        "bne    3f\n\t"
    __asm__ volatile(
        "tst    %[n], #1\n\t"
        "beq    1f\n\t"
        NAND_ASM_RUN
        "1:\n\t"
        "movs   %[n], %[n], lsr #1\n\t"
        "beq    3f\n"
        "2:\n\t"
        NAND_ASM_RUN
        NAND_ASM_RUN
        "subs   %[n], %[n], #1\n\t"
        "bne    2b\n"
        "3:\n\t"
        "movne  %[d], #1\n\t"
        "moveq  %[d], #0"
        : [d] "=r"(Diff), [a] "+r"(pA), [b] "+r"(pB), [n] "+r"(Passes)
        :
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
#undef NAND_ASM_RUN
    return Diff;
#else
    for (; Passes != 0; Passes--, pA += 4, pB += 4) {
        if (pA[0] != pB[0] || pA[1] != pB[1] || pA[2] != pB[2] || pA[3] != pB[3])
            return 1;
    }
    return 0;
#endif
}

/* The read-back buffers are line-aligned; a source that is word-aligned too
 * is compared four words a pass (a page is a whole number of passes). */
int NandDataDiffers(const uint8_t *pA, const uint8_t *pB, uint32_t Len)
{
    if ((((uint32_t)(uintptr_t)pA | (uint32_t)(uintptr_t)pB) & 3u) != 0)
        return memcmp(pA, pB, Len) != 0;

    uint32_t Passes = Len / 16u, Done = Passes * 16u;
    if (Passes != 0 && NandQuadsDiffer((const NandWord_t *)pA, (const NandWord_t *)pB, Passes))
        return 1;
    return Len != Done && memcmp(pA + Done, pB + Done, Len - Done) != 0;
}

