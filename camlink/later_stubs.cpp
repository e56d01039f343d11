// Minimal stand-ins of the daemon module that is not written yet: the camera
// JSON client. They are weak only so that the module's own file can be added
// before its stand-ins are taken out; the module removes them from here when
// it lands.
//
// The camera stand-ins keep a record of the calls they took, which the tests
// read through tests/support/camlink_seams.h.
#include "k47json.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_standin_lock;
std::vector<std::string> g_camera_calls;   // "name(arguments) mode=M"

std::string format(const char *fmt, va_list ap)
{
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

} // namespace

// --- camera JSON client: connected only while JsonSession.connected is 2 ----------
__attribute__((weak)) JsonSessionRecord JsonSession;
__attribute__((weak)) CameraSettingsRecord CameraSettings;
__attribute__((weak)) CardInfoRecord CardInfo;

__attribute__((weak)) int get_camera_mode(void) { return CameraSettings.conf_mode.load(); }

namespace {

// One request of a stand-in: logged with its call and the camera mode of that
// moment; taken (0) while the session counts as connected, else -2.
__attribute__((format(printf, 2, 3))) int camera_request(const char *name, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string call = std::string(name) + "(" + format(fmt, ap) + ")";
    va_end(ap);
    char mode[24];
    std::snprintf(mode, sizeof mode, " mode=%d", get_camera_mode());
    std::printf("camera request (stand-in): %s%s\n", call.c_str(), mode);
    if (JsonSession.connected.load() != 2) {
        std::printf("%s(line=%d):json is disconnected!\n", "k47_json_send", __LINE__);
        return -2;
    }
    std::lock_guard<std::mutex> lk(g_standin_lock);
    g_camera_calls.push_back(call + mode);
    return 0;
}

} // namespace

__attribute__((weak)) int json_switch_mode(int mode) { return camera_request(__func__, "%d", mode); }
__attribute__((weak)) int json_start_record(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int json_stop_record(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int json_take_photo(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int start_record_any_mode(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int take_photo_any_mode(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int json_query_card(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int json_set_bitrate(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_set_camera_clock(const char *t)
{
    if (!t) return 0;
    return camera_request(__func__, "%s", t);
}
__attribute__((weak)) int json_set_color_style(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_set_video_quality(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_set_white_balance(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_set_iso(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_set_exposure(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int json_send_setting1(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int request_video_resolution(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int request_restore_defaults(void) { return camera_request(__func__, "%s", ""); }
__attribute__((weak)) int apply_manual_ae(int v) { return camera_request(__func__, "%d", v); }
__attribute__((weak)) int card_state_to_link_code(int state)
{
    if (state >= 1 && state <= 6) return state + 3;
    if (state == 7) return 0;
    if (state == 8) return 1;
    return 2;
}
// No session is started.
__attribute__((weak)) void k47_json_init(void) {}

// The calls the camera stand-ins took while connected, oldest first; clear
// empties the record.
std::vector<std::string> k47_standin_calls(bool clear)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    std::vector<std::string> v = g_camera_calls;
    if (clear) g_camera_calls.clear();
    return v;
}
