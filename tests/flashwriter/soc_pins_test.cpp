// Pins, interrupt controllers and the I2S hand-over, against the GPIO, pin
// multiplexer, RTC, interrupt controller and I2S models.
#include "soc_fixture.h"

#include <cstring>
#include <utility>

#include "ZelkBSP_Gpio.h"
#include "ZelkRTSL_Gpio.h"
#include "ZelkRTSL_I2s.h"
#include "ZelkRTSL_Vic.h"

namespace {

// Holds the firmware's GPIO control array as it was before a test ran. The array is a global that
// outlives each test, so SetUp copies this image back.
ZELK_RTSL_GPIO_CTRL_s g_initial_ctrl[ZELK_NUM_GPIO_GROUP];
// The comma expression runs the copy during static initialisation and yields true, which gives the
// copy a variable to hang on. The image must be taken before the first ZelkRTSL_GpioInit, or it
// would hold programmed state.
const bool g_saved = (std::memcpy(g_initial_ctrl, ZelkRTSL_GpioCtrl, sizeof g_initial_ctrl), true);

// Each group serves 32 pins, so pin p is bit p % 32 of group p / 32: pin 39 is bit 7 of kGpio[1].
constexpr uint32_t kGpio[4] = {0xE8009000u, 0xE800A000u, 0xE800E000u, 0xE8010000u};
constexpr uint32_t kMux = 0xE8016000u, kVic0 = 0xE0003000u, kVic1 = 0xE0010000u;

// Starts each test from the same firmware state. The simulated module is new for each test, but
// the control array and the handler table are globals of the firmware and must be put back by
// hand.
class PinsTest : public SocFixture {
protected:
    void SetUp() override
    {
        SocFixture::SetUp();
        ASSERT_TRUE(g_saved);
        std::memcpy(ZelkRTSL_GpioCtrl, g_initial_ctrl, sizeof g_initial_ctrl);
        // A handler left by an earlier test would make ZelkRTSL_VicIsrHook refuse the interrupt,
        // and the expected priority and trigger writes would then be missing.
        std::memset(ZelkVIC_IsrTable, 0, sizeof ZelkVIC_IsrTable);
        mux = simsoc::soc_pinmux(soc);
        vic0 = simsoc::soc_vic(soc, 0);
        // A fatal failure in SetUp keeps the test body from running, so tests use both pointers
        // without a null check.
        ASSERT_TRUE(mux && vic0);
    }
    // Addresses of the logged writes on the whole bus, in order and with repeats. Pulses therefore
    // show up as two equal entries.
    std::vector<uint32_t> write_addrs() const
    {
        std::vector<uint32_t> out;
        for (const simsoc::Access &a : soc.bus.log)
            if (a.write) out.push_back(a.addr);
        return out;
    }
    simsoc::PinMux *mux = nullptr;
    simsoc::Vic *vic0 = nullptr;
};

// Checks the order as well as the values, for group 0 only; the read-back test that follows covers
// the other groups.
TEST_F(PinsTest, BoardTableGroup0WriteOrder)
{
    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {kGpio[0] + 0x2C, 1},                                     // Enable
        {kMux + 0x00, 0x7800001Fu}, {kMux + 0x04, 0x00878000u}, {kMux + 0x08, 0x05000000u},
        {kMux + 0xF0, 1}, {kMux + 0xF0, 0},                       // latch pulse
        {kGpio[0] + 0x04, 0x823843E0u}, {kGpio[0] + 0x28, 0xFFFFFFFFu}, {kGpio[0] + 0x00, 0x820843E0u},
        {0xE8015080u, 0}, {0xE8015094u, 0},                       // pull enable, direction
        {0xEC170314u, 0xFFFFFFFFu}, {0xEC170318u, 0x18000000u},   // drive strength
        {kGpio[0] + 0x24, 0xFFFFFFFFu},                           // IntClear
        {kVic0 + 0x78, 10u << 20},                                // priority of 10 in word 1
        {kVic0 + 0x70, 1}, {kVic0 + 0x70, 0},                     // re-prioritise pulse
        {kVic0 + 0x54, 10}, {kVic0 + 0x64, 10},                   // high level
        {kVic0 + 0x44, 10},                                       // enable
    };
    std::vector<std::pair<uint32_t, uint32_t>> got;
    // Keeps just as many writes as are expected, since those of groups 1 to 3 follow in the same
    // log. If there are too few, the comparison still fails.
    for (const simsoc::Access &a : soc.bus.log)
        if (a.write && got.size() < want.size()) got.push_back({a.addr, a.value});
    EXPECT_EQ(got, want);
}

TEST_F(PinsTest, BoardTableTakesEffect)
{
    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    // alternate functions of pins of each plane combination
    const std::pair<int, unsigned> funcs[] = {
        {0, 1}, {4, 1}, {5, 0}, {15, 2}, {23, 2}, {24, 4}, {26, 4}, {27, 1},
        {39, 1}, {40, 1}, {54, 0}, {55, 2}, {89, 1}, {88, 2}, {96, 1}, {113, 1}, {114, 0},
    };
    // A pin's function number is spread over three words, one bit in each. For group 0, pin 0 is
    // set only in the first word (0x7800001F), giving 1; pin 15 only in the second (0x00878000),
    // giving 2; pin 24 only in the third (0x05000000), giving 4.
    for (const auto &pf : funcs) EXPECT_EQ(mux->function(pf.first), pf.second) << "pin " << pf.first;
    // One latch pulse for each of the four groups.
    EXPECT_EQ(mux->latches(), 4u);

    simsoc::GpioGroup *g0 = simsoc::soc_gpio(soc, 0);
    EXPECT_EQ(g0->reg(simsoc::GpioGroup::kPinDirection), 0x823843E0u);
    // Masked with the direction word so that only driven pins are compared. The two constants
    // differ in bits 20 and 21, the pins driven low.
    EXPECT_EQ(g0->output() & 0x823843E0u, 0x820843E0u);   // pin 19 high, pin 20 low, ...
    EXPECT_EQ(soc.bus.read32(kGpio[0]) & (1u << 19), 1u << 19);
    EXPECT_EQ(soc.bus.read32(kGpio[0]) & (1u << 20), 0u);
    for (int g = 0; g < 4; g++) {
        simsoc::GpioGroup *gg = simsoc::soc_gpio(soc, g);
        EXPECT_TRUE(gg->enabled());
        EXPECT_EQ(gg->reg(simsoc::GpioGroup::kPinMask), 0xFFFFFFFFu);
        EXPECT_EQ(simsoc::soc_rtc(soc)->pull_enable(g), 0u);
        EXPECT_EQ(simsoc::soc_clock(soc)->drive_strength(g, 0), 0xFFFFFFFFu);
    }
    EXPECT_EQ(simsoc::soc_clock(soc)->drive_strength(0, 1), 0x18000000u);
    EXPECT_EQ(simsoc::soc_clock(soc)->drive_strength(1, 1), 0x0000001Cu);
    EXPECT_EQ(simsoc::soc_gpio(soc, 1)->reg(simsoc::GpioGroup::kReserved), 0x00002000u);

    // the four group interrupts: priority = number, high level, enabled, hooked
    const std::pair<int, ZELK_VIC_ISR_f> ints[] = {
        {10, GPIO_Group0Isr}, {11, GPIO_Group1Isr}, {30, GPIO_Group2Isr}, {29, GPIO_Group3Isr}};
    // Numbers do not rise with the group: group 2 uses interrupt 30 and group 3 uses 29.
    for (const auto &in : ints) {
        EXPECT_EQ(vic0->priority(in.first), unsigned(in.first));
        EXPECT_EQ(vic0->trigger(in.first), simsoc::Vic::kHighLevel);
        EXPECT_TRUE(vic0->enabled(in.first));
        EXPECT_EQ(ZelkVIC_IsrTable[in.first], in.second);
    }
    // Six 5-bit priorities share a word, the first word being at 0x74. Interrupt 10 falls in word
    // 10 / 6 = 1 at bit (10 % 6) * 5 = 20; interrupt 29 in word 4 at bit 25.
    EXPECT_EQ(vic0->reg(0x78), 10u << 20 | 11u << 25);  // VicIntPriority[1]
    EXPECT_EQ(vic0->reg(0x84), 29u << 25);              // [4]
    EXPECT_EQ(vic0->reg(0x88), 30u);                    // [5]
    // The control array keeps a copy of the function word written to the multiplexer.
    EXPECT_EQ(ZelkRTSL_GpioCtrl[0].Function[0], 0x7800001Fu);
}

TEST_F(PinsTest, PullAndDriveFromTable)
{
    // Works on a copy, so the shared board table stays as it is for the other tests.
    ZELK_GPIO_PIN_GROUP_CONFIG_s t = GpioPinGrpConfig;
    t.PinGroup[2].PullEnable = 0x0000F000u;
    t.PinGroup[2].PullSelect = 0x00003000u;
    t.PinGroup[3].DriveStrength[1] = 0x5u;
    ZelkRTSL_GpioInit(&t);
    EXPECT_EQ(simsoc::soc_rtc(soc)->pull_enable(2), 0x0000F000u);
    EXPECT_EQ(simsoc::soc_rtc(soc)->pull_up(2), 0x00003000u);
    EXPECT_EQ(simsoc::soc_clock(soc)->drive_strength(3, 1), 0x5u);
}

TEST_F(PinsTest, NullTableProgramsBuiltInWords)
{
    ZelkRTSL_GpioInit(nullptr);
    EXPECT_EQ(soc.bus.read32(kMux + 0x00), 0u);
    EXPECT_EQ(soc.bus.read32(kMux + 0x08), 0x07FF0000u);
    EXPECT_EQ(soc.bus.read32(kMux + 0x0C), 0x003FC07Cu);
    EXPECT_EQ(soc.bus.read32(kMux + 0x10), 0x60BFC000u);
    EXPECT_EQ(soc.bus.read32(kMux + 0x18), 0x06000000u);
    // Bit 16 is set only in the third word (0x07FF0000), hence 4. Pin 46 is bit 14 of group 1, set
    // in both 0x003FC07C and 0x60BFC000, hence 1 + 2 = 3.
    EXPECT_EQ(mux->function(16), 4u);
    EXPECT_EQ(mux->function(32 + 14), 3u);
    for (int g = 0; g < 4; g++) {
        EXPECT_EQ(simsoc::soc_gpio(soc, g)->reg(simsoc::GpioGroup::kPinMask), 0xFFFFFFFFu);
        EXPECT_EQ(simsoc::soc_gpio(soc, g)->reg(simsoc::GpioGroup::kPinDirection), 0u);
    }
}

TEST_F(PinsTest, SecondInitKeepsFirstHandlers)
{
    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    soc.bus.log.clear();
    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    for (uint32_t a : write_addrs()) {
        // The range covers the re-prioritise register at 0x70 and the six priority words from 0x74
        // to 0x88.
        EXPECT_FALSE(a >= kVic0 + 0x70 && a < kVic0 + 0x8C) << std::hex << a;  // no priority change
        EXPECT_NE(a, kVic0 + 0x54);
    }
    // The interrupts are enabled again although their hooks already exist, in group order rather
    // than by number.
    EXPECT_EQ(writes_to(kVic0 + 0x44), (std::vector<uint32_t>{10, 11, 30, 29}));
    EXPECT_EQ(ZelkVIC_IsrTable[10], GPIO_Group0Isr);
}

TEST_F(PinsTest, AltFuncConsolePin)
{
    // everything set beforehand, so that each clear shows
    for (uint32_t off = 0x0C; off <= 0x14; off += 4) soc.bus.write32(kMux + off, 0xFFFFFFFFu);
    soc.bus.write32(kGpio[1] + 0x28, 0xFFFFFFFFu);
    soc.bus.log.clear();

    EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_39_UART0RX), 0);
    // Only addresses are compared here, and the third word (0x14) is written twice. The latch
    // pulse comes last, after the function words are in place; the read-backs below check the
    // values.
    const std::vector<uint32_t> want = {kGpio[1] + 0x28, kMux + 0x0C, kMux + 0x14, kMux + 0x10,
                                        kMux + 0x14, kMux + 0xF0, kMux + 0xF0};
    EXPECT_EQ(write_addrs(), want);
    EXPECT_EQ(soc.bus.read32(kGpio[1] + 0x28), ~(1u << 7));
    // Unchanged because function 1 needs bit 7 set in the first word and clear in the other two.
    // All other pins must keep their ones in each register.
    EXPECT_EQ(soc.bus.read32(kMux + 0x0C), 0xFFFFFFFFu);
    EXPECT_EQ(soc.bus.read32(kMux + 0x10), ~(1u << 7));
    EXPECT_EQ(soc.bus.read32(kMux + 0x14), ~(1u << 7));
    EXPECT_EQ(mux->latches(), 1u);
    EXPECT_EQ(mux->function(39), 1u);
}

TEST_F(PinsTest, AltFuncOtherFunctions)
{
    EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_40_UART0TX), 0);
    EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_54_NAND_WP), 0);
    // The function number sits above the low 12 bits that hold the pin: 0x5000 | 70 asks for
    // function 5 on pin 70.
    EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc((ZELK_GPIO_PIN_ID_e)(0x5000 | 70)), 0);
    EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_114), 0);
    EXPECT_EQ(mux->function(40), 1u);
    EXPECT_EQ(mux->function(54), 2u);
    EXPECT_EQ(mux->function(70), 5u);
    EXPECT_EQ(mux->function(114), 0u);
    EXPECT_EQ(soc.bus.read32(kGpio[1] + 0x28) & (1u << 22), 0u);  // pin 54 leaves software control
    EXPECT_EQ(mux->latches(), 4u);
}

TEST_F(PinsTest, AltFuncRejectsPinsPast114)
{
    // 115 is the first pin refused. 0x1073 is the same pin (0x73) with function 1, so the check
    // must look at the pin part alone.
    for (uint32_t id : {115u, 0x1073u, 0xFFFu, 0x2FFFu}) {
        EXPECT_EQ(ZelkRTSL_GpioConfigAltFunc((ZELK_GPIO_PIN_ID_e)id), -1) << id;
    }
    // The log holds reads too, so an empty one shows that the pin was refused before the hardware
    // was touched.
    EXPECT_TRUE(soc.bus.log.empty());
}

// Never called, only compared by address; there are two so that a replaced handler would show.
void isr_a(int32_t) {}
void isr_b(int32_t) {}

TEST_F(PinsTest, IsrHookRefusals)
{
    // Three controllers of 32 lines each give the numbers 0 to 95, so 96 is the first one out of
    // range.
    EXPECT_EQ(ZelkRTSL_VicIsrHook(96, 1, ZELK_VIC_INT_HIGH_LEVEL_TRIGGER, isr_a), -1);
    EXPECT_EQ(ZelkRTSL_VicIsrHook(5, 1, ZELK_VIC_INT_HIGH_LEVEL_TRIGGER, nullptr), -1);
    EXPECT_TRUE(soc.bus.log.empty());
    EXPECT_EQ(ZelkRTSL_VicIsrHook(37, 7, ZELK_VIC_INT_RISING_EDGE_TRIGGER, isr_a), 0);
    // priority first (word 0 bits 25-29 of controller 1), then the trigger
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const simsoc::Access &a : soc.bus.log)
        if (a.write) got.push_back({a.addr, a.value});
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {kVic1 + 0x74, 7u << 25}, {kVic1 + 0x70, 1}, {kVic1 + 0x70, 0},
        {kVic1 + 0x58, 5}, {kVic1 + 0x60, 5}, {kVic1 + 0x64, 5}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(ZelkVIC_IsrTable[37], isr_a);
    EXPECT_FALSE(simsoc::soc_vic(soc, 1)->enabled(5));  // hooking does not enable
    EXPECT_EQ(simsoc::soc_vic(soc, 1)->priority(5), 7u);

    soc.bus.log.clear();
    // Refused because interrupt 37 already has a handler. Neither the new priority nor the new
    // trigger may reach the controller.
    EXPECT_EQ(ZelkRTSL_VicIsrHook(37, 9, ZELK_VIC_INT_LOW_LEVEL_TRIGGER, isr_b), -1);
    EXPECT_TRUE(soc.bus.log.empty());
    EXPECT_EQ(ZelkVIC_IsrTable[37], isr_a);
}

TEST_F(PinsTest, TriggerConfigurations)
{
    struct Case { uint32_t cfg; std::vector<uint32_t> regs; simsoc::Vic::Trigger trig; };
    const Case cases[] = {
        {ZELK_VIC_INT_HIGH_LEVEL_TRIGGER, {0x54, 0x64}, simsoc::Vic::kHighLevel},
        {ZELK_VIC_INT_LOW_LEVEL_TRIGGER, {0x54, 0x68}, simsoc::Vic::kLowLevel},
        {ZELK_VIC_INT_RISING_EDGE_TRIGGER, {0x58, 0x60, 0x64}, simsoc::Vic::kRisingEdge},
        {ZELK_VIC_INT_FALLING_EDGE_TRIGGER, {0x58, 0x60, 0x68}, simsoc::Vic::kFallingEdge},
        {ZELK_VIC_INT_BOTH_EDGE_TRIGGER, {0x58, 0x5C}, simsoc::Vic::kBothEdges},
    };
    simsoc::Vic *vic2 = simsoc::soc_vic(soc, 2);
    for (const Case &c : cases) {
        soc.bus.log.clear();
        EXPECT_EQ(ZelkCSL_VicIntConfig(64 + 17, c.cfg), 0);
        std::vector<uint32_t> got;
        for (const simsoc::Access &a : soc.bus.log) {
            EXPECT_EQ(a.value, 17u);
            got.push_back(a.addr - 0xE001C000u);
        }
        EXPECT_EQ(got, c.regs) << c.cfg;
        EXPECT_EQ(vic2->trigger(17), c.trig) << c.cfg;
    }
    soc.bus.log.clear();
    // A value of 5 selects no trigger: the call still returns 0 but touches no register.
    EXPECT_EQ(ZelkCSL_VicIntConfig(17, 5), 0);
    EXPECT_TRUE(soc.bus.log.empty());
}

TEST_F(PinsTest, PriorityStaysInItsField)
{
    ZelkCSL_VicIntSetPriority(11, 20);
    // 0x3F is one bit too wide for the field. Unmasked, its top bit would land on bit 25, the
    // lowest bit of interrupt 11's priority.
    ZelkCSL_VicIntSetPriority(10, 0x3F);
    EXPECT_EQ(vic0->priority(10), 0x1Fu);
    EXPECT_EQ(vic0->priority(11), 20u);
    // The old 0x1F must be cleared first; merely OR-ing in 3 would leave 0x1F.
    ZelkCSL_VicIntSetPriority(10, 3);
    EXPECT_EQ(vic0->reg(0x78), 3u << 20 | 20u << 25);
}

TEST_F(PinsTest, OutOfRangeGroupsAndInterruptsWriteNothing)
{
    // Valid function words, so that the group number is the only reason for the refusal.
    const uint32_t funcs[3] = {1, 2, 3};
    EXPECT_EQ(ZelkCSL_GpioSetPinGrpFunc(4, funcs), -1);
    EXPECT_EQ(ZelkCSL_GpioEnableAltFunc(4, 0, 1), -1);
    EXPECT_EQ(ZelkCSL_GpioEnableAltFunc(0, 32, 1), -1);
    EXPECT_EQ(ZelkCSL_VicIntSetPriority(96, 1), -1);
    EXPECT_EQ(ZelkCSL_VicIntConfig(200, ZELK_VIC_INT_HIGH_LEVEL_TRIGGER), -1);
    EXPECT_TRUE(soc.bus.log.empty());
}

TEST_F(PinsTest, IntEnable)
{
    EXPECT_EQ(ZelkRTSL_VicIntEnable(95), 0);
    EXPECT_TRUE(simsoc::soc_vic(soc, 2)->enabled(31));
    EXPECT_EQ(writes_to(0xE001C044u), std::vector<uint32_t>{31});
    soc.bus.log.clear();
    EXPECT_EQ(ZelkRTSL_VicIntEnable(96), -1);
    EXPECT_TRUE(soc.bus.log.empty());
}

// A global, as the handler is a plain function pointer with no context argument to carry a
// recorder.
std::vector<int> g_pins;
void pin_isr(ZELK_GPIO_PIN_ID_e id) { g_pins.push_back(id); }

TEST_F(PinsTest, GroupDispatchServesLowestPin)
{
    ZelkRTSL_GpioInit(&GpioPinGrpConfig);
    simsoc::GpioGroup *g2 = simsoc::soc_gpio(soc, 2);
    soc.bus.write32(kGpio[2] + 0x14, 0xFFFFFFFFu);  // IntEnable
    g2->pend(1u << 3 | 1u << 7);
    // The table is indexed by the pin within its group, while the handler receives the chip-wide
    // number: 2 * 32 + 3 = 67.
    ZelkRTSL_GpioCtrl[2].GPIO_IsrTable[3] = pin_isr;
    g_pins.clear();
    soc.bus.log.clear();

    GPIO_Group2Isr(30);
    EXPECT_EQ(g_pins, std::vector<int>{67});
    // One call serves and clears a single pin, the lowest pending. Clearing more would lose pin
    // 7's interrupt, which waits for the next call.
    EXPECT_EQ(writes_to(kGpio[2] + 0x24), std::vector<uint32_t>{1u << 3});
    EXPECT_EQ(g2->pending(), 1u << 7);

    GPIO_Group2Isr(30);  // pin 7 has no handler: only cleared
    EXPECT_EQ(g_pins, std::vector<int>{67});
    EXPECT_EQ(g2->pending(), 0u);

    soc.bus.log.clear();
    GPIO_Group2Isr(30);
    // With nothing pending, the dispatcher may read the group but must not write to it.
    EXPECT_EQ(write_count(), 0u);
}

TEST_F(PinsTest, I2sHandsDmaToFlash)
{
    simsoc::I2s *i2s = simsoc::soc_i2s(soc);
    ASSERT_NE(i2s, nullptr);
    EXPECT_FALSE(i2s->dma_to_flash());
    i2s->preset(0x50, 0x0Fu);  // Multi24En and Reset_0 must stay
    ZelkRTSL_I2sEnableFdma();
    // Bits 1 and 3 are cleared in two separate writes, in that order: 0x0F to 0x0D, then to 0x05.
    // Bits 0 and 2 keep their preset ones.
    EXPECT_EQ(writes_to(0xE001A050u), (std::vector<uint32_t>{0x0Du, 0x05u}));
    EXPECT_TRUE(i2s->dma_to_flash());
}

} // namespace
