// The serial console: UART set-up registers, the transmit wait, and the
// format interpreter's exact output, compared byte for byte from the UART0
// model.
#include "ZelkCSL_Uart.h"
#include "fwcore_soc_fixture.h"

#include <climits>

namespace {

using FwCoreConsole = FwCoreSocFixture;

// The body calls no set-up function, so these checks read the state the fixture has already left
// in the UART model.
TEST_F(FwCoreConsole, InitSetsEightNOneDivisorOneAndClockDivider13)
{
    EXPECT_EQ(soc->uart0->divisor(), 1u);
    uint32_t lcr = soc->uart0->line_ctrl();
    EXPECT_EQ(lcr & 3u, 3u) << "8 data bits";
    EXPECT_EQ(lcr & (1u << 2), 0u) << "one stop bit";
    EXPECT_EQ(lcr & (1u << 3), 0u) << "no parity";
    EXPECT_EQ(lcr & (1u << 7), 0u) << "DLAB cleared";
    EXPECT_EQ(soc->uart0->modem_ctrl() & 0x22u, 0u) << "RTS and auto flow control cleared";
    EXPECT_EQ(soc->uart0->irq_enable(), 0u);
    // The UART clock divider lies outside the UART's own registers, so it is read back over the
    // bus.
    EXPECT_EQ(soc->bus.read32(0xEC170038u), 13u);
}

TEST_F(FwCoreConsole, InitWritesInOrder)
{
    // From reset values: every register write of the set-up, in order.
    soc = std::make_unique<simsoc::Soc>(&mem);
    // The assignment above destroys the previous Soc, so the firmware's accesses must be pointed
    // at the new bus before any firmware call.
    simsoc::set_current_bus(&soc->bus);
    // Logging starts just before the call, so the log can be read as the set-up's own accesses.
    soc->bus.logging = true;
    ZelkNonOS_UartInit();
    const uint32_t uart = 0xE8005000u, lcr = uart + 0x0C, mcr = uart + 0x10, rct_div = 0xEC170038u;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // SIZE_MAX means no UART access seen yet. last_pin stays 0 when no pin is written, which would
    // satisfy the order check by itself; pin_writes is counted to rule that out.
    size_t first_uart = SIZE_MAX, last_pin = 0, pin_writes = 0;
    for (size_t i = 0; i < soc->bus.log.size(); i++) {
        const simsoc::Access &a = soc->bus.log[i];
        bool ours = (a.addr >= uart && a.addr < uart + 0x100) || a.addr == rct_div;
        // Reads count here as well, so the pins must be finished before the UART or its clock
        // divider is even read.
        if (ours && first_uart == SIZE_MAX) first_uart = i;
        if (!ours && a.write) {
            last_pin = i;
            pin_writes++;
        }
        if (ours && a.write) writes.push_back({a.addr, a.value});
    }
    // Writes that leave the value unchanged are listed too, because each setting is written
    // separately. 0x83 is the 0x03 line setting with bit 7 (DLAB) added, which turns offsets 0x00
    // and 0x04 into the divisor registers until the last write.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {rct_div, 13},            // UART clock divider, whole word
        {lcr, 0x03},              // 8 data bits
        {lcr, 0x03},              // no parity
        {lcr, 0x03},              // one stop bit
        {mcr, 0x00}, {mcr, 0x00}, // no auto flow control, RTS off
        {lcr, 0x83},              // DLAB on
        {uart + 0x00, 0x01},      // divisor low
        {uart + 0x04, 0x00},      // divisor high
        {lcr, 0x03},              // DLAB off
    };
    EXPECT_EQ(writes, expect);
    EXPECT_GT(pin_writes, 0u) << "the two console pins are switched to the UART";
    EXPECT_LT(last_pin, first_uart) << "the pins are set before the UART";
}

TEST_F(FwCoreConsole, InitKeepsOtherLineBitsAndClearsStopAndParityEnable)
{
    // Left over from the boot ROM: 2 stop bits, parity enabled and even, break.
    soc->bus.write32(ZELK_UART0_BASE_ADDR + 0x0C, 0x5Cu);
    soc->bus.write32(ZELK_UART0_BASE_ADDR + 0x10, 0x23u);
    // 0x5C has bits 2, 3, 4 and 6 set. Selecting 8 data bits adds 0x03, and clearing parity enable
    // (bit 3) and the second stop bit (bit 2) leaves 0x53. In modem control, 0x23 loses bits 1 and
    // 5 and keeps bit 0.
    ZelkNonOS_UartInit();
    // EvenParity (bit 4) and BreakCtrl (bit 6) keep their values.
    EXPECT_EQ(soc->uart0->line_ctrl(), 0x53u);
    EXPECT_EQ(soc->uart0->modem_ctrl(), 0x01u);
    EXPECT_EQ(soc->uart0->divisor(), 1u);
}

TEST_F(FwCoreConsole, ParityAndFlowControlSetters)
{
    ZelkCSL_UartSetParity(pZelkUART0_Reg, ZELK_UART_PARITY_EVEN);
    EXPECT_EQ(soc->uart0->line_ctrl() & 0x18u, 0x18u);
    ZelkCSL_UartSetParity(pZelkUART0_Reg, ZELK_UART_PARITY_ODD);
    EXPECT_EQ(soc->uart0->line_ctrl() & 0x18u, 0x08u);
    // Even parity is selected again so that bit 4 is 1 beforehand; coming straight from odd, the
    // check could not show that "none" leaves that bit alone.
    ZelkCSL_UartSetParity(pZelkUART0_Reg, ZELK_UART_PARITY_EVEN);
    ZelkCSL_UartSetParity(pZelkUART0_Reg, ZELK_UART_PARITY_NONE);
    EXPECT_EQ(soc->uart0->line_ctrl() & 0x18u, 0x10u) << "none clears ParityEnable only";

    // Bit 1 is RTS and bit 5 is automatic flow control: hardware mode sets both, software mode
    // keeps RTS alone, and none clears both.
    ZelkCSL_UartSetFlowCtrl(pZelkUART0_Reg, ZELK_UART_FLOW_CTRL_HARDWARE);
    EXPECT_EQ(soc->uart0->modem_ctrl() & 0x22u, 0x22u);
    ZelkCSL_UartSetFlowCtrl(pZelkUART0_Reg, ZELK_UART_FLOW_CTRL_SOFTWARE);
    EXPECT_EQ(soc->uart0->modem_ctrl() & 0x22u, 0x02u);
    ZelkCSL_UartSetFlowCtrl(pZelkUART0_Reg, ZELK_UART_FLOW_CTRL_NONE);
    EXPECT_EQ(soc->uart0->modem_ctrl() & 0x22u, 0x00u);

    // The two divisor bytes differ and neither is zero, so a swapped or dropped byte would show.
    // DLAB must be off afterwards, or the next character would land in the divisor.
    ZelkCSL_UartSetDivider(pZelkUART0_Reg, 0x1234u);
    EXPECT_EQ(soc->uart0->divisor(), 0x1234u);
    EXPECT_EQ(soc->uart0->line_ctrl() & 0x80u, 0u);
}

// A transmitter that stays busy for a few polls: the byte must wait for it.
class BusyUart : public simsoc::Device {
public:
    const char *name() const override { return "busy-uart"; }
    uint32_t read32(uint32_t off) override
    {
        if (off == 0x14) {
            polls++;
            // The count is raised before the comparison, so with busy_polls at 3 the first three
            // reads give 0x20 and the fourth gives 0x60.
            return polls > busy_polls ? 0x60u : 0x20u;  // TxFifoEmpty alone is not enough
        }
        return 0;
    }
    void write32(uint32_t off, uint32_t v) override
    {
        // Each byte is stored with the number of status reads made before it, which is what shows
        // whether the sender waited.
        if (off == 0x00) writes.push_back({polls, v});
    }
    int busy_polls = 3;
    int polls = 0;
    std::vector<std::pair<int, uint32_t>> writes;
};

TEST_F(FwCoreConsole, PutCharWaitsForTransmitterEmpty)
{
    BusyUart busy;
    // This takes over the UART0 address range, so the status reads and the byte reach the busy
    // model.
    soc->bus.map(ZELK_UART0_BASE_ADDR, 0x100, &busy);
    ZelkNonOS_UartPutChar(0xA5);
    ASSERT_EQ(busy.writes.size(), 1u);
    EXPECT_EQ(busy.writes[0].first, 4) << "written after the fourth status read";
    EXPECT_EQ(busy.writes[0].second, 0xA5u);
}

struct Fmt {
    const char *name;
    std::string expect;
    std::string got;
};

// Each case runs one call, so the arguments keep their C types.
TEST_F(FwCoreConsole, InterpreterCases)
{
    std::vector<Fmt> cases;
    // Tx() has to be fetched after every single call, since each expected string holds the output
    // of that call alone. The name is only a label for the failure message and may differ from the
    // format.
    auto run = [&](const char *name, const std::string &expect) {
        cases.push_back({name, expect, Tx()});
    };

    ZelkNonOS_UartPrintf("%-26s", "BST");              run("%-26s", "BST" + std::string(23, ' '));
    ZelkNonOS_UartPrintf("%26s", "BST");               run("%26s", std::string(23, ' ') + "BST");
    ZelkNonOS_UartPrintf("0x%08x", 0x1F);              run("0x%08x", "0x0000001f");
    ZelkNonOS_UartPrintf("%.8x", 0x1F);                run("%.8x", "0000001f");
    ZelkNonOS_UartPrintf("%X", 255);                   run("%X", "ff");
    ZelkNonOS_UartPrintf("%x", 0xDEADBEEFu);           run("%x", "deadbeef");
    ZelkNonOS_UartPrintf("%d", -7);                    run("%d", "-7");
    ZelkNonOS_UartPrintf("%5d", -42);                  run("%5d", "  -42");
    // Zero padding goes in front of the finished number, sign included: "-42" is three characters,
    // so two zeros precede the minus.
    ZelkNonOS_UartPrintf("%05d", -42);                 run("%05d", "00-42");
    ZelkNonOS_UartPrintf("%-5d|", -42);                run("%-5d|", "-42  |");
    ZelkNonOS_UartPrintf("%d", INT_MIN);               run("%d INT_MIN", "-2147483648");
    ZelkNonOS_UartPrintf("%d", 0);                     run("%d 0", "0");
    ZelkNonOS_UartPrintf("%D", 123);                   run("%D", "123");
    ZelkNonOS_UartPrintf("%u", 0xFFFFFFFFu);           run("%u", "4294967295");
    ZelkNonOS_UartPrintf("%8u", 7u);                   run("%8u", "       7");
    ZelkNonOS_UartPrintf("%-4u|", 7u);                 run("%-4u|", "7   |");
    ZelkNonOS_UartPrintf("%o", 8);                     run("%o", "10");
    ZelkNonOS_UartPrintf("%#o", 8);                    run("%#o", "010");
    // The octal prefix is added to zero as well, hence two digits.
    ZelkNonOS_UartPrintf("%#o", 0);                    run("%#o 0", "00");
    ZelkNonOS_UartPrintf("%#o", 0xFFFFFFFFu);          run("%#o max", "037777777777");
    ZelkNonOS_UartPrintf("%#x", 0);                    run("%#x 0", "0x0");
    ZelkNonOS_UartPrintf("%p", (void *)4096);          run("%p", "0x1000");
    // The "0x" prefix counts towards the width and the zeros come before it: two zeros, then
    // "0x1f".
    ZelkNonOS_UartPrintf("%06p", (void *)0x1F);        run("%06p", "000x1f");
    ZelkNonOS_UartPrintf("%8#x", 0xAB);                run("%8#x", "    0xab");
    // '#' is accepted after the width but not before it: here the '8' is dropped like an unknown
    // conversion and 'x' comes out as plain text.
    ZelkNonOS_UartPrintf("%#8x", 0xAB);                run("%#8x", "x");
    ZelkNonOS_UartPrintf("%s", (const char *)nullptr); run("%s null", "(nil)");
    ZelkNonOS_UartPrintf("%7s", (const char *)nullptr); run("%7s null", "  (nil)");
    ZelkNonOS_UartPrintf("%.5s", "ab");                run("%.5s", "000ab");
    ZelkNonOS_UartPrintf("%0.2s", "abcdef");           run("%0.2s", "ab");
    // Padding is worked out from the full string length, before the precision cuts it: 5 - 2 gives
    // three spaces although no character is printed. In the next case 10 - 6 gives four.
    ZelkNonOS_UartPrintf("%5.0s|", "ab");              run("%5.0s", "   |");
    ZelkNonOS_UartPrintf("%10.3s", "abcdef");          run("%10.3s", "    abc");
    ZelkNonOS_UartPrintf("%-10.3s|", "abcdef");        run("%-10.3s", "abc    |");
    ZelkNonOS_UartPrintf("%*d", 6, 42);                run("%*d", "    42");
    // A negative width from an argument means no padding; it does not switch to left alignment.
    ZelkNonOS_UartPrintf("%*d|", -6, 42);              run("%*d negative", "42|");
    // A '.' right after '%' is the zero flag, so '*' is then the width.
    ZelkNonOS_UartPrintf("%.*s|", 8, "abcdef");        run("%.*s", "00abcdef|");
    ZelkNonOS_UartPrintf("%0.*s|", 2, "abcdef");       run("%0.*s", "ab|");
    ZelkNonOS_UartPrintf("%0.*s|", -1, "abcdef");      run("%0.*s negative", "|");
    ZelkNonOS_UartPrintf("%*.*s|", 5, 1, "xyz");       run("%*.*s", "  x|");
    ZelkNonOS_UartPrintf("%5.s|", "ab");               run("%5.s", "   ab|");
    ZelkNonOS_UartPrintf("%ld", 99L);                  run("%ld", "99");
    ZelkNonOS_UartPrintf("%c", 0x141);                 run("%c", "A");
    ZelkNonOS_UartPrintf("%5c", 'z');                  run("%5c", "z");
    ZelkNonOS_UartPrintf("a%ib");                      run("%i", "ab");
    // Unsupported conversions print nothing and take no argument, so %d still receives the 5.
    ZelkNonOS_UartPrintf("%f%e%n%d", 5);               run("%f%e%n", "5");
    ZelkNonOS_UartPrintf("%%");                        run("%%", "%");
    ZelkNonOS_UartPrintf("%5%");                       run("%5%", "%");
    ZelkNonOS_UartPrintf("%s|%d|%x", "a", 1, 2);       run("in order", "a|1|2");
    ZelkNonOS_UartPrintf("");                          run("empty", "");
    ZelkNonOS_UartPrintf("\r\n\tline\n");              run("no translation", "\r\n\tline\n");
    // Characters of a %s argument are cut to 7 bits: 0xC1 becomes 0x41 and 0x80 becomes a zero
    // byte that is still sent. The expected string needs an explicit length because of that zero.
    // Text in the format itself keeps all 8 bits, as the next case shows.
    ZelkNonOS_UartPrintf("%s", "\xC1\x80z");           run("%s 7 bits", std::string("\x41\x00z", 3));
    ZelkNonOS_UartPrintf("\xC1");                      run("format 8 bits", "\xC1");
    ZelkNonOS_UartPrintf("ab%");                       run("ends at %", "ab");
    // The format may end in the middle of a specification; output simply stops there, even after
    // '*' has been given its argument.
    ZelkNonOS_UartPrintf("ab%-0*.", 3);                run("ends in flags", "ab");

    for (const Fmt &c : cases)
        EXPECT_EQ(c.got, c.expect) << "format " << c.name;
}

TEST_F(FwCoreConsole, ReturnsZero)
{
    EXPECT_EQ(ZelkNonOS_UartPrintf(""), 0);
    // The unknown %q takes no argument, so %d prints the 1 that opens the output checked below.
    EXPECT_EQ(ZelkNonOS_UartPrintf("%q%d", 1), 0);
    // A line formatted by the caller, passed as the format with the spare size.
    char buf[64] = "\r\tImgLen :\t1234\n";
    EXPECT_EQ(ZelkNonOS_UartPrintf(buf, 64), 0);
    // Tx() was not called in between, so this covers all three calls: nothing, then "1", then the
    // line. The extra 64 leaves no trace, as the line contains no '%'.
    EXPECT_EQ(Tx(), "1\r\tImgLen :\t1234\n");
}

} // namespace
