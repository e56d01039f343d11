// Descriptor 0 is a descriptor like any other for the phone server: a daemon
// started with standard input closed gets it for a socket. Here the server
// runs in this process, which frees its descriptor 0 so that the listen
// socket made for the second phone gets it; the phones after it are served
// all the same, one after the other.
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "mavlink_server.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using ms = std::chrono::milliseconds;

namespace {

using clh::wait_until;

TEST(ServerDescriptorZero, ListenSocketOnDescriptorZeroServesPhonesInTurn)
{
    static clh::InProcessSettings settings;
    int tcp_port = clh::free_port(SOCK_STREAM);
    setenv("CAMLINK_PHONE_TCP_PORT", std::to_string(tcp_port).c_str(), 1);
    setenv("CAMLINK_PHONE_UDP_PORT", std::to_string(clh::free_port(SOCK_DGRAM)).c_str(), 1);
    setenv("CAMLINK_VIDEO_UDP_PORT", std::to_string(clh::free_port(SOCK_DGRAM)).c_str(), 1);

    // Descriptor 0 held by a placeholder while the server starts.
    close(0);
    ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    MavlinkServerStart();
    ASSERT_TRUE(wait_until([] { return MavlinkContext.ListenFd > 0 && MavlinkContext.StickFd > 0; }, 5000));
    std::this_thread::sleep_for(ms(100));

    // The server waits in accept, which has taken its descriptor number for
    // the next connection already: freeing 0 now makes it the lowest free
    // one when the server makes its next listen socket.
    close(0);

    // 1. A phone comes and goes: the next listen socket is descriptor 0.
    {
        simpeers::PhoneConfig c;
        c.tcp_port = tcp_port;
        simpeers::Phone ph(c);
        ASSERT_TRUE(ph.connect(3000));
        ph.start_heartbeats(300);
        EXPECT_TRUE(ph.wait_for_count(0, 2, 3000));
        ph.stop_heartbeats();
        ph.disconnect();
    }
    ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd < 0 && MavlinkContext.ListenFd == 0; }, 5000))
        << "listen socket " << MavlinkContext.ListenFd;

    // 2. Two more phones one after the other: the listen socket on 0 is
    // closed and made anew for each of them.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        simpeers::PhoneConfig c;
        c.tcp_port = tcp_port;
        simpeers::Phone ph(c);
        ASSERT_TRUE(ph.connect(3000)) << "no listen socket any more";
        ph.start_heartbeats(300);
        EXPECT_TRUE(ph.wait_for_count(0, 2, 3000));
        ph.stop_heartbeats();
        ph.disconnect();
        ASSERT_TRUE(wait_until([] { return MavlinkContext.HBConnFd < 0 && MavlinkContext.ListenFd >= 0; }, 5000));
        std::this_thread::sleep_for(ms(100));
    }
}

} // namespace
