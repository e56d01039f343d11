/*
 * Runs the phone side of the link on two endless threads. The TCP thread opens a listen socket,
 * accepts one phone, sets up its connection and feeds received bytes through the parser to
 * MavlinkMessageDispatch until the link goes idle, then closes it and starts again. The stick
 * thread takes UDP datagrams from that phone's address only and passes them through the servo
 * filter. Outgoing messages from any thread meet in send_whole, serialised by SendSem and then
 * conn_lock, in that order. LinkState moves from idle to connected on accept and to linked on the
 * first HEARTBEAT; timers, send errors and disconnects bring it back to idle, which the receive
 * loop watches for.
 */
#include "mavlink_server.h"

#include "ccl.h"
#include "clsched.h"
#include "cmdrun.h"
#include "imagerelay.h"
#include "macbind.h"
#include "handlers.h"
#include "mavlink_msgs.h"
#include "fclink.h"
#include "maintask.h"
#include "settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

MavlinkContextRecord MavlinkContext;
MavlinkChannel mavlink_server_channels[MAVLINK_COMM_NUM_BUFFERS];
// The servo7_raw value of the last stick message, used as a sequence number. 0 means no message
// has been seen yet, and 5000 is the value after which a jump is accepted.
int stick_last_counter;
// The servo1 value the next jump is measured against: the last one passed on, or one only stored.
// 0 means there is no reference yet.
int stick_last_servo1;

namespace {

// Indexes into mavlink_server_channels. Each receive thread has its own channel, so half-parsed
// frames of the TCP stream and the stick datagrams never mix and the parsers need no lock.
enum { TCP_CHAN = 0, STICK_CHAN = 1 };
const int RECV_BUF_SIZE = 4096;
const int SOCK_BUF_SIZE = 204800;

uint8_t tcp_rxbuf[RECV_BUF_SIZE];    // TCP thread only
uint8_t stick_rxbuf[RECV_BUF_SIZE];  // stick thread only
uint8_t send_buf[MAVLINK_MAX_FRAME_LEN]; // under SendSem
uint8_t send_buf_raw[4096];          // under SendSem

// The connection lock (see mavlink_send and conn_close): HBConnFd is set,
// written to, shut down and closed only under it. Only the TCP thread closes
// the connection; every other thread that ends the link shuts it down, which
// wakes the TCP thread at once, so a descriptor is never used after its close.
pthread_mutex_t conn_lock = PTHREAD_MUTEX_INITIALIZER;

// Shuts the connection down in both directions (any thread, lock held).
void conn_shutdown_locked(void)
{
    // conn_lock is not recursive, so code already holding it, such as send_whole, must call this
    // variant; conn_shutdown would deadlock there.
    int fd = MavlinkContext.HBConnFd.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void conn_shutdown(void)
{
    pthread_mutex_lock(&conn_lock);
    conn_shutdown_locked();
    pthread_mutex_unlock(&conn_lock);
}

// TCP thread: shut down, close and forget the phone connection.
void conn_close(void)
{
    pthread_mutex_lock(&conn_lock);
    int fd = MavlinkContext.HBConnFd.load();
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        MavlinkContext.HBConnFd = -1;
    }
    // Cleared together with the descriptor, so the stick thread drops every datagram from the
    // moment the phone is gone.
    MavlinkContext.PhoneAddr = 0;
    pthread_mutex_unlock(&conn_lock);
}

// Sends one whole buffer on the phone connection with one call. A send that
// does not take every byte at once (full socket buffer, error, closed peer)
// ends the link: it is never counted as done. Called under SendSem.
void send_whole(const uint8_t *buf, size_t n, const char *who, bool image_off_last)
{
    // Holding the lock across the load and the send keeps conn_close from closing the descriptor
    // in between, when its number could already belong to another file or socket.
    pthread_mutex_lock(&conn_lock);
    int fd = MavlinkContext.HBConnFd.load();
    if (fd < 0) {
        // The TCP thread has closed the connection meanwhile: nothing to send on.
        pthread_mutex_unlock(&conn_lock);
        return;
    }
    // MSG_DONTWAIT matters because the caller holds both SendSem and conn_lock: a blocking send to
    // a stalled phone would hold up every other sender and the closing of the connection.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t r = send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Saved at once, because the unlock and the cleanup calls below may change errno before it is
    // printed.
    int err = errno;
    if (r == (ssize_t)n) {
        pthread_mutex_unlock(&conn_lock);
        return;
    }
    // A short send leaves errno unset. If 100 of 263 bytes went out, the phone's stream now ends
    // in the middle of a frame, so the link cannot simply carry on with the next message.
    if (r >= 0) err = EAGAIN; // part of the frame only: the socket buffer is full

    // The flags go down before the shutdown wakes the TCP thread, so it finds the link idle, and
    // senders waiting on SendSem see SendEnable at 0 and give up.
    MavlinkContext.SendEnable = 0;
    MavlinkContext.LinkState = MAVLINK_LINK_IDLE;
    MavlinkContext.HbAccept = 0;
    conn_shutdown_locked();
    pthread_mutex_unlock(&conn_lock);

    // Both branches do the same cleanup and differ only in the order of the steps. It runs after
    // the unlock, so conn_lock is not held while timers and the image relay are changed.
    if (image_off_last) {
        fprintf(stderr, "%s(line=%d):send error,%s!\n", who, __LINE__, strerror(err));
        udp_image_enable_set(0);
        MavlinkTimersStop();
    } else {
        MavlinkTimersStop();
        udp_image_enable_set(0);
        fprintf(stderr, "%s(line=%d):send error,%s!\n", who, __LINE__, strerror(err));
    }
}

// Local address of the phone sockets (TCP listen and stick UDP): the
// setting's IPv4 address, every local address when it is not one.
in_addr_t phone_bind_addr(void)
{
    struct in_addr a;
    const char *ip = cl_setting("CAMLINK_PHONE_BIND_IP");
    // inet_pton returns 1 only for a complete dotted IPv4 address, so a host name, an empty string
    // or a missing setting takes the fallback. Both returns are in network byte order, ready for
    // sin_addr.
    if (ip && inet_pton(AF_INET, ip, &a) == 1) return a.s_addr;
    fprintf(stderr, "%s(line=%d):bad CAMLINK_PHONE_BIND_IP %s, using 0.0.0.0!\n", __func__, __LINE__,
            ip ? ip : "(null)");
    return htonl(INADDR_ANY);
}

// Stick datagrams from strangers: the first drop is logged, then at most one
// line a second, which tells how many went unlogged since the line before.
// Used by the stick thread only.
struct StickDropLog {
    bool logged = false;
    struct timespec last = {0, 0};
    unsigned silent = 0;

    // true when this drop gets a line; *silent_out the drops since the last line.
    bool take(unsigned *silent_out)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A negative nanosecond difference is made good by the seconds: from 1.9 s to 2.1 s gives
        // 1000 - 800 = 200 ms. The monotonic clock keeps the interval right when the wall clock is
        // set.
        long long ms = (now.tv_sec - last.tv_sec) * 1000LL + (now.tv_nsec - last.tv_nsec) / 1000000;
        // With drops at 0, 300, 900 and 1200 ms, the first and last get a line and the last one
        // reports 2 silent drops. On false, *silent_out is left untouched.
        if (logged && ms < 1000) {
            ++silent;
            return false;
        }
        *silent_out = silent;
        silent = 0;
        logged = true;
        last = now;
        return true;
    }
};

// Waits until fd is readable, at most timeout_ms: >0 readable, 0 timeout, <0 error.
int wait_readable(int fd, int timeout_ms)
{
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    // A hang-up or socket error also counts as readable, even though only POLLIN is asked for.
    // That is how a shutdown from another thread ends the wait early; the following recv then
    // reports the end of the stream or the error.
    return poll(&p, 1, timeout_ms);
}

} // namespace

// Every field the threads use, and SendSem, must be set before the first pthread_create, since a
// thread may run at once. The threads detach themselves and loop forever, so their ids stay valid
// for the scheduling calls and nobody joins them.
void MavlinkServerStart(void)
{
    MavlinkContextRecord &c = MavlinkContext;
    c.ListenFd = -1;
    c.HBConnFd = -1;
    c.StickFd = -1;
    c.SysId = 0;
    c.CompId = 0;
    c.FirstHbTimer.created = 0;
    c.DisconnTimer.created = 0;
    c.SendHbTimer.created = 0;
    c.WifiResetTimer.created = 0;
    c.LinkState = MAVLINK_LINK_IDLE;
    c.SendEnable = 0;
    c.HbAccept = 0;
    c.ManualBitrate = 0;
    c.MacBindLocked = 0;
    c.PhoneAddr = 0;

    sem_init(&c.SendSem, 0, 1);
    pthread_create(&c.RecvTid, nullptr, MavlinkRecvThread, nullptr);
    cl_set_sched_rr(c.RecvTid, 2);
    pthread_create(&c.StickTid, nullptr, MavlinkRecvStickThread, nullptr);
    cl_set_sched_rr(c.StickTid, 2);
}

void MavlinkServerExit(void)
{
    CclRelease();
    sem_destroy(&MavlinkContext.SendSem);
}

// Replaces the listen socket with a fresh one. Returns 0 with ListenFd open, or -1 with ListenFd
// at -1, so each error path closes what it opened and the caller can simply try again.
int MavlinkNetInit(void)
{
    MavlinkContextRecord &c = MavlinkContext;
    // The listen socket stays open while a phone is connected, so another phone may already be
    // queued on it. Closing it here drops that queued connection, and the phone has to connect
    // again.
    if (c.ListenFd >= 0) {
        close(c.ListenFd);
        c.ListenFd = -1;
    }
    // Close-on-exec: a command the daemon runs (hostapd -B daemonises) must
    // not keep the phone port open, or no later listen socket could bind it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "%s(%d) socket fail!%s\n", __func__, __LINE__, strerror(errno));
        return -1;
    }
    c.ListenFd = fd;
    int on = 1;
    // Without SO_REUSEADDR the bind could fail for a while after a disconnect, because the old
    // connection on the same port may still be in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        fprintf(stderr, "%s(%d) setsockopt reuse fail!%s\n", __func__, __LINE__, strerror(errno));
        close(fd);
        c.ListenFd = -1;
        return -1;
    }
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = phone_bind_addr();
    addr.sin_port = htons((uint16_t)cl_setting_int("CAMLINK_PHONE_TCP_PORT"));
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        fprintf(stderr, "%s(%d) bind fail!%s\n", __func__, __LINE__, strerror(errno));
        close(fd);
        c.ListenFd = -1;
        return -1;
    }
    if (listen(fd, 1) < 0) {
        fprintf(stderr, "%s(%d) listen fail!%s\n", __func__, __LINE__, strerror(errno));
        close(fd);
        c.ListenFd = -1;
        return -1;
    }
    printf("%s(%d):mav socket init ok !\n", __func__, __LINE__);
    return 0;
}

void *MavlinkRecvThread(void *arg)
{
    (void)arg;
    MavlinkContextRecord &c = MavlinkContext;
    pthread_detach(pthread_self());
    c.LinkState = MAVLINK_LINK_IDLE;
    c.SysId = MAVLINK_PHONE_SYSID;
    c.CompId = MAVLINK_PHONE_COMPID;
    c.ManualBitrate = 0;
    MavlinkTimersInit();

    for (;;) {
        // Wait for a phone; every lost connection comes back here.
        if (c.MacBindLocked == 0) clear_mac_bind();
        // Timers stop first, so none left from the previous phone fires into the next connection.
        // On the first round there is no connection yet and conn_close finds nothing to close.
        MavlinkTimersStop();
        c.LinkState = MAVLINK_LINK_IDLE;
        udp_image_enable_set(0);
        conn_close();

        if (MavlinkNetInit() == -1) {
            puts("net init fail!");
            sleep(1);
            continue;
        }
        printf("%s(line=%d):net init ok!\n", __func__, __LINE__);

        struct sockaddr_in peer;
        socklen_t plen = sizeof peer;
        std::memset(&peer, 0, sizeof peer);
        // Blocks without a time limit until a phone connects. The accepted descriptor needs its
        // own SOCK_CLOEXEC, as it does not inherit the flag from the listen socket. A failure goes
        // round the outer loop and rebuilds the listen socket.
        int fd = accept4(c.ListenFd, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            puts("accept fail !");
            sleep(1);
            continue;
        }

        // Set the connection up.
        pthread_mutex_lock(&conn_lock);
        c.HBConnFd = fd;
        c.PhoneAddr = peer.sin_addr.s_addr;
        pthread_mutex_unlock(&conn_lock);
        if (c.MacBindLocked == 0) {
            // The rules follow the table only when the phone's MAC address
            // was found and stored; otherwise they stay as they are.
            if (set_mac_bind(fd) == 0) bind_macaddr_from_table();
        }
        printf("%s(line=%d):MavlinkContext.HBConnFd = %d\n", __func__, __LINE__, fd);
        // The recv below relies on this: should poll report data that is no longer there, recv
        // returns EAGAIN instead of blocking the loop past its checks of LinkState.
        socket_set_nonblock(fd);
        set_tcp_nodelay(fd);
        set_no_linger(fd);
        c.LinkState = MAVLINK_LINK_CONNECTED;
        uint32_t ip = ntohl(peer.sin_addr.s_addr);
        printf("accept ok !\nServer start get connet from %#x:%#x\n", ip, (unsigned)ntohs(peer.sin_port));
        printf("Server start get connet from %d\n", (int)(ip & 0xFF));
        set_udp_image_addr(&peer);

        // send_whole ends the link when a message does not fit into the socket buffer, so the send
        // size decides how long a slow phone is tolerated. A refused option is only logged and the
        // connection goes on.
        int bufsize = SOCK_BUF_SIZE;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize) < 0) puts("set sending buffer error !");
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize) < 0) puts("set receive buffer error !");
        unsigned char tos = 0x0F;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0) puts("set ip tos error !");
        int optval = 0;
        socklen_t optlen = sizeof optval;
        if (getsockopt(fd, IPPROTO_IP, IP_TOS, &optval, &optlen) < 0)
            perror("-------TOS test,getsockopt error:");
        else
            printf("------TOS test,OPTVAL=%x\n", optval);

        // The phone has 10 s to send its first HEARTBEAT before MavlinkTimeoutNormal gives up on
        // it, while our own heartbeats start now, every 300 ms, without waiting for the phone's.
        set_timer_period_ms(&c.FirstHbTimer, 10000);
        set_timer_period_ms(&c.SendHbTimer, 300);
        c.HbAccept = 1;
        c.SendEnable = 1;

        // Receive while the link is up.
        while (c.LinkState != MAVLINK_LINK_IDLE) {
            int r = wait_readable(fd, 2000);
            if (r < 0) {
                // printf may change errno, so it is kept for perror and for the EINTR test, which
                // treats a signal as harmless and polls again.
                int err = errno;
                printf("%s(line=%d):select failed!,exit\n", __func__, __LINE__);
                errno = err;
                perror("select failed");
                if (err == EINTR) continue;
                break;
            }
            if (r == 0) continue;
            // Ended by another thread (its shutdown woke this poll): back to waiting.
            if (c.LinkState == MAVLINK_LINK_IDLE) break;
            ssize_t n = recv(fd, tcp_rxbuf, sizeof tcp_rxbuf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            // 0 means the phone closed its side in order; a negative value here is a real error,
            // as the retryable ones were handled above.
            if (n <= 0) {
                printf("%s(line=%d):quadrotor disconnected,reset accecpt socket!\n", __func__, __LINE__);
                break;
            }
            MavlinkParseTcp(tcp_rxbuf, (int)n);
        }
    }
    return nullptr;
}

// TCP keeps no message borders, so one read may hold several frames or only part of one. The
// channel, msg and status therefore outlive the call, and the parser calls MavlinkMessageDispatch
// for what it completes.
void MavlinkParseTcp(const uint8_t *buf, int len)
{
    static MavlinkMessage msg;      // TCP thread only
    static MavlinkParseStatus status;
    mavlink_parse_bytes(&mavlink_server_channels[TCP_CHAN], buf, len, &msg, &status, MavlinkMessageDispatch);
}

void MavlinkParseStick(const uint8_t *buf, int len)
{
    static MavlinkMessage msg;      // stick thread only
    static MavlinkParseStatus status;
    mavlink_parse_bytes(&mavlink_server_channels[STICK_CHAN], buf, len, &msg, &status, MavlinkStickDispatch);
}

// Runs on the TCP thread for messages from the phone. Types listed here are handled in the daemon;
// the default case hands everything else to the flight controller link.
int MavlinkMessageDispatch(MavlinkMessage msg)
{
    MavlinkContextRecord &c = MavlinkContext;
    switch (msg.msgid) {
    case MAVLINK_MSG_ID_HEARTBEAT:
        if (c.HbAccept == 1) {
            int state = MAVLINK_LINK_CONNECTED;
            // On failure the exchange writes the real state into state. The first HEARTBEAT moves
            // connected to linked and stops the 10 s timer; later ones find linked and go on; idle
            // means a timeout won, and the message must not revive the link.
            if (c.LinkState.compare_exchange_strong(state, MAVLINK_LINK_LINKED)) {
                set_timer_period_ms(&c.FirstHbTimer, 0);
            } else if (state != MAVLINK_LINK_LINKED) {
                break; // the link ended meanwhile (a timeout on another thread)
            }
            // Each accepted HEARTBEAT restarts the 4 s countdown, so the link ends only after 4 s
            // without one.
            set_timer_period_ms(&c.DisconnTimer, 4000);
            udp_image_enable_set(1);
        }
        break;
    case MAVLINK_MSG_ID_PARAM_REQUEST_LIST:
        MavlinkParamRequestListHandler();
        printf("%s(line=%d):get a param request msg!\n", __func__, __LINE__);
        break;
    case MAVLINK_MSG_ID_CARD_REPORT_REQUEST:
        request_card_report();
        printf("%s(line=%d):get a kovrel sd request msg!\n", __func__, __LINE__);
        break;
    case MAVLINK_MSG_ID_WIFI_SET:
        printf("%s(line=%d):get a wifi set msg!\n", __func__, __LINE__);
        break;
    case MAVLINK_MSG_ID_COMMAND_LONG:
        MavlinkCommandLongHandler(msg);
        puts("get a command long msg!");
        break;
    case MAVLINK_MSG_ID_TIMESYNC:
        MavlinkTimeSyncHandler(msg);
        printf("%s(line=%d):get a timesync msg!\n", __func__, __LINE__);
        break;
    default:
        fc_send_if_linked(msg);
        break;
    }
    return 0;
}

void *MavlinkRecvStickThread(void *arg)
{
    (void)arg;
    MavlinkContextRecord &c = MavlinkContext;
    pthread_detach(pthread_self());
    StickDropLog drops;
    // The outer loop rebuilds the socket after an error, and the inner one receives. The socket
    // does not depend on the TCP link and stays bound while phones come and go.
    for (;;) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            puts("socket fail!");
            sleep(1);
            continue;
        }
        c.StickFd = fd;
        printf("%s(%d):stick socket socket create ok ! !\n", __func__, __LINE__);
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
            puts("setsockopt fail!");
            close(fd);
            sleep(1);
            continue;
        }
        struct sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = phone_bind_addr();
        addr.sin_port = htons((uint16_t)cl_setting_int("CAMLINK_PHONE_UDP_PORT"));
        if (bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
            puts("bind fail!");
            close(fd);
            sleep(1);
            continue;
        }
        printf("%s(%d):stick socket bind ok !\n", __func__, __LINE__);

        for (;;) {
            int r = wait_readable(fd, 2000);
            if (r < 0) {
                int err = errno;
                printf("%s(line=%d):select failed!,exit\n", __func__, __LINE__);
                errno = err;
                perror("select failed!");
                if (err == EINTR) continue;
                close(fd);
                break;
            }
            if (r == 0) continue;
            struct sockaddr_in from;
            socklen_t flen = sizeof from;
            std::memset(&from, 0, sizeof from);
            ssize_t n = recvfrom(fd, stick_rxbuf, sizeof stick_rxbuf, 0, (struct sockaddr *)&from, &flen);
            // Errors and empty datagrams are both skipped, so neither rebuilds the socket.
            if (n <= 0) continue;
            // Stick data steers the drone: take it only from the phone that
            // holds the TCP link.
            uint32_t phone = c.PhoneAddr.load();
            // Only the address is compared, because the phone's UDP source port differs from its
            // TCP one. Testing for 0 first drops everything while no phone is connected.
            if (phone == 0 || from.sin_family != AF_INET || from.sin_addr.s_addr != phone) {
                // Any host can send here: at most one line a second, so
                // that a flood of datagrams cannot flood the log.
                unsigned silent = 0;
                if (drops.take(&silent)) {
                    char text[INET_ADDRSTRLEN] = "?";
                    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                    if (silent == 0)
                        printf("%s(line=%d):stick datagram from %s dropped, not the connected phone!\n",
                               __func__, __LINE__, text);
                    else
                        printf("%s(line=%d):stick datagram from %s dropped, not the connected phone! "
                               "(%u more dropped since the last line)\n",
                               __func__, __LINE__, text, silent);
                }
                continue;
            }
            MavlinkParseStick(stick_rxbuf, (int)n);
        }
    }
    return nullptr;
}

int MavlinkStickDispatch(MavlinkMessage msg)
{
    if (msg.msgid == MAVLINK_MSG_ID_SERVO_OUTPUT_RAW)
        mavlink_stick_servo_filter(msg);
    else
        fc_send_if_linked(msg);
    return 0;
}

// Passes stick messages on while servo7_raw counts up by one. At a start or after 5000 it limits
// how far servo1 may jump.
void mavlink_stick_servo_filter(MavlinkMessage msg)
{
    MavlinkServoOutputRaw s;
    mavlink_servo_output_raw_decode(&msg, &s);
    int c = s.servo7_raw;
    int servo1 = s.servo1_raw;

    // With the last counter at 10, a message with 12 is dropped, but 12 becomes the new reference,
    // so 13 passes again. A gap costs one message rather than blocking the stick.
    if (stick_last_counter != 0 && stick_last_counter != c - 1 && stick_last_counter != 5000) {
        stick_last_counter = c; // out of order: dropped
        return;
    }
    if (stick_last_counter == c - 1) {
        fc_send_if_linked(msg); // the next packet: passed on unchanged
        stick_last_servo1 = servo1;
        stick_last_counter = c;
        return;
    }
    // The first message, or the first after the counter stood at 5000.
    int changed = -1;
    // With a reference of 1500, a servo1 of 1600 is sent as 1535 and one of 1400 as 1465. A value
    // within 50, such as 1520, only becomes the new reference and is not sent, as is the very
    // first value.
    if (stick_last_servo1 == 0)
        stick_last_servo1 = servo1;
    else if (stick_last_servo1 < servo1 - 50)
        changed = stick_last_servo1 + 35;
    else if (stick_last_servo1 > servo1 + 50)
        changed = stick_last_servo1 - 35;
    else
        stick_last_servo1 = servo1;

    if (changed >= 0) {
        MavlinkMessage out;
        // Only servo1 is replaced; the other channels, the counter in servo7, the time and the
        // sender's ids are carried over from the original message.
        mavlink_pack_servo_output_raw(msg.sysid, msg.compid, &out, s.time_usec, (uint16_t)changed, s.servo2_raw,
                                      s.servo3_raw, s.servo4_raw, s.servo5_raw, s.servo6_raw, s.servo7_raw,
                                      s.servo8_raw, s.port);
        fc_send_if_linked(out);
        // The reference is the value actually sent, not the one asked for, so the next jump is
        // measured from where the output really stands.
        stick_last_servo1 = changed;
    }
    stick_last_counter = c;
}

void mavlink_send(MavlinkMessage msg)
{
    MavlinkContextRecord &c = MavlinkContext;
    // A cheap early exit without the semaphore. SendEnable is tested again after sem_wait, because
    // the sender before us may have failed and ended the link while we waited.
    if (c.LinkState == MAVLINK_LINK_IDLE || c.SendEnable == 0) return;
    // An interrupted wait drops the message; continuing without the semaphore would let two
    // threads write send_buf at once.
    if (sem_wait(&c.SendSem) != 0) return;
    if (c.SendEnable == 1) {
        uint16_t n = mavlink_msg_to_send_buffer(send_buf, &msg);
        send_whole(send_buf, n, "mavlink_send", false);
    }
    sem_post(&c.SendSem);
}

// Sends bytes that are already packed, so the caller answers for whole frames. Lengths from 1 to
// 4096 are accepted; 0, 4097 or a null buffer is refused with a log line and leaves the link up.
void mavlink_send_buff(const uint8_t *buf, int len)
{
    MavlinkContextRecord &c = MavlinkContext;
    if (c.LinkState == MAVLINK_LINK_IDLE || c.SendEnable == 0) return;
    if (!buf || len <= 0 || len > (int)sizeof send_buf_raw) {
        fprintf(stderr, "%s(line=%d):refused %d bytes (1 to %d)!\n", __func__, __LINE__, len,
                (int)sizeof send_buf_raw);
        return;
    }
    if (sem_wait(&c.SendSem) != 0) return;
    if (c.SendEnable == 1) {
        std::memcpy(send_buf_raw, buf, (size_t)len);
        send_whole(send_buf_raw, (size_t)len, "mavlink_send_buff", true);
    }
    sem_post(&c.SendSem);
}

void mavlink_send_heartbeat(void)
{
    MavlinkMessage msg;
    mavlink_build_heartbeat(&msg, macaddr, MavlinkContext.MacBindLocked.load(), camera_status_get_recording());
    mavlink_send(msg);
}

namespace {

// The message that build makes of the record, to the phone.
template <typename Record>
void send_built(uint16_t (*build)(MavlinkMessage *, const Record *), const Record &record)
{
    MavlinkMessage msg;
    build(&msg, &record);
    mavlink_send(msg);
}

} // namespace

void mavlink_send_config_pair(MavlinkConfigPair pair) { send_built(mavlink_build_config_pair, pair); }

void mavlink_send_setting_ack(MavlinkSettingAck ack) { send_built(mavlink_build_setting_ack, ack); }

void mavlink_send_setting_ack2(MavlinkSettingAck ack) { mavlink_send_setting_ack(ack); }

void mavlink_send_card_report(MavlinkCardReport report) { send_built(mavlink_build_card_report, report); }

void mavlink_send_command_long(MavlinkCommandLong command) { send_built(mavlink_build_command_long, command); }

void mavlink_send_command_ack(uint32_t command_result)
{
    MavlinkMessage msg;
    mavlink_build_command_ack(&msg, command_result);
    mavlink_send(msg);
}

void mavlink_send_timesync(int64_t tc1, int64_t ts1)
{
    MavlinkMessage msg;
    mavlink_build_timesync(&msg, tc1, ts1);
    mavlink_send(msg);
}

// Creates the timers with period 0, which leaves them stopped. They are created once for the life
// of the TCP thread and only started and stopped for each phone.
void MavlinkTimersInit(void)
{
    MavlinkContextRecord &c = MavlinkContext;
    cl_timer_create_quiet(&c.FirstHbTimer, MavlinkTimeoutNormal, 0);
    cl_timer_create_quiet(&c.SendHbTimer, MavlinkTimeoutHeartbeat, 0);
    cl_timer_create_quiet(&c.DisconnTimer, MavlinkTimeoutDisconn, 0);
    puts("init heart beat timer ok!");
}

// Stops the three link timers but keeps them created, so the next phone can start them again.
// Calling it when they are already stopped is normal, as several paths ending the same link do so.
// The Wi-Fi reset timer is not touched.
void MavlinkTimersStop(void)
{
    MavlinkContextRecord &c = MavlinkContext;
    puts("stop heart beat timer ok!");
    set_timer_period_ms(&c.FirstHbTimer, 0);
    set_timer_period_ms(&c.SendHbTimer, 0);
    set_timer_period_ms(&c.DisconnTimer, 0);
}

void MavlinkTimeoutNormal(union sigval sv)
{
    (void)sv;
    MavlinkContextRecord &c = MavlinkContext;
    printf("%s(line=%d):normal timer out!\n", __func__, __LINE__);
    int state = MAVLINK_LINK_CONNECTED;
    // Only a link still waiting for its first HEARTBEAT is ended. If one arrived just as the timer
    // fired, the state is already linked, the exchange fails and the link stays up.
    if (c.LinkState.compare_exchange_strong(state, MAVLINK_LINK_IDLE)) {
        set_timer_period_ms(&c.FirstHbTimer, 0);
        c.SendEnable = 0;
        c.HbAccept = 0;
    }
}

void MavlinkTimeoutHeartbeat(union sigval sv)
{
    (void)sv;
    mavlink_send_heartbeat();
}

// Runs when no HEARTBEAT came for 4 s. The state goes idle before the shutdown, so the TCP thread,
// once woken, leaves its loop without reading. It does not close the descriptor itself, since that
// thread may still be using it.
void MavlinkTimeoutDisconn(union sigval sv)
{
    (void)sv;
    MavlinkContextRecord &c = MavlinkContext;
    MavlinkTimersStop();
    c.LinkState = MAVLINK_LINK_IDLE;
    c.HbAccept = 0;
    c.SendEnable = 0;
    udp_image_enable_set(0);
    conn_shutdown(); // the TCP thread wakes up, closes it and waits for a new phone
    printf("%s(line=%d):timeout disconnected!\n", __func__, __LINE__);
}

void MavlinkWifiResetTimerInit(void)
{
    cl_timer_create_quiet(&MavlinkContext.WifiResetTimer, MavlinkTimeoutWifiReset, 0);
    puts("wifi reset timer init ok!");
}

void MavlinkWifiResetTimerStart(void)
{
    set_timer_period_ms(&MavlinkContext.WifiResetTimer, 15000);
}

void MavlinkWifiResetTimerStop(void)
{
    set_timer_period_ms(&MavlinkContext.WifiResetTimer, 0);
}

// Reads one line of at most 200 bytes from a command; 1 when a line came,
// 0 when none, -1 when the command could not be started.
static int read_one_line(const char *cmd, char *line, int size)
{
    FILE *fp = cl_popen(cmd, "r");
    if (!fp) return -1;
    // Only the first line matters to the callers, who ask whether there was output at all. fgets
    // keeps the newline and stores at most size - 1 characters.
    int got = fgets(line, size, fp) != nullptr;
    cl_pclose(fp);
    return got;
}

void MavlinkTimeoutWifiReset(union sigval sv)
{
    (void)sv;
    // The work below can take many seconds, longer than a period if hostapd needs several tries,
    // so the timer rests meanwhile. It starts again at the end on every path, giving a full 15 s
    // before the next check.
    MavlinkWifiResetTimerStop();
    char cmd[128];
    char line[200];
    snprintf(cmd, sizeof cmd, "iw dev %s station dump", cl_setting("CAMLINK_WIFI_IFACE"));
    // The station dump prints nothing when no station is associated, so one line is enough to
    // prove a client is there and leave the Wi-Fi alone. A command that could not start is logged
    // and causes no reset.
    int r = read_one_line(cmd, line, sizeof line);
    if (r < 0) {
        fprintf(stderr, "%s(line=%d):fp is null!\n", __func__, __LINE__);
    } else if (r > 0) {
        printf("%s(line=%d):got connection:%s\n", __func__, __LINE__, line);
    } else {
        fprintf(stderr, "%s(line=%d):wifi reset!\n", __func__, __LINE__);
        // hostapd has to go first because it uses the interface. The modules then go from the
        // driver down to what it depends on, since rmmod refuses a module that another one still
        // uses.
        cl_system("killall hostapd");
        usleep(50000);
        cl_system("rmmod ath6kl_usb");
        usleep(1);
        cl_system("rmmod cfg80211");
        cl_system("rmmod compat");
        usleep(1);
        char script[300];
        snprintf(script, sizeof script, "/bin/sh %s", cl_setting("CAMLINK_WIFI_STARTUP_SCRIPT"));
        cl_system(script);
        // Gives the startup script's driver and interface time to come up before hostapd is
        // started on them.
        sleep(3);
        // Up to three starts, each killing the hostapd left by the one before. grep lets only an
        // ENABLED line through, so any output means success; silence means a 1 s pause and another
        // try.
        for (int i = 0; i < 3; ++i) {
            cl_system("killall hostapd");
            char start[300];
            snprintf(start, sizeof start, "hostapd -B %s | grep ENABLED", cl_setting("CAMLINK_HOSTAPD_CONF"));
            int h = read_one_line(start, line, sizeof line);
            if (h < 0) {
                fprintf(stderr, "%s(line=%d):hostapd_fd is null!\n", __func__, __LINE__);
                break;
            }
            if (h > 0) {
                printf("%s(line=%d):hostapd enabled:%s!\n", __func__, __LINE__, line);
                break;
            }
            sleep(1);
        }
    }
    MavlinkWifiResetTimerStart();
}

int mutex_trylock_retry(pthread_mutex_t *mutex, int max_tries)
{
    int failed = 0;
    for (;;) {
        if (pthread_mutex_trylock(mutex) == 0) return 1;
        ++failed;
        // There is no sleep after the last try: with max_tries 3 and a mutex that stays locked, it
        // fails after two pauses, about 20 ms. Any trylock error counts as a failed try, not only
        // a busy mutex.
        if (max_tries > 0 && failed >= max_tries) return 0;
        usleep(10000);
    }
}

void mutex_release(pthread_mutex_t *mutex)
{
    pthread_mutex_unlock(mutex);
}
