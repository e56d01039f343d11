// The simulated phone against a daemon that the harness started: its ports,
// and the video it received.
#ifndef TESTS_CAMLINK_PHONE_H
#define TESTS_CAMLINK_PHONE_H

#include "camlink_harness.h"
#include "sim_phone.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace clh {

// A phone for the daemon's TCP, stick and video ports.
inline simpeers::PhoneConfig phone_config(CamlinkProcess &p)
{
    simpeers::PhoneConfig c;
    c.tcp_port = std::atoi(p.env()["CAMLINK_PHONE_TCP_PORT"].c_str());
    c.stick_port = std::atoi(p.env()["CAMLINK_PHONE_UDP_PORT"].c_str());
    c.video_port = std::atoi(p.env()["CAMLINK_VIDEO_UDP_PORT"].c_str());
    return c;
}

// The datagrams one after the other; their sizes into `sizes` when given.
inline std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>> &v, std::vector<size_t> *sizes = nullptr)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &d : v) {
        if (sizes) sizes->push_back(d.size());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// Waits until the phone has received at least n video bytes.
inline bool wait_video_bytes(simpeers::Phone &ph, size_t n, int timeout_ms)
{
    return wait_until([&] { return joined(ph.video()).size() >= n; }, timeout_ms);
}

// Waits until the phone has received a frame with these wire bytes.
inline bool phone_got(simpeers::Phone &ph, const std::vector<uint8_t> &wire, int timeout_ms)
{
    return wait_until(
        [&] {
            for (const simpeers::Received &r : ph.received())
                if (r.frame.wire == wire) return true;
            return false;
        },
        timeout_ms);
}

} // namespace clh

#endif
