/*
 * Brings the daemon up in a fixed order and then stays in the frame loop. camlink_main parses the
 * options, detaches, prepares signal handling, waits for a Wi-Fi station, fills macaddr and starts
 * the links and servers before it enters netfifo_frame_loop. Termination signals only post a
 * semaphore, and a waiting thread does the real shutdown through camlink_end_process. A
 * segmentation fault prints an execution path and exits at once without that release.
 */
#include "maintask.h"

#include "cmdrun.h"
#include "imagerelay.h"
#include "fclink.h"
#include "k47json.h"
#include "testmode.h"
#include "ccl.h"
#include "mavlink_server.h"
#include "settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <getopt.h>
#include <semaphore.h>
#include <ucontext.h>
#include <unistd.h>

std::atomic<uint8_t> en_daemon{0};
uint8_t macaddr[6];

namespace {

const char kSourceName[] = "maintask";

sem_t g_exit_sem;
// Becomes 1 once both the semaphore and its thread exist. While it is 0 the signal handler must
// not post, and exits directly.
std::atomic<int> g_exit_thread_ready{0};

// ---- async-signal-safe output -----------------------------------------------------
struct SigBuf {
    // Text is gathered in this fixed buffer because malloc and stdio may not be used in a signal
    // handler; whatever does not fit in 256 bytes is dropped.
    char b[256];
    size_t n = 0;
    void str(const char *s)
    {
        while (*s && n < sizeof b) b[n++] = *s++;
    }
    void dec(long v)
    {
        char t[24];
        int i = 0;
        bool neg = v < 0;
        // Adding 1 before negating avoids overflow on the smallest long: -5 becomes 4, then 5 as
        // unsigned.
        unsigned long u = neg ? (unsigned long)(-(v + 1)) + 1 : (unsigned long)v;
        // Digits come out lowest first and are copied backwards below; the do loop makes 0 print
        // as one digit.
        do {
            t[i++] = (char)('0' + u % 10);
            u /= 10;
        } while (u);
        if (neg) t[i++] = '-';
        while (i && n < sizeof b) b[n++] = t[--i];
    }
    // Pads with zeros to at least width digits, so hex(0x1a, 8) gives 0000001a. The width must not
    // exceed the 24 bytes of t.
    void hex(unsigned long v, int width)
    {
        char t[24];
        int i = 0;
        do {
            t[i++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (i < width) t[i++] = '0';
        while (i && n < sizeof b) b[n++] = t[--i];
    }
    void flush(int fd)
    {
        size_t off = 0;
        while (off < n) {
            ssize_t w = write(fd, b + off, n - off);
            // An interrupted write is retried; another error or a zero result discards the rest,
            // since a handler has nowhere to report it.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            off += (size_t)w;
        }
        n = 0;
    }
};

// The exit path of the signal handlers: the handler only posts the semaphore;
// this thread runs the at-exit release outside signal context and ends the
// process without running destructors of objects other threads still use.
void *exit_thread(void *)
{
    // sem_wait also fails when a signal interrupts it, so only a successful wait may lead to the
    // shutdown.
    while (sem_wait(&g_exit_sem) != 0) {
    }
    camlink_end_process(0);
    return nullptr;
}

void start_exit_thread()
{
    if (sem_init(&g_exit_sem, 0, 0) != 0) return;
    pthread_t tid;
    if (pthread_create(&tid, nullptr, exit_thread, nullptr) == 0) {
        pthread_detach(tid);
        // Set last, so that a failure above leaves the handler on its direct exit.
        g_exit_thread_ready.store(1);
    }
}

void install_handlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = (void (*)(int, siginfo_t *, void *))segv_backtrace_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);

    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = signal_exit_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int sigs[] = {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGUSR1};
    for (int s : sigs) sigaction(s, &sa, nullptr);
}

// One "second" of the Wi-Fi wait (a setting, so that tests need not wait).
void wifi_sleep(int seconds)
{
    // A negative setting counts as 1000 ms and 0 removes the waits; with 10, wifi_sleep(3) lasts
    // 30 ms.
    int ms = cl_setting_int("CAMLINK_WIFI_SECOND_MS");
    if (ms < 0) ms = 1000;
    usleep((useconds_t)seconds * (useconds_t)ms * 1000u);
}

void print_usage(const char *prog)
{
    std::printf("Usage: %s [Options]\n", prog);
    std::printf("Options:\n");
    std::printf("\t-d: run as daemon mode (will not exit while record stop)\n");
    std::printf("\t-f: run at foreground\n");
}

} // namespace

void camlink_end_process(int status)
{
    // _exit skips the atexit functions and the stdio flush, so both are done by hand here.
    netfifo_release_at_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

// ---- signal handlers -----------------------------------------------------------------

void signal_exit_handler(int sig)
{
    // The handler may interrupt code that is about to read errno, and write or sem_post can change
    // it.
    int saved = errno;
    SigBuf o;
    o.str(kSourceName);
    o.str(": Got signal ");
    o.dec(sig);
    o.str(", program exits!\n");
    o.flush(STDOUT_FILENO);
    if (!g_exit_thread_ready.load() || sem_post(&g_exit_sem) != 0) _exit(0);
    errno = saved;
}

void segv_backtrace_handler(int sig, void *info, void *ctx)
{
    siginfo_t *si = (siginfo_t *)info;
    ucontext_t *uc = (ucontext_t *)ctx;
    unsigned long pc = 0;
#if defined(__x86_64__)
    if (uc) pc = (unsigned long)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__i386__)
    if (uc) pc = (unsigned long)uc->uc_mcontext.gregs[REG_EIP];
#elif defined(__arm__)
    if (uc) pc = (unsigned long)uc->uc_mcontext.arm_pc;
#elif defined(__aarch64__)
    if (uc) pc = (unsigned long)uc->uc_mcontext.pc;
#endif
    SigBuf o;
    o.str("Got signal ");
    o.dec(sig);
    o.str(", faulty address is ");
    void *addr = si ? si->si_addr : nullptr;
    if (addr) {
        o.str("0x");
        o.hex((unsigned long)addr, 1);
    } else {
        o.str("(nil)");
    }
    o.str(", from ");
    o.hex(pc, 8);
    o.str("\n");
    o.flush(STDOUT_FILENO);

    void *trace[30];
    int size = backtrace(trace, 30);
    // Entry 0 is this handler and entry 1 the signal return frame. Putting the interrupted pc in
    // entry 1 makes the printed path begin at the faulting instruction.
    if (size > 1) trace[1] = (void *)pc;
    o.str("[bt] Execution path:\n");
    o.flush(STDOUT_FILENO);
    for (int i = 1; i < size; ++i) {
        o.str("[bt] ");
        o.flush(STDOUT_FILENO);
        // Writes straight to the descriptor, whereas backtrace_symbols would allocate.
        backtrace_symbols_fd(&trace[i], 1, STDOUT_FILENO);
    }
    _exit(1);
}

// ---- Wi-Fi wait and own address --------------------------------------------------------

int wifi_check(void)
{
    // Neither this count nor ap_enabled is reset between rounds. The first round allows three
    // failed hostapd starts; after that, or once the access point has come up, one failure is
    // enough to go back to polling.
    int failed_starts = 0;
    bool ap_enabled = false;
    char cmd[256];
    char buf[200];
    const char *iface = cl_setting("CAMLINK_WIFI_IFACE");
    for (;;) {
        // Twenty polls, one unit apart; any output line from the station dump counts as a
        // connection.
        for (int i = 0; i < 20; ++i) {
            wifi_sleep(1);
            std::snprintf(cmd, sizeof cmd, "iw dev %s station dump", iface);
            FILE *fp = cl_popen(cmd, "r");
            if (!fp) {
                std::fprintf(stderr, "%s(line=%d):fp is null!\n", __func__, __LINE__);
                return -1;
            }
            bool got = std::fgets(buf, sizeof buf, fp) != nullptr;
            cl_pclose(fp);
            if (got) {
                std::printf("%s(line=%d):got connection:%s!\n", __func__, __LINE__, buf);
                return 0;
            }
        }
        std::fprintf(stderr, "%s(line=%d):wifi reset!\n", __func__, __LINE__);
        // rmmod refuses a module that is still in use, so hostapd stops first and the modules go
        // from the driver down to compat.
        cl_system("killall hostapd");
        cl_system("rmmod ath6kl_usb");
        wifi_sleep(1);
        cl_system("rmmod cfg80211");
        cl_system("rmmod compat");
        wifi_sleep(1);
        std::snprintf(cmd, sizeof cmd, "/bin/sh %s", cl_setting("CAMLINK_WIFI_STARTUP_SCRIPT"));
        cl_system(cmd);
        wifi_sleep(3);
        for (;;) {
            cl_system("killall hostapd");
            std::snprintf(cmd, sizeof cmd, "hostapd -B %s | grep ENABLED", cl_setting("CAMLINK_HOSTAPD_CONF"));
            FILE *hp = cl_popen(cmd, "r");
            if (!hp) {
                std::fprintf(stderr, "%s(line=%d):hostapd_fd is null!\n", __func__, __LINE__);
                break;
            }
            bool got = std::fgets(buf, sizeof buf, hp) != nullptr;
            cl_pclose(hp);
            if (got) {
                std::printf("%s(line=%d):hostapd enabled:%s!\n", __func__, __LINE__, buf);
                ap_enabled = true;
                break;
            }
            ++failed_starts;
            wifi_sleep(1);
            if (failed_starts > 2 || ap_enabled) break;
        }
    }
}

int a2x(char c)
{
    // A bad character is logged and counts as 0, which the caller cannot tell from a real '0'.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    std::printf("%s(line=%d):error mac addr!\n", __func__, __LINE__);
    return 0;
}

void obtain_macaddr(void)
{
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "/sbin/ifconfig %s | /bin/grep HWaddr | /usr/bin/awk '{print $5}'",
                  cl_setting("CAMLINK_WIFI_IFACE"));
    FILE *fp = cl_popen(cmd, "r");
    if (!fp) {
        std::printf("%s(line=%d):popen error!\n", __func__, __LINE__);
        return;
    }
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    if (!std::fgets(buf, sizeof buf, fp)) buf[0] = '\0';
    cl_pclose(fp);
    std::printf("%s(line=%d):buffer=%s\n", __func__, __LINE__, buf);
    // Each byte takes three characters with its colon: in "a0:b1:..." i = 1 reads 'b' and '1',
    // giving 16 * 11 + 1 = 177.
    for (int i = 0; i < 6; ++i)   // buf is zeroed past the text: a short line gives 0 bytes
        macaddr[i] = (uint8_t)(16 * a2x(buf[3 * i]) + a2x(buf[3 * i + 1]));
    for (int i = 0; i < 6; ++i)
        std::printf("%s(line=%d):macaddr[%d]=0x%x\n", __func__, __LINE__, i, macaddr[i]);
}


// ---- start-up -------------------------------------------------------------------------------

int camlink_main(int argc, char **argv)
{
    // Line buffering makes each log line appear at once even when stdout is a file or pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    en_daemon.store(0);
    bool foreground = false;
    static const struct option long_options[] = {
        {"en_daemon", no_argument, nullptr, 'd'},
        {"en_fg", no_argument, nullptr, 'f'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "df", long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            en_daemon.store(1);
            break;
        case 'f':
            foreground = true;
            break;
        default:
            print_usage(argv[0]);
            return -1;
        }
    }
    // Must come before any thread is created, because only the calling thread survives the fork.
    // The arguments move the process to the root directory but keep the standard streams open; a
    // failure is reported and start-up goes on in the foreground.
    if (!foreground && daemon(0, 1) != 0) perror("daemon");

    // Covers a normal return from main; the signal path calls the same release itself.
    atexit(netfifo_release_at_exit);
    {
        // Load the unwinder now, so that the fault handler need not allocate.
        void *frames[2];
        backtrace(frames, 2);
    }
    start_exit_thread();
    install_handlers();

    // An existing marker file skips the wait. The result is ignored, so start-up also continues
    // after a -1.
    if (access(cl_setting("CAMLINK_TESTMODE_MARKER"), F_OK) != 0) wifi_check();

    obtain_macaddr();
    fc_link_start();
    fc_request_capabilities();
    CclInit();
    MavlinkServerStart();
    image_relay_init();
    k47_json_init();
    pthread_t tid;
    if (pthread_create(&tid, nullptr, testmode_thread, nullptr) == 0) pthread_detach(tid);

    netfifo_setup();
    netfifo_frame_loop();
    return 0;
}
