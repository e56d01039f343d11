// The models of the blocks that the firmware's SoC bring-up programs: clock
// and reset controller, GPIO groups, pin multiplexer, RTC / power block,
// interrupt controllers, I2S and the L2 cache controller. The Soc installs
// them in its constructor; the accessors find them on a Soc's bus.
#ifndef SIM_SOC_BRINGUP_H
#define SIM_SOC_BRINGUP_H

#include "clk.h"
#include "i2s.h"
#include "l2cc.h"
#include "pins.h"
#include "vic.h"

namespace simsoc {

class Soc;

void install_bringup_models(Soc &soc);

ClockReset *soc_clock(Soc &soc);
GpioGroup *soc_gpio(Soc &soc, int group);
PinMux *soc_pinmux(Soc &soc);
RtcPower *soc_rtc(Soc &soc);
Vic *soc_vic(Soc &soc, int index);
I2s *soc_i2s(Soc &soc);
L2cc *soc_l2cc(Soc &soc);

} // namespace simsoc

#endif
