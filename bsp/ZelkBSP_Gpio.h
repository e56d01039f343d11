/* The board's pin table (alternate functions, directions, levels, pulls and
 * drive strengths of all 115 pins), applied by ZelkRTSL_GpioInit. */
#ifndef ZELK_BSP_GPIO_H
#define ZELK_BSP_GPIO_H

#include "ZelkRTSL_Gpio.h"

extern const ZELK_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig;

#endif
