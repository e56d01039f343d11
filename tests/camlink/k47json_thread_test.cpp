// The JSON client thread in process against the simulated camera: connect
// and session, replies split over receives or joined in one, a camera that
// restarts (reconnect, new session, new token), requests while the camera
// is away, a camera that never answers, and no request ever reaching a
// descriptor that the thread has closed.
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "handlers.h"
#include "k47json.h"
#include "sim_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using ms = std::chrono::milliseconds;

simpeers::Camera *g_cam = nullptr;
using clh::wait_until;

class JsonThread : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static clh::InProcessSettings settings;
        setenv("CAMLINK_CAM_CONF", settings.dir().file("cam.conf").c_str(), 1);
        simpeers::CameraConfig c;
        c.json_port = 0;
        c.idr_port = 0;
        c.token = 500;
        static simpeers::Camera cam(c);
        ASSERT_TRUE(cam.start());
        g_cam = &cam;
        setenv("CAMLINK_CAMERA_JSON_PORT", std::to_string(cam.json_port()).c_str(), 1);
        setenv("CAMLINK_CAMERA_IDR_PORT", std::to_string(cam.idr_port()).c_str(), 1);
        k47_json_init();
        ASSERT_TRUE(cam.wait_for(257, 1, 10000));
        ASSERT_TRUE(wait_until([] { return JsonSession.token == 500; }, 5000));
    }

    void SetUp() override
    {
        g_cam->clear_rules();
        g_cam->split_replies(0);
        ASSERT_TRUE(wait_until([] { return JsonSession.connected == 2 && g_cam->connected(); }, 8000));
        // whatever is under way settles (the card queries of a session)
        std::this_thread::sleep_for(ms(100));
        g_cam->clear_requests();
    }
};

TEST_F(JsonThread, SessionStartThenRequestsCarryTheToken)
{
    EXPECT_EQ(JsonSession.session_open, 1);
    EXPECT_EQ(json_query_card(), 0);
    ASSERT_TRUE(g_cam->wait_for(4097, 1, 3000));
    const int t = g_cam->token();
    EXPECT_EQ(g_cam->requests_of(4097)[0].text, "{\"msg_id\":4097,\"token\":" + std::to_string(t) + "}");
    // the reply chain: card ready, total, free
    ASSERT_TRUE(g_cam->wait_for(5, 2, 3000));
    ASSERT_TRUE(wait_until([] { return CardInfo.free_space.load() == 30408704; }, 3000));
    EXPECT_EQ(CardInfo.total_space, 31116288);
    EXPECT_EQ(CardInfo.state, 7);
    EXPECT_EQ(g_cam->stray_bytes(), "");
}

TEST_F(JsonThread, RepliesSplitOverWritesOrJoinedInOneAreAllHandled)
{
    g_cam->split_replies(40);
    CameraSettings.req_iso = 0;
    CameraSettings.conf_iso = 9;
    json_set_iso(800);
    ASSERT_TRUE(wait_until([] { return CameraSettings.conf_iso.load() == 800; }, 3000));
    g_cam->split_replies(0);

    g_cam->join_next_replies(3);
    json_set_iso(100);
    json_set_exposure(2);
    json_set_white_balance(2);
    ASSERT_TRUE(wait_until(
        [] {
            return CameraSettings.conf_iso.load() == 100 && CameraSettings.conf_exposure.load() == 2 &&
                   CameraSettings.conf_white_balance.load() == 2;
        },
        3000));
}

TEST_F(JsonThread, ACameraThatNeverAnswersBlocksNobody)
{
    simpeers::ReplyRule never;
    never.withhold = true;
    g_cam->set_rule(-1, never);
    camera_status_set_photo_busy(1);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(json_query_card(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_TRUE(g_cam->wait_for(4097, 50, 3000));
    std::this_thread::sleep_for(ms(300));
    EXPECT_EQ(camera_status_get_photo_busy(), 1);   // no reply, no change
    EXPECT_EQ(JsonSession.connected, 2);
    g_cam->clear_rules();
    camera_status_set_photo_busy(0);
}

TEST_F(JsonThread, ARestartedCameraIsReconnectedWithANewSession)
{
    const int old_token = g_cam->token();
    const int connections = g_cam->connections();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread sender([&] {
        while (!stop) {
            if (json_query_mode() == -2) ++refused;
            std::this_thread::sleep_for(ms(2));
        }
    });
    g_cam->restart(300);
    ASSERT_TRUE(wait_until([&] { return g_cam->connections() > connections; }, 8000));
    ASSERT_TRUE(wait_until([&] { return JsonSession.token.load() == old_token + 1; }, 5000));
    stop = true;
    sender.join();
    EXPECT_GT(refused.load(), 0);   // while away: -2, nothing queued
    // the new connection began with a session request of its own
    std::vector<simpeers::CameraRequest> r = g_cam->requests();
    size_t first_new = 0;
    while (first_new < r.size() && r[first_new].token == old_token) ++first_new;
    ASSERT_LT(first_new, r.size());
    EXPECT_EQ(r[first_new].text, "{\"msg_id\":257,\"token\":0}");
    json_query_card();
    ASSERT_TRUE(wait_until([&] { return !g_cam->requests_of(4097).empty() && g_cam->requests_of(4097).back().token == old_token + 1; }, 3000));
    for (const simpeers::CameraRequest &q : g_cam->requests()) EXPECT_TRUE(q.valid) << q.text;
}

// While the thread closes and replaces its socket again and again, other
// threads send requests and open pipes that may get the closed descriptor's
// number: no request text may ever land in such a pipe.
TEST_F(JsonThread, NoRequestReachesAClosedOrReusedDescriptor)
{
    std::atomic<bool> stop{false};
    std::atomic<int> leaked{0};
    std::vector<std::thread> th;
    for (int i = 0; i < 3; ++i)
        th.emplace_back([&] {
            while (!stop) json_query_mode();
        });
    th.emplace_back([&] {
        while (!stop) {
            int p[2];
            if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            char b[64];
            if (read(p[0], b, sizeof b) > 0) ++leaked;
            close(p[0]);
            close(p[1]);
        }
    });
    for (int k = 0; k < 3; ++k) {
        const int c = g_cam->connections();
        g_cam->restart(50);
        ASSERT_TRUE(wait_until([&] { return g_cam->connections() > c; }, 8000));
    }
    stop = true;
    for (std::thread &t : th) t.join();
    EXPECT_EQ(leaked.load(), 0);
    ASSERT_TRUE(wait_until([] { return JsonSession.connected == 2; }, 5000));
}

} // namespace
