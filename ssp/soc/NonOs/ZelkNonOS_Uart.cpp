/*
 * Serial console without an operating system: UART0, polled, output only.
 * Every byte waits for the transmitter to be completely empty; the FIFO is
 * not used, so at most one character is in flight.
 */
#include "ZelkNonOS_Uart.h"
#include "ZelkCSL_Reg.h"
#include "ZelkCSL_Uart.h"
#include "ZelkCSL_Rct.h"
#include "ZelkRTSL_Gpio.h"

#include <stdarg.h>

// Everything sent goes through one path: the printf entry hands its argument list to the format
// interpreter, which turns each conversion into characters and passes them one at a time to the
// routine that polls UART0 and writes its data register. Nothing is queued in memory, so a call
// returns only after its last character has been handed to the hardware, and printing time grows
// with the text. Pins, clock divider and frame format are set by the init routine, which has to
// run first, since the output side does not check for it. Numbers are built backwards in a small
// stack buffer; strings are sent straight from the caller's memory.
#define UART_CLK_DIVIDER   13u  /* 24 MHz / 13 / 16 = 115 385 baud with divisor 1 */
#define UART_BAUD_DIVISOR  1u

static const char StringNil[] = "(nil)";

extern "C" void ZelkNonOS_UartInit(void)
{
    ZELK_UART_REG_s *pUartReg = pZelkUART0_Reg;
    ZELK_UART_LINE_CTRL_REG_u Lcr;

    (void)ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_39_UART0RX);
    (void)ZelkRTSL_GpioConfigAltFunc(GPIO_PIN_40_UART0TX);

    ZelkCSL_RegWrite32(&pZelkRCT_Reg->UartDivider, UART_CLK_DIVIDER);

    // Read, change one field, write back: the other bits of the line control register keep their
    // values.
    Lcr.Data = ZelkCSL_RegRead32(&pUartReg->LineCtrl);
    Lcr.Bits.DataBits = 3;  /* 8 data bits */
    ZelkCSL_RegWrite32(&pUartReg->LineCtrl, Lcr.Data);

    ZelkCSL_UartSetParity(pUartReg, ZELK_UART_PARITY_NONE);

    // The register is read again instead of reusing Lcr, so that a change the parity call makes to
    // it is not overwritten by the older copy.
    Lcr.Data = ZelkCSL_RegRead32(&pUartReg->LineCtrl);
    Lcr.Bits.StopBits = 0;  /* one stop bit */
    ZelkCSL_RegWrite32(&pUartReg->LineCtrl, Lcr.Data);

    ZelkCSL_UartSetFlowCtrl(pUartReg, ZELK_UART_FLOW_CTRL_NONE);
    ZelkCSL_UartSetDivider(pUartReg, UART_BAUD_DIVISOR);
}

extern "C" void ZelkNonOS_UartPutChar(uint8_t Char)
{
    ZELK_UART_LINE_STATUS_REG_u Lsr;
    // The wait comes before the write, so the routine returns while Char may still be on the line.
    // Code that must see the last character leave has to poll TxEmpty itself.
    do {
        Lsr.Data = ZelkCSL_RegRead32(&pZelkUART0_Reg->LineStatus);
    } while (Lsr.Bits.TxEmpty == 0);
    ZelkCSL_RegWrite32(&pZelkUART0_Reg->DataBuf, (uint32_t)Char);
}

static void UartPutFill(char Fill, int32_t Count)
{
    // A zero or negative Count sends nothing. Callers rely on this and pass width minus length
    // unchecked: width 0 and length 5 give -5 and no fill.
    for (; Count > 0; Count--)
        ZelkNonOS_UartPutChar((uint8_t)Fill);
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* Reads a decimal number at *ppFmt and moves past it. */
static int32_t UartReadDecimal(const char **ppFmt)
{
    // For "120d" Value runs 1, 12, 120 and *ppFmt is left at the 'd'. Without a digit the result
    // is 0 and the pointer stays put; the callers test for a digit first.
    uint32_t Value = 0;
    const char *p = *ppFmt;
    while (IsDigit(*p)) {
        Value = Value * 10u + (uint32_t)(*p - '0');
        p++;
    }
    *ppFmt = p;
    return (int32_t)Value;
}

/* Sends a converted number: BufferLIFO holds Len characters, last first. */
static void UartPutField(const char *pBufferLIFO, int32_t Len, int LeftBound, char Padding,
                         int32_t FieldWidth)
{
    // The field width is a minimum: a number longer than it is sent whole. Fill on the right is a
    // blank even when zero fill was asked for, because trailing zeros would change the value
    // shown.
    if (!LeftBound)
        UartPutFill(Padding, FieldWidth - Len);
    for (int32_t i = Len - 1; i >= 0; i--)
        ZelkNonOS_UartPutChar((uint8_t)pBufferLIFO[i]);
    if (LeftBound)
        UartPutFill(' ', FieldWidth - Len);
}

static void UartDoPrint(const char *pFmt, va_list Args)
{
    static const char Digits[] = "0123456789abcdef";

    while (*pFmt != '\0') {
        if (*pFmt != '%') {
            ZelkNonOS_UartPutChar((uint8_t)*pFmt++);
            continue;
        }
        pFmt++;

        int LeftBound = 0;
        char Padding = ' ';
        int32_t FieldWidth = 0;
        // Without a precision the limit is the largest int32_t, so the string loop ends at the
        // string's own length. Only %s uses Precision.
        int32_t Precision = 0x7FFFFFFF;
        int AltFormat = 0;
        int LongInteger = 0;
        char Format;
        // Twelve characters hold the longest case exactly: 0xFFFFFFFF in octal has 11 digits, plus
        // the '0' of the '#' form. A signed decimal needs at most 11 and prefixed hex 10. No
        // terminator is stored; Len bounds the field.
        char BufferLIFO[12];

        if (*pFmt == '-') {
            LeftBound = 1;
            pFmt++;
        }
        // Because a '.' here selects zero fill, the digits after it are the width: %.8x with
        // 0x1a2b prints 00001a2b.
        if (*pFmt == '0' || *pFmt == '.') {
            Padding = '0';
            pFmt++;
        }
        if (*pFmt == '*') {
            // The width is taken from the argument list before the precision and the value, so
            // callers pass them in that order.
            FieldWidth = (int32_t)va_arg(Args, unsigned int);
            pFmt++;
        } else if (IsDigit(*pFmt)) {
            FieldWidth = UartReadDecimal(&pFmt);
        }
        if (*pFmt == '.') {
            pFmt++;
            if (*pFmt == '*') {
                Precision = (int32_t)va_arg(Args, unsigned int);
                pFmt++;
            } else if (IsDigit(*pFmt)) {
                Precision = UartReadDecimal(&pFmt);
            }
        }
        if (*pFmt == '#') {
            AltFormat = 1;
            pFmt++;
        }
        if (*pFmt == 'l') {
            LongInteger = 1;  /* every integer is 32 bits */
            pFmt++;
        }
        (void)LongInteger;

        Format = *pFmt;
        if (Format == '\0')
            break;  /* the format ended inside a conversion */
        pFmt++;
        if (Format >= 'A' && Format <= 'Z')
            Format = (char)(Format - 'A' + 'a');

        switch (Format) {
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'p': {
            uint32_t Arg = va_arg(Args, unsigned int);
            uint32_t Base = 10;
            int Negative = 0;
            int32_t Len = 0;

            // Handled as %#x, without filling to eight digits: 0x1000 prints as 0x1000.
            if (Format == 'p') {
                Format = 'x';
                AltFormat = 1;
            }
            if (Format == 'o')
                Base = 8;
            else if (Format == 'x')
                Base = 16;
            if (Format == 'd' && (int32_t)Arg < 0) {
                Negative = 1;
                Arg = 0u - Arg;  /* magnitude; 0x80000000 stays 2147483648 */
            }
            // The test comes last so that 0 still yields one digit. 42 is stored as '2', '4' and
            // sent from the end.
            do {
                BufferLIFO[Len++] = Digits[Arg % Base];
                Arg /= Base;
            } while (Arg != 0);
            // Sign and prefix are added after the digits, and the prefix itself in reverse ('x',
            // then '0'), since the buffer is sent last character first.
            if (Negative) {
                BufferLIFO[Len++] = '-';
            } else if (AltFormat && Format == 'o') {
                BufferLIFO[Len++] = '0';
            } else if (AltFormat && Format == 'x') {
                BufferLIFO[Len++] = 'x';
                BufferLIFO[Len++] = '0';
            }
            UartPutField(BufferLIFO, Len, LeftBound, Padding, FieldWidth);
            break;
        }
        case 's': {
            // The string address is fetched as a 32-bit argument, which relies on pointers of that
            // size.
            const char *pStr = (const char *)(uintptr_t)va_arg(Args, unsigned int);
            int32_t Len = 0;

            if (pStr == 0)
                pStr = StringNil;
            // The scan runs to the terminator whatever the precision, so the string must be
            // terminated even when only its start is printed. %5.3s with "hello" gets no fill and
            // sends "hel".
            while (pStr[Len] != '\0')
                Len++;
            if (!LeftBound)
                UartPutFill(Padding, FieldWidth - Len);
            for (int32_t i = 0; i < Len && i < Precision; i++)
                ZelkNonOS_UartPutChar((uint8_t)(pStr[i] & 0x7F));
            if (LeftBound)
                UartPutFill(' ', FieldWidth - Len);
            break;
        }
        case 'c':
            // Width and fill are ignored here, and all 8 bits are sent, unlike the characters of
            // %s.
            ZelkNonOS_UartPutChar((uint8_t)(va_arg(Args, unsigned int) & 0xFFu));
            break;
        case '%':
            ZelkNonOS_UartPutChar('%');
            break;
        default:
            break;  /* unknown conversion: nothing sent, no argument taken */
        }
    }
}

extern "C" int ZelkNonOS_UartPrintf(const char *pFormatString, ...)
{
    va_list Args;
    va_start(Args, pFormatString);
    // The interpreter consumes Args, so nothing may be read from it afterwards except by va_end.
    UartDoPrint(pFormatString, Args);
    va_end(Args);
    return 0;
}
