// Camera JSON client, receiving side: start-up, the JSON client thread
// (connect, session start, receive, reconnect), the splitting of the byte
// stream into texts, the handling of every reply and notification, the
// acknowledgements to the phone and the camera events to the flight
// controller, the card state machine, the record-time and status timers, the
// 300 ms camera status report and the IDR data connection.
//
// All replies and notifications are handled on the JSON client thread, one
// text at a time; the status report runs on its timer's own thread.
#include "k47json.h"

#include "camconf.h"
#include "clsched.h"
#include "fclink.h"
#include "handlers.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cjson/cJSON.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

IdrContextRecord IdrContext = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                               {-1}, {-1}};
char idr_name_slots[K47_IDR_NAME_SLOTS][K47_IDR_NAME_SIZE];

namespace {

// The JSON thread's receive stream (only that thread touches it).
JsonStream g_stream;

// Reply results as the acknowledgements carry them.
const int kOk = 0;
const int kFailed = 4;

// ---- members of a parsed text ------------------------------------------------------------

const cJSON *member(const cJSON *tree, const char *key)
{
    return cJSON_GetObjectItem(tree, key);
}

// cJSON's integer value of the member (0 for a member that is not a number).
int member_int(const cJSON *tree, const char *key)
{
    const cJSON *m = member(tree, key);
    return m ? m->valueint : 0;
}

const char *member_text(const cJSON *tree, const char *key)
{
    return cJSON_GetStringValue(member(tree, key));
}

// "rval" present and 0.
bool rval_ok(const cJSON *tree)
{
    return member(tree, "rval") && member_int(tree, "rval") == 0;
}

// The result r of the acknowledgements: 0 when "rval" is present and 0,
// else 4 (missing or not 0).
int reply_result(const cJSON *tree)
{
    return rval_ok(tree) ? kOk : kFailed;
}

// A decimal number in a text: optional blanks and sign, then digits; 0
// without digits; bounded to the int range.
int text_to_int(const char *text)
{
    if (!text) return 0;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// ---- to the phone ----------------------------------------------------------------------------

void setting_ack(int setting, int result, int value)
{
    MavlinkSettingAck ack;
    std::memset(&ack, 0, sizeof ack);
    ack.setting = (uint8_t)setting;
    ack.ack_msgid = MAVLINK_MSG_ID_COMMAND_LONG;   // 76
    ack.ack_info = 180;
    ack.result = (uint8_t)result;
    ack.value = (uint8_t)(value & 0xFF);
    mavlink_send_setting_ack(ack);
}

void clock_ack(int result)
{
    MavlinkSettingAck ack;
    std::memset(&ack, 0, sizeof ack);
    ack.ack_msgid = MAVLINK_MSG_ID_TIMESYNC;   // 111
    ack.ack_info = (uint8_t)result;
    mavlink_send_setting_ack(ack);
}

uint32_t ack_word(int command, int result)
{
    return ((uint32_t)command & 0xFFFFu) | (((uint32_t)result & 0xFFu) << 16);
}

float space_for_phone(int value)
{
    return (float)(int32_t)(value >> 10);
}

void card_report(float total, float free_space, int code)
{
    MavlinkCardReport rep;
    std::memset(&rep, 0, sizeof rep);
    rep.total = total;
    rep.free = free_space;
    rep.card_code = (uint8_t)code;
    mavlink_send_card_report(rep);
}

void confirm_locked(std::atomic<int> &field, int value)
{
    camera_settings_lock();
    field.store(value);
    camera_settings_unlock();
}

void stop_recording_state(JsonSessionRecord *session)
{
    camera_status_set_recording(0);
    json_record_timer_set(session, 0);
}

// ---- replies -------------------------------------------------------------------------------------

void session_reply(JsonSessionRecord *session, const cJSON *tree)
{
    if (!member(tree, "param")) return;
    session->token.store(member_int(tree, "param"));
    session->session_open.store(1);
    load_camera_config(session);
    json_status_timer_set(session, 300);
    json_query_card();
}

void switch_reply(JsonSessionRecord *session, int r)
{
    if (r == kOk) confirm_locked(CameraSettings.conf_mode, CameraSettings.req_mode.load());
    setting_ack(10, r, CameraSettings.conf_mode.load());
    camera_status_set_mode_switching(0);
    // The pending request goes out whatever the result; it tests the mode
    // itself. A recording goes first: the photo waits for a later switch.
    if (session->record_after_switch.load() == 1) {
        usleep(500000);
        json_start_record();
        session->record_after_switch.store(0);
    } else if (session->photo_after_switch.load() == 1) {
        usleep(500000);
        json_take_photo();
        session->photo_after_switch.store(0);
    }
}

void record_start_reply(JsonSessionRecord *session, int r)
{
    if (r == kOk) {
        CameraSettings.record_seconds.store(0);
        camera_status_set_recording(1);
        json_record_timer_set(session, 1000);
    }
    if (camera_status_get_record_from_fc() == 1) fc_send_command_ack(ack_word(2500, r));
    else mavlink_send_command_ack(ack_word(2500, r));
    if (r == kOk) fc_notify_camera_event(3);
}

void record_stop_reply(JsonSessionRecord *session, int r)
{
    stop_recording_state(session);
    mavlink_send_command_ack(ack_word(2501, r));
    if (r == kOk) fc_notify_camera_event(4);
    json_query_card();
}

void photo_reply(int r)
{
    mavlink_send_command_ack(ack_word(2001, r));
    if (r == kOk) fc_notify_camera_event(1);
}

void card_query_reply(const cJSON *tree)
{
    if (!member(tree, "rval")) return;
    switch (member_int(tree, "rval")) {
    case 0:
        CardInfo.state.store(CARD_INSERTED);
        json_query_space(1);
        break;
    case -1:
        CardInfo.state.store(CARD_FORMAT_EXFAT);
        report_card_state(CARD_FORMAT_EXFAT);
        break;
    case -2:
        CardInfo.state.store(CARD_REMOVED);
        card_report(0.0f, 0.0f, 1);
        break;
    default:
        break;
    }
}

// Returns false for a failed space reply (photo_busy then stays as it is).
bool space_reply(JsonSessionRecord *session, const cJSON *tree)
{
    if (member(tree, "rval") && member_int(tree, "rval") != 0) {
        report_card_state(CARD_ERROR);
        return false;
    }
    int v = member_int(tree, "param");
    if (session->space_query.load() == 1) {
        CardInfo.total_space.store(v);
        json_query_space(0);
    } else {
        CardInfo.free_space.store(v);
        if (card_report_requested() == 1) {
            card_report_request_set(0);
            card_report(space_for_phone(CardInfo.total_space.load()), space_for_phone(CardInfo.free_space.load()), 0);
        }
    }
    return true;
}

void pre_change_reply(int r)
{
    int defaults = CameraSettings.defaults_pending.load();
    if (r == kOk) {
        if (defaults == 1) json_restore_defaults();
        else json_set_video_resolution(CameraSettings.req_resolution.load());
    } else {
        setting_ack(defaults == 1 ? 9 : 2, kFailed, CameraSettings.conf_resolution.load());
    }
    CameraSettings.defaults_pending.store(0);
}

void post_resolution_reply(JsonSessionRecord *session, int r)
{
    if (r == kOk) {
        CameraSettings.conf_manual_ae.store(0);
        CameraSettings.conf_resolution.store(CameraSettings.req_resolution.load());
        json_set_iso(0);
        json_set_exposure(0);
        save_camera_config(session);
        setting_ack(2, kOk, CameraSettings.conf_resolution.load());
    } else {
        setting_ack(2, kFailed, CameraSettings.conf_resolution.load());
    }
}

void idr_clip_reply(const cJSON *tree)
{
    pthread_mutex_lock(&IdrContext.idr_lock);
    CameraSettings.idr_size.store(0);
    if (rval_ok(tree) && member_int(tree, "size") != 0) CameraSettings.idr_size.store(member_int(tree, "size"));
    pthread_cond_signal(&IdrContext.size_cond);
    pthread_mutex_unlock(&IdrContext.idr_lock);
}

// Returns false when photo_busy has to stay as it is.
bool handle_reply(JsonSessionRecord *session, const cJSON *tree)
{
    int r = reply_result(tree);
    switch (member_int(tree, "msg_id")) {
    case 257: session_reply(session, tree); break;
    case 772: switch_reply(session, r); break;
    case 513: record_start_reply(session, r); break;
    case 514: record_stop_reply(session, r); break;
    case 769: photo_reply(r); break;
    case 4097: card_query_reply(tree); break;
    case 5: return space_reply(session, tree);
    case 16:
        if (rval_ok(tree)) fc_bitrate_applied_set(1);
        break;
    case 4:
        setting_ack(1, r, 0);
        camera_status_set_setting1_busy(0);
        break;
    case 1: handle_get_setting_reply(session, tree); break;
    case 2: handle_set_setting_reply(session, tree); break;
    case 260: pre_change_reply(r); break;
    case 259: post_resolution_reply(session, r); break;
    case 261:
        if (rval_ok(tree)) IdrContext.open_result.store(k47_idr_data_socket_init(&IdrContext));
        break;
    case 1025: idr_clip_reply(tree); break;
    default: break;
    }
    return true;
}

// ---- notifications --------------------------------------------------------------------------

void card_notification(JsonSessionRecord *session, const char *text)
{
    int s = parse_card_state(text);
    int old = CardInfo.state.load();
    if (s == CARD_REMOVED) {
        CardInfo.total_space.store(0);
        CardInfo.free_space.store(0);
    }
    if (s == CARD_INSERTED && old != CARD_FORMAT_EXFAT) json_query_card();
    if (s == CARD_SPEED_OK && old == CARD_SPEED_CHECKING) json_query_card();
    // An inserted card does not leave the error and exFAT states.
    if (s == CARD_INSERTED && (old == CARD_ERROR || old == CARD_FORMAT_EXFAT)) return;
    CardInfo.state.store(s);
    if (s != CARD_INSERTED && s != CARD_REMOVED && s != CARD_UNKNOWN) report_card_state(s);
    if (s == CARD_NO_SPACE || s == CARD_ERROR || s == CARD_REMOVED) {
        camera_status_set_photo_busy(0);
        stop_recording_state(session);
    }
}

void handle_notification(JsonSessionRecord *session, const cJSON *tree)
{
    int id = member_int(tree, "notify_id");
    const char *text = member_text(tree, "param");
    if (!text) return;
    switch (id) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 9:
        card_notification(session, text);
        break;
    case 5:
        report_card_code(255);
        break;
    default:
        break;
    }
}

// ---- splitting the stream ---------------------------------------------------------------------

// Length of the JSON value that starts with '{' at p (strings and escapes
// respected), or 0 when it does not end within n bytes.
int balanced_length(const char *p, int n)
{
    int depth = 0;
    bool in_string = false;
    for (int i = 0; i < n; ++i) {
        char c = p[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Handles every whole text in the stream's buffer and keeps what is left.
int stream_drain(JsonStream *s, json_text_fn fn, JsonSessionRecord *session)
{
    int handled = 0;
    int pos = 0;
    while (pos < s->len) {
        if (is_blank(s->buf[pos])) {
            ++pos;
            continue;
        }
        if (s->buf[pos] != '{') {
            // Not the start of a text: dropped up to the next '{'.
            const char *next = (const char *)std::memchr(s->buf + pos, '{', (size_t)(s->len - pos));
            int to = next ? (int)(next - s->buf) : s->len;
            s->dropped_bytes += (unsigned long)(to - pos);
            pos = to;
            continue;
        }
        const char *end = nullptr;
        cJSON *tree = cJSON_ParseWithLengthOpts(s->buf + pos, (size_t)(s->len - pos), &end, 0);
        if (tree) {
            // cJSON's parse end is where this text stops and the next begins.
            int used = end ? (int)(end - (s->buf + pos)) : 0;
            if (used <= 0 || used > s->len - pos) used = s->len - pos;
            if (fn) fn(session, tree);
            cJSON_Delete(tree);
            ++handled;
            ++s->texts;
            pos += used;
            continue;
        }
        int whole = balanced_length(s->buf + pos, s->len - pos);
        if (whole == 0) break;   // the rest of the text is still to come
        // A whole text that is not JSON: dropped without any effect.
        ++s->dropped_texts;
        pos += whole;
    }
    if (pos > 0) {
        std::memmove(s->buf, s->buf + pos, (size_t)(s->len - pos));
        s->len -= pos;
    }
    if (s->len > K47_JSON_TAIL_MAX) {
        std::fprintf(stderr, "%s(line=%d):unfinished text of %d bytes dropped!\n", "json_stream_feed", __LINE__,
                     s->len);
        ++s->overflows;
        s->len = 0;
    }
    s->buf[s->len] = '\0';
    return handled;
}

} // namespace

void json_stream_reset(JsonStream *stream)
{
    if (!stream) return;
    stream->len = 0;
    stream->buf[0] = '\0';
}

int json_stream_feed(JsonStream *stream, const char *data, int n, json_text_fn fn, JsonSessionRecord *session)
{
    if (!stream || !data || n <= 0) return 0;
    int handled = 0;
    while (n > 0) {
        int chunk = n < K47_JSON_RECV_MAX ? n : K47_JSON_RECV_MAX;
        std::memcpy(stream->buf + stream->len, data, (size_t)chunk);
        stream->len += chunk;
        stream->buf[stream->len] = '\0';
        data += chunk;
        n -= chunk;
        handled += stream_drain(stream, fn, session);
    }
    return handled;
}

// ---- handling one text ----------------------------------------------------------------------------

void handle_camera_tree(JsonSessionRecord *session, const cJSON *tree)
{
    if (!session || !tree) return;
    if (member(tree, "msg_id")) {
        if (handle_reply(session, tree)) camera_status_set_photo_busy(0);
    }
    if (member(tree, "notify_id")) handle_notification(session, tree);
}

void handle_camera_message(JsonSessionRecord *session, const char *text)
{
    if (!text) return;
    cJSON *tree = cJSON_Parse(text);
    if (!tree) return;   // not JSON: nothing happens
    handle_camera_tree(session, tree);
    cJSON_Delete(tree);
}

int handle_get_setting_reply(JsonSessionRecord *session, const cJSON *reply)
{
    if (!session || !reply) return -1;
    int type = parse_setting_type(reply);
    const char *text = member_text(reply, "param");
    if ((type != 6 && type != 8) || !rval_ok(reply) || !text) return 0;
    confirm_locked(type == 6 ? CameraSettings.conf_iso : CameraSettings.conf_exposure, text_to_int(text));
    return 0;
}

int handle_set_setting_reply(JsonSessionRecord *session, const cJSON *reply)
{
    if (!session || !reply) return -1;
    int r = reply_result(reply);
    CameraSettingsRecord &cs = CameraSettings;
    switch (parse_setting_type(reply)) {
    case 1:
        if (r == kOk) set_clock_confirmed(1);
        clock_ack(r);
        break;
    case 2:
        if (r == kOk) json_post_resolution_request();
        else setting_ack(2, kFailed, cs.conf_resolution.load());
        break;
    case 3:
        if (r == kOk) {
            cs.conf_color_style.store(cs.req_color_style.load());
            save_camera_config(session);
        }
        setting_ack(3, r, cs.conf_color_style.load());
        break;
    case 5:
        if (r == kOk) {
            cs.conf_white_balance.store(cs.req_white_balance.load());
            save_camera_config(session);
        }
        setting_ack(5, r, cs.conf_white_balance.load());
        break;
    case 6:
        if (r == kOk) confirm_locked(cs.conf_iso, cs.req_iso.load());
        setting_ack(6, r, cs.conf_iso.load());
        break;
    case 8:
        if (r == kOk) confirm_locked(cs.conf_exposure, cs.req_exposure.load());
        setting_ack(7, r, cs.conf_exposure.load());
        break;
    case 7:
        if (r == kOk) {
            cs.conf_manual_ae.store(cs.req_manual_ae.load());
            if (cs.conf_manual_ae.load() == 1) {
                json_get_iso();
                json_get_exposure();
            }
        }
        setting_ack(8, r, cs.conf_manual_ae.load());
        break;
    case 9:
        if (r == kOk) remove_camera_config();
        setting_ack(9, r, 0);
        break;
    case 4:
        // The quality has no confirmed value: the acknowledgement carries
        // the quality asked for.
        setting_ack(4, r, cs.req_video_quality.load());
        break;
    default:
        setting_ack(0, r, 0);
        break;
    }
    return 0;
}

int card_state_to_link_code(int state)
{
    if (state >= CARD_SPEED_CHECKING && state <= CARD_FORMAT_EXFAT) return state + 3;
    if (state == CARD_INSERTED) return 0;
    if (state == CARD_REMOVED) return 1;
    return 2;
}

// ---- status report and timers -----------------------------------------------------------------

void send_camera_status(union sigval)
{
    const CameraSettingsRecord &cs = CameraSettings;
    uint32_t link = (uint32_t)card_state_to_link_code(CardInfo.state.load());
    // Each value in its own bits: a value wider than its place (a camera's
    // ISO above 65535, a negative value) never runs into its neighbours.
    camera_settings_lock();
    uint32_t w1 = ((uint32_t)cs.conf_resolution.load() & 0xFu) | (((uint32_t)cs.conf_color_style.load() & 0xFu) << 4) |
                  (((uint32_t)cs.conf_white_balance.load() & 0xFu) << 8) |
                  (((uint32_t)cs.conf_manual_ae.load() & 0xFu) << 12) | (((uint32_t)cs.conf_mode.load() & 0xFu) << 16) |
                  ((link & 0xFFFu) << 20);
    uint32_t w2 = ((uint32_t)cs.conf_iso.load() & 0xFFFFu) | (((uint32_t)cs.conf_exposure.load() & 0xFFFFu) << 16);
    camera_settings_unlock();

    MavlinkCommandLong c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(&c.param1, &w1, sizeof w1);   // bit for bit, not converted
    std::memcpy(&c.param2, &w2, sizeof w2);
    c.param3 = space_for_phone(CardInfo.total_space.load());
    c.param4 = space_for_phone(CardInfo.free_space.load());
    c.param7 = 1.0f;
    c.command = 2;
    mavlink_send_command_long(c);
}

void json_record_timer_create(JsonSessionRecord *session)
{
    if (session) create_timer(&session->record_timer, record_time_tick);
}

void json_status_timer_create(JsonSessionRecord *session)
{
    if (session) create_timer(&session->status_timer, send_camera_status);
}

int json_record_timer_set(JsonSessionRecord *session, int ms)
{
    return session ? set_timer_period_ms(&session->record_timer, ms) : -1;
}

int json_status_timer_set(JsonSessionRecord *session, int ms)
{
    return session ? set_timer_period_ms(&session->status_timer, ms) : -1;
}

// ---- start-up and the JSON client thread -----------------------------------------------------

void k47_json_session_init(JsonSessionRecord *session)
{
    if (!session) return;
    session->socket = -1;
    session->connected.store(0);
    session->token.store(0);
    session->session_open.store(0);
    session->space_query.store(0);
    session->record_after_switch.store(0);
    session->photo_after_switch.store(0);
    session->record_timer.created.store(0);
    session->status_timer.created.store(0);
    IdrContext.open_result.store(-1);
    IdrContext.idr_socket.store(-1);
    // The send and settings locks, the IDR lock and its conditions are
    // initialised where they are defined (default attributes), so they are
    // ready before any thread can use them and never initialised twice.
    json_record_timer_create(session);
    json_status_timer_create(session);
}

void k47_json_init(void)
{
    JsonSessionRecord *session = &JsonSession;
    k47_json_session_init(session);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, k47_json_thread, session) == 0) {
        cl_set_sched_rr(tid, 2);
        session->thread = tid;
    } else {
        std::fprintf(stderr, "%s(line=%d):json thread not started!\n", __func__, __LINE__);
    }
    std::printf("%s(line=%d):k47 json init!\n", __func__, __LINE__);
}

void k47_json_exit(void)
{
    pthread_mutex_destroy(&JsonSession.send_lock);
    pthread_mutex_destroy(&JsonSession.settings_lock);
    std::printf("%s(line=%d):k47 json exit!\n", __func__, __LINE__);
}

namespace {

bool camera_address(int port, sockaddr_in *sa)
{
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons((uint16_t)port);
    return inet_pton(AF_INET, cl_setting("CAMLINK_CAMERA_HOST"), &sa->sin_addr) == 1;
}

// A new socket for the session, installed under send_lock with connected 0:
// no request can reach the old one any more. -1 when none could be made.
int replace_socket(JsonSessionRecord *session)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pthread_mutex_lock(&session->send_lock);
    session->connected.store(0);
    int old = session->socket;
    session->socket = fd;
    pthread_mutex_unlock(&session->send_lock);
    if (old >= 0) close(old);
    return fd;
}

void set_connected(JsonSessionRecord *session, int v)
{
    pthread_mutex_lock(&session->send_lock);
    session->connected.store(v);
    pthread_mutex_unlock(&session->send_lock);
}

} // namespace

void *k47_json_thread(void *arg)
{
    JsonSessionRecord *session = (JsonSessionRecord *)arg;
    pthread_detach(pthread_self());
    set_connected(session, 0);
    static char buf[K47_JSON_RECV_MAX + 1];
    for (;;) {
        int fd = replace_socket(session);
        if (fd < 0) {
            std::printf("%s(line=%d):socket fail!\n", __func__, __LINE__);
            return nullptr;
        }
        std::printf("%s(line=%d):socket ok!\n", __func__, __LINE__);

        sockaddr_in sa;
        bool have_addr = camera_address(cl_setting_int("CAMLINK_CAMERA_JSON_PORT"), &sa);
        for (;;) {
            std::printf("%s(line=%d):connecting json!\n", __func__, __LINE__);
            if (have_addr && connect(fd, (sockaddr *)&sa, sizeof sa) == 0) break;
            std::fprintf(stderr, "%s(line=%d):connect json error!\n", __func__, __LINE__);
            std::perror("call connect");
            sleep(2);
        }
        set_connected(session, 2);
        std::printf("%s(line=%d):connect json ok!\n", __func__, __LINE__);
        // Nothing of the last connection joins a text of this one.
        json_stream_reset(&g_stream);
        // Every connection opens its session: a camera application that has
        // restarted knows nothing of the token it gave before. Until its
        // reply the old token stays in use.
        json_start_session();

        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            int r = poll(&pf, 1, 2000);
            if (r < 0) {
                if (errno == EINTR) continue;
                std::printf("%s(line=%d):select failed,exit!\n", __func__, __LINE__);
                std::perror("select failed");
                break;
            }
            if (r == 0) {
                if (session->connected.load() == 0) break;   // a send failed meanwhile
                continue;
            }
            ssize_t n = recv(fd, buf, K47_JSON_RECV_MAX, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;   // the camera closed the connection, or an error
            buf[n] = '\0';
            json_stream_feed(&g_stream, buf, (int)n, handle_camera_tree, session);
            if (session->connected.load() == 0) break;
        }
        // Reconnect on a new socket (replace_socket sets connected to 0).
    }
}

// ---- IDR data connection ------------------------------------------------------------------------

int k47_idr_data_socket_init(IdrContextRecord *idr)
{
    if (!idr) return -1;
    // A second registration replaces the data connection: the earlier one is closed.
    int old = idr->idr_socket.exchange(-1);
    if (old >= 0) close(old);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("%s(line=%d):socket fail!\n", __func__, __LINE__);
        return -1;
    }
    std::printf("%s(line=%d):idr data socket ok!\n", __func__, __LINE__);
    struct timeval tv = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        std::printf("%s(line=%d):set idr socket timeout error!\n", __func__, __LINE__);
        std::perror("socket timeout error");
        close(fd);
        return -1;
    }
    sockaddr_in sa;
    if (!camera_address(cl_setting_int("CAMLINK_CAMERA_IDR_PORT"), &sa) ||
        connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        std::printf("%s(line=%d):connect json error!\n", __func__, __LINE__);
        std::perror("call connect");
        close(fd);
        return -1;
    }
    idr->idr_socket.store(fd);
    return 0;
}

void *k47_video_idr_thread(void *arg)
{
    IdrContextRecord *idr = (IdrContextRecord *)arg;
    pthread_detach(pthread_self());
    static char data[4096];
    for (;;) {
        pthread_mutex_lock(&idr->idr_lock);
        while (camera_status_get_recording() != 2) pthread_cond_wait(&idr->start_cond, &idr->idr_lock);
        pthread_mutex_unlock(&idr->idr_lock);
        for (int i = 0; i < K47_IDR_NAME_SLOTS && idr_name_slots[i][0]; ++i) {
            char name[K47_IDR_NAME_SIZE];
            std::memcpy(name, idr_name_slots[i], sizeof name);
            name[sizeof name - 1] = '\0';
            json_request_idr_named(name);
            pthread_mutex_lock(&idr->idr_lock);
            if (CameraSettings.idr_size.load() == 0) pthread_cond_wait(&idr->size_cond, &idr->idr_lock);
            char *dot = std::strchr(name, '.');
            int size = CameraSettings.idr_size.load();
            // Only a plain clip name becomes a file name: nothing of the
            // camera's text can point the file elsewhere.
            if (size > 0 && dot && !std::strchr(name, '/')) {
                *dot = '\0';
                char path[K47_IDR_NAME_SIZE + 8];
                std::snprintf(path, sizeof path, "%s.h264", name);
                FILE *f = std::fopen(path, "w+e");
                int got = 0;
                while (f && got < size) {
                    int want = size - got < (int)sizeof data ? size - got : (int)sizeof data;
                    ssize_t n = recv(idr->idr_socket.load(), data, (size_t)want, 0);
                    if (n <= 0) break;
                    if (std::fwrite(data, 1, (size_t)n, f) != (size_t)n) {
                        std::printf("%s(line=%d):write thumb error!\n", __func__, __LINE__);
                        break;
                    }
                    got += (int)n;
                }
                if (f) std::fclose(f);
            }
            pthread_mutex_unlock(&idr->idr_lock);
            idr_name_slots[i][0] = '\0';
            CameraSettings.idr_size.store(0);
        }
        camera_status_set_recording(0);
    }
    return nullptr;
}
