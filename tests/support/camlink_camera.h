// The daemon with all three peers simulated: the camera application on the
// daemon's camera ports (driving the daemon's net-fifo feed while it
// records), the phone on its phone ports, and the flight controller on the
// far end of a pseudo-terminal that stands in for the serial port. The
// daemon runs without the test-mode marker: the fake runner answers the
// Wi-Fi station dump and the MAC address, and carries out the commands on
// the camera settings file in the harness's temporary folder.
#ifndef TESTS_CAMLINK_CAMERA_H
#define TESTS_CAMLINK_CAMERA_H

#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_phone.h"
#include "sim_camera.h"
#include "sim_mavlink.h"
#include "sim_phone.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace clh {

// The camera c on the daemon's JSON and IDR ports and its net-fifo feed.
inline simpeers::CameraConfig camera_config(CamlinkProcess &p, simpeers::CameraConfig c = simpeers::CameraConfig())
{
    c.json_port = std::atoi(p.env()["CAMLINK_CAMERA_JSON_PORT"].c_str());
    c.idr_port = std::atoi(p.env()["CAMLINK_CAMERA_IDR_PORT"].c_str());
    c.feed_socket = p.env()["CAMLINK_NETFIFO_SOCKET"];
    return c;
}

class CameraRig {
public:
    // camera: the simulated camera's settings, ports and feed filled in by start().
    explicit CameraRig(simpeers::CameraConfig camera = simpeers::CameraConfig()) : cam_cfg_(std::move(camera))
    {
        p.env()["CAMLINK_FC_TTY"] = fc.slave_path();
        p.env()["CAMLINK_WIFI_SECOND_MS"] = "5";
        p.set_harness_camera(false);   // the camera is this rig's
        const std::string d = p.dir().path();
        p.set_cmd_script({CamlinkProcess::kRuleStation, CamlinkProcess::kRuleOwnMac,
                          // the settings file's commands are carried out, on the harness's folder only
                          "*\tsh\trm " + d + "/cam.conf*", "*\tsh\trm -f " + d + "/cam.conf*",
                          "*\tsh\techo *=* >> " + d + "/cam.conf*", "*\tsh\tmv -f " + d + "/cam.conf*"});
    }

    // Starts the camera (unless camera_first is false: then only the
    // daemon), the daemon with these options, and waits for the phone
    // server.
    bool start(const std::vector<std::string> &args, bool camera_first = true)
    {
        cam = std::make_unique<simpeers::Camera>(camera_config(p, cam_cfg_));
        if (camera_first && !cam->start()) return false;
        if (!p.start(args)) return false;
        return p.wait_line("mav socket init ok", 10000) >= 0;
    }

    // The daemon's session with the camera: its session request answered
    // and the card queried.
    bool wait_session(int timeout_ms = 10000)
    {
        return cam->wait_for(257, 1, timeout_ms) && cam->wait_for(4097, 1, timeout_ms);
    }

    // A phone that sends HEARTBEATs and has the module's first HEARTBEAT.
    bool link_phone()
    {
        phone = std::make_unique<simpeers::Phone>(phone_config(p));
        phone->open_video();
        if (!phone->connect(5000)) return false;
        phone->start_heartbeats(200);
        return phone->wait_for_count(0, 1, 5000);
    }

    // COMMAND_LONG from the phone.
    bool phone_command(uint16_t command, std::vector<float> params, uint8_t target_component = 100)
    {
        float p7[7] = {0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < params.size() && i < 7; ++i) p7[i] = params[i];
        return phone->send_command_long(command, p7, 1, target_component);
    }

    // Frames from the phone link of one message id (in order of arrival).
    std::vector<simpeers::Received> phone_frames(uint8_t msgid)
    {
        std::vector<simpeers::Received> out;
        for (const simpeers::Received &r : phone->received())
            if (r.frame.crc_ok && r.frame.msgid == msgid) out.push_back(r);
        return out;
    }

    // Waits for a phone frame of msgid whose payload (hex) is `hex`, counting
    // from frame index `from` of all received; returns its index or -1.
    int wait_phone_payload(uint8_t msgid, const std::string &hex, int timeout_ms, size_t from = 0)
    {
        int found = -1;
        wait_until(
            [&] {
                std::vector<simpeers::Received> all = phone->received();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].frame.crc_ok && all[i].frame.msgid == msgid && simpeers::hex(all[i].frame.payload) == hex) {
                        found = (int)i;
                        return true;
                    }
                return false;
            },
            timeout_ms);
        return found;
    }

    // Frames the daemon wrote to the flight controller so far.
    std::vector<simpeers::Frame> fc_frames(int wait_ms = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        do {
            uint8_t buf[512];
            pollfd pf{fc.master(), POLLIN, 0};
            if (poll(&pf, 1, 10) > 0) {
                ssize_t n = read(fc.master(), buf, sizeof buf);
                if (n > 0)
                    for (simpeers::Frame &f : fc_dec_.feed(buf, (size_t)n)) fc_got_.push_back(f);
            }
        } while (std::chrono::steady_clock::now() < end);
        return fc_got_;
    }

    // Waits until the flight controller has a frame of msgid with this payload.
    bool wait_fc_payload(uint8_t msgid, const std::string &hex, int timeout_ms)
    {
        return wait_until(
            [&] {
                for (const simpeers::Frame &f : fc_frames(20))
                    if (f.msgid == msgid && simpeers::hex(f.payload) == hex) return true;
                return false;
            },
            timeout_ms);
    }

    // A frame from the flight controller (system id 2) to the module.
    bool fc_send(uint8_t msgid, const std::vector<uint8_t> &payload)
    {
        std::vector<uint8_t> f = simpeers::encode_frame(fc_seq_++, 2, 1, msgid, payload);
        return write(fc.master(), f.data(), f.size()) == (ssize_t)f.size();
    }

    CamlinkProcess p;
    Pty fc;
    std::unique_ptr<simpeers::Camera> cam;
    std::unique_ptr<simpeers::Phone> phone;

private:
    simpeers::CameraConfig cam_cfg_;
    simpeers::FrameDecoder fc_dec_;
    std::vector<simpeers::Frame> fc_got_;
    uint8_t fc_seq_ = 0;
};

// Payloads (hex) and frames the daemon sends when the camera has answered.
// COMMAND_ACK to the phone or the flight controller.
inline std::string command_ack_hex(int command, int result)
{
    return simpeers::hex({(uint8_t)(command & 0xFF), (uint8_t)(command >> 8), (uint8_t)result});
}

// SETTING_ACK (message 52) of a camera setting (10: the camera mode).
inline std::string setting_ack_hex(int setting, int result, int value)
{
    return simpeers::hex({0, (uint8_t)setting, 76, 180, (uint8_t)result, (uint8_t)value, 0});
}

// The capability request (COMMAND_LONG 520) to the flight controller.
inline bool is_capability_request(const simpeers::Frame &f)
{
    return f.crc_ok && f.msgid == 76 && simpeers::rd_u16(f.payload, 28) == 520;
}

// COMMAND_LONG 2 to the flight controller: a camera event (1 photo taken, 3
// recording started, 4 recording stopped).
inline bool is_camera_event(const simpeers::Frame &f, float event)
{
    return f.crc_ok && f.msgid == 76 && simpeers::rd_u16(f.payload, 28) == 2 && simpeers::rd_f32(f.payload, 0) == event;
}

} // namespace clh

#endif
