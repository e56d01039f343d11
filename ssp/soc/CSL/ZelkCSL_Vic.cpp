/*
 * Sets priority and trigger type of single interrupts. Both functions reject numbers above 95
 * before they index the controller table, then split the number into controller and bit.
 * Priorities need a read-modify-write because six share a word; trigger changes write just a bit
 * number, so other interrupts are untouched.
 */
#include "ZelkCSL_Vic.h"

ZELK_VIC_REG_s *const _pZelkVIC_Reg[ZELK_NUM_VIC] = {
    (ZELK_VIC_REG_s *)ZELK_VIC0_BASE_ADDR,
    (ZELK_VIC_REG_s *)ZELK_VIC1_BASE_ADDR,
    (ZELK_VIC_REG_s *)ZELK_VIC2_BASE_ADDR,
};

int32_t ZelkCSL_VicIntSetPriority(uint32_t IntID, uint32_t Priority)
{
    ZELK_VIC_REG_s *pVic;
    uint32_t Bit = IntID % 32u;
    // Interrupt 45 is bit 13 of controller 1: word 13 / 6 = 2, field 13 % 6 = 1, shift 5.
    uint32_t Shift = 5u * (Bit % 6u);
    volatile uint32_t *pPrio;
    uint32_t Word;

    if (IntID >= ZELK_NUM_VIC_INTERRUPT)
        return -1;
    pVic = _pZelkVIC_Reg[IntID / 32u];
    pPrio = &pVic->VicIntPriority[Bit / 6u];

    Word = ZelkCSL_RegRead32(pPrio);
    Word &= ~(0x1Fu << Shift);
    Word |= (Priority & 0x1Fu) << Shift; /* a wider value would spill into the next field */
    ZelkCSL_RegWrite32(pPrio, Word);

    // The pulse comes after the priority write, so the new field is in place when it takes effect.
    Word = ZelkCSL_RegRead32(&pVic->VicIntRePrioritizeEn);
    ZelkCSL_RegWrite32(&pVic->VicIntRePrioritizeEn, Word | 1u);
    Word = ZelkCSL_RegRead32(&pVic->VicIntRePrioritizeEn);
    ZelkCSL_RegWrite32(&pVic->VicIntRePrioritizeEn, Word & ~1u);
    return 0;
}

int32_t ZelkCSL_VicIntConfig(uint32_t IntID, uint32_t IntConfig)
{
    ZELK_VIC_REG_s *pVic;
    uint32_t Bit = IntID % 32u;

    if (IntID >= ZELK_NUM_VIC_INTERRUPT)
        return -1;
    pVic = _pZelkVIC_Reg[IntID / 32u];

    switch (IntConfig) {
    case ZELK_VIC_INT_HIGH_LEVEL_TRIGGER:
        ZelkCSL_RegWrite32(&pVic->VicIntSenseInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntEvtInt, Bit);
        break;
    case ZELK_VIC_INT_LOW_LEVEL_TRIGGER:
        ZelkCSL_RegWrite32(&pVic->VicIntSenseInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntEvtClrInt, Bit);
        break;
    case ZELK_VIC_INT_RISING_EDGE_TRIGGER:
        ZelkCSL_RegWrite32(&pVic->VicIntSenseClrInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntBothEdgeClrInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntEvtInt, Bit);
        break;
    case ZELK_VIC_INT_FALLING_EDGE_TRIGGER:
        ZelkCSL_RegWrite32(&pVic->VicIntSenseClrInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntBothEdgeClrInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntEvtClrInt, Bit);
        break;
    // The event register is left alone here, since both edges trigger.
    case ZELK_VIC_INT_BOTH_EDGE_TRIGGER:
        ZelkCSL_RegWrite32(&pVic->VicIntSenseClrInt, Bit);
        ZelkCSL_RegWrite32(&pVic->VicIntBothEdgeInt, Bit);
        break;
    // An unknown trigger still returns 0, so the caller cannot tell it from success.
    default:
        break;
    }
    return 0;
}
