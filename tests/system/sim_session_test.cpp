// System tests of build/sim_session, the whole system at the end of the run
// command: after a real flashwriter run under fwrun, its summary of what was
// written and the scripted session of the daemon (this machine's build and
// the module's under qemu-arm) with the simulated phone, camera and flight
// controller pass, and nothing of the run stays behind; a FAIL verdict, a
// missing result record, an image that reads back other than recorded, and
// a session that fails each make it exit 1.
#include "nand_flash_reader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace nandflash;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;   // standard output and error
};

ToolRun run_tool(const std::string &args)
{
    ToolRun r;
    if (FILE *p = popen(("'" + kBuild + "/sim_session' " + args + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// The session's temporary folder, as the summary names it.
std::string session_folder(const std::string &out)
{
    size_t at = out.find("files:   ");
    if (at == std::string::npos) return "";
    at += 9;
    return out.substr(at, out.find(' ', at) - at);
}

// Processes that carry the settings of that folder (the daemon, its commands).
std::vector<long> processes_of(const std::string &folder)
{
    std::vector<long> out;
    const std::string mark = "CAMLINK_NETFIFO_SOCKET=" + folder + "/netfifo.sock";
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        int fd = open(("/proc/" + std::string(e->d_name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string env;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) env.append(buf, size_t(n));
        close(fd);
        for (size_t pos = 0; pos < env.size();) {
            size_t z = env.find('\0', pos);
            if (z == std::string::npos) z = env.size();
            if (env.compare(pos, z - pos, mark) == 0) out.push_back(pid);
            pos = z + 1;
        }
    }
    closedir(d);
    return out;
}

// The output line that starts with `start` ("" when there is none).
std::string line_of(const std::string &text, const std::string &start)
{
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (text.compare(at, start.size(), start) == 0) return text.substr(at, nl - at);
        at = nl + 1;
    }
    return "";
}

int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

const char *const kSteps[] = {"start-up", "flight controller", "camera", "phone 1", "photo", "setting",
                              "distance", "recording", "phone 1 lost", "phone 2", "end"};

// One flashwriter run on a blank flash for the tests of a process.
class SimSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        fw_ = run_flashwriter(kBuild + "/flashwriter.bin", flash(), "", dir_->path());
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(0, fw_.status) << fw_.console;
        ASSERT_EQ(68u, fw_.result.size());
    }
    static std::string path(const std::string &name) { return dir_->path() + "/" + name; }
    static std::string flash() { return path("flash.img"); }
    static std::string result() { return path("result.bin"); }
    static std::string fw_args(const std::string &rec, const std::string &fl)
    {
        return "--fw-result '" + rec + "' --fw-flash '" + fl + "'";
    }

    static TempDir *dir_;
    static FwRun fw_;
};

TempDir *SimSession::dir_ = nullptr;
FwRun SimSession::fw_;

TEST_F(SimSession, WholeRunPassesAndLeavesNothingBehind)
{
    for (const char *daemon : {"", "--module"}) {
        SCOPED_TRACE(*daemon ? daemon : "this machine's camlink");
        ToolRun r = run_tool(fw_args(result(), flash()) + " " + daemon);
        EXPECT_EQ(0, r.status) << r.out;
        // Every image of the sample set: written, and read back as recorded.
        EXPECT_EQ(8, count_of(r.out, "CRC ok    success")) << r.out;
        for (int n : {0, 2, 3, 4, 5, 6, 7, 8}) EXPECT_NE(std::string::npos, r.out.find(std::string("  ") + kNames[n] + " "));
        EXPECT_NE(std::string::npos, r.out.find("device tree in block 236 (last of Linux Kernel): present"));
        EXPECT_NE(std::string::npos, r.out.find("  verdict: SUCCESS\n"));
        EXPECT_NE(std::string::npos, r.out.find(*daemon ? "qemu-arm -L / " + kBuild + "/arm-linux/camlink -f -d"
                                                        : kBuild + "/camlink -f -d"));
        for (const char *s : kSteps) {
            char want[64];
            std::snprintf(want, sizeof want, "  ok     %-18s ", s);
            EXPECT_NE(std::string::npos, r.out.find(want)) << s << "\n" << r.out;
        }
        EXPECT_NE(std::string::npos, r.out.find("bytes on the phone's video port byte for byte"));
        EXPECT_NE(std::string::npos, r.out.find("  session: PASSED in "));
        EXPECT_TRUE(r.out.find("network: a network namespace of its own") != std::string::npos ||
                    r.out.find("(no network namespace: ") != std::string::npos)
            << r.out;
        const std::string folder = session_folder(r.out);
        ASSERT_EQ(0u, folder.rfind("/tmp/clbase-", 0)) << r.out;
        EXPECT_FALSE(exists(folder)) << folder << " left behind";
        EXPECT_TRUE(processes_of(folder).empty()) << "processes of " << folder << " left behind";
    }
}

// What makes the tool exit 1: each case with a session that passes but for
// the last, so that the one fault is what the status shows.
struct FailCase {
    const char *name;
    const char *line;     // the output line that starts so
    const char *expect;   // holds this
    const char *verdict;  // flashwriter's
    bool session_passes;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class SimSessionFails : public SimSession, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SimSessionFails, ExitsOne)
{
    const FailCase &c = GetParam();
    const std::string name = c.name;
    std::string args = fw_args(result(), flash());
    if (name == "fail_verdict") {
        // Flag[2] (boot loader) with -3 in its top byte.
        std::vector<uint8_t> rec = fw_.result;
        rec[8 + 4 * 2 + 3] = 3;
        std::ofstream(path("fail.bin"), std::ios::binary).write(reinterpret_cast<const char *>(rec.data()), 68);
        args = fw_args(path("fail.bin"), flash());
    } else if (name == "no_record") {
        args = "--fw-result '" + path("none.bin") + "'";
    } else if (name == "flash_differs") {
        // One payload byte of the root file system changed on a copy of the flash.
        std::vector<uint8_t> raw;
        ASSERT_TRUE(read_file(flash(), &raw));
        raw[size_t(kFwLayout[8].start) * kPages * kPageRaw + 100] ^= 0x01;
        std::ofstream(path("differs.img"), std::ios::binary)
            .write(reinterpret_cast<const char *>(raw.data()), std::streamsize(raw.size()));
        args = fw_args(result(), path("differs.img"));
    } else if (name == "session_fails") {
        // A "daemon" that puts up the phone server's line and does nothing else.
        std::ofstream(path("fake_daemon")) << "#!/bin/sh\necho 'mav socket init ok !'\nexec sleep 60\n";
        ASSERT_EQ(0, chmod(path("fake_daemon").c_str(), 0755));
        args += " --daemon '" + path("fake_daemon") + "'";
    }
    ToolRun r = run_tool(args);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, line_of(r.out, c.line).find(c.expect)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string("  verdict: ") + c.verdict + "\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.session_passes ? "  session: PASSED in " : "  session: FAILED in "))
        << r.out;
    if (name == "flash_differs")
        EXPECT_NE(std::string::npos, r.out.find("the flash does not hold what the partition table records"));
    if (name == "session_fails")
        EXPECT_NE(std::string::npos, r.out.find("the daemon's last 1 output lines:\n    mav socket init ok !\n"));
    const std::string folder = session_folder(r.out);
    EXPECT_FALSE(folder.empty() || exists(folder)) << r.out;
    EXPECT_TRUE(processes_of(folder).empty()) << "processes of " << folder << " left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimSessionFails,
    ::testing::Values(
        FailCase{"fail_verdict", "  Bootloader ", "FAILED: -3 CRC mismatch, or partition table not written", "FAIL", true},
        FailCase{"no_record", "  no result record", "(file missing or empty)", "FAIL", true},
        // flashwriter said success; the flash says otherwise
        FailCase{"flash_differs", "  Linux Root FS ", " DIFFERS ", "SUCCESS", true},
        FailCase{"session_fails", "  FAILED start-up ", "no Wi-Fi station wait or no MAC address read", "SUCCESS",
                 false}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

} // namespace
