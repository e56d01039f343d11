/*
 * UART register layer. Each bit change is a read-modify-write of the whole
 * 32-bit register through the accessor pair.
 */
#include "ZelkCSL_Uart.h"
#include "ZelkCSL_Reg.h"

// The structure's members are not volatile; the accessors add that, so registers must not be read
// through this pointer directly.
ZELK_UART_REG_s *const pZelkUART0_Reg = (ZELK_UART_REG_s *)ZELK_UART0_BASE_ADDR;

static void UartLineCtrlSetDlab(ZELK_UART_REG_s *pUartReg, uint32_t Dlab)
{
    ZELK_UART_LINE_CTRL_REG_u Lcr;
    Lcr.Data = ZelkCSL_RegRead32(&pUartReg->LineCtrl);
    Lcr.Bits.DLAB = Dlab;
    ZelkCSL_RegWrite32(&pUartReg->LineCtrl, Lcr.Data);
}

extern "C" void ZelkCSL_UartSetDivider(ZELK_UART_REG_s *pUartReg, uint32_t Value)
{
    ZELK_UART_DIVIDER_REG_u Div;

    // While DLAB is 1, the first two registers address the divisor latch; clearing it at the end
    // gives DataBuf and IrqEnable their normal roles back.
    UartLineCtrlSetDlab(pUartReg, 1);

    // Value 0x0145 puts 0x45 in the low byte here and 0x01 in the high byte below; bits above 15
    // are dropped.
    Div.Data = ZelkCSL_RegRead32(&pUartReg->DataBuf);
    Div.Bits.Value = Value & 0xFFu;
    ZelkCSL_RegWrite32(&pUartReg->DataBuf, Div.Data);

    Div.Data = ZelkCSL_RegRead32(&pUartReg->IrqEnable);
    Div.Bits.Value = (Value >> 8) & 0xFFu;
    ZelkCSL_RegWrite32(&pUartReg->IrqEnable, Div.Data);

    UartLineCtrlSetDlab(pUartReg, 0);
}

extern "C" void ZelkCSL_UartSetParity(ZELK_UART_REG_s *pUartReg, ZELK_UART_PARITY_e Parity)
{
    ZELK_UART_LINE_CTRL_REG_u Lcr;

    Lcr.Data = ZelkCSL_RegRead32(&pUartReg->LineCtrl);
    // Any value other than even or odd switches parity off.
    Lcr.Bits.ParityEnable = (Parity == ZELK_UART_PARITY_EVEN || Parity == ZELK_UART_PARITY_ODD) ? 1 : 0;
    ZelkCSL_RegWrite32(&pUartReg->LineCtrl, Lcr.Data);
    if (Parity != ZELK_UART_PARITY_EVEN && Parity != ZELK_UART_PARITY_ODD)
        return; /* no parity: EvenParity keeps its value */

    Lcr.Data = ZelkCSL_RegRead32(&pUartReg->LineCtrl);
    Lcr.Bits.EvenParity = (Parity == ZELK_UART_PARITY_EVEN) ? 1 : 0;
    ZelkCSL_RegWrite32(&pUartReg->LineCtrl, Lcr.Data);
}

// A nonzero AutoFlow selects the AutoFlowCtrl bit, zero selects RTS; the rest of the register is
// preserved.
static void UartModemCtrlSet(ZELK_UART_REG_s *pUartReg, int AutoFlow, uint32_t Value)
{
    ZELK_UART_MODEM_CTRL_REG_u Mcr;
    Mcr.Data = ZelkCSL_RegRead32(&pUartReg->ModemCtrl);
    if (AutoFlow)
        Mcr.Bits.AutoFlowCtrl = Value;
    else
        Mcr.Bits.RTS = Value;
    ZelkCSL_RegWrite32(&pUartReg->ModemCtrl, Mcr.Data);
}

extern "C" void ZelkCSL_UartSetFlowCtrl(ZELK_UART_REG_s *pUartReg, ZELK_UART_FLOW_CTRL_e FlowCtrl)
{
    // Hardware flow control sets both bits, software sets RTS alone, and any other value clears
    // both. AutoFlowCtrl is written first in each case.
    switch (FlowCtrl) {
    case ZELK_UART_FLOW_CTRL_HARDWARE:
        UartModemCtrlSet(pUartReg, 1, 1);
        UartModemCtrlSet(pUartReg, 0, 1);
        break;
    case ZELK_UART_FLOW_CTRL_SOFTWARE:
        UartModemCtrlSet(pUartReg, 1, 0);
        UartModemCtrlSet(pUartReg, 0, 1);
        break;
    default:
        UartModemCtrlSet(pUartReg, 1, 0);
        UartModemCtrlSet(pUartReg, 0, 0);
        break;
    }
}
