/*
 * Puts the bring-up register models on a Soc's bus and finds them again by base address. The
 * accessors keep no pointers: each call looks at the bus and compares the device's name before the
 * cast, so the result is null when the base is unmapped or holds a model of another name.
 */
#include "bringup.h"

#include "soc.h"

#include <cstring>

namespace simsoc {

// The position is the group number; the name tables in the accessors follow the same order.
static const uint32_t kGpioBases[4] = {kGpio0Base, kGpio1Base, kGpio2Base, kGpio3Base};
static const uint32_t kVicBases[3] = {kVic0Base, kVic1Base, kVic2Base};

void install_bringup_models(Soc &soc)
{
    soc.install(kClkBase, ClockReset::kSize, std::make_unique<ClockReset>(soc));
    for (int g = 0; g < 4; g++)
        soc.install(kGpioBases[g], GpioGroup::kSize, std::make_unique<GpioGroup>(g));
    soc.install(kPinMuxBase, PinMux::kSize, std::make_unique<PinMux>());
    soc.install(kRtcPageBase, RtcPower::kSize, std::make_unique<RtcPower>());
    for (int i = 0; i < 3; i++)
        soc.install(kVicBases[i], Vic::kSize, std::make_unique<Vic>(i));
    soc.install(kI2sBase, I2s::kSize, std::make_unique<I2s>());
    soc.install(kL2ccBase, L2cc::kSize, std::make_unique<L2cc>());
}

// The model at a base, when it is the one of that name (a test may have put
// another model there).
template <class T> static T *model_at(Soc &soc, uint32_t base, const char *name)
{
    Device *dev = soc.bus.find(base, nullptr);
    if (!dev || std::strcmp(dev->name(), name) != 0) return nullptr;
    // The cast itself is unchecked. The name is the sole evidence of the type, so a model of
    // another class must not reuse one of these names.
    return static_cast<T *>(dev);
}

ClockReset *soc_clock(Soc &soc) { return model_at<ClockReset>(soc, kClkBase, "clk"); }
GpioGroup *soc_gpio(Soc &soc, int group)
{
    static const char *const names[4] = {"gpio0", "gpio1", "gpio2", "gpio3"};
    // The range test comes first, so a bad group yields null without reading the tables.
    return group >= 0 && group < 4 ? model_at<GpioGroup>(soc, kGpioBases[group], names[group]) : nullptr;
}
PinMux *soc_pinmux(Soc &soc) { return model_at<PinMux>(soc, kPinMuxBase, "pinmux"); }
RtcPower *soc_rtc(Soc &soc) { return model_at<RtcPower>(soc, kRtcPageBase, "rtc"); }
Vic *soc_vic(Soc &soc, int index)
{
    static const char *const names[3] = {"vic0", "vic1", "vic2"};
    return index >= 0 && index < 3 ? model_at<Vic>(soc, kVicBases[index], names[index]) : nullptr;
}
I2s *soc_i2s(Soc &soc) { return model_at<I2s>(soc, kI2sBase, "i2s"); }
L2cc *soc_l2cc(Soc &soc) { return model_at<L2cc>(soc, kL2ccBase, "l2cc"); }

} // namespace simsoc
