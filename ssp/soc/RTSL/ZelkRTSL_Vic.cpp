/*
 * Hooking and enabling are separate steps: the hook sets priority and trigger first and stores the
 * handler last, while enabling writes a line number to the controller that owns the interrupt and
 * never consults the handler table.
 */
#include "ZelkRTSL_Vic.h"

ZELK_VIC_ISR_f ZelkVIC_IsrTable[ZELK_NUM_VIC_INTERRUPT];

int32_t ZelkRTSL_VicIsrHook(uint32_t IntID, uint32_t Priority, ZELK_VIC_INT_CONFIG_e IntConfig,
                            ZELK_VIC_ISR_f IsrEntry)
{
    if (IsrEntry == 0 || IntID >= ZELK_NUM_VIC_INTERRUPT || ZelkVIC_IsrTable[IntID] != 0)
        return -1;
    (void)ZelkCSL_VicIntSetPriority(IntID, Priority);
    (void)ZelkCSL_VicIntConfig(IntID, IntConfig);
    ZelkVIC_IsrTable[IntID] = IsrEntry;
    return 0;
}

int32_t ZelkRTSL_VicIntEnable(uint32_t IntID)
{
    volatile uint32_t *pReg;
    uint32_t Word;

    if (IntID >= ZELK_NUM_VIC_INTERRUPT)
        return -1;
    pReg = &_pZelkVIC_Reg[IntID / 32u]->VicIntEnINT;
    Word = ZelkCSL_RegRead32(pReg);
    Word = (Word & ~0x1Fu) | (IntID % 32u);
    ZelkCSL_RegWrite32(pReg, Word);
    return 0;
}
