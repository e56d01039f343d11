/*
 * Sets up the GPIO pins of each group from one control record per group, and passes group
 * interrupts on to per-pin handlers. The records in ZelkRTSL_GpioCtrl link the two halves: init
 * writes their configuration words to the registers and hooks their group handler, and the
 * interrupt path later looks up the pin's handler in the same record. Init empties the handler
 * tables, so pin handlers must be installed after it.
 */
#include "ZelkRTSL_Gpio.h"

#include <string.h>

#include "ZelkCSL_Rct.h"
#include "ZelkCSL_Rtc.h"

// Init copies a board group over the start of a control record, so this layout keeps IntID and
// pISR out of the copy's reach.
static_assert(offsetof(ZELK_RTSL_GPIO_CTRL_s, IntID) == sizeof(ZELK_GPIO_GROUP_CONFIG_s),
              "the control record starts with the ten configuration words");

#define GPIO_CTRL_BUILTIN(f0, f1, f2, IntId, Isr) \
    {{f0, f1, f2}, 0, 0xFFFFFFFFu, 0, 0, 0, {0, 0}, IntId, Isr, {0}}

// Bit n of a word stands for pin n of its group: 0x07FF0000 in group 0 sets the third function
// plane for pins 16 to 26.
ZELK_RTSL_GPIO_CTRL_s ZelkRTSL_GpioCtrl[ZELK_NUM_GPIO_GROUP] = {
    GPIO_CTRL_BUILTIN(0, 0, 0x07FF0000u, ZELK_VIC_INT_ID10_GPIO0, GPIO_Group0Isr),
    GPIO_CTRL_BUILTIN(0x003FC07Cu, 0x60BFC000u, 0, ZELK_VIC_INT_ID11_GPIO1, GPIO_Group1Isr),
    GPIO_CTRL_BUILTIN(0x06000000u, 0, 0, ZELK_VIC_INT_ID30_GPIO2, GPIO_Group2Isr),
    GPIO_CTRL_BUILTIN(0, 0, 0, ZELK_VIC_INT_ID29_GPIO3, GPIO_Group3Isr),
};

ZELK_GPIO_ISR_f ZelkRTSL_GpioIsrCallBack;

static void GpioRegOr(volatile uint32_t *pReg, uint32_t Bits)
{
    ZelkCSL_RegWrite32(pReg, ZelkCSL_RegRead32(pReg) | Bits);
}

void ZelkRTSL_GpioInit(const ZELK_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig)
{
    uint32_t g;
    int n;

    ZelkRTSL_GpioIsrCallBack = 0;
    // A null table keeps the words already in the records: the built-in ones, or those copied by
    // an earlier call.
    if (pGpioGroupConfig != 0) {
        for (g = 0; g < ZELK_NUM_GPIO_GROUP; g++)
            memcpy(&ZelkRTSL_GpioCtrl[g], &pGpioGroupConfig->PinGroup[g],
                   sizeof(ZELK_GPIO_GROUP_CONFIG_s));
    }

    for (g = 0; g < ZELK_NUM_GPIO_GROUP; g++) {
        ZELK_GPIO_REG_s *r = pZelkGPIO_Reg[g];
        ZELK_RTSL_GPIO_CTRL_s *c = &ZelkRTSL_GpioCtrl[g];

        GpioRegOr(&r->Enable, 1u);
        (void)ZelkCSL_GpioSetPinGrpFunc(g, c->Function);
        ZelkCSL_RegWrite32(&r->PinDirection, c->Direction);
        ZelkCSL_RegWrite32(&r->PinMask, c->Mask);
        ZelkCSL_RegWrite32(&r->PinLevel, c->State);
        ZelkCSL_RegWrite32(&pZelkRTC_Reg->GpioPullEn[g], c->PullEnable);
        ZelkCSL_RegWrite32(&pZelkRTC_Reg->GpioPullDir[g], c->PullSelect);
        ZelkCSL_RegWrite32(&pZelkRCT_Reg->IoCtrlGpioDS[g].DS0, c->DriveStrength[0]);
        ZelkCSL_RegWrite32(&pZelkRCT_Reg->IoCtrlGpioDS[g].DS1, c->DriveStrength[1]);
        // Old pending bits and old handlers are dropped before the group interrupt is hooked and
        // enabled.
        ZelkCSL_RegWrite32(&r->IntClear, 0xFFFFFFFFu);
        for (n = 0; n < ZELK_GPIO_PINS_PER_GROUP; n++)
            c->GPIO_IsrTable[n] = 0;
        (void)ZelkRTSL_VicIsrHook(c->IntID, c->IntID, ZELK_VIC_INT_HIGH_LEVEL_TRIGGER, c->pISR);
        (void)ZelkRTSL_VicIntEnable(c->IntID);
    }

    ZelkCSL_RegWrite32(&pZelkGPIO_Reg[1]->Reserved, 0x00002000u);
    GpioRegOr(&pZelkGPIO_Reg[1]->Enable, 1u);
}

int32_t ZelkRTSL_GpioConfigAltFunc(ZELK_GPIO_PIN_ID_e GpioPinID)
{
    uint32_t Pin = (uint32_t)GpioPinID & ZELK_GPIO_PIN_NUM_MASK;
    uint32_t Group, Bit;
    volatile uint32_t *pMask;

    if (Pin >= ZELK_GPIO_NUM_PIN)
        return -1;
    // For 0x2036 the pin is 0x36 = 54, so with 32 pins per group this gives group 1, bit 22, and
    // alternate function 2.
    Group = Pin / ZELK_GPIO_PINS_PER_GROUP;
    Bit = Pin % ZELK_GPIO_PINS_PER_GROUP;
    pMask = &pZelkGPIO_Reg[Group]->PinMask;
    ZelkCSL_RegWrite32(pMask, ZelkCSL_RegRead32(pMask) & ~(1u << Bit));
    return ZelkCSL_GpioEnableAltFunc(Group, Bit, (uint32_t)GpioPinID >> ZELK_GPIO_ALT_FUNC_SHIFT);
}

/* Serves the lowest pending pin of a group; the others wait for the next
 * interrupt. */
static void GPIO_IntHandler(uint32_t PinGroup)
{
    ZELK_GPIO_REG_s *r = pZelkGPIO_Reg[PinGroup];
    uint32_t Status = ZelkCSL_RegRead32(&r->IntStatus);
    uint32_t n;
    ZELK_GPIO_ISR_f Isr;

    for (n = 0; n < ZELK_GPIO_PINS_PER_GROUP; n++) {
        if (Status & (1u << n))
            break;
    }
    if (n == ZELK_GPIO_PINS_PER_GROUP)
        return;
    Isr = ZelkRTSL_GpioCtrl[PinGroup].GPIO_IsrTable[n];
    if (Isr != 0)
        Isr((ZELK_GPIO_PIN_ID_e)(uint16_t)(ZELK_GPIO_PINS_PER_GROUP * PinGroup + n));
    // Also reached when the pin has no handler; otherwise its pending bit would keep the
    // level-triggered group interrupt raised.
    GpioRegOr(&r->IntClear, 1u << n);
}

void GPIO_Group0Isr(int32_t IntID) { GPIO_IntHandler(0); }
void GPIO_Group1Isr(int32_t IntID) { GPIO_IntHandler(1); }
void GPIO_Group2Isr(int32_t IntID) { GPIO_IntHandler(2); }
void GPIO_Group3Isr(int32_t IntID) { GPIO_IntHandler(3); }
