// System tests of camlink as built for the module (build/arm-linux/camlink):
// the program file is one for the module's ARM Linux with glibc and hard
// float, and the daemon itself, run under qemu-arm, serves the simulated
// phone and relays a recording fed through the net-fifo library. It is
// started as the system start-up script starts it: without options, so it
// turns into a daemon, waits for a Wi-Fi station and ends after the first
// recording.
#include "camlink_phone.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using clh::CamlinkProcess;
using clh::FeedClient;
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
// pseudo-terminal as serial port, loopback ports, files in a temporary
// folder), the fake runner answering the Wi-Fi station dump and the MAC
// address, without the test-mode marker.
class ModuleCamlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, access(clh::module_camlink().c_str(), X_OK)) << clh::module_camlink() << " not built";
        std::vector<std::string> launcher = clh::module_launcher();
        ASSERT_FALSE(launcher.empty()) << "qemu-arm not found (Debian package qemu-user)";
        p.set_program(clh::module_camlink(), launcher);
        p.env()["CAMLINK_WIFI_SECOND_MS"] = "100";
        p.set_cmd_script({"*\t0\tiw dev wlan0 station dump\tStation 02:00:00:00:00:01 (on wlan0)\\n",
                          "*\t0\t/sbin/ifconfig*\t11:22:33:44:55:66\\n"});
    }

    // As the start-up script does: no options. The started process returns
    // at once with status 0; the daemon goes on and opens the feed.
    void start_as_at_boot()
    {
        ASSERT_TRUE(p.start({}));
        int st = -1;
        ASSERT_TRUE(p.wait_exit(20000, &st)) << p.all_output();
        ASSERT_TRUE(WIFEXITED(st)) << p.all_output();
        ASSERT_EQ(0, WEXITSTATUS(st)) << p.all_output();
        daemon = p.daemon_pid(10000);
        ASSERT_GT(daemon, 1) << "no daemon\n" << p.all_output();
        ASSERT_TRUE(feed.connect(p.env()["CAMLINK_NETFIFO_SOCKET"], 20000)) << p.all_output();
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

    CamlinkProcess p;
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
    // sends them (MAC address, not bound by lock, not recording).
    Phone ph(phone_config());
    ASSERT_NO_FATAL_FAILURE(link_phone(ph));
    size_t n = 0;
    uint8_t seq = 0;
    for (const simpeers::Received &r : ph.received()) {
        if (r.frame.msgid != 0) continue;
        EXPECT_TRUE(r.frame.crc_ok);
        EXPECT_EQ(1, r.frame.sysid);
        EXPECT_EQ(100, r.frame.compid);
        EXPECT_EQ("44 33 22 11 55 66 02 00 03", simpeers::hex(r.frame.payload));
        if (n++) EXPECT_EQ(uint8_t(seq + 1), r.frame.seq);
        seq = r.frame.seq;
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

} // namespace
