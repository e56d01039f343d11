// Weak stand-ins of the calls declared in pending_cl-mavlink.h; the modules
// that own these operations replace them.
#include "pending_cl-mavlink.h"

#include "mavlink_server.h"
#include "settings.h"

#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

// Until the flight-controller link is there: the wire bytes of a message go
// to the flight-controller port, raw, only while the phone link is linked.
__attribute__((weak)) void fc_send_if_linked(MavlinkMessage msg)
{
    static std::mutex lock;
    static int fd = -2;
    if (MavlinkContext.LinkState.load() != MAVLINK_LINK_LINKED) return;
    std::lock_guard<std::mutex> lk(lock);
    if (fd == -2) {
        fd = open(cl_setting("CAMLINK_FC_TTY"), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            struct termios t;
            if (tcgetattr(fd, &t) == 0) {
                cfmakeraw(&t);
                cfsetispeed(&t, B115200);
                cfsetospeed(&t, B115200);
                tcsetattr(fd, TCSANOW, &t);
            }
        }
    }
    if (fd < 0) return;
    uint8_t buf[MAVLINK_MAX_FRAME_LEN];
    uint16_t n = mavlink_msg_to_send_buffer(buf, &msg);
    ssize_t r = write(fd, buf, n);
    (void)r;
}
