/*
 * Routes pins to their alternate functions and gives access to the GPIO register groups. Both
 * setters check the group first, then fill its three multiplexer planes and end with IomuxLatch,
 * so a new setting takes effect as a whole. One changes a single pin by read-modify-write, the
 * other replaces the planes of all 32 pins.
 */
#include "ZelkCSL_Gpio.h"

ZELK_GPIO_REG_s *const pZelkGPIO_Reg[ZELK_NUM_GPIO_GROUP] = {
    (ZELK_GPIO_REG_s *)ZELK_GPIO0_BASE_ADDR,
    (ZELK_GPIO_REG_s *)ZELK_GPIO1_BASE_ADDR,
    (ZELK_GPIO_REG_s *)ZELK_GPIO2_BASE_ADDR,
    (ZELK_GPIO_REG_s *)ZELK_GPIO3_BASE_ADDR,
};

/* Sets (Val = 1) or clears one bit of a register, read-modify-write. */
static void GpioRegPutBit(volatile uint32_t *pReg, uint32_t BitPos, uint32_t Val)
{
    uint32_t Word = ZelkCSL_RegRead32(pReg);
    if (Val)
        Word |= 1u << BitPos;
    else
        Word &= ~(1u << BitPos);
    ZelkCSL_RegWrite32(pReg, Word);
}

/* The planes take effect on a 1-then-0 pulse of the latch bit. */
static void IomuxLatch(void)
{
    GpioRegPutBit(&pZelkIOMUX_Reg->RegCtrl, 0, 1);
    GpioRegPutBit(&pZelkIOMUX_Reg->RegCtrl, 0, 0);
}

int32_t ZelkCSL_GpioEnableAltFunc(uint32_t PinGroup, uint32_t BitPos, uint32_t AltFunc)
{
    ZELK_IOMUX_REG_SET_s *pSet;

    if (PinGroup >= ZELK_NUM_GPIO_GROUP || BitPos >= ZELK_GPIO_PINS_PER_GROUP)
        return -1;
    pSet = &pZelkIOMUX_Reg->RegSet[PinGroup];
    GpioRegPutBit(&pSet->RegValLow, BitPos, AltFunc & 1u);
    // Cleared first because bit 2 is only ORed in below, which could not turn an old 1 into 0.
    // AltFunc 5 ends as Low 1, Mid 0, Hi 1.
    GpioRegPutBit(&pSet->RegValHi, BitPos, 0);
    GpioRegPutBit(&pSet->RegValMid, BitPos, (AltFunc >> 1) & 1u);
    /* bit 2 ORed into the plane just cleared */
    ZelkCSL_RegWrite32(&pSet->RegValHi,
                       ZelkCSL_RegRead32(&pSet->RegValHi) | (((AltFunc >> 2) & 1u) << BitPos));
    IomuxLatch();
    return 0;
}

int32_t ZelkCSL_GpioSetPinGrpFunc(uint32_t PinGroup, const uint32_t *pPinFuncs)
{
    ZELK_IOMUX_REG_SET_s *pSet;

    if (PinGroup >= ZELK_NUM_GPIO_GROUP || pPinFuncs == 0)
        return -1;
    pSet = &pZelkIOMUX_Reg->RegSet[PinGroup];
    // Whole-word writes: bit n of each of the three words belongs to pin n.
    ZelkCSL_RegWrite32(&pSet->RegValLow, pPinFuncs[0]);
    ZelkCSL_RegWrite32(&pSet->RegValMid, pPinFuncs[1]);
    ZelkCSL_RegWrite32(&pSet->RegValHi, pPinFuncs[2]);
    IomuxLatch();
    return 0;
}
