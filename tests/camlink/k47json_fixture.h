// In-process fixture of the camera JSON client: the camera connection is one
// end of a socket pair whose other end the test reads (split into texts by
// the simulated camera's own splitter), the phone connection another pair
// whose frames the test decodes with the simulated peers' framing. Commands
// go to the fake runner, the settings file lies in a temporary folder.
#ifndef TESTS_CAMLINK_K47JSON_FIXTURE_H
#define TESTS_CAMLINK_K47JSON_FIXTURE_H

#include "camlink_harness.h"
#include "handlers.h"
#include "k47json.h"
#include "k47json_state.h"
#include "mavlink_server.h"
#include "sim_camera.h"
#include "sim_mavlink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace k47test {

inline clh::InProcessSettings &settings()
{
    static clh::InProcessSettings s;
    return s;
}

// Bytes waiting on a descriptor, read without blocking (after a short
// settle so that a text written just now has arrived).
inline std::string drain(int fd, int settle_ms = 20)
{
    std::string out;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, settle_ms) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// A phone frame as "<msgid>:<payload hex>".
inline std::string frame_text(const simpeers::Frame &f)
{
    return std::to_string(f.msgid) + ":" + simpeers::hex(f.payload);
}

class JsonClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        settings();
        setenv("CAMLINK_CAM_CONF", settings().dir().file("cam.conf").c_str(), 1);
        static bool ready = false;
        if (!ready) {
            ready = true;
            k47_json_session_init(&JsonSession);
            sem_init(&MavlinkContext.SendSem, 0, 1);
        }
    }

    void SetUp() override
    {
        int cam[2], ph[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cam), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ph), 0);
        JsonSession.socket = cam[0];
        camera_fd = cam[1];
        JsonSession.connected = 2;
        JsonSession.token = 0;
        MavlinkContext.HBConnFd = ph[0];
        phone_fd = ph[1];
        MavlinkContext.LinkState = MAVLINK_LINK_LINKED;
        MavlinkContext.SendEnable = 1;
        reset_state();
    }

    void TearDown() override
    {
        json_record_timer_set(&JsonSession, 0);
        json_status_timer_set(&JsonSession, 0);
        MavlinkContext.SendEnable = 0;
        MavlinkContext.LinkState = MAVLINK_LINK_IDLE;
        MavlinkContext.HBConnFd = 0;
        JsonSession.connected = 0;
        close(JsonSession.socket);
        JsonSession.socket = -1;
        close(camera_fd);
        close(phone_fd);
        unlink(settings().dir().file("cam.conf").c_str());
    }

    static void reset_state()
    {
        k47_reset_client_state();
        JsonSession.session_open = 0;
    }

    // Texts the camera got since the last call.
    std::vector<std::string> camera_texts(int settle_ms = 20)
    {
        std::string bytes = drain(camera_fd, settle_ms);
        std::string stray;
        std::vector<std::string> t = splitter.feed(bytes.data(), bytes.size(), &stray);
        EXPECT_EQ(stray, "");
        return t;
    }

    // Phone frames since the last call ("<msgid>:<hex>"), the periodic ones
    // (status COMMAND_LONG, record-time TIMESYNC) left out unless asked for.
    std::vector<std::string> phone_frames(bool with_periodic = false, int settle_ms = 20)
    {
        std::string bytes = drain(phone_fd, settle_ms);
        std::vector<std::string> out;
        for (const simpeers::Frame &f : dec.feed((const uint8_t *)bytes.data(), bytes.size())) {
            EXPECT_TRUE(f.crc_ok) << frame_text(f);
            if (!with_periodic && (f.msgid == 76 || f.msgid == 111)) continue;
            out.push_back(frame_text(f));
        }
        return out;
    }

    // Period of a timer in ms (0 when disarmed).
    static long timer_period_ms(cl_timer &t)
    {
        if (t.created.load() != 1) return -1;
        struct itimerspec its;
        if (timer_gettime(t.id, &its) != 0) return -1;
        return its.it_interval.tv_sec * 1000 + its.it_interval.tv_nsec / 1000000;
    }

    static void set_mode(int m)
    {
        camera_settings_lock();
        CameraSettings.conf_mode = m;
        camera_settings_unlock();
    }

    int camera_fd = -1;
    int phone_fd = -1;
    simpeers::TextSplitter splitter;
    simpeers::FrameDecoder dec;
};

} // namespace k47test

#endif
