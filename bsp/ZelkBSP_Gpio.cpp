#include "ZelkBSP_Gpio.h"

/* Per group: Function[0..2], Direction, Mask, State, PullEnable, PullSelect,
 * DriveStrength[0..1]. */
const ZELK_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig = {{
    {{0x7800001Fu, 0x00878000u, 0x05000000u}, 0x823843E0u, 0xFFFFFFFFu, 0x820843E0u, 0, 0,
     {0xFFFFFFFFu, 0x18000000u}},
    {{0x003FFFFFu, 0xFF800000u, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0xFFFFFFFFu, 0x0000001Cu}},
    {{0xFE000000u, 0x01FFFFFFu, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0xFFFFFFFFu, 0}},
    {{0x0003FFFFu, 0, 0}, 0, 0xFFFFFFFFu, 0, 0, 0, {0xFFFFFFFFu, 0}},
}};
