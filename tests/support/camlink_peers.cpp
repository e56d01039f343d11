/*
 * Starts the phone server once inside the test process and follows a simulated phone through its
 * link states. The constructor picks the ports, exports them as environment variables and then
 * starts the server; the static waits poll the server's global MavlinkContext, so they follow one
 * phone at a time. A usual round is waiting, then link, which connects first, then drop.
 */
#include "camlink_peers.h"

#include "camlink_seams.h"
#include "mavlink_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>

namespace clh {

MavlinkMessage parse_frame(const std::vector<uint8_t> &wire)
{
    MavlinkChannel chan{};
    MavlinkMessage m{};
    // Returns at the first good frame, so any bytes after it are ignored.
    for (uint8_t c : wire)
        if (mavlink_parse_char(&chan, c, &m, nullptr)) return m;
    ADD_FAILURE() << "no good frame in " << simpeers::hex(wire);
    return m;
}

InProcessServer &InProcessServer::get()
{
    static InProcessServer server;
    return server;
}

InProcessServer::InProcessServer()
{
    tcp_port_ = free_port(SOCK_STREAM);
    udp_port_ = free_port(SOCK_DGRAM);
    video_port_ = free_port(SOCK_DGRAM);
    // Set before the two starts below, so that the code they run finds these values.
    setenv("CAMLINK_PHONE_TCP_PORT", std::to_string(tcp_port_).c_str(), 1);
    setenv("CAMLINK_PHONE_UDP_PORT", std::to_string(udp_port_).c_str(), 1);
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(video_port_).c_str(), 1);
    setenv("CAMLINK_KOVREL_CONF", settings_.dir().file("kovrel.conf").c_str(), 1);
    // A failed start is reported, but the server is still started and the tests go on.
    EXPECT_EQ(InProcessFcPort::get().start_result(), 0);
    MavlinkServerStart();
}

simpeers::PhoneConfig InProcessServer::phone_config() const
{
    simpeers::PhoneConfig c;
    c.tcp_port = tcp_port_;
    c.stick_port = udp_port_;
    c.video_port = video_port_;
    return c;
}

bool InProcessServer::waiting(int timeout_ms)
{
    if (!wait_until([] { return MavlinkContext.HBConnFd < 0 && MavlinkContext.ListenFd >= 0; }, timeout_ms))
        return false;
    // Past the listen socket's set-up, in accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

bool InProcessServer::connect(simpeers::Phone &ph, int timeout_ms)
{
    if (!ph.connect(timeout_ms)) return false;
    if (!wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_CONNECTED; }, timeout_ms)) return false;
    // SendEnable and HbAccept may still be 1 from the last phone: past the set-up once they are.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return MavlinkContext.SendEnable == 1 && MavlinkContext.HbAccept == 1;
}

bool InProcessServer::link(simpeers::Phone &ph, int timeout_ms)
{
    // The heartbeat goes out only once the connection is set up. Each wait gets the full
    // timeout_ms, so the whole call can last about three times that.
    return connect(ph, timeout_ms) && ph.send_heartbeat() &&
           wait_until([] { return MavlinkContext.LinkState == MAVLINK_LINK_LINKED; }, timeout_ms);
}

bool InProcessServer::drop(simpeers::Phone &ph, int timeout_ms)
{
    ph.disconnect();
    return wait_until([] { return MavlinkContext.HBConnFd < 0; }, timeout_ms);
}

} // namespace clh
