// The models of the bring-up blocks on their own: they answer as the
// hardware does, register by register.
#include <gtest/gtest.h>

#include "bringup.h"
#include "host_memory.h"
#include "soc.h"
#include "uart.h"

namespace {

using simsoc::ClockReset;

// Writes registers of the clock, pin mux, GPIO, interrupt, I2S and L2 models through the bus, then
// checks the result in what the bus reads back and in what the models' own accessors report.
// Google Test builds a new fixture for each test, so a test starts from reset values and cannot
// lean on another's writes. Within a test the order of writes matters, since several blocks hold a
// written value back until a separate pulse takes it.
class Models : public ::testing::Test {
protected:
    simsoc::HostMemory mem;
    // Built after mem, whose address it takes, and destroyed before it; the reference below binds
    // to its bus, so the three must stay in this order.
    simsoc::Soc soc{&mem};
    simsoc::Bus &bus = soc.bus;
};

TEST_F(Models, InstalledAtTheirBases)
{
    EXPECT_NE(simsoc::soc_clock(soc), nullptr);
    EXPECT_NE(simsoc::soc_pinmux(soc), nullptr);
    EXPECT_NE(simsoc::soc_rtc(soc), nullptr);
    EXPECT_NE(simsoc::soc_i2s(soc), nullptr);
    EXPECT_NE(simsoc::soc_l2cc(soc), nullptr);
    for (int g = 0; g < 4; g++) EXPECT_NE(simsoc::soc_gpio(soc, g), nullptr) << g;
    for (int v = 0; v < 3; v++) EXPECT_NE(simsoc::soc_vic(soc, v), nullptr) << v;
    EXPECT_EQ(simsoc::soc_gpio(soc, 4), nullptr);
    EXPECT_EQ(bus.find(0xE8005000u, nullptr), static_cast<simsoc::Device *>(soc.uart0));  // the UART is still there
    EXPECT_STREQ(bus.find(0xE8015080u, nullptr)->name(), "rtc");
    EXPECT_TRUE(bus.unmapped.empty());
}

TEST_F(Models, PllTakesSettingOnlyOnWriteEnablePulse)
{
    ClockReset *clk = simsoc::soc_clock(soc);
    const uint32_t core = 0xEC170000u;
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kCore), 24e6);  // reset: x1
    // Bits 24 and up hold the multiplier less one: 17 gives 24 MHz x 18 = 432 MHz, and 20 further
    // down gives 24 MHz x 21 = 504 MHz. Bit 0 is the write enable, and the PLL takes the word when
    // it goes from 0 to 1.
    bus.write32(core, 17u << 24);
    EXPECT_EQ(bus.read32(core), 17u << 24);                        // reads back at once
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kCore), 24e6);  // not taken yet
    bus.write32(core, 17u << 24 | 1);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kCore), 432e6);
    bus.write32(core, 17u << 24 | 1);                             // no edge: nothing new
    EXPECT_EQ(clk->pll_we_pulses(ClockReset::kCore), 1u);
    // Bit 0 has to go back to 0 first, or the next write of 1 would be no edge and the output
    // would stay at 432 MHz.
    bus.write32(core, 20u << 24);
    bus.write32(core, 20u << 24 | 1);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kCore), 504e6);
    EXPECT_EQ(clk->pll_we_pulses(ClockReset::kCore), 2u);

    bus.write32(core, 20u << 24 | 1u << 5);                       // power down acts at once
    EXPECT_EQ(clk->pll_output_hz(ClockReset::kCore), 0.0);
    bus.write32(core, 20u << 24 | 1u << 4);                       // held in reset
    EXPECT_EQ(clk->pll_output_hz(ClockReset::kCore), 0.0);
    EXPECT_EQ(clk->pll_reset_pulses(ClockReset::kCore), 1u);
    bus.write32(core, 20u << 24 | 1u << 2);                       // bypass
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kCore), 24e6);
}

TEST_F(Models, FractionAndScalersAreTakenWithTheirPulses)
{
    ClockReset *clk = simsoc::soc_clock(soc);
    const uint32_t ctrl = 0xEC170024u, frac = 0xEC170028u, post = 0xEC170030u, pre = 0xEC17004Cu;
    // In fractional mode the multiplier is not raised by one: 30 plus 0xF0000000 / 2^32 = 0.9375
    // makes 30.9375. The 4 in bits 16 and up divides by 4 + 1, so the output is 24 MHz x 30.9375 /
    // 5 = 148.5 MHz.
    const uint32_t word = 30u << 24 | 4u << 16 | 1u << 3;       // SENSOR, fractional
    bus.write32(frac, 0xF0000000u);
    bus.write32(post, 3u << 4);                                 // no pulse: still /1
    bus.write32(ctrl, word);
    bus.write32(ctrl, word | 1);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kSensor), 24e6 * 30.9375 / 5);
    // The post scaler also holds its value less one and has its own pulse in bit 0: 3 divides by
    // 4, and 148.5 MHz becomes 37.125 MHz.
    bus.write32(post, 3u << 4 | 1);
    EXPECT_DOUBLE_EQ(clk->pll_output_hz(ClockReset::kSensor), 37125000.0);
    EXPECT_EQ(clk->pll_taken_postdiv(ClockReset::kSensor), 3u);
    bus.write32(pre, 1u << 4 | 1);                              // /2 reference
    EXPECT_DOUBLE_EQ(clk->pll_vco_hz(ClockReset::kSensor), 742.5e6 / 2);
    bus.write32(frac, 0);                                       // not taken until the next pulse
    EXPECT_EQ(clk->pll_taken_fraction(ClockReset::kSensor), 0xF0000000u);
}

TEST_F(Models, FlashIoResetCallsHookOncePerAssertion)
{
    int resets = 0;
    soc.on_fio_reset = [&] { ++resets; };
    // 0x0B sets bits 0, 1 and 3. The steps below show that bit 3 or bit 0 alone counts as a flash
    // I/O reset, and that bit 1 alone does not.
    bus.write32(0xEC170074u, 0x0B);
    EXPECT_EQ(resets, 1);
    bus.write32(0xEC170074u, 0x0B);  // still held
    EXPECT_EQ(resets, 1);
    bus.write32(0xEC170074u, 0);
    bus.write32(0xEC170074u, 0x02);  // CF reset alone is not the flash I/O controller
    EXPECT_EQ(resets, 1);
    bus.write32(0xEC170074u, 0x08);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(simsoc::soc_clock(soc)->fio_resets(), 2u);
    soc.on_fio_reset = nullptr;
    bus.write32(0xEC170074u, 0);
    bus.write32(0xEC170074u, 1);  // no hook set: no call, no crash
    EXPECT_EQ(simsoc::soc_clock(soc)->fio_resets(), 3u);
}

TEST_F(Models, UartDividerKeeps24Bits)
{
    bus.write32(0xEC170038u, 0xFF00000Du);
    EXPECT_EQ(bus.read32(0xEC170038u), 13u);
    EXPECT_EQ(simsoc::soc_clock(soc)->uart_divider(), 13u);
}

TEST_F(Models, GpioLevelMaskAndInterrupts)
{
    simsoc::GpioGroup *g = simsoc::soc_gpio(soc, 1);
    const uint32_t b = 0xE800A000u;
    bus.write32(b + 0x04, 0x0000FFFFu);  // low half outputs
    bus.write32(b + 0x28, 0x000000FFu);  // only the low byte under software control
    bus.write32(b + 0x00, 0xFFFFFFFFu);
    g->set_input(0xAAAA0000u);
    // Bits 16-31 are inputs and show the 0xAAAA set from outside; bits 0-7 are outputs under
    // software control and show the written ones; bits 8-15 are outputs outside the mask, so the
    // write did not reach them and they read 0.
    EXPECT_EQ(bus.read32(b + 0x00), 0xAAAA00FFu);
    g->pend(0x11);
    EXPECT_EQ(bus.read32(b + 0x1C), 0x11u);
    EXPECT_EQ(bus.read32(b + 0x20), 0u);  // none enabled
    bus.write32(b + 0x14, 0x10);
    EXPECT_EQ(bus.read32(b + 0x20), 0x10u);
    bus.write32(b + 0x24, 0x10);
    EXPECT_EQ(bus.read32(b + 0x1C), 0x01u);
    EXPECT_EQ(bus.read32(b + 0x24), 0u);
    bus.write32(b + 0x2C, 1);
    EXPECT_TRUE(g->enabled());
}

TEST_F(Models, PinMuxLatchesOnFallingEdgeOfPulse)
{
    simsoc::PinMux *m = simsoc::soc_pinmux(soc);
    const uint32_t b = 0xE8016000u;
    // A group covers 32 pins, so pin 39 is bit 7 of group 1 and pin 40 is bit 8. Each plane holds
    // one bit of the function number: the low plane counts 1, the high plane 4.
    bus.write32(b + 0x0C, 1u << 7);            // group 1 low plane: pin 39 function 1
    bus.write32(b + 0x14, 1u << 8);            // group 1 high plane: pin 40 function 4
    EXPECT_EQ(m->function(39), 0u);
    EXPECT_EQ(m->staged_function(39), 1u);
    bus.write32(b + 0xF0, 1);
    EXPECT_EQ(m->function(39), 0u);            // still waiting for the 0
    bus.write32(b + 0xF0, 0);
    EXPECT_EQ(m->function(39), 1u);
    EXPECT_EQ(m->function(40), 4u);
    EXPECT_EQ(m->latches(), 1u);
    bus.write32(b + 0xF0, 0);                  // no pulse
    EXPECT_EQ(m->latches(), 1u);
}

TEST_F(Models, VicOneInterruptRegistersAndPriorityPulse)
{
    simsoc::Vic *v = simsoc::soc_vic(soc, 1);
    const uint32_t b = 0xE0010000u;
    bus.write32(b + 0x44, 5);                  // enable bit 5
    bus.write32(b + 0x44, 37);                 // bits 0-4 only: bit 5 again
    EXPECT_EQ(bus.read32(b + 0x10), 1u << 5);
    EXPECT_EQ(bus.read32(b + 0x44), 0u);       // write-only
    bus.write32(b + 0x48, 5);
    EXPECT_FALSE(v->enabled(5));
    // 0x10 and 0x14 take bit masks, unlike 0x44 and 0x48, which take an interrupt number: 0x30
    // enables 4 and 5, then 0x10 drops 4 and leaves 0x20.
    bus.write32(b + 0x10, 0x30);
    bus.write32(b + 0x14, 0x10);
    EXPECT_EQ(bus.read32(b + 0x10), 0x20u);

    bus.write32(b + 0x54, 9);
    bus.write32(b + 0x64, 9);
    EXPECT_EQ(v->trigger(9), simsoc::Vic::kHighLevel);
    bus.write32(b + 0x58, 9);
    bus.write32(b + 0x5C, 9);
    EXPECT_EQ(v->trigger(9), simsoc::Vic::kBothEdges);

    // Priorities are packed six to a word, five bits each: interrupt 9 is 1 x 6 + 3, so it sits in
    // word 1, at byte offset 4, shifted by 3 x 5 = 15.
    bus.write32(b + 0x74 + 4, 21u << 15);      // bit 9: word 1, field 3
    EXPECT_EQ(v->staged_priority(9), 21u);
    EXPECT_EQ(v->priority(9), 0u);
    bus.write32(b + 0x70, 1);
    bus.write32(b + 0x70, 0);
    EXPECT_EQ(v->priority(9), 21u);
    EXPECT_EQ(v->reprioritize_pulses(), 1u);

    bus.write32(b + 0x4C, 3);                  // software interrupt 3, enabled as IRQ
    bus.write32(b + 0x44, 3);
    EXPECT_EQ(bus.read32(b + 0x00), 1u << 3);
}

TEST_F(Models, I2sComesUpWithDmaOnTheAudioSide)
{
    simsoc::I2s *i = simsoc::soc_i2s(soc);
    EXPECT_EQ(bus.read32(0xE001A050u), 0x0Au);
    EXPECT_FALSE(i->dma_to_flash());
    // Bit 1 is now clear but bit 3 is still set, and that alone keeps the DMA on the audio side.
    bus.write32(0xE001A050u, 0x08);
    EXPECT_FALSE(i->dma_to_flash());
    bus.write32(0xE001A050u, 0x00);
    EXPECT_TRUE(i->dma_to_flash());
}

TEST_F(Models, L2SelfClearingOperations)
{
    simsoc::L2cc *l2 = simsoc::soc_l2cc(soc);
    const uint32_t b = 0xF0002000u;
    EXPECT_FALSE(l2->enabled());
    bus.write32(b + 0x100, 1);
    EXPECT_TRUE(l2->enabled());
    bus.write32(b + 0x77C, 0xFFFF);
    int reads = 0;
    while (bus.read32(b + 0x77C) != 0) ASSERT_LT(++reads, 100);
    // The register reads non-zero exactly this many times before it clears; the bound of 100 in
    // the loop keeps a stuck register from hanging the test.
    EXPECT_EQ(reads, int(simsoc::L2cc::kBusyReads));
    bus.write32(b + 0x770, 0x1000);
    bus.write32(b + 0x7B0, 0x1020);
    bus.write32(b + 0x7F0, 0x1040);
    bus.write32(b + 0x730, 1);
    for (uint32_t off : {0x730u, 0x770u, 0x7B0u, 0x7F0u}) EXPECT_EQ(bus.read32(b + off), 0u);
    // Five operations give five events: enabling the cache and polling are not logged. Event 0 is
    // the operation started at 0x77C.
    ASSERT_EQ(l2->events.size(), 5u);
    EXPECT_EQ(l2->events[1].op, simsoc::L2cc::Op::Invalidate);
    EXPECT_EQ(l2->events[1].arg, 0x1000u);
    EXPECT_EQ(l2->events[2].op, simsoc::L2cc::Op::Clean);
    EXPECT_EQ(l2->events[3].op, simsoc::L2cc::Op::CleanInvalidate);
    EXPECT_EQ(l2->events[4].op, simsoc::L2cc::Op::Sync);
}

} // namespace
