// The UART0 model as the console driver sees it through the bus at its
// module address.
#include "soc.h"
#include "uart.h"
#include "host_memory.h"

#include <gtest/gtest.h>

namespace {

// Writes and reads UART0's registers over the bus and compares the readback with what the model
// collected or decoded. Offsets 0x00 and 0x04 each have two meanings, picked by bit 7 of the line
// control register (DLAB), so the divisor tests must set that bit before writing the divisor and
// clear it before sending a byte or reading the interrupt enable. Google Test builds a new SoC for
// each test, so nothing sent in one is seen by the next.
constexpr uint32_t kData = simsoc::kUart0Base + 0x00;
constexpr uint32_t kIer  = simsoc::kUart0Base + 0x04;
constexpr uint32_t kLcr  = simsoc::kUart0Base + 0x0C;
constexpr uint32_t kMcr  = simsoc::kUart0Base + 0x10;
constexpr uint32_t kLsr  = simsoc::kUart0Base + 0x14;

struct UartModel : ::testing::Test {
    simsoc::HostMemory mem;
    simsoc::Soc soc{&mem};
    simsoc::Bus &bus = soc.bus;
};

TEST_F(UartModel, InstalledAtItsBase)
{
    ASSERT_NE(soc.uart0, nullptr);
    // Starts as a wrong value, so the offset check below passes only if find fills it in.
    uint32_t off = 1;
    EXPECT_EQ(bus.find(kLsr, &off), soc.uart0);
    EXPECT_EQ(off, 0x14u);
    EXPECT_EQ(bus.find(simsoc::kUart0Base + 0xFC, nullptr), soc.uart0);
}

TEST_F(UartModel, TransmitterAlwaysReadsEmpty)
{
    EXPECT_EQ(bus.read32(kLsr) & 0x60u, 0x60u);   // TxFifoEmpty and TxEmpty
    EXPECT_EQ(bus.read32(kLsr) & 0x01u, 0u);      // never any received data
    bus.write32(kData, 'A');
    EXPECT_EQ(bus.read32(kLsr) & 0x40u, 0x40u);
}

TEST_F(UartModel, CollectsEveryByteWholeAndInOrder)
{
    const uint32_t bytes[] = {'\r', '\n', 0x00, 0xFF, 0x80, 0x141 /* only bits 0-7 go out */};
    for (uint32_t b : bytes) bus.write32(kData, b);
    // The length is given because the bytes include a 0, where a plain C string would end; 0x141
    // arrives as 0x41.
    EXPECT_EQ(soc.uart0->tx, std::string("\r\n\0\xff\x80\x41", 6));
    EXPECT_TRUE(bus.unmapped.empty());
}

TEST_F(UartModel, DivisorLatchWritesAreNotTransmitted)
{
    // The console's divisor sequence: set DLAB, low and high bytes, clear DLAB.
    bus.write32(kLcr, bus.read32(kLcr) | 0x03);
    bus.write32(kLcr, bus.read32(kLcr) | 0x80);
    bus.write32(kData, (bus.read32(kData) & ~0xFFu) | 0x01);
    bus.write32(kIer, (bus.read32(kIer) & ~0xFFu) | 0x00);
    EXPECT_EQ(bus.read32(kData), 1u);
    bus.write32(kLcr, bus.read32(kLcr) & ~0x80u);
    EXPECT_EQ(soc.uart0->divisor(), 1u);
    EXPECT_EQ(soc.uart0->line_ctrl(), 0x03u);
    EXPECT_TRUE(soc.uart0->tx.empty());
    bus.write32(kData, 'x');
    EXPECT_EQ(soc.uart0->tx, "x");
}

TEST_F(UartModel, DivisorHighSharesTheInterruptEnableOffset)
{
    bus.write32(kIer, 0x05);                       // DLAB 0: interrupt enable
    bus.write32(kLcr, 0x80);
    bus.write32(kIer, 0x12);                       // DLAB 1: divisor high
    bus.write32(kData, 0x34);
    // 0x12 is the high byte and 0x34 the low; the 0x05 written earlier at the same offset as the
    // high byte must survive, as the last two checks show.
    EXPECT_EQ(soc.uart0->divisor(), 0x1234u);
    bus.write32(kLcr, 0x00);
    EXPECT_EQ(bus.read32(kIer), 0x05u);
    EXPECT_EQ(soc.uart0->irq_enable(), 0x05u);
}

TEST_F(UartModel, ModemAndLineControlKeepOnlyTheirBits)
{
    bus.write32(kMcr, 0xFFFFFFFF);
    EXPECT_EQ(bus.read32(kMcr), 0x3Fu);
    bus.write32(kMcr, bus.read32(kMcr) & ~0x20u);  // AutoFlowCtrl off
    bus.write32(kMcr, bus.read32(kMcr) & ~0x02u);  // RTS off
    // 0x3F less 0x20 is 0x1F, and less 0x02 is 0x1D.
    EXPECT_EQ(soc.uart0->modem_ctrl(), 0x1Du);
    bus.write32(kLcr, 0xFFFFFF1B);
    EXPECT_EQ(bus.read32(kLcr), 0x1Bu);
    bus.write32(kLsr, 0);                          // read-only
    EXPECT_EQ(bus.read32(kLsr) & 0x60u, 0x60u);
}

TEST_F(UartModel, EchoesWhenAsked)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    soc.uart0->echo = f;
    bus.write32(kData, 'o');
    bus.write32(kData, 'k');
    // A stream open for update must be repositioned between writing and reading; this also goes
    // back to the first byte.
    std::rewind(f);
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 2u);
    EXPECT_STREQ(buf, "ok");
    std::fclose(f);
}

} // namespace
