// The factory test mode in process: the command table matched by length
// (a text at the very end of readable memory is never read past), the replies
// and commands of each command, the port operations on a pseudo-terminal, and
// the "not open" state that never writes to descriptor 0.
#include "camlink_harness.h"
#include "camlink_seams.h"
#include "k47json.h"
#include "testmode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

clh::InProcessSettings &settings()
{
    static clh::InProcessSettings s;
    return s;
}

// Everything that can be read from fd within the time.
std::string drain(int fd, int timeout_ms)
{
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return out;
        char b[256];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return out;
        out.append(b, (size_t)n);
        timeout_ms = 50;
    }
}

// A text placed so that its last byte is the last readable byte: reading
// one byte past it faults.
class EdgeText {
public:
    explicit EdgeText(const std::string &text)
    {
        long page = sysconf(_SC_PAGESIZE);
        base_ = (char *)mmap(nullptr, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base_ + page, (size_t)page, PROT_NONE);
        text_ = base_ + page - (long)text.size();
        memcpy(text_, text.data(), text.size());
        size_ = page * 2;
    }
    ~EdgeText() { munmap(base_, (size_t)size_); }
    const char *data() const { return text_; }

private:
    char *base_;
    char *text_;
    long size_;
};

class TestModeInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings();
        setenv("CAMLINK_WIFI_SECOND_MS", "1", 1);
        unlink(settings().dir().file("commands.log").c_str());
        ASSERT_EQ(pipe2(port, O_CLOEXEC), 0);
        TestModeContext.fd = port[1];
        clh::camera_attach(true);
        clh::camera_requests();
        CameraSettings.conf_mode = 0;
    }
    void TearDown() override
    {
        TestModeContext.fd = -1;
        close(port[0]);
        close(port[1]);
    }
    int port[2] = {-1, -1};
};

struct Case {
    const char *text;
    int index;          // in the command table, -1 none
    std::string reply;  // what goes to the port
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.text; }

class TestModeCommands : public TestModeInProcess, public ::testing::WithParamInterface<Case> {};

TEST_P(TestModeCommands, MatchesByLengthAndAnswersOnThePort)
{
    const Case &c = GetParam();
    std::string text = c.text;
    EdgeText edge(text);
    EXPECT_EQ(testmode_handle_text(edge.data(), (int)text.size()), c.index);
    EXPECT_EQ(drain(port[0], c.reply.empty() ? 50 : 1000), c.reply);
}

const std::string NUL(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Table, TestModeCommands,
    ::testing::Values(Case{"uart_test", 0, "uart_test_ok" + NUL}, Case{"sdcard_test", 1, "sdcard_test_ok" + NUL},
                      Case{"record_test", 2, "record_start" + NUL + "record_over" + NUL},
                      Case{"snap_test", 3, "snap_test_ok" + NUL}, Case{"wifi_stop", 6, ""},
                      Case{"uart_tes", -1, ""}, Case{"uart_test\n", -1, ""}, Case{"uart_test ", -1, ""},
                      Case{"uart", -1, ""}, Case{"", -1, ""}, Case{"wifi_start_", -1, ""},
                      Case{"record_test_", -1, ""}, Case{"Uart_test", -1, ""}),
    [](const ::testing::TestParamInfo<Case> &i) { return "case_" + std::to_string(i.index); });

TEST_F(TestModeInProcess, AHundredByteReadMatchesNothing)
{
    std::string t = "uart_test";
    t.resize(100, '\0');
    EXPECT_EQ(testmode_handle_text(t.data(), 100), -1);
    EXPECT_EQ(drain(port[0], 50), "");
}

TEST_F(TestModeInProcess, TheTestsSendTheirCameraRequestsAndCommands)
{
    const std::string video = getenv("CAMLINK_SD_VIDEO_DIR"), big = getenv("CAMLINK_SD_PHOTO_DIR");
    testmode_snap_test();
    EXPECT_EQ(clh::camera_requests(), Strings{"{\"msg_id\":769,\"token\":0}"});
    CameraSettings.conf_mode = 1;   // video mode: the recording starts at once
    testmode_record_test();
    EXPECT_EQ(clh::camera_requests(), (Strings{"{\"msg_id\":513,\"token\":0}", "{\"msg_id\":514,\"token\":0}"}));
    EXPECT_EQ(drain(port[0], 500), "snap_test_ok" + NUL + "record_start" + NUL + "record_over" + NUL);
    EXPECT_EQ(settings().commands(), (Strings{"rm -rf " + big + "/*", "rm -rf " + video + "/*", "rm -rf " + video + "/*"}));
}

TEST_F(TestModeInProcess, AFolderSettingThatIsNoFolderOnTheCardIsNotEmptied)
{
    const std::string keep = getenv("CAMLINK_SD_PHOTO_DIR");
    for (const char *bad : {"", "/", "relative/dir"}) {
        SCOPED_TRACE(bad);
        unlink(settings().dir().file("commands.log").c_str());
        setenv("CAMLINK_SD_PHOTO_DIR", bad, 1);
        testing::internal::CaptureStderr();
        testmode_snap_test();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("CAMLINK_SD_PHOTO_DIR is not a folder on the card"), std::string::npos) << err;
        EXPECT_EQ(settings().commands(), Strings{});
        EXPECT_EQ(drain(port[0], 500), "snap_test_ok" + NUL);   // the test goes on
    }
    setenv("CAMLINK_SD_PHOTO_DIR", keep.c_str(), 1);
}

TEST_F(TestModeInProcess, NotOpenWritesNothingNotEvenToDescriptorZero)
{
    // Descriptor 0 is a pipe here: a reply that went to it would show.
    int zero[2];
    ASSERT_EQ(pipe(zero), 0);
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(zero[1], 0), 0);
    TestModeContext.fd = -1;
    testmode_reply_uart_test();
    EXPECT_EQ(testmode_uart_write("x", 1), -1);
    dup2(saved, 0);
    close(saved);
    close(zero[1]);
    EXPECT_EQ(drain(zero[0], 50), "");
    close(zero[0]);
}

TEST_F(TestModeInProcess, OpenPortAndSetOptOnAPseudoTerminal)
{
    clh::Pty pty;
    ASSERT_FALSE(pty.slave_path().empty());
    TestModeContext.fd = -1;
    setenv("CAMLINK_FC_TTY", settings().dir().file("no-such-tty").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_port(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("can't open seria port ttyS0"), std::string::npos);
    EXPECT_EQ(TestModeContext.fd.load(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_opt(115200, 8, 'N', 1), -1);   // no port: nothing configured
    testing::internal::GetCapturedStderr();

    setenv("CAMLINK_FC_TTY", pty.slave_path().c_str(), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(open_port(), 0);
    int fd = TestModeContext.fd;
    ASSERT_GT(fd, 2);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);   // reads block again
    // 57600 is no rate of the table (9600), 2 stop bits. (A pseudo-terminal
    // keeps 8 data bits and no parity whatever is asked; the table of the
    // shared set-up is tested with the flight-controller link.)
    ASSERT_EQ(set_opt(57600, 6, 'E', 2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("open " + pty.slave_path() + " success!"), std::string::npos) << out;
    EXPECT_NE(out.find("set done!"), std::string::npos) << out;
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B9600);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);   // even parity checks input
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ASSERT_EQ(set_opt(115200, 8, 'N', 1), 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    testmode_uart_close();
    EXPECT_EQ(TestModeContext.fd.load(), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);   // closed
}

} // namespace
