// Camera JSON client: the connection to the camera application's JSON
// server, the requests, the replies and notifications, and the status report.
//
// A request operation builds its text, records in CameraSettings what it
// asks for, hands the text to k47_json_send and returns at once: 0 handed to
// the socket (or nothing to send), -2 not connected, -1 the send failed or
// the text was refused. The camera's answer is handled later on the JSON
// client thread, matched to the request by its "msg_id" alone.
#ifndef CAMLINK_K47JSON_H
#define CAMLINK_K47JSON_H

#include "timer.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

struct cJSON;

struct JsonSessionRecord {
    pthread_t thread;
    int socket;                      // replaced only under send_lock
    pthread_mutex_t send_lock;       // every write to socket, every change of connected and socket
    pthread_mutex_t settings_lock;   // conf_mode, conf_iso, conf_exposure, the status snapshot
    std::atomic<int> connected;      // 0 not connected, 2 connected
    std::atomic<int> token;          // session token, 0 until the session reply
    std::atomic<int> session_open;   // 1 once a session reply with a token was handled; never cleared
    std::atomic<int> space_query;    // 1 total space, 0 free space
    cl_timer record_timer;           // 1 s record time
    cl_timer status_timer;           // 300 ms camera status
    std::atomic<int> record_after_switch;
    std::atomic<int> photo_after_switch;
};

struct CameraSettingsRecord {
    std::atomic<int> record_seconds;
    std::atomic<int> req_resolution;
    std::atomic<int> req_color_style;
    std::atomic<int> req_video_quality;
    std::atomic<int> req_white_balance;
    std::atomic<int> req_iso;
    std::atomic<int> req_exposure;
    std::atomic<int> defaults_pending;
    std::atomic<int> req_manual_ae;
    std::atomic<int> req_mode;
    std::atomic<int> conf_resolution;
    std::atomic<int> conf_color_style;
    std::atomic<int> conf_white_balance;
    std::atomic<int> conf_iso;
    std::atomic<int> conf_exposure;
    std::atomic<int> conf_manual_ae;
    std::atomic<int> conf_mode;      // 0 photo, 1 video
    std::atomic<int> idr_size;
};

// Card states as the camera reports them.
enum {
    CARD_SPEED_CHECKING = 1,
    CARD_SPEED_LOW = 2,
    CARD_SPEED_OK = 3,
    CARD_NO_SPACE = 4,
    CARD_ERROR = 5,
    CARD_FORMAT_EXFAT = 6,
    CARD_INSERTED = 7,
    CARD_REMOVED = 8,
    CARD_UNKNOWN = 9,
};

struct CardInfoRecord {
    std::atomic<int> total_space;    // the camera's unit; the phone gets it / 1024
    std::atomic<int> free_space;
    std::atomic<int> state;          // 1..9, 9 at start
};

// The IDR data connection (opened on a successful msg_id 261 reply) and the
// fetch thread's wait points.
struct IdrContextRecord {
    pthread_mutex_t idr_lock;
    pthread_cond_t start_cond;
    pthread_cond_t size_cond;
    std::atomic<int> idr_socket;     // -1 while none is open
    std::atomic<int> open_result;    // -1 until tried, then 0 or -1
};

#define K47_IDR_NAME_SLOTS 8
#define K47_IDR_NAME_SIZE 512

extern JsonSessionRecord JsonSession;
extern CameraSettingsRecord CameraSettings;
extern CardInfoRecord CardInfo;
extern IdrContextRecord IdrContext;
// Clip names for the IDR fetch thread (nothing fills them).
extern char idr_name_slots[K47_IDR_NAME_SLOTS][K47_IDR_NAME_SIZE];

// Hands the whole text to the camera socket under send_lock. -2 not
// connected (nothing queued), -1 the send failed (connected becomes 0, the
// JSON thread reconnects), 0 sent.
int k47_json_send(JsonSessionRecord *session, const char *text, int length);

// Requests.
int json_start_session(void);
int json_switch_mode(int mode);
int json_query_mode(void);
int json_start_record(void);
int json_stop_record(void);
int json_take_photo(void);
int start_record_any_mode(void);
int take_photo_any_mode(void);
int json_query_card(void);
int json_query_space(int total);
int json_set_bitrate(int value);
int json_set_camera_clock(const char *text);
int json_set_video_resolution(int index);
int json_set_color_style(int index);
int json_set_video_quality(int index);
int json_set_white_balance(int index);
int json_set_iso(int value);
int json_set_exposure(int value);
int json_set_manual_ae(int on);
int json_restore_defaults(void);
int json_get_iso(void);
int json_get_exposure(void);
int json_send_setting1(void);
int json_pre_change_request(void);
int json_post_resolution_request(void);
int json_register_tcp_client(void);
int json_request_idr(const char *name);
int json_request_idr_named(const char *name);
// The phone's settings 2, 8 and 9.
int request_video_resolution(int index);
int request_restore_defaults(void);
int apply_manual_ae(int value);

// The "param" texts of the setting tables; null for an index without one.
const char *json_video_resolution_text(int index);
const char *json_color_style_text(int index);
const char *json_video_quality_text(int index);
const char *json_white_balance_text(int index);

// The confirmed camera mode (0 photo, 1 video), read under settings_lock.
int get_camera_mode(void);
void camera_settings_lock(void);
void camera_settings_unlock(void);

// Parsers.
int parse_card_state(const char *text);
int parse_setting_type(const cJSON *reply);
int parse_camera_mode(const cJSON *reply);

// Receiving side.
void k47_json_init(void);
void k47_json_exit(void);
// Steps of k47_json_init before the thread starts: the session back to its
// start values (no socket, not connected, no token) and the two timers
// created. The locks are initialised statically.
void k47_json_session_init(JsonSessionRecord *session);
void *k47_json_thread(void *session);
// One text, zero-terminated: parsed with cJSON and acted on.
void handle_camera_message(JsonSessionRecord *session, const char *text);
// One parsed text (a reply by "msg_id", then a notification by "notify_id").
void handle_camera_tree(JsonSessionRecord *session, const cJSON *tree);
int handle_get_setting_reply(JsonSessionRecord *session, const cJSON *reply);
int handle_set_setting_reply(JsonSessionRecord *session, const cJSON *reply);
int card_state_to_link_code(int state);
void send_camera_status(union sigval sv);
void json_record_timer_create(JsonSessionRecord *session);
void json_status_timer_create(JsonSessionRecord *session);
int json_record_timer_set(JsonSessionRecord *session, int ms);
int json_status_timer_set(JsonSessionRecord *session, int ms);
int k47_idr_data_socket_init(IdrContextRecord *idr);
void *k47_video_idr_thread(void *idr);

// The camera connection is a byte stream without framing: the receive side
// splits it into texts. Texts that arrive together are each handled; a text
// split over receives is kept until it is whole. Bytes before a text's "{"
// are dropped; an unfinished text longer than K47_JSON_TAIL_MAX is dropped.
#define K47_JSON_RECV_MAX 4095
#define K47_JSON_TAIL_MAX 8192

struct JsonStream {
    int len;                          // bytes kept in buf
    unsigned long texts;              // texts handed on
    unsigned long dropped_texts;      // balanced texts that did not parse
    unsigned long dropped_bytes;      // bytes outside any text
    unsigned long overflows;          // unfinished texts dropped at the bound
    char buf[K47_JSON_TAIL_MAX + K47_JSON_RECV_MAX + 1];
};

typedef void (*json_text_fn)(JsonSessionRecord *session, const cJSON *tree);

void json_stream_reset(JsonStream *stream);
// Appends n bytes (any number; taken in receives of at most
// K47_JSON_RECV_MAX) and passes every whole text to fn. Returns the number
// of texts passed on.
int json_stream_feed(JsonStream *stream, const char *data, int n, json_text_fn fn, JsonSessionRecord *session);

#endif
