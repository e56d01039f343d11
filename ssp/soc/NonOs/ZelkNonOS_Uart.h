/*
 * The serial console on UART0: polled, output only. ZelkNonOS_UartPrintf is
 * this program's own small format interpreter, not the C library's printf:
 *  - flags in the fixed order '-', then one '0' or '.' (both mean zero fill;
 *    a '.' here is not a precision), width ('*' or digits), precision ('.'
 *    then '*' or digits), '#', 'l', then the conversion;
 *  - capital conversion letters act as lower-case ones (%X prints a-f);
 *  - d u o x p s c and %% are known; anything else prints nothing and takes
 *    no argument;
 *  - zero fill goes before the sign or prefix (-42 under %05d is 00-42);
 *  - %s fills from the whole string length, sends at most the precision's
 *    characters, each masked to 7 bits; a null string prints (nil).
 * No line-end translation: messages carry their own "\r".
 * A caller that prints a line it formatted itself passes the line as the
 * format plus one spare argument (the buffer size); such a line must not hold
 * a '%'.
 */
#ifndef ZELK_NONOS_UART_H
#define ZELK_NONOS_UART_H

#include <stdint.h>

/* Console pins (GPIO_PIN_39_UART0RX, GPIO_PIN_40_UART0TX), clock divider 13,
 * 8N1, no flow control, divisor 1: 115 385 baud from the 24 MHz reference. */
extern "C" void ZelkNonOS_UartInit(void);
/* Waits (without time-out) for the transmitter to be empty, then sends Char. */
extern "C" void ZelkNonOS_UartPutChar(uint8_t Char);
/* Always 0. */
extern "C" int ZelkNonOS_UartPrintf(const char *pFormatString, ...);

#endif
