// Helpers for tests that run camlink code with the simulated peers: a frame
// through the daemon's parser, and the phone server started once inside the
// test process (settings of
// InProcessSettings, free loopback ports, the flight-controller link on a
// pseudo-terminal of InProcessFcPort).
#ifndef TESTS_CAMLINK_PEERS_H
#define TESTS_CAMLINK_PEERS_H

#include "camlink_harness.h"
#include "mavlink.h"
#include "sim_phone.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace clh {

// The message the daemon's parser makes of a frame's wire bytes (a failure
// of the test when they hold no good frame).
MavlinkMessage parse_frame(const std::vector<uint8_t> &wire);

class InProcessServer {
public:
    // The first call starts the server; later calls return it.
    static InProcessServer &get();
    InProcessSettings &settings() { return settings_; }
    simpeers::PhoneConfig phone_config() const;

    // The server waits for the next phone on a listen socket of its own.
    static bool waiting(int timeout_ms = 5000);
    // The phone is connected and its connection set up (link state 1).
    static bool connect(simpeers::Phone &ph, int timeout_ms = 5000);
    // Connected and, after one HEARTBEAT, linked (link state 2).
    static bool link(simpeers::Phone &ph, int timeout_ms = 5000);
    // The phone leaves and the server has closed its connection.
    static bool drop(simpeers::Phone &ph, int timeout_ms = 5000);

private:
    InProcessServer();
    InProcessSettings settings_;
    int tcp_port_ = 0, udp_port_ = 0, video_port_ = 0;
};

// Fixture of the tests that run camlink code against that server: it starts
// with the first test, and every test begins with it waiting for a phone on
// a new listen socket.
class InProcessServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InProcessServer::get(); }
    void SetUp() override { ASSERT_TRUE(InProcessServer::waiting()); }

    simpeers::PhoneConfig cfg() { return InProcessServer::get().phone_config(); }
    // A phone that has sent its first HEARTBEAT: the link is in state 2.
    void link(simpeers::Phone &ph) { ASSERT_TRUE(InProcessServer::link(ph)); }
    // The phone leaves and the server has closed its connection.
    void drop(simpeers::Phone &ph) { ASSERT_TRUE(InProcessServer::drop(ph)); }
};

} // namespace clh

#endif
