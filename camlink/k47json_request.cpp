// Camera JSON client, sending side: the client's records, k47_json_send, one
// operation per request text, the phone-setting wrappers and the parsers.
//
// Every request is one JSON object without spaces or line breaks, sent
// without terminator or length prefix; it begins with "msg_id" and carries
// the session token ("token" 0 until the session reply). The texts are
// formatted into a buffer of the calling thread; an operation records what
// it asks for before the text goes out, so the request is recorded even when
// the camera is not connected.
#include "k47json.h"

#include "handlers.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// The locks are ready from the start: the phone server runs before the
// client's start-up and may already ask for the camera mode.
JsonSessionRecord JsonSession = {pthread_t(), -1, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                 {0}, {0}, {0}, {0}, cl_timer(), cl_timer(), {0}, {0}};
CameraSettingsRecord CameraSettings;
CardInfoRecord CardInfo = {{0}, {0}, {CARD_UNKNOWN}};

namespace {

// Buffers of the request texts: every fixed text is shorter than 100
// characters with any token; the clock and clip-name texts carry a text of
// the caller's.
const int kTextSize = 128;
const int kClockTextMax = 99;
const int kIdrTextMax = 661;

// Sends a text formatted into buf; a text that did not fit is refused
// rather than sent cut off (it would not be JSON any more).
int send_formatted(const char *fn, int line, const char *buf, int n, int cap)
{
    if (n < 0 || n >= cap) {
        std::fprintf(stderr, "%s(line=%d):request text too long, not sent!\n", fn, line);
        return -1;
    }
    return k47_json_send(&JsonSession, buf, n);
}

// {"msg_id":N,"token":T}
int send_simple(const char *fn, int line, int msg_id)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":%d,\"token\":%d}", msg_id, JsonSession.token.load());
    return send_formatted(fn, line, buf, n, (int)sizeof buf);
}

// {"msg_id":2,"token":T,"param":"VALUE","type":"TYPE"}
int send_setting(const char *fn, int line, const char *value, const char *type)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":2,\"token\":%d,\"param\":\"%s\",\"type\":\"%s\"}",
                          JsonSession.token.load(), value, type);
    return send_formatted(fn, line, buf, n, (int)sizeof buf);
}

// A text of the caller's as a JSON string value (quotes and escapes as
// cJSON writes them), so that no text can end the string early or add
// members. False when it does not fit into cap bytes.
bool json_string(const char *text, char *out, size_t cap)
{
    cJSON *s = cJSON_CreateString(text);
    if (!s) return false;
    char *printed = cJSON_PrintUnformatted(s);
    cJSON_Delete(s);
    if (!printed) return false;
    size_t len = std::strlen(printed);
    bool fits = len < cap;
    if (fits) std::memcpy(out, printed, len + 1);
    cJSON_free(printed);
    return fits;
}

const char *const kResolutionText[8] = {
    "3840x2160 30P 16:9", nullptr, "2880x2160 30P 16:9", nullptr,
    "1920x1080 30P 16:9", "1920x1080 60P 16:9", "1280x720 30P 16:9", "1280x720 60P 16:9",
};
const char *const kColorStyleText[4] = {"Auto", "BlackAndWhite", "VIVID", "70FILM"};
const char *const kVideoQualityText[3] = {"sfine", "fine", "normal"};
const char *const kWhiteBalanceText[3] = {"Auto", "Day", "Cloudy"};

const char *table_text(const char *const *table, int count, int index)
{
    return index >= 0 && index < count ? table[index] : nullptr;
}

} // namespace

const char *json_video_resolution_text(int index) { return table_text(kResolutionText, 8, index); }
const char *json_color_style_text(int index) { return table_text(kColorStyleText, 4, index); }
const char *json_video_quality_text(int index) { return table_text(kVideoQualityText, 3, index); }
const char *json_white_balance_text(int index) { return table_text(kWhiteBalanceText, 3, index); }

// ---- the send path -------------------------------------------------------------

int k47_json_send(JsonSessionRecord *session, const char *text, int length)
{
    if (!session || !text || length <= 0) return -1;
    // connected and socket change only under send_lock, so a text never
    // goes into a socket that the JSON thread has closed or replaced.
    pthread_mutex_lock(&session->send_lock);
    if (session->connected.load() == 0) {
        pthread_mutex_unlock(&session->send_lock);
        std::printf("%s(line=%d):json is disconnected!\n", __func__, __LINE__);
        return -2;
    }
    int result = 0;
    int done = 0;
    while (done < length) {
        // MSG_NOSIGNAL: a camera that has gone away is a failed send, not SIGPIPE.
        ssize_t r = send(session->socket, text + done, (size_t)(length - done), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            session->connected.store(0);
            result = -1;
            break;
        }
        done += (int)r;
    }
    pthread_mutex_unlock(&session->send_lock);
    if (result != 0) std::printf("%s(line=%d):send error!\n", __func__, __LINE__);
    return result;
}

// ---- requests ------------------------------------------------------------------------

int json_start_session(void)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":257,\"token\":0}");
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_switch_mode(int mode)
{
    CameraSettings.req_mode.store(mode);
    return send_simple(__func__, __LINE__, 772);
}

int json_query_mode(void) { return send_simple(__func__, __LINE__, 773); }

int json_start_record(void)
{
    if (get_camera_mode() != 1) {
        // Not in video mode: nothing to start; the phone's gate opens again.
        camera_status_set_recording(0);
        return 0;
    }
    return send_simple(__func__, __LINE__, 513);
}

int json_stop_record(void) { return send_simple(__func__, __LINE__, 514); }

int json_take_photo(void)
{
    if (get_camera_mode() != 0) {
        camera_status_set_photo_busy(0);
        return 0;
    }
    return send_simple(__func__, __LINE__, 769);
}

int start_record_any_mode(void)
{
    if (get_camera_mode() == 1) return json_start_record();
    JsonSession.record_after_switch.store(1);
    return json_switch_mode(1);
}

int take_photo_any_mode(void)
{
    if (get_camera_mode() == 0) return json_take_photo();
    JsonSession.photo_after_switch.store(1);
    return json_switch_mode(0);
}

int json_query_card(void) { return send_simple(__func__, __LINE__, 4097); }

int json_query_space(int total)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":5,\"token\":%d,\"type\":\"%s\"}", JsonSession.token.load(),
                          total ? "total" : "free");
    JsonSession.space_query.store(total ? 1 : 0);
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_set_bitrate(int value)
{
    if (value < 1 || value > 2048) return 0;
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":16,\"token\":%d,\"param\":\"%d\"}", JsonSession.token.load(),
                          value);
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_set_camera_clock(const char *text)
{
    if (!text) return 0;
    char value[kClockTextMax + 1];
    char buf[kClockTextMax + 1];
    std::memset(buf, 0, sizeof buf);
    if (!json_string(text, value, sizeof value)) {
        std::fprintf(stderr, "%s(line=%d):clock text too long, not sent!\n", __func__, __LINE__);
        return -1;
    }
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":2,\"token\":%d,\"type\":\"camera_clock\",\"param\":%s}",
                          JsonSession.token.load(), value);
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_set_video_resolution(int index)
{
    const char *v = json_video_resolution_text(index);
    if (!v) return 0;
    CameraSettings.req_resolution.store(index);
    return send_setting(__func__, __LINE__, v, "video_resolution");
}

int json_set_color_style(int index)
{
    const char *v = json_color_style_text(index);
    if (!v) return 0;
    CameraSettings.req_color_style.store(index);
    return send_setting(__func__, __LINE__, v, "color_style");
}

int json_set_video_quality(int index)
{
    const char *v = json_video_quality_text(index);
    if (!v) return 0;
    CameraSettings.req_video_quality.store(index);
    return send_setting(__func__, __LINE__, v, "video_quality");
}

int json_set_white_balance(int index)
{
    const char *v = json_white_balance_text(index);
    if (!v) return 0;
    CameraSettings.req_white_balance.store(index);
    return send_setting(__func__, __LINE__, v, "scene_white_balance");
}

int json_set_iso(int value)
{
    char v[16];
    if (value == 0) std::snprintf(v, sizeof v, "Auto");
    else std::snprintf(v, sizeof v, "%d", value);
    CameraSettings.req_iso.store(value);
    return send_setting(__func__, __LINE__, v, "fix_iso_value");
}

int json_set_exposure(int value)
{
    char v[16];
    std::snprintf(v, sizeof v, "%d", value);
    CameraSettings.req_exposure.store(value);
    return send_setting(__func__, __LINE__, v, "fix_exposure");
}

int json_set_manual_ae(int on)
{
    CameraSettings.req_manual_ae.store(on ? 1 : 0);
    return send_setting(__func__, __LINE__, on ? "on" : "off", "set_manual_ae_mode");
}

int json_restore_defaults(void) { return send_setting(__func__, __LINE__, "on", "default_setting"); }

namespace {
int json_get_setting(const char *fn, int line, const char *type)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":1,\"token\":%d,\"type\":\"%s\"}", JsonSession.token.load(),
                          type);
    send_formatted(fn, line, buf, n, (int)sizeof buf);
    return 0;
}
} // namespace

int json_get_iso(void) { return json_get_setting(__func__, __LINE__, "fix_iso_value"); }
int json_get_exposure(void) { return json_get_setting(__func__, __LINE__, "fix_exposure"); }

int json_send_setting1(void)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":4,\"token\":%d,\"param\":\"C\"}", JsonSession.token.load());
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_pre_change_request(void) { return send_simple(__func__, __LINE__, 260); }

int json_post_resolution_request(void)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":259,\"param\":\"none_force\",\"token\":%d}",
                          JsonSession.token.load());
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_register_tcp_client(void)
{
    char buf[kTextSize];
    std::memset(buf, 0, sizeof buf);
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":261,\"token\":%d,\"type\":\"TCP\",\"param\":\"127.0.0.1\"}",
                          JsonSession.token.load());
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_request_idr(const char *name)
{
    char value[kIdrTextMax + 1];
    char buf[kIdrTextMax + 1];
    std::memset(buf, 0, sizeof buf);
    if (!json_string(name ? name : "", value, sizeof value)) {
        std::fprintf(stderr, "%s(line=%d):clip name too long, not sent!\n", __func__, __LINE__);
        return -1;
    }
    int n = std::snprintf(buf, sizeof buf, "{\"msg_id\":1025,\"token\":%d,\"type\":\"idr\",\"param\":%s}",
                          JsonSession.token.load(), value);
    return send_formatted(__func__, __LINE__, buf, n, (int)sizeof buf);
}

int json_request_idr_named(const char *name)
{
    if (!name || !*name) return 0;
    return json_request_idr(name);
}

// ---- the phone's settings 2, 8 and 9 -----------------------------------------------

int request_video_resolution(int index)
{
    if (index == 1 || index == 3) return index;
    if (!json_video_resolution_text(index)) {
        // Refused here: the camera would otherwise be told to get ready for
        // a change that can never follow.
        std::fprintf(stderr, "%s(line=%d):no video resolution %d!\n", __func__, __LINE__, index);
        return -1;
    }
    if (get_camera_mode() == 0) return 0;
    CameraSettings.req_resolution.store(index);
    return json_pre_change_request();
}

int request_restore_defaults(void)
{
    CameraSettings.defaults_pending.store(1);
    return json_pre_change_request();
}

int apply_manual_ae(int value)
{
    int r = json_set_manual_ae(value);
    if (value == 0) {
        json_set_exposure(0);
        json_set_exposure(0);
        usleep(200000);
        json_set_iso(0);
        r = json_set_iso(0);
    }
    return r;
}

// ---- camera mode and the settings lock -----------------------------------------------

int get_camera_mode(void)
{
    pthread_mutex_lock(&JsonSession.settings_lock);
    int m = CameraSettings.conf_mode.load();
    pthread_mutex_unlock(&JsonSession.settings_lock);
    return m;
}

void camera_settings_lock(void) { pthread_mutex_lock(&JsonSession.settings_lock); }
void camera_settings_unlock(void) { pthread_mutex_unlock(&JsonSession.settings_lock); }

// ---- parsers ---------------------------------------------------------------------------

int parse_card_state(const char *text)
{
    static const char *const kStates[] = {
        "SD_SPEED_CHECKING", "SD_SPEED_LOW", "SD_SPEED_OK", "SD_NO_SPACE",
        "SD_ERROR", "SD_FORMAT_EXFAT", "SD_CARD_INSERTED", "SD_CARD_REMOVED",
    };
    if (!text) return CARD_UNKNOWN;
    for (int i = 0; i < 8; ++i)
        if (std::strstr(text, kStates[i])) return i + 1;
    return CARD_UNKNOWN;
}

int parse_setting_type(const cJSON *reply)
{
    static const struct {
        const char *text;
        int code;
    } kTypes[] = {
        {"camera_clock", 1},  {"color_style", 3},   {"scene_white_balance", 5},
        {"video_quality", 4}, {"video_resolution", 2}, {"fix_iso_value", 6},
        {"fix_exposure", 8},  {"set_manual_ae_mode", 7}, {"default_setting", 9},
    };
    if (!reply) return 10;
    const char *type = cJSON_GetStringValue(cJSON_GetObjectItem(reply, "type"));
    if (!type) return 10;
    for (const auto &t : kTypes)
        if (std::strstr(type, t.text)) return t.code;
    return 10;
}

int parse_camera_mode(const cJSON *reply)
{
    if (!reply) return 2;
    const char *param = cJSON_GetStringValue(cJSON_GetObjectItem(reply, "param"));
    if (!param) return 2;
    if (std::strstr(param, "PHOTO_MODE")) return 0;
    if (std::strstr(param, "VIDEO_MODE")) return 1;
    return 2;
}
