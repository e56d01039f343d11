// Camera JSON client: the connection to the camera application's JSON
// server, the requests, the replies and notifications, and the status report.
//
// A request operation builds its text, records in CameraSettings what it
// asks for, hands the text to k47_json_send and returns at once: 0 handed to
// the socket (or nothing to send), -2 not connected. The camera's answer is
// handled later on the JSON client thread.
#ifndef CAMLINK_K47JSON_H
#define CAMLINK_K47JSON_H

#include "timer.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

struct cJSON;

struct JsonSessionRecord {
    pthread_t thread;
    int socket;
    pthread_mutex_t send_lock;       // every write to socket, every change of connected
    pthread_mutex_t settings_lock;   // conf_mode, conf_iso, conf_exposure, the status snapshot
    std::atomic<int> connected;      // 0 not connected, 2 connected
    std::atomic<int> token;          // session token, 0 until the session reply
    std::atomic<int> session_open;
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

struct CardInfoRecord {
    std::atomic<int> total_space;
    std::atomic<int> free_space;
    std::atomic<int> state;          // 1..9, 9 at start
};

extern JsonSessionRecord JsonSession;
extern CameraSettingsRecord CameraSettings;
extern CardInfoRecord CardInfo;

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
void *k47_json_thread(void *session);
void handle_camera_message(JsonSessionRecord *session, const char *text);
int card_state_to_link_code(int state);
void send_camera_status(union sigval sv);

#endif
