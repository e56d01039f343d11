/*
 * Drives the daemon through a fixed script against simulated peers and reports whether each
 * expected effect was seen. run() calls the steps in order through step(), which times and prints
 * them; a step returns success and leaves its explanation in the string it is given. The steps
 * share one rig and one simulated flight controller, so each starts from the state the previous
 * ones left, and the first failure ends the script. Most checks poll until a condition holds or
 * kWait runs out, because daemon and peers run on their own.
 */
#include "session.h"

#include "camlink_camera.h"
#include "sim_fc.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clh::command_ack_hex;
using clh::setting_ack_hex;
using clh::wait_until;
using simpeers::Frame;
using Clock = std::chrono::steady_clock;

// The limit applies to one wait, not to a step: a step with several waits can take several times
// as long before it fails.
constexpr int kWait = 10000;   // ms for any one answer of the daemon or a peer

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Meant for a single run() per object: the photo count, the log line counts and the camera mode
// expected by the steps build on a fresh start.
class Session {
public:
    explicit Session(const SessionOptions &o) : o_(o)
    {
        // The program has to be chosen before start_up() launches it. The module build goes
        // through its launcher; with neither option set, the rig keeps its own default.
        if (o.module) r_.p.set_program(clh::module_camlink(), clh::module_launcher());
        else if (!o.program.empty()) r_.p.set_program(o.program);
        // Attached before the daemon is started, so that requests sent early in its start-up find
        // a listener.
        fc_ = std::make_unique<simpeers::FlightController>(r_.fc.master());
        // The descriptor is negative when the caller could make no pipe. Otherwise the folder's
        // name goes out before the daemon starts, so the caller can remove the folder even if this
        // process is killed later.
        if (o.folder_fd >= 0) {
            const std::string line = r_.p.dir().path() + "\n";
            if (write(o.folder_fd, line.data(), line.size()) < 0) {
                // the supervisor then only ends the processes
            }
            // The supervising process reads the pipe until end of file, and this process has no
            // more to tell it.
            close(o.folder_fd);
        }
    }

    bool run()
    {
        const Clock::time_point t0 = Clock::now();
        std::printf("camlink: a session with the simulated phone, camera and flight controller\n");
        std::printf("  daemon:  %s -f -d\n", daemon_command().c_str());
        std::printf("  network: %s\n", o_.network.c_str());
        std::printf("  files:   %s (settings, fake command runner's log), removed at the end\n",
                    r_.p.dir().path().c_str());
        std::fflush(stdout);
        // Checked before any step, since without the launcher the module's program cannot be run
        // here at all.
        if (o_.module && clh::module_launcher().empty()) {
            std::printf("  FAILED: qemu-arm not found (Debian package qemu-user)\n");
            return false;
        }
        // The && chain fixes the order and skips everything after a failure. The order matters:
        // the photo step expects the camera's first picture, recording leaves the camera in video
        // mode, and the second phone can connect only once the first is gone and the daemon
        // listens again.
        const bool ok = step("start-up", [&](std::string &d) { return start_up(d); }) &&
                        step("flight controller", [&](std::string &d) { return capabilities(d); }) &&
                        step("camera", [&](std::string &d) { return camera_session(d); }) &&
                        step("phone 1", [&](std::string &d) { return phone_linked(d); }) &&
                        step("photo", [&](std::string &d) { return photo(d, 1); }) &&
                        step("setting", [&](std::string &d) { return setting(d); }) &&
                        step("distance", [&](std::string &d) { return distance(d); }) &&
                        step("recording", [&](std::string &d) { return recording(d); }) &&
                        step("phone 1 lost", [&](std::string &d) { return phone_lost(d); }) &&
                        step("phone 2", [&](std::string &d) { return second_phone(d); }) &&
                        step("end", [&](std::string &d) { return end(d); });
        if (!ok) {
            std::vector<clh::Line> lines = r_.p.lines();
            // Starts 40 lines before the end: 100 lines print from index 60. With 40 or fewer it
            // starts at 0, as the unsigned subtraction would otherwise wrap.
            size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
            std::printf("  the daemon's last %zu output lines:\n", lines.size() - from);
            for (size_t i = from; i < lines.size(); ++i) std::printf("    %s\n", lines[i].text.c_str());
        }
        if (o_.verbose) {
            std::printf("  the daemon's output:\n");
            for (const clh::Line &l : r_.p.lines()) std::printf("    %s%s\n", l.err ? "E| " : "", l.text.c_str());
        }
        std::printf("  session: %s in %.1f s\n", ok ? "PASSED" : "FAILED", seconds_since(t0));
        std::fflush(stdout);
        return ok;
    }

private:
    std::string daemon_command()
    {
        // For display only; it follows the same choice as the constructor, so a change to one
        // needs the other.
        if (o_.module) {
            std::string s;
            for (const std::string &a : clh::module_launcher()) s += a + " ";
            return s + clh::module_camlink();
        }
        return o_.program.empty() ? std::string(BUILD_DIR) + "/camlink" : o_.program;
    }

    // One step: printed with its outcome and time once it has ended.
    bool step(const char *name, const std::function<bool(std::string &)> &f)
    {
        // The clock covers all waits of the step, and the line is flushed at once so that progress
        // shows while later steps are still waiting.
        const Clock::time_point t = Clock::now();
        std::string detail;
        const bool ok = f(detail);
        std::printf("  %-6s %-18s %s (%.1f s)\n", ok ? "ok" : "FAILED", name, detail.c_str(), seconds_since(t));
        std::fflush(stdout);
        return ok;
    }

    // Returns false in every case, so that a check can store its reason and leave the step in a
    // single return statement.
    static bool fail(std::string &d, const std::string &why)
    {
        d = why;
        return false;
    }

    // Movie-mode sub-command from the phone, answered by a phone frame of
    // msgid with this payload.
    bool movie(int sub, uint8_t msgid, const std::string &answer)
    {
        // The mark is taken before the command goes out. An equal answer to an earlier command
        // then does not count, and a quick answer to this one is not missed.
        size_t from = r_.phone->received().size();
        return r_.phone_command(2, {(float)sub}) && r_.wait_phone_payload(msgid, answer, kWait, from) >= 0;
    }

    bool fc_got(const std::function<bool(const Frame &)> &pred)
    {
        // One match is enough for events the script causes once, such as recording start and stop.
        // photo() runs twice and therefore counts instead.
        return fc_->wait_for(pred, 1, kWait);
    }

    bool phone_got_wire(const std::vector<uint8_t> &wire)
    {
        // Compares complete frames, header and checksum included, so only an unchanged relay
        // passes; a frame rebuilt with another sequence number would not match.
        return wait_until(
            [&] {
                for (const simpeers::Received &x : r_.phone->received())
                    if (x.frame.wire == wire) return true;
                return false;
            },
            kWait);
    }

    size_t status_reports()
    {
        // Message 76 is COMMAND_LONG, whose seven float parameters fill bytes 0 to 27, so the
        // command number is at offset 28. Reports are those with command 2; each comparison adds 0
        // or 1.
        size_t n = 0;
        for (const simpeers::Received &x : r_.phone_frames(76)) n += simpeers::rd_u16(x.frame.payload, 28) == 2;
        return n;
    }

    bool start_up(std::string &d)
    {
        if (!r_.start({"-f", "-d"})) {
            // Tells a daemon that was started and has already ended from the other start failures:
            // only the former has a status to report, and it is fetched without waiting.
            int st = 0;
            if (r_.p.pid() > 0 && !r_.p.running() && r_.p.wait_exit(0, &st))
                return fail(d, WIFEXITED(st) ? "the daemon ended with status " + std::to_string(WEXITSTATUS(st))
                                             : "the daemon ended by signal " + std::to_string(WTERMSIG(st)));
            return fail(d, "the camera or the daemon did not start, or its phone server was not up within 10 s");
        }
        // Looks at what the fake runner logged. The station query must match exactly, while the
        // MAC address read is recognised by its beginning, so its remaining arguments are free.
        size_t dumps = 0, macs = 0;
        for (const std::string &c : r_.p.commands()) {
            dumps += c == "iw dev wlan0 station dump";
            macs += c.rfind("/sbin/ifconfig wlan0", 0) == 0;
        }
        if (dumps == 0 || macs == 0) return fail(d, "no Wi-Fi station wait or no MAC address read");
        d = "Wi-Fi station found, MAC address read (fake runner); phone server on 127.0.0.1:" +
            r_.p.env()["CAMLINK_PHONE_TCP_PORT"];
        return true;
    }

    bool capabilities(std::string &d)
    {
        // The wait also covers a request that is still on its way when start-up has been declared
        // complete.
        if (!fc_got(clh::is_capability_request))
            return fail(d, "no capability request (COMMAND_LONG 520) on the serial port");
        d = "capability request (COMMAND_LONG 520) on the serial port, answered";
        return true;
    }

    bool camera_session(std::string &d)
    {
        // One wait covers both the session request and the card query, so a failure here does not
        // tell which of them was absent.
        if (!r_.wait_session(kWait)) return fail(d, "no session request (257) or card query (4097) at the camera");
        d = "session opened (token " + std::to_string(r_.cam->token()) + "), card queried";
        return true;
    }

    bool link_phone(std::string &d)
    {
        // Used for both phones. Three HEARTBEATs are required, so a single one sent on connection
        // is not enough to pass.
        if (!r_.link_phone()) return fail(d, "the phone did not connect, or got no HEARTBEAT");
        if (!r_.phone->wait_for_count(0, 3, kWait)) return fail(d, "fewer than 3 HEARTBEATs from the module");
        return true;
    }

    bool phone_linked(std::string &d)
    {
        // The reason is already in d when this fails, so it must not be overwritten.
        if (!link_phone(d)) return false;
        d = "connected; HEARTBEATs both ways";
        return true;
    }

    bool photo(std::string &d, int nth)
    {
        // Counted before the command so that the second photo waits for a new event: with one
        // event already seen it waits for the second, where a plain search would be satisfied by
        // the old one.
        const size_t events = fc_->count_if([](const Frame &f) { return clh::is_camera_event(f, 1); });
        if (!movie(1, 77, command_ack_hex(2001, 0))) return fail(d, "no COMMAND_ACK 2001 for the photo");
        // nth is the camera's total for the whole session, compared exactly and without waiting,
        // after the acknowledgement has arrived. A command carried out twice therefore fails as
        // well.
        if (r_.cam->photos() != nth) return fail(d, "the camera took " + std::to_string(r_.cam->photos()) + " photos");
        if (!fc_->wait_for([](const Frame &f) { return clh::is_camera_event(f, 1); }, events + 1, kWait))
            return fail(d, "the flight controller was not told (camera event 1)");
        d = "COMMAND_ACK 2001 once the camera replied; flight controller told";
        return true;
    }

    bool setting(std::string &d)
    {
        // Taken before sending, for the same reason as in movie().
        const size_t from = r_.phone->received().size();
        // Setting 3 gets the value 2, and the acknowledgement must carry both back. The checks
        // after it confirm that the value also reached the camera and the settings file.
        if (!r_.phone_command(180, {2}, 3) || r_.wait_phone_payload(52, setting_ack_hex(3, 0, 2), kWait, from) < 0)
            return fail(d, "no SETTING_ACK for color style 2");
        if (r_.cam->settings()["color_style"] != "VIVID") return fail(d, "the camera's color style is not VIVID");
        const std::string conf = r_.p.env()["CAMLINK_CAM_CONF"];
        // Polled, as the file may be written after the acknowledgement. The newline in the search
        // text keeps a value such as 20 from passing for 2.
        if (!wait_until([&] { return clh::read_file(conf).find("colstyle=2\n") != std::string::npos; }, kWait))
            return fail(d, "the settings file does not hold colstyle=2");
        d = "color style 2: camera VIVID, SETTING_ACK, settings file colstyle=2";
        return true;
    }

    bool distance(std::string &d)
    {
        // A LOCAL_POSITION_NED message: a time stamp of 5, x = 100, and zero for y, z and the
        // three velocities. The frame is kept in a variable because the relay check needs the very
        // same bytes.
        const std::vector<uint8_t> position =
            fc_->frame(32, simpeers::Payload().u32(5).f32(100).f32(0).f32(0).f32(0).f32(0).f32(0).data());
        if (!fc_->send_bytes(position)) return fail(d, "cannot write to the serial port");
        if (!phone_got_wire(position)) return fail(d, "the flight controller's LOCAL_POSITION_NED did not reach the phone");
        // Polled separately from the relay, since the position may reach the phone before the
        // camera has been given its new bitrate.
        if (!wait_until([&] { return r_.cam->bitrate() == 1024; }, kWait))
            return fail(d, "the camera's bitrate is " + std::to_string(r_.cam->bitrate()) + ", not 1024");
        d = "flight controller's position 100: relayed to the phone, camera bitrate 1024";
        return true;
    }

    bool recording(std::string &d)
    {
        // Sub-command 2 selects video mode, 3 starts and 4 stops. The mode change is answered by a
        // SETTING_ACK, the other two by a COMMAND_ACK, hence the different message numbers.
        if (!movie(2, 52, setting_ack_hex(10, 0, 1))) return fail(d, "no switch to video mode (SETTING_ACK 10)");
        if (!movie(3, 77, command_ack_hex(2500, 0))) return fail(d, "no COMMAND_ACK 2500 for the start");
        if (!fc_got([](const Frame &f) { return clh::is_camera_event(f, 3); }))
            return fail(d, "the flight controller was not told of the start");
        if (!wait_until(
                [&] {
                    // Only the newest HEARTBEAT counts, as those from before the start are still
                    // in the list. Its payload is 9 bytes long with the system status in byte 7;
                    // the size is tested before that byte is read.
                    std::vector<simpeers::Received> hb = r_.phone_frames(0);
                    return !hb.empty() && hb.back().frame.payload.size() == 9 && hb.back().frame.payload[7] == 1;
                },
                kWait))
            return fail(d, "no HEARTBEAT says recording");
        // About a second: frames, and a record-time tick.
        if (!wait_until([&] { return r_.cam->frames_fed() >= 25; }, kWait))
            return fail(d, "the encoder's frames did not go into the net-fifo feed");
        // Must be seen before the stop command below, while the recording is still running.
        if (!wait_until([&] { return !r_.phone_frames(111).empty(); }, kWait))
            return fail(d, "no record-time tick (TIMESYNC)");
        if (!movie(4, 77, command_ack_hex(2501, 0))) return fail(d, "no COMMAND_ACK 2501 for the stop");
        if (!fc_got([](const Frame &f) { return clh::is_camera_event(f, 4); }))
            return fail(d, "the flight controller was not told of the stop");
        // The byte comparison needs a finished stream, so the camera has to have stopped before
        // the fed bytes are collected.
        if (!r_.cam->wait_recording(false, kWait)) return fail(d, "the camera still records");
        std::vector<uint8_t> fed;
        const bool all = wait_until(
            [&] {
                // Both sides are fetched again on each poll. Only the lengths are compared here,
                // which tells when the data has arrived; the contents are compared once
                // afterwards.
                fed = r_.cam->fed_bytes();
                return clh::joined(r_.phone->video()).size() >= fed.size();
            },
            kWait);
        std::vector<size_t> sizes;
        // Collected anew after the wait, now with the datagram sizes for the report. Lost,
        // reordered, altered or surplus bytes all make it differ from what was fed.
        const std::vector<uint8_t> got = clh::joined(r_.phone->video(), &sizes);
        if (!all || got != fed)
            return fail(d, "the phone's video (" + std::to_string(got.size()) + " bytes) is not the encoder's " +
                               std::to_string(fed.size()) + " bytes");
        d = "COMMAND_ACK 2500; " + std::to_string(r_.cam->frames_fed()) + " frames, " + std::to_string(fed.size()) +
            " bytes on the phone's video port byte for byte (" + std::to_string(sizes.size()) + " datagrams); " +
            std::to_string(r_.phone_frames(111).size()) + " record-time tick(s); COMMAND_ACK 2501";
        return true;
    }

    bool phone_lost(std::string &d)
    {
        // Both counts are taken before disconnecting. The listening message was already printed
        // for the first phone, so only an increase shows that the daemon has got ready for another
        // one.
        const int before = r_.p.count_lines("quadrotor disconnected");
        const int listens = r_.p.count_lines("):net init ok!");
        r_.phone->disconnect();
        if (!wait_until([&] { return r_.p.count_lines("quadrotor disconnected") > before; }, kWait))
            return fail(d, "the daemon did not notice the phone had gone");
        // It listens on a new socket: a phone that came before would meet the
        // old one closing.
        if (!wait_until([&] { return r_.p.count_lines("):net init ok!") > listens; }, kWait))
            return fail(d, "the daemon does not listen for a new phone");
        d = "link closed; the daemon waits for a new phone";
        return true;
    }

    bool second_phone(std::string &d)
    {
        if (!link_phone(d)) return false;
        // Three reports are asked for, so one report alone does not pass.
        if (!wait_until([&] { return status_reports() >= 3; }, kWait)) return fail(d, "no status reports");
        // The recording step left the camera in video mode, so photo mode has to be selected
        // before a picture is taken.
        if (!movie(0, 52, setting_ack_hex(10, 0, 0))) return fail(d, "no switch to photo mode (SETTING_ACK 10)");
        std::string p;
        // Expects 2 because the camera's count includes the first phone's photo. The detail goes
        // into a string of its own: it is passed on after a failure and replaced by this step's
        // summary after a success.
        if (!photo(p, 2)) return fail(d, p);
        d = "connected; HEARTBEATs, status reports; photo mode, photo: COMMAND_ACK 2001";
        return true;
    }

    bool end(std::string &d)
    {
        // The phone goes quiet first, so that it does not keep sending while the daemon shuts
        // down.
        r_.phone->stop_heartbeats();
        int st = 0;
        if (!r_.p.send_signal(SIGTERM) || !r_.p.wait_exit(kWait, &st)) return fail(d, "SIGTERM did not end the daemon");
        // Ending is not enough: the daemon has to handle SIGTERM and exit with status 0. Death by
        // the signal itself fails the step, and the message tells the two cases apart.
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            return fail(d, WIFSIGNALED(st) ? "the daemon ended by signal " + std::to_string(WTERMSIG(st))
                                           : "the daemon ended with status " + std::to_string(WEXITSTATUS(st)));
        d = "SIGTERM: exit status 0; " + std::to_string(r_.p.commands().size()) +
            " commands, all through the fake runner";
        return true;
    }

    // A copy, so the session does not depend on the caller's object after construction.
    SessionOptions o_;
    clh::CameraRig r_;
    std::unique_ptr<simpeers::FlightController> fc_;   // on r_'s pseudo-terminal: goes first
};

} // namespace

bool run_camlink_session(const SessionOptions &o)
{
    // The session is a local object, so its peers and rig are torn down before the caller receives
    // the result.
    Session s(o);
    return s.run();
}
