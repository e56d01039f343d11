/*
 * Opens the serial port and puts it into raw mode, in two separate steps. The caller keeps the
 * descriptor that serial_open_port stores and passes it to serial_set_opt, which has
 * serial_opt_termios build the settings and then applies them. No state is kept here, but the line
 * settings belong to the device, so the last call counts for each descriptor open on it.
 */
#include "serialport.h"

#include "settings.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int serial_open_port(int *fd, int variant)
{
    const char *dev = cl_setting("CAMLINK_FC_TTY");
    // O_NONBLOCK keeps open from waiting for a carrier signal on the line.
    int f = open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        perror("can't open seria port ttyS0");
        return -1;
    }
    *fd = f;
    printf("open %s success!\n", dev);
    if (variant == SERIAL_PORT_FCLINK) {
        // Non-blocking first; only when that took are all flags cleared, so
        // that the descriptor normally ends up blocking.
        if (fcntl(f, F_SETFL, O_NONBLOCK) < 0)
            puts("fcntl failed!");
        else
            printf("fcntl=%d\n", fcntl(f, F_SETFL, 0));
    } else {
        if (fcntl(f, F_SETFL, 0) < 0)
            puts("fcntl failed!");
        else
            printf("fcntl=%d\n", fcntl(f, F_SETFL, 0));
    }
    if (isatty(STDIN_FILENO) == 0)
        puts("standard input is not a terminal device");
    else
        puts("isatty success!");
    return 0;
}

void serial_opt_termios(struct termios *t, int speed, int bits, char parity, int stop)
{
    // Starting from zero leaves echo, line editing and output processing off, so bytes pass
    // without waiting for a line end.
    std::memset(t, 0, sizeof *t);
    t->c_cflag |= CLOCAL | CREAD;
    t->c_cflag &= ~CSIZE;
    if (bits == 7)
        t->c_cflag |= CS7;
    else if (bits == 8)
        t->c_cflag |= CS8;
    else
        t->c_cflag |= CS5;

    if (parity == 'O') {
        t->c_cflag |= PARENB | PARODD;
        t->c_iflag |= INPCK | ISTRIP;
    } else if (parity == 'E') {
        t->c_iflag |= INPCK | ISTRIP;
        t->c_cflag |= PARENB;
        t->c_cflag &= ~PARODD;
    } else {
        t->c_cflag &= ~PARENB;
    }

    speed_t rate = B9600;
    if (speed == 2400) rate = B2400;
    else if (speed == 4800) rate = B4800;
    else if (speed == 115200) rate = B115200;
    cfsetispeed(t, rate);
    cfsetospeed(t, rate);

    if (stop == 2)
        t->c_cflag |= CSTOPB;
    else
        t->c_cflag &= ~CSTOPB;

    // With both at 0, read returns at once even on a blocking descriptor, with 0 when nothing has
    // arrived, so a reader has to poll first.
    t->c_cc[VTIME] = 0;
    t->c_cc[VMIN] = 0;
}

int serial_set_opt(int fd, int speed, int bits, char parity, int stop)
{
    struct termios oldtio, newtio;
    // The old settings only show that the descriptor is a terminal; none of them is carried over.
    if (tcgetattr(fd, &oldtio) != 0) {
        perror("setup serial");
        return -1;
    }
    serial_opt_termios(&newtio, speed, bits, parity, stop);
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &newtio) != 0) {
        perror("com set error");
        return -1;
    }
    puts("set done!");
    return 0;
}
