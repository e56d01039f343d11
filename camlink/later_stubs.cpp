// Minimal stand-ins of daemon modules that are not written yet: the camera
// JSON client, the MAC binding and the factory test supervisor. They are weak
// only so that a module's own file can be added before its stand-ins are
// taken out; each module removes its stand-ins from here when it lands.
//
// The camera and MAC binding stand-ins keep a record of the calls they took,
// which the tests read through tests/support/camlink_seams.h.
#include "k47json.h"
#include "macbind.h"
#include "testmode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_standin_lock;
std::vector<std::string> g_camera_calls;   // "name(arguments) mode=M"
std::vector<std::string> g_macbind_calls;  // "name(arguments)"
std::vector<int> g_macbind_results;        // next results of set_mac_bind / set_mac_bind_repeater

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

// --- MAC binding: nothing is stored and the firewall is left alone --------------
namespace {

void macbind_call(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void macbind_call(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string call = format(fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(g_standin_lock);
    g_macbind_calls.push_back(call);
}

int macbind_result(int otherwise)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    if (g_macbind_results.empty()) return otherwise;
    int r = g_macbind_results.front();
    g_macbind_results.erase(g_macbind_results.begin());
    return r;
}

} // namespace

__attribute__((weak)) int set_mac_bind(int sock)
{
    macbind_call("set_mac_bind");
    return macbind_result(sock < 0 ? -1 : 0);
}
__attribute__((weak)) int set_mac_bind_repeater(uint32_t a, uint32_t b)
{
    macbind_call("set_mac_bind_repeater(0x%08x,0x%08x)", (unsigned)a, (unsigned)b);
    return macbind_result(0);
}
__attribute__((weak)) int save_macaddr(const char *mac) { return mac ? 0 : -1; }
__attribute__((weak)) void bind_macaddr_from_table(void) { macbind_call("bind_macaddr_from_table"); }
__attribute__((weak)) void clear_mac_bind(void) { macbind_call("clear_mac_bind"); }
__attribute__((weak)) void clear_mac_bind_table(void) { macbind_call("clear_mac_bind_table"); }

// The calls the MAC binding stand-ins took, oldest first; clear empties the
// record. Results set here answer the next set_mac_bind and
// set_mac_bind_repeater calls in order (then 0, or -1 without a phone).
std::vector<std::string> macbind_standin_calls(bool clear)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    std::vector<std::string> v = g_macbind_calls;
    if (clear) g_macbind_calls.clear();
    return v;
}
void macbind_standin_results(const std::vector<int> &results)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    g_macbind_results = results;
}

// --- factory test supervisor: ends at once --------------------------------------
__attribute__((weak)) void *testmode_thread(void *) { return nullptr; }
