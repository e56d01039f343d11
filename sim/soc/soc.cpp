/*
 * Puts the memory and register blocks on one bus. The constructor first maps a plain register file
 * at each listed base, then installs the blocks that have a model of their own over them.
 */
#include "soc.h"
#include "uart.h"

namespace simsoc {

Soc::Soc(Memory *m) : mem(m)
{
    bus.set_memory(m);
    struct Block { uint32_t base; const char *name; };
    static const Block plain[] = {
        {kFifoBase, "fdma-fifo"}, {kFioBase, "fio"},       {kVic0Base, "vic0"},
        {kVic1Base, "vic1"},      {kFdmaBase, "fdma"},     {kI2sBase, "i2s"},
        {kVic2Base, "vic2"},      {kUart0Base, "uart0"},   {kGpio0Base, "gpio0"},
        {kGpio1Base, "gpio1"},    {kGpio2Base, "gpio2"},   {kGpio3Base, "gpio3"},
        {kRtcPageBase, "rtc"},    {kPinMuxBase, "pinmux"}, {kL2ccBase, "l2cc"},
        {kClkBase, "clk"},
    };
    for (const Block &b : plain)
        install(b.base, kBlockSize, std::make_unique<PlainRegs>(b.name, kBlockSize));
    // Must follow the loop, which already mapped a plain block at this base; the displaced one
    // stays in owned_ until the Soc goes.
    uart0 = install(kUart0Base, Uart0::kSize, std::make_unique<Uart0>());
}

Soc::~Soc() = default;

} // namespace simsoc
