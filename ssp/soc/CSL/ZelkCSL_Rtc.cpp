/*
 * Derives both delay counts by integer division; below 1000 Hz they become 0.
 */
#include "ZelkCSL_Rtc.h"

uint32_t RtcDelayMS;
uint32_t PwcDelayMS;

void ZelkCSL_RtcSetDelayTime(uint32_t Freq)
{
    RtcDelayMS = Freq / 1000u;
}

void ZelkCSL_PwcSetDelayTime(uint32_t Freq)
{
    PwcDelayMS = Freq / 1000u;
}
