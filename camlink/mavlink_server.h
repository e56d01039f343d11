// The phone side of the MAVLink link: TCP server on the phone port (one phone
// at a time, a new listen socket for every phone), UDP stick datagrams with
// their filter, the one send path to the phone, the link states and the
// phone-link timers.
#ifndef CAMLINK_MAVLINK_SERVER_H
#define CAMLINK_MAVLINK_SERVER_H

#include "mavlink.h"
#include "mavlink_msgs.h"
#include "timer.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

enum MavlinkLinkState {
    MAVLINK_LINK_IDLE = 0,       // no phone
    MAVLINK_LINK_CONNECTED = 1,  // TCP accepted, no HEARTBEAT yet
    MAVLINK_LINK_LINKED = 2,     // a HEARTBEAT has been accepted
};

// Descriptors are -1 while there is none: 0 is a descriptor like any other
// (a daemon started with standard input closed gets it for a socket).
struct MavlinkContextRecord {
    // ListenFd is written by the TCP thread only and StickFd by the stick
    // thread only; both are atomic because other threads read them while
    // the server runs (to see whether it waits for a phone).
    std::atomic<int> ListenFd{-1};    // TCP listen socket (-1: none)
    std::atomic<int> HBConnFd{-1};    // the accepted phone connection (-1: none)
    std::atomic<int> StickFd{-1};     // UDP stick socket
    std::atomic<uint8_t> SysId;       // 1
    std::atomic<uint8_t> CompId;      // 100
    cl_timer FirstHbTimer;            // 10000 ms, MavlinkTimeoutNormal
    cl_timer DisconnTimer;            // 4000 ms, MavlinkTimeoutDisconn
    cl_timer SendHbTimer;             // 300 ms, MavlinkTimeoutHeartbeat
    cl_timer WifiResetTimer;          // 15000 ms, MavlinkTimeoutWifiReset (never created)
    std::atomic<int> LinkState;       // MavlinkLinkState
    std::atomic<int> SendEnable;      // 1 while messages may be sent to the phone
    std::atomic<int> HbAccept;        // 1 while a HEARTBEAT from the phone is acted on
    pthread_t RecvTid;
    pthread_t StickTid;
    std::atomic<int> ManualBitrate;   // 1 while a bitrate level chosen on the phone is in force
    std::atomic<uint8_t> MacBindLocked; // 1 while the phone has fixed its MAC binding
    sem_t SendSem;                    // one sender at a time in the send buffer and call

    // IPv4 address (network order) of the connected phone; 0 while none.
    // Stick datagrams are taken only from it.
    std::atomic<uint32_t> PhoneAddr;
};

extern MavlinkContextRecord MavlinkContext;

// Parse channels of the phone server: 0 the TCP stream, 1 the stick datagrams.
extern MavlinkChannel mavlink_server_channels[MAVLINK_COMM_NUM_BUFFERS];

// Stick filter state (stick thread only).
extern int stick_last_counter;
extern int stick_last_servo1;

void MavlinkServerStart(void);
void MavlinkServerExit(void);
void *MavlinkRecvThread(void *arg);
void *MavlinkRecvStickThread(void *arg);
int MavlinkNetInit(void);
void MavlinkParseTcp(const uint8_t *buf, int len);
void MavlinkParseStick(const uint8_t *buf, int len);
int MavlinkMessageDispatch(MavlinkMessage msg);
int MavlinkStickDispatch(MavlinkMessage msg);
void mavlink_stick_servo_filter(MavlinkMessage msg);

// The only way to the phone. Dropped while no phone is connected or sending is
// off; a send that does not complete at once ends the link.
void mavlink_send(MavlinkMessage msg);
void mavlink_send_buff(const uint8_t *buf, int len);

// The packers for the phone: build the message (mavlink_build_*, system id 1,
// component id 100, the packers' counter) and hand it to mavlink_send.
void mavlink_send_heartbeat(void);
void mavlink_send_config_pair(MavlinkConfigPair pair);
void mavlink_send_setting_ack(MavlinkSettingAck ack);
// The same SETTING_ACK packer a second time, under its own name; the daemon
// does not call it.
void mavlink_send_setting_ack2(MavlinkSettingAck ack);
void mavlink_send_card_report(MavlinkCardReport report);
void mavlink_send_command_long(MavlinkCommandLong command);
// command in bits 0-15, result in bits 16-23; bits 24-31 are ignored.
void mavlink_send_command_ack(uint32_t command_result);
void mavlink_send_timesync(int64_t tc1, int64_t ts1);

void MavlinkTimersInit(void);
void MavlinkTimersStop(void);
void MavlinkTimeoutNormal(union sigval sv);
void MavlinkTimeoutHeartbeat(union sigval sv);
void MavlinkTimeoutDisconn(union sigval sv);
void MavlinkTimeoutWifiReset(union sigval sv);
void MavlinkWifiResetTimerInit(void);
void MavlinkWifiResetTimerStart(void);
void MavlinkWifiResetTimerStop(void);

// Takes the mutex without blocking, retrying every 10 ms: 1 when taken, 0
// when max_tries (> 0) tries failed; max_tries <= 0 tries until it gets it.
// The caller passes the mutex itself (its address), never a copy.
int mutex_trylock_retry(pthread_mutex_t *mutex, int max_tries);
void mutex_release(pthread_mutex_t *mutex);

#endif
