// What the tests see of the daemon's neighbours: the requests that reach the
// camera, the MAC binding operations, and the flight-controller port of camlink
// code that runs inside the test process.
//
// Camera requests are compared as the texts the camera receives, e.g.
// {"msg_id":16,"token":0,"param":"2048"}, the session request (msg_id 257)
// left out. In this process the camera JSON client is connected to a socket
// pair whose far end the helpers read; a daemon of its own talks to the
// harness camera (CamlinkProcess::harness_camera), which takes every request
// and answers none.
#ifndef TESTS_CAMLINK_SEAMS_H
#define TESTS_CAMLINK_SEAMS_H

#include "camlink_harness.h"
#include "sim_mavlink.h"

#include <string>
#include <vector>

namespace clh {

// ---- camera (camlink code in this process) -----------------------------------
// A camera connection that takes every request (true) or none (false: every
// request fails as "not connected" and nothing reaches the camera).
void camera_attach(bool connected);
// The request texts the camera received since the last call with clear, oldest first.
std::vector<std::string> camera_requests(bool clear = true);

// ---- camera (a daemon of its own) --------------------------------------------
// How many requests the harness camera has received so far: a mark to pass as
// `from` below, taken before the test acts.
size_t camera_mark(CamlinkProcess &p);
// The request texts the harness camera received after the mark `from` (all of
// them for 0).
std::vector<std::string> camera_requests(CamlinkProcess &p, size_t from = 0);
// Waits until at least n such texts have come after the mark.
std::vector<std::string> wait_camera_requests(CamlinkProcess &p, size_t n, int timeout_ms, size_t from = 0);

// ---- MAC binding (camlink code in this process) -------------------------------
// Operations asked of the MAC binding since the last call with clear:
// "set_mac_bind", "set_mac_bind_repeater(0xAAAAAAAA,0xBBBBBBBB)",
// "bind_macaddr_from_table", "clear_mac_bind", "clear_mac_bind_table".
std::vector<std::string> mac_binding_calls(bool clear = true);
// Results of the next set_mac_bind / set_mac_bind_repeater calls, in order.
void mac_binding_results(const std::vector<int> &results);

// ---- flight-controller port (camlink code in this process) ---------------------
// The first call makes a pseudo-terminal, points CAMLINK_FC_TTY at it and
// starts the flight-controller link on it (fc_link_start); later calls only
// return it. Frames the link writes arrive at the far end.
class InProcessFcPort {
public:
    static InProcessFcPort &get();
    // Every frame that came so far plus whatever arrives until `want` frames
    // have come or the time is up; the frames are then forgotten (taken).
    std::vector<simpeers::Frame> take(size_t want, int timeout_ms);
    // Bytes from the flight controller's side.
    bool write(const std::vector<uint8_t> &bytes);
    int start_result() const { return start_result_; }

private:
    InProcessFcPort();
    Pty pty_;
    simpeers::FrameDecoder dec_;
    std::vector<simpeers::Frame> got_;
    int start_result_ = -1;
};

} // namespace clh

#endif
