// The camera JSON client's shared state back to its start values (requested
// and confirmed settings, card, pending flags, status bytes, timers stopped),
// for the tests and the fuzz target that run many cases in one process.
#ifndef TESTS_CAMLINK_K47JSON_STATE_H
#define TESTS_CAMLINK_K47JSON_STATE_H

#include "handlers.h"
#include "k47json.h"

#include <initializer_list>

inline void k47_reset_client_state()
{
    CameraSettingsRecord &c = CameraSettings;
    for (std::atomic<int> *f : {&c.record_seconds, &c.req_resolution, &c.req_color_style, &c.req_video_quality,
                                &c.req_white_balance, &c.req_iso, &c.req_exposure, &c.defaults_pending,
                                &c.req_manual_ae, &c.req_mode, &c.conf_resolution, &c.conf_color_style,
                                &c.conf_white_balance, &c.conf_iso, &c.conf_exposure, &c.conf_manual_ae,
                                &c.conf_mode, &c.idr_size})
        f->store(0);
    CardInfo.total_space = 0;
    CardInfo.free_space = 0;
    CardInfo.state = CARD_UNKNOWN;
    JsonSession.record_after_switch = 0;
    JsonSession.photo_after_switch = 0;
    JsonSession.space_query = 0;
    camera_status_set_recording(0);
    camera_status_set_mode_switching(0);
    camera_status_set_photo_busy(0);
    camera_status_set_record_from_fc(0);
    camera_status_set_setting1_busy(0);
    card_report_request_set(0);
    json_record_timer_set(&JsonSession, 0);
    json_status_timer_set(&JsonSession, 0);
}

#endif
