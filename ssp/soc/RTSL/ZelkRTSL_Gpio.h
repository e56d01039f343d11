/*
 * GPIO runtime layer: the pin set-up from the board table, switching one pin
 * to an alternate function, and the GPIO group interrupt dispatch.
 *
 * A pin identifier holds the pin number (0-114) in bits 0-11 and the
 * alternate function (0 = plain GPIO) in bits 12 and up.
 */
#ifndef ZELK_RTSL_GPIO_H
#define ZELK_RTSL_GPIO_H

#include <stdint.h>

#include "ZelkCSL_Gpio.h"
#include "ZelkRTSL_Vic.h"

#define ZELK_GPIO_NUM_PIN 115
#define ZELK_GPIO_PIN_NUM_MASK 0xFFFu
#define ZELK_GPIO_ALT_FUNC_SHIFT 12

typedef enum {
    GPIO_PIN_0 = 0,
    GPIO_PIN_1 = 1,
    GPIO_PIN_2 = 2,
    GPIO_PIN_3 = 3,
    GPIO_PIN_4 = 4,
    GPIO_PIN_5 = 5,
    GPIO_PIN_6 = 6,
    GPIO_PIN_7 = 7,
    GPIO_PIN_8 = 8,
    GPIO_PIN_9 = 9,
    GPIO_PIN_10 = 10,
    GPIO_PIN_11 = 11,
    GPIO_PIN_12 = 12,
    GPIO_PIN_13 = 13,
    GPIO_PIN_14 = 14,
    GPIO_PIN_15 = 15,
    GPIO_PIN_16 = 16,
    GPIO_PIN_17 = 17,
    GPIO_PIN_18 = 18,
    GPIO_PIN_19 = 19,
    GPIO_PIN_20 = 20,
    GPIO_PIN_21 = 21,
    GPIO_PIN_22 = 22,
    GPIO_PIN_23 = 23,
    GPIO_PIN_24 = 24,
    GPIO_PIN_25 = 25,
    GPIO_PIN_26 = 26,
    GPIO_PIN_27 = 27,
    GPIO_PIN_28 = 28,
    GPIO_PIN_29 = 29,
    GPIO_PIN_30 = 30,
    GPIO_PIN_31 = 31,
    GPIO_PIN_32 = 32,
    GPIO_PIN_33 = 33,
    GPIO_PIN_34 = 34,
    GPIO_PIN_35 = 35,
    GPIO_PIN_36 = 36,
    GPIO_PIN_37 = 37,
    GPIO_PIN_38 = 38,
    GPIO_PIN_39 = 39,
    GPIO_PIN_40 = 40,
    GPIO_PIN_41 = 41,
    GPIO_PIN_42 = 42,
    GPIO_PIN_43 = 43,
    GPIO_PIN_44 = 44,
    GPIO_PIN_45 = 45,
    GPIO_PIN_46 = 46,
    GPIO_PIN_47 = 47,
    GPIO_PIN_48 = 48,
    GPIO_PIN_49 = 49,
    GPIO_PIN_50 = 50,
    GPIO_PIN_51 = 51,
    GPIO_PIN_52 = 52,
    GPIO_PIN_53 = 53,
    GPIO_PIN_54 = 54,
    GPIO_PIN_55 = 55,
    GPIO_PIN_56 = 56,
    GPIO_PIN_57 = 57,
    GPIO_PIN_58 = 58,
    GPIO_PIN_59 = 59,
    GPIO_PIN_60 = 60,
    GPIO_PIN_61 = 61,
    GPIO_PIN_62 = 62,
    GPIO_PIN_63 = 63,
    GPIO_PIN_64 = 64,
    GPIO_PIN_65 = 65,
    GPIO_PIN_66 = 66,
    GPIO_PIN_67 = 67,
    GPIO_PIN_68 = 68,
    GPIO_PIN_69 = 69,
    GPIO_PIN_70 = 70,
    GPIO_PIN_71 = 71,
    GPIO_PIN_72 = 72,
    GPIO_PIN_73 = 73,
    GPIO_PIN_74 = 74,
    GPIO_PIN_75 = 75,
    GPIO_PIN_76 = 76,
    GPIO_PIN_77 = 77,
    GPIO_PIN_78 = 78,
    GPIO_PIN_79 = 79,
    GPIO_PIN_80 = 80,
    GPIO_PIN_81 = 81,
    GPIO_PIN_82 = 82,
    GPIO_PIN_83 = 83,
    GPIO_PIN_84 = 84,
    GPIO_PIN_85 = 85,
    GPIO_PIN_86 = 86,
    GPIO_PIN_87 = 87,
    GPIO_PIN_88 = 88,
    GPIO_PIN_89 = 89,
    GPIO_PIN_90 = 90,
    GPIO_PIN_91 = 91,
    GPIO_PIN_92 = 92,
    GPIO_PIN_93 = 93,
    GPIO_PIN_94 = 94,
    GPIO_PIN_95 = 95,
    GPIO_PIN_96 = 96,
    GPIO_PIN_97 = 97,
    GPIO_PIN_98 = 98,
    GPIO_PIN_99 = 99,
    GPIO_PIN_100 = 100,
    GPIO_PIN_101 = 101,
    GPIO_PIN_102 = 102,
    GPIO_PIN_103 = 103,
    GPIO_PIN_104 = 104,
    GPIO_PIN_105 = 105,
    GPIO_PIN_106 = 106,
    GPIO_PIN_107 = 107,
    GPIO_PIN_108 = 108,
    GPIO_PIN_109 = 109,
    GPIO_PIN_110 = 110,
    GPIO_PIN_111 = 111,
    GPIO_PIN_112 = 112,
    GPIO_PIN_113 = 113,
    GPIO_PIN_114 = 114,
    GPIO_PIN_1_UART_AHB_RX = 0x2001,
    GPIO_PIN_39_UART0RX = 0x1027,
    GPIO_PIN_40_UART0TX = 0x1028,
    GPIO_PIN_54_NAND_WP = 0x2036
} ZELK_GPIO_PIN_ID_e;

/* The ten configuration words of one group, one bit per pin. */
typedef struct {
    uint32_t Function[3];     /* bit-planes of the alternate function */
    uint32_t Direction;       /* 1 = output */
    uint32_t Mask;            /* 1 = level under software control */
    uint32_t State;           /* output level */
    uint32_t PullEnable;
    uint32_t PullSelect;      /* 1 = pull up */
    uint32_t DriveStrength[2];
} ZELK_GPIO_GROUP_CONFIG_s;

/* The board pin table. */
typedef struct {
    ZELK_GPIO_GROUP_CONFIG_s PinGroup[ZELK_NUM_GPIO_GROUP];
} ZELK_GPIO_PIN_GROUP_CONFIG_s;

typedef void (*ZELK_GPIO_ISR_f)(ZELK_GPIO_PIN_ID_e GpioPinID);

/* Per-group control record: the configuration words, the group's interrupt
 * and handler, and the per-pin handlers. */
typedef struct {
    uint32_t Function[3];
    uint32_t Direction;
    uint32_t Mask;
    uint32_t State;
    uint32_t PullEnable;
    uint32_t PullSelect;
    uint32_t DriveStrength[2];
    uint16_t IntID;
    ZELK_VIC_ISR_f pISR;
    ZELK_GPIO_ISR_f GPIO_IsrTable[ZELK_GPIO_PINS_PER_GROUP];
} ZELK_RTSL_GPIO_CTRL_s;

extern ZELK_RTSL_GPIO_CTRL_s ZelkRTSL_GpioCtrl[ZELK_NUM_GPIO_GROUP];
extern ZELK_GPIO_ISR_f ZelkRTSL_GpioIsrCallBack;

/* Programs every pin of the four groups from the table (null: the built-in
 * words), hooks and enables the four group interrupts. */
void ZelkRTSL_GpioInit(const ZELK_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig);

/* Hands one pin to its alternate function; -1 (nothing written) for a pin
 * number above 114. */
int32_t ZelkRTSL_GpioConfigAltFunc(ZELK_GPIO_PIN_ID_e GpioPinID);

/* Group interrupt handlers: each serves the lowest pending pin of its group. */
void GPIO_Group0Isr(int32_t IntID);
void GPIO_Group1Isr(int32_t IntID);
void GPIO_Group2Isr(int32_t IntID);
void GPIO_Group3Isr(int32_t IntID);

#endif
