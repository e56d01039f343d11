// Minimal stand-ins of daemon modules that are not written yet: the
// flight-controller link, the MAC binding and the factory test supervisor.
// They are weak only so that a module's own file can be added before its
// stand-ins are taken out; each module removes its stand-ins from here when
// it lands.
#include "fclink.h"
#include "macbind.h"
#include "testmode.h"

#include "mavlink_server.h"
#include "settings.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

// --- flight-controller link: raw wire bytes to the port while linked ---------
__attribute__((weak)) int fc_link_start(void) { return -1; }
__attribute__((weak)) void fc_send(MavlinkMessage msg)
{
    static std::mutex lock;
    static int fd = -2;
    std::lock_guard<std::mutex> lk(lock);
    if (fd == -2) {
        fd = open(cl_setting("CAMLINK_FC_TTY"), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
__attribute__((weak)) void fc_send_if_linked(MavlinkMessage msg)
{
    if (MavlinkContext.LinkState.load() != MAVLINK_LINK_LINKED) return;
    fc_send(msg);
}
__attribute__((weak)) void fc_send_command_ack(uint32_t) {}
__attribute__((weak)) void fc_request_capabilities(void) {}
__attribute__((weak)) void fc_notify_camera_event(int) {}
__attribute__((weak)) void fc_bitrate_applied_set(int) {}
__attribute__((weak)) int fc_bitrate_cap_set(int v) { return v; }

// --- MAC binding: nothing is stored and the firewall is left alone --------------
__attribute__((weak)) int set_mac_bind(int sock) { return sock == 0 ? -1 : 0; }
__attribute__((weak)) int set_mac_bind_repeater(uint32_t, uint32_t) { return 0; }
__attribute__((weak)) int save_macaddr(const char *mac) { return mac ? 0 : -1; }
__attribute__((weak)) void bind_macaddr_from_table(void) {}
__attribute__((weak)) void clear_mac_bind(void) {}
__attribute__((weak)) void clear_mac_bind_table(void) {}

// --- factory test supervisor: ends at once --------------------------------------
__attribute__((weak)) void *testmode_thread(void *) { return nullptr; }
