// Serial port set-up shared by the factory test mode and the flight-controller
// link: both use the one port of the setting CAMLINK_FC_TTY (/dev/ttyS1 on the
// module), each with a descriptor of its own record. The test mode's
// open_port and set_opt and the flight-controller link's variants are these
// two operations on their record's descriptor.
#ifndef CAMLINK_SERIALPORT_H
#define CAMLINK_SERIALPORT_H

#include <termios.h>

enum SerialPortVariant {
    SERIAL_PORT_TESTMODE = 0,  // file status flags cleared at once
    SERIAL_PORT_FCLINK = 1,    // O_NONBLOCK set first; cleared only when that succeeds
};

// open_port: opens the port read-write, not as controlling terminal, non-
// blocking and close-on-exec, and stores the descriptor in *fd; then clears
// the descriptor's file status flags as the variant says (so reads block
// again) and tells whether standard input is a terminal. 0, or -1 with
// perror("can't open seria port ttyS0") when the device cannot be opened
// (*fd is then left as it was).
int serial_open_port(int *fd, int variant);

// set_opt: raw mode with the given speed (2400, 4800 or 115200; any other
// value 9600), data bits (7, 8; any other value 5), parity ('N', 'O', 'E';
// any other character none) and stop bits (2; any other value 1), VMIN and
// VTIME 0, pending input discarded, applied at once. 0, or -1 with
// perror("setup serial") or perror("com set error").
int serial_set_opt(int fd, int speed, int bits, char parity, int stop);
// The settings that serial_set_opt applies, built from all zero.
void serial_opt_termios(struct termios *t, int speed, int bits, char parity, int stop);

#endif
