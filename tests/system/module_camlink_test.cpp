// System tests of camlink as built for the module (build/arm-linux/camlink):
// the program file is one for the module's ARM Linux with glibc and hard
// float, and the daemon itself, run under qemu-arm, with the simulated
// camera on its camera ports, the simulated flight controller on the far end
// of its serial port (a pseudo-terminal) and the simulated phone: it serves
// the phone, relays a recording fed through the net-fifo library, records
// when the phone asks and the camera agrees, and talks with the flight
// controller. It is started as the system start-up script starts it:
// without options, so it turns into a daemon, waits for a Wi-Fi station and
// ends after the first recording.
#include "camlink_camera.h"
#include "sim_fc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using clh::CameraRig;
using clh::CamlinkProcess;
using clh::FeedClient;
using clh::command_ack_hex;
using clh::is_camera_event;
using clh::is_capability_request;
using clh::setting_ack_hex;
using clh::wait_until;
using simpeers::FlightController;
using simpeers::Phone;
using simpeers::PhoneConfig;

namespace {

using Bytes = std::vector<uint8_t>;

// Output of a shell command line (standard output and error).
std::string output_of(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(ModuleCamlinkFile, IsAProgramForTheModulesArmLinux)
{
    const std::string f = clh::module_camlink();
    ASSERT_EQ(0, access(f.c_str(), R_OK)) << f << " not built";
    const std::string h = output_of("readelf -h '" + f + "'");
    EXPECT_NE(std::string::npos, h.find("ELF32")) << h;
    EXPECT_NE(std::string::npos, h.find("Machine:                           ARM")) << h;
    EXPECT_NE(std::string::npos, h.find("Version5 EABI, hard-float ABI")) << h;
    const std::string a = output_of("readelf -A '" + f + "'");
    EXPECT_NE(std::string::npos, a.find("Tag_CPU_arch: v7\n")) << a;
    EXPECT_NE(std::string::npos, a.find("Tag_CPU_arch_profile: Application")) << a;
    EXPECT_NE(std::string::npos, a.find("Tag_FP_arch: VFPv3")) << a;
    EXPECT_NE(std::string::npos, a.find("Tag_ABI_VFP_args: VFP registers")) << a;
    const std::string l = output_of("readelf -l '" + f + "'");
    EXPECT_NE(std::string::npos, l.find("[Requesting program interpreter: /lib/ld-linux-armhf.so.3]")) << l;
    // glibc and cJSON from the module's root file system; the C++ runtime is
    // linked in; no symbols.
    const std::string d = output_of("readelf -d '" + f + "'");
    EXPECT_NE(std::string::npos, d.find("Shared library: [libc.so.6]")) << d;
    EXPECT_NE(std::string::npos, d.find("Shared library: [libcjson.so.1]")) << d;
    EXPECT_EQ(std::string::npos, d.find("libstdc++")) << d;
    EXPECT_EQ(std::string::npos, d.find("libgcc_s")) << d;
    EXPECT_EQ(std::string::npos, output_of("readelf -S '" + f + "'").find(".symtab"));
}

// The daemon under qemu-arm with the harness's settings (fake command runner,
// loopback ports, files in a temporary folder), without the test-mode
// marker: the fake runner answers the Wi-Fi station dump and the MAC address
// and carries out the camera settings file's commands in that folder. The
// simulated camera (CameraRig) serves the camera ports; the simulated flight
// controller sits on the far end of the pseudo-terminal that is the
// daemon's serial port.
class ModuleCamlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, access(clh::module_camlink().c_str(), X_OK)) << clh::module_camlink() << " not built";
        std::vector<std::string> launcher = clh::module_launcher();
        ASSERT_FALSE(launcher.empty()) << "qemu-arm not found (Debian package qemu-user)";
        p.set_program(clh::module_camlink(), launcher);
        p.env()["CAMLINK_WIFI_SECOND_MS"] = "100";
        fc = std::make_unique<FlightController>(r.fc.master());
        ASSERT_TRUE(fc->ok());
    }

    // As the start-up script does: no options. The started process returns
    // at once with status 0; the daemon goes on and sets up its frame loop.
    // The feed serves one client at a time: the test's own (feed), unless
    // the camera is to drive it.
    void start_as_at_boot(bool feed_client = true)
    {
        ASSERT_TRUE(r.start({})) << p.all_output();
        int st = -1;
        ASSERT_TRUE(p.wait_exit(20000, &st)) << p.all_output();
        ASSERT_TRUE(WIFEXITED(st)) << p.all_output();
        ASSERT_EQ(0, WEXITSTATUS(st)) << p.all_output();
        daemon = p.daemon_pid(10000);
        ASSERT_GT(daemon, 1) << "no daemon\n" << p.all_output();
        if (feed_client) ASSERT_TRUE(feed.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 20000)) << p.all_output();
        ASSERT_GE(p.wait_line("create_vfifo success", 20000), 0) << p.all_output();
    }

    PhoneConfig phone_config() { return clh::phone_config(p); }

    // A phone that is linked: connected, sending HEARTBEATs, receiving the module's.
    void link_phone(Phone &ph)
    {
        ASSERT_TRUE(ph.open_video());
        ASSERT_TRUE(ph.connect(20000)) << p.all_output();
        ph.start_heartbeats(200);
        ASSERT_TRUE(ph.wait_for_count(0, 3, 20000)) << p.all_output();
        // The daemon logs nothing when the phone's first HEARTBEAT links it;
        // several have gone out by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }

    // Movie-mode sub-command from the phone (COMMAND_LONG 2); waits for the
    // phone frame of msgid with this payload that answers it.
    void movie_answered(int sub, uint8_t msgid, const std::string &answer)
    {
        size_t from = r.phone->received().size();
        ASSERT_TRUE(r.phone_command(2, {(float)sub}));
        ASSERT_GE(r.wait_phone_payload(msgid, answer, 20000, from), 0) << sub << "\n" << p.all_output();
    }

    CameraRig r;
    CamlinkProcess &p = r.p;
    std::unique_ptr<FlightController> fc;
    FeedClient feed;
    pid_t daemon = -1;
};

TEST_F(ModuleCamlink, ServesThePhoneRelaysARecordingAndEndsAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(start_as_at_boot());
    // It is the ARM program under the emulator.
    std::ifstream cl("/proc/" + std::to_string(daemon) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(cl)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, cmdline.find(clh::module_camlink() + std::string(1, '\0'))) << cmdline;
    std::vector<std::string> cmds = p.commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ("iw dev wlan0 station dump", cmds[0]);
    EXPECT_EQ("/sbin/ifconfig wlan0 | /bin/grep HWaddr | /usr/bin/awk '{print $5}'", cmds[1]);

    // The phone: the module's HEARTBEATs, byte for byte as the host build
    // sends them (MAC address, not bound by lock, not recording), among the
    // camera's status reports; one sequence count over all of them.
    Phone ph(phone_config());
    ASSERT_NO_FATAL_FAILURE(link_phone(ph));
    size_t n = 0, all = 0;
    uint8_t seq = 0;
    for (const simpeers::Received &x : ph.received()) {
        EXPECT_TRUE(x.frame.crc_ok);
        EXPECT_EQ(1, x.frame.sysid);
        EXPECT_EQ(100, x.frame.compid);
        if (all++) EXPECT_EQ(uint8_t(seq + 1), x.frame.seq);
        seq = x.frame.seq;
        if (x.frame.msgid != 0) continue;
        EXPECT_EQ("44 33 22 11 55 66 02 00 03", simpeers::hex(x.frame.payload));
        ++n;
    }
    EXPECT_GE(n, 3u);
    EXPECT_EQ(0u, ph.bad_frames());

    // A recording: the encoder starts, video and audio frames come, the
    // video reaches the phone byte for byte, cut at the 128 KiB ring nodes
    // and into datagrams of at most 64512 bytes.
    ASSERT_EQ("ok", feed.cmd("stream 0 main_stream 1"));
    ASSERT_EQ("ok", feed.cmd("track 0 0 1 1b 90000 3003 1001 0 0 4194304"));
    ASSERT_EQ("ok", feed.cmd("track 0 1 2 f 48000 1024 1002 48000 2 262144"));
    ASSERT_EQ("ok", feed.cmd("ctrl 1"));
    ASSERT_EQ("ok", feed.cmd("events 20000"));
    ASSERT_EQ("ok 2", feed.cmd("fifos"));
    const uint32_t sizes[] = {1000, 131072, 200000, 64513};
    Bytes want;
    uint32_t seed = 10, pts = 0;
    for (uint32_t s : sizes) {
        ASSERT_EQ("ok", feed.cmd("pattern 0 0 " + std::string(pts ? "2" : "1") + " " + std::to_string(pts) + " " +
                                 std::to_string(s) + " " + std::to_string(seed)));
        ASSERT_EQ("ok", feed.cmd("pattern 0 1 8 " + std::to_string(pts) + " 600 " + std::to_string(seed)));
        Bytes b = clh::pattern_bytes(s, seed++);
        want.insert(want.end(), b.begin(), b.end());
        pts += 3003;
        ASSERT_TRUE(clh::wait_video_bytes(ph, want.size(), 20000)) << s << "\n" << p.all_output();
    }
    std::vector<size_t> dsizes;
    EXPECT_TRUE(clh::joined(ph.video(), &dsizes) == want);
    EXPECT_EQ(dsizes, std::vector<size_t>({1000, 64512, 64512, 2048, 64512, 64512, 2048, 64512, 4416, 64512, 1}));
    ASSERT_EQ("ok", feed.cmd("drained 0 0 20000"));
    ASSERT_EQ("ok", feed.cmd("drained 0 1 20000"));

    // The recording stops: without -d the daemon ends at once.
    ASSERT_EQ("ok", feed.cmd("ctrl 2"));
    int st = 0;
    ASSERT_TRUE(p.wait_daemon_exit(20000, &st)) << p.all_output();
    ASSERT_TRUE(WIFSIGNALED(st)) << p.all_output();
    EXPECT_EQ(SIGKILL, WTERMSIG(st));
    EXPECT_GE(p.wait_line("cbCtrlEvent: RTOS Encode Stopped!!", 10), 0);
    EXPECT_EQ(4, p.count_lines("process_audio_frame:0"));
    ph.stop_heartbeats();
    EXPECT_TRUE(ph.wait_closed(5000)) << "the phone link stays open after the daemon ended";
}

TEST_F(ModuleCamlink, SigtermEndsTheDaemonWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(start_as_at_boot());
    ASSERT_EQ(0, kill(daemon, SIGTERM));
    int st = 0;
    ASSERT_TRUE(p.wait_daemon_exit(20000, &st)) << p.all_output();
    ASSERT_TRUE(WIFEXITED(st)) << p.all_output();
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_GE(p.wait_line("maintask: Got signal 15, program exits!", 5000), 0) << p.all_output();
}

// The whole system around the ARM daemon, started as at boot: the flight
// controller gets the capability request and answers it, the camera its
// session; the phone links and asks for a recording: the camera's reply
// becomes the phone's COMMAND_ACK and the flight controller's camera event,
// the HEARTBEATs say recording, the encoder's frames reach the phone's video
// port byte for byte. Meanwhile frames go through the pseudo-terminal both
// ways (a phone message to the flight controller, a distance to the phone,
// which also sets the camera's bitrate). The stop is acknowledged the same
// way, and the daemon ends after it.
TEST_F(ModuleCamlink, RecordsForThePhoneWithTheCameraAndTheFlightController)
{
    ASSERT_NO_FATAL_FAILURE(start_as_at_boot(false));
    ASSERT_TRUE(fc->wait_for(is_capability_request, 1, 20000)) << p.all_output();
    for (const simpeers::Received &x : fc->received()) {
        if (!is_capability_request(x.frame)) continue;
        EXPECT_EQ(3, x.frame.sysid);
        EXPECT_EQ(0, x.frame.compid);
        EXPECT_EQ(1.0f, simpeers::rd_f32(x.frame.payload, 0));
    }
    ASSERT_TRUE(r.wait_session(20000)) << p.all_output();
    const std::string token = std::to_string(r.cam->token());
    r.phone = std::make_unique<Phone>(phone_config());
    ASSERT_NO_FATAL_FAILURE(link_phone(*r.phone));

    // Linked: a phone message the daemon does not handle reaches the flight
    // controller byte for byte.
    const Bytes unknown = simpeers::encode_frame(7, 255, 190, 200, {1, 2, 3, 4}, 0);
    ASSERT_TRUE(r.phone->send_bytes(unknown));
    EXPECT_TRUE(fc->wait_for([&](const simpeers::Frame &f) { return f.wire == unknown; }, 1, 20000)) << p.all_output();

    // Video mode, then the recording: both answered once the camera replied.
    ASSERT_NO_FATAL_FAILURE(movie_answered(2, 52, setting_ack_hex(10, 0, 1)));
    EXPECT_EQ(1, r.cam->mode());
    ASSERT_NO_FATAL_FAILURE(movie_answered(3, 77, command_ack_hex(2500, 0)));
    ASSERT_EQ(1u, r.cam->count(513));
    EXPECT_EQ("{\"msg_id\":513,\"token\":" + token + "}", r.cam->requests_of(513)[0].text);
    EXPECT_TRUE(fc->wait_for([](const simpeers::Frame &f) { return is_camera_event(f, 3); }, 1, 20000));
    EXPECT_TRUE(wait_until(
        [&] {
            std::vector<simpeers::Received> hb = r.phone_frames(0);
            return !hb.empty() && hb.back().frame.payload.size() == 9 && hb.back().frame.payload[7] == 1;
        },
        20000))
        << "no HEARTBEAT says recording";
    ASSERT_TRUE(wait_until([&] { return r.cam->frames_fed() >= 10; }, 20000)) << p.all_output();

    // A distance of 100 from the flight controller: on to the phone as it
    // came, and the camera's bitrate for that band.
    const Bytes position =
        fc->frame(32, simpeers::Payload().u32(5).f32(100).f32(0).f32(0).f32(0).f32(0).f32(0).data());
    ASSERT_TRUE(fc->send_bytes(position));
    EXPECT_TRUE(wait_until(
        [&] {
            for (const simpeers::Received &x : r.phone->received())
                if (x.frame.wire == position) return true;
            return false;
        },
        20000))
        << p.all_output();
    EXPECT_TRUE(wait_until([&] { return r.cam->bitrate() == 1024; }, 20000)) << r.cam->bitrate();

    // The stop: acknowledged, told to the flight controller; as at boot, the
    // daemon ends once the streams are drained, and every frame the encoder
    // gave has reached the phone.
    ASSERT_NO_FATAL_FAILURE(movie_answered(4, 77, command_ack_hex(2501, 0)));
    EXPECT_TRUE(fc->wait_for([](const simpeers::Frame &f) { return is_camera_event(f, 4); }, 1, 20000));
    int st = 0;
    ASSERT_TRUE(p.wait_daemon_exit(20000, &st)) << p.all_output();
    ASSERT_TRUE(WIFSIGNALED(st)) << p.all_output();
    EXPECT_EQ(SIGKILL, WTERMSIG(st));
    const Bytes fed = r.cam->fed_bytes();
    EXPECT_GE(r.cam->frames_fed(), 10u);
    ASSERT_TRUE(clh::wait_video_bytes(*r.phone, fed.size(), 20000));
    EXPECT_TRUE(clh::joined(r.phone->video()) == fed);
    EXPECT_TRUE(r.cam->feed_errors().empty());
    EXPECT_EQ(0u, r.phone->bad_frames());
}

} // namespace
