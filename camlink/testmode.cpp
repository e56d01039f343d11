/*
 * Answers text commands from a test station on the serial port and drives the camera and the Wi-Fi
 * chip for them. testmode_thread opens the port through testmode_uart_init, then repeats the
 * record test while its marker exists. The reader thread polls the port and passes what it reads
 * to testmode_handle_text, which runs the command on that same thread. Both threads share
 * TestModeContext, and their replies go through reply, which holds the write mutex. The port must
 * be open and configured before the reader starts.
 */
#include "testmode.h"

#include "clsched.h"
#include "cmdrun.h"
#include "k47json.h"
#include "serialport.h"
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

// The -1 makes a write before the port is opened fail instead of going to descriptor 0.
TestModeContextRecord TestModeContext = {{-1}, pthread_t(), PTHREAD_MUTEX_INITIALIZER};

namespace {

const int RX_BUF = 100;

// Set by the first transmit test, never cleared.
std::atomic<int> wifi_tx_used{0};

// One "second" of the test mode.
void testmode_sleep(int seconds)
{
    int ms = cl_setting_int("CAMLINK_WIFI_SECOND_MS");
    // With the default of 1000, 7 seconds become 7 * 1000 * 1000 = 7000000 microseconds; a setting
    // of 0 removes the waits.
    if (ms < 0) ms = 1000;
    usleep((useconds_t)seconds * (useconds_t)ms * 1000u);
}

// A text and its terminating NUL in one write, under the write mutex.
void reply(const char *text)
{
    pthread_mutex_lock(&TestModeContext.write_mutex);
    // The NUL marks the end of the reply for the station: "uart_test_ok" goes out as 13 bytes. The
    // lock keeps replies of the reader and the supervisor from mixing.
    testmode_uart_write(text, (int)strlen(text) + 1);
    pthread_mutex_unlock(&TestModeContext.write_mutex);
}

// Runs "CMD FOLDER/*" for an SD-card folder setting (the folder as one shell
// word: a plain path goes in as it is). An empty or relative setting would
// make the command reach far beyond the card: it is refused.
void empty_folder(const char *cmd, const char *setting)
{
    const char *dir = cl_setting(setting);
    if (!dir || dir[0] != '/' || dir[1] == '\0') {
        fprintf(stderr, "%s(line=%d):%s is not a folder on the card (\"%s\"), not emptied\n", __func__, __LINE__,
                setting, dir ? dir : "");
        return;
    }
    std::string line = std::string(cmd) + " " + cl_shell_word(dir) + "/*";
    cl_system(line.c_str());
}

void athtcmd(const char *args)
{
    char line[256];
    snprintf(line, sizeof line, "/usr/local/ath6kl/athtcmd -i %s %s", cl_setting("CAMLINK_WIFI_IFACE"), args);
    cl_system(line);
}

struct Command {
    const char *text;
    const char *log;
};
// The row order is fixed: testmode_handle_text switches on the index and returns it. A new row
// needs its own case, or it would run the default one, testmode_wifi_stop.
const Command kCommands[] = {
    {"uart_test", "%s(line=%d):get uart_test cmd!\n"},
    {"sdcard_test", "%s(line=%d):get sdcard_test cmd!\n"},
    {"record_test", "%s(line=%d):get record_test cmd!\n"},
    {"snap_test", "%s(line=%d):get snap_test cmd!\n"},
    {"wifi_start_1", "%s(line=%d):get wifi_start_1 cmd!\n"},
    {"wifi_start_2", "%s(line=%d):get wifi_start_2 cmd!\n"},
    {"wifi_stop", "%s(line=%d):get wifi_stop cmd!\n"},
};

} // namespace

void *testmode_thread(void *arg)
{
    (void)arg;
    // This marker is checked once, so creating it later has no effect; the record marker below is
    // checked on every later pass.
    if (access(cl_setting("CAMLINK_TESTMODE_MARKER"), F_OK) != 0) return nullptr;
    testmode_uart_init();
    int passes = 0;
    for (;;) {
        testmode_sleep(1);
        // The count stops at 10, so the first ten passes only sleep and the eleventh is the first
        // to look for the marker, about 11 seconds after the start.
        if (passes < 10) {
            ++passes;
            continue;
        }
        if (access(cl_setting("CAMLINK_AUTOREC_MARKER"), F_OK) == 0) testmode_record_test();
    }
}

int testmode_uart_init(void)
{
    TestModeContextRecord &c = TestModeContext;
    c.fd = -1;
    memset(&c.reader, 0, sizeof c.reader);
    // write_mutex is initialised statically and never again: a reply of an
    // earlier reader may be holding it.
    if (open_port() < 0) {
        perror("open_port error");
        return -1;
    }
    if (set_opt(115200, 8, 'N', 1) < 0) {
        perror("set_opt error");
        return -1;
    }
    // Started last because the reader takes its descriptor from TestModeContext.fd.
    return cl_start_rr_thread(testmod_uart_read_thread, 2, &c.reader);
}

int open_port(void)
{
    int fd = -1;
    if (serial_open_port(&fd, SERIAL_PORT_TESTMODE) < 0) return -1;
    // Stored only after a successful open, so a failure leaves the shared descriptor at -1.
    TestModeContext.fd = fd;
    return 0;
}

int set_opt(int speed, int bits, char parity, int stop)
{
    int fd = TestModeContext.fd;
    if (fd < 0) {
        errno = EBADF;
        perror("setup serial");
        return -1;
    }
    return serial_set_opt(fd, speed, bits, parity, stop);
}

// The command runs before this returns, so the reader takes no further input meanwhile. A line end
// counts as part of the text: "uart_test" with a newline has 10 bytes instead of 9 and gives -1.
int testmode_handle_text(const char *bytes, int n)
{
    for (int i = 0; i < (int)(sizeof kCommands / sizeof kCommands[0]); ++i) {
        const Command &cmd = kCommands[i];
        // The text must be exactly the command: same length, same bytes.
        if ((size_t)n != strlen(cmd.text) || memcmp(bytes, cmd.text, (size_t)n) != 0) continue;
        printf(cmd.log, "testmod_uart_read_thread", __LINE__);
        switch (i) {
        case 0: testmode_reply_uart_test(); break;
        case 1: testmode_reply_sdcard_test(); break;
        case 2: testmode_record_test(); break;
        case 3: testmode_snap_test(); break;
        case 4: testmode_wifi_tx_start(1); break;
        case 5: testmode_wifi_tx_start(2); break;
        default: testmode_wifi_stop(); break;
        }
        return i;
    }
    return -1;
}

void *testmod_uart_read_thread(void *arg)
{
    (void)arg;
    // Detached, so no other thread may join it.
    pthread_detach(pthread_self());
    char buf[RX_BUF];
    memset(buf, 0, sizeof buf);
    for (;;) {
        // Loaded anew on each pass, so a reopened port is picked up. While it is -1, poll ignores
        // the entry and simply times out.
        int fd = TestModeContext.fd;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r < 0) {
            printf("%s(line=%d):select failed!,exit\n", __func__, __LINE__);
            continue;
        }
        if (r == 0) continue;
        if (!(p.revents & POLLIN)) {
            // Hung up or in error without data (the far end is gone): wait
            // as for a time-out instead of spinning.
            testmode_sleep(1);
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        printf("%s(line=%d):nread=%d\n", __func__, __LINE__, (int)n);
        for (ssize_t i = 0; i < n; ++i) printf("%s(line=%d):buf[%d]=%d\n", __func__, __LINE__, (int)i, buf[i]);
        testmode_handle_text(buf, (int)n);
        memset(buf, 0, sizeof buf);
    }
    return nullptr;
}

int testmode_uart_write(const void *bytes, int count)
{
    int fd = TestModeContext.fd;
    if (fd < 0) return -1;
    return (int)write(fd, bytes, (size_t)count);
}

void testmode_reply_uart_test(void) { reply("uart_test_ok"); }

void testmode_reply_sdcard_test(void) { reply("sdcard_test_ok"); }

void testmode_snap_test(void)
{
    // Emptied before the photo is taken, since doing it afterwards could delete the new picture.
    empty_folder("rm -rf", "CAMLINK_SD_PHOTO_DIR");
    take_photo_any_mode();
    reply("snap_test_ok");
}

// Counting only the sleeps, "record_start" goes out at second 1, recording starts at 2 and stops
// at 9, and "record_over" follows at 11.
void testmode_record_test(void)
{
    empty_folder("rm -rf", "CAMLINK_SD_VIDEO_DIR");
    testmode_sleep(1);
    reply("record_start");
    testmode_record_start();
    testmode_sleep(7);
    testmode_record_stop();
    testmode_sleep(2);
    testmode_record_timeout();
}

void testmode_record_start(void)
{
    empty_folder("rm -rf", "CAMLINK_SD_VIDEO_DIR");
    testmode_sleep(1);
    start_record_any_mode();
}

void testmode_record_stop(void) { json_stop_record(); }

void testmode_record_timeout(void)
{
    printf("%s(line=%d):testmode record timeout!\n", __func__, __LINE__);
    reply("record_over");
}

void testmode_wifi_tx_start(int chain)
{
    // exchange returns the old value, so only the first call reloads the driver. wpa_supplicant is
    // stopped before the module it uses is removed, and the module must be gone before insmod can
    // load it with the test parameter.
    if (wifi_tx_used.exchange(1) == 0) {
        empty_folder("/bin/rm -f", "CAMLINK_SD_VIDEO_DIR");
        empty_folder("/bin/rm -f", "CAMLINK_SD_PHOTO_DIR");
        cl_system("killall wpa_supplicant");
        cl_system("rmmod ath6kl_usb");
        cl_system("/sbin/insmod /usr/local/share/script/PXS70/ath6kl_usb.ko testmode=0x01");
        testmode_sleep(1);
    }
    if (chain == 1)
        athtcmd("--tx tx99 --txfreq 9 --txrate 11 --txpwr 20 --txchain 1");
    else if (chain == 2)
        athtcmd("--tx tx99 --txfreq 9 --txrate 11 --txpwr 20 --txchain 2");
}

void testmode_wifi_stop(void) { athtcmd("-tx off"); }

void testmode_uart_close(void)
{
    // Swapping in -1 in one step means that of two callers only one gets the descriptor and closes
    // it.
    int fd = TestModeContext.fd.exchange(-1);
    if (fd >= 0) close(fd);
    // write_mutex stays: a reply on another thread may be waiting on it.
}
