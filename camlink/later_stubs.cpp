// Minimal stand-ins of daemon modules that are not written yet: the
// flight-controller link, the camera JSON client and the factory test
// supervisor. They are weak only so that a module's own file can
// be added before its stand-ins are taken out; each module removes its
// stand-ins from here when it lands.
#include "fclink.h"
#include "k47json.h"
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

// --- camera JSON client: never connected --------------------------------------
__attribute__((weak)) JsonSessionRecord JsonSession;
__attribute__((weak)) CameraSettingsRecord CameraSettings;
__attribute__((weak)) CardInfoRecord CardInfo;

#define CL_JSON_STANDIN(decl)                                                        \
    __attribute__((weak)) int decl                                                   \
    {                                                                                \
        std::printf("%s(line=%d):json is disconnected!\n", __func__, __LINE__);      \
        return -2;                                                                   \
    }
CL_JSON_STANDIN(json_switch_mode(int))
CL_JSON_STANDIN(json_start_record(void))
CL_JSON_STANDIN(json_stop_record(void))
CL_JSON_STANDIN(json_take_photo(void))
CL_JSON_STANDIN(start_record_any_mode(void))
CL_JSON_STANDIN(take_photo_any_mode(void))
CL_JSON_STANDIN(json_query_card(void))
CL_JSON_STANDIN(json_set_bitrate(int))
CL_JSON_STANDIN(json_set_camera_clock(const char *))
CL_JSON_STANDIN(json_set_color_style(int))
CL_JSON_STANDIN(json_set_video_quality(int))
CL_JSON_STANDIN(json_set_white_balance(int))
CL_JSON_STANDIN(json_set_iso(int))
CL_JSON_STANDIN(json_set_exposure(int))
CL_JSON_STANDIN(json_send_setting1(void))
CL_JSON_STANDIN(request_video_resolution(int))
CL_JSON_STANDIN(request_restore_defaults(void))
CL_JSON_STANDIN(apply_manual_ae(int))
#undef CL_JSON_STANDIN
__attribute__((weak)) int get_camera_mode(void) { return 0; }
__attribute__((weak)) int card_state_to_link_code(int state)
{
    if (state >= 1 && state <= 6) return state + 3;
    if (state == 7) return 0;
    if (state == 8) return 1;
    return 2;
}
// No session is started.
__attribute__((weak)) void k47_json_init(void) {}

// --- factory test supervisor: ends at once --------------------------------------
__attribute__((weak)) void *testmode_thread(void *) { return nullptr; }
