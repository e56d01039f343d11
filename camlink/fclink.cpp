/*
 * Connects the daemon to the flight controller over a serial port. The reader thread polls the
 * port and feeds the bytes to the parser, which is given fc_message_dispatch for the messages;
 * that relays them to the phone side, except commands from system 2, which are handled here.
 * Position messages also drive the choice of camera bitrate. In the other direction, messages are
 * built, finalized with the link's sequence counter and written under write_mutex, since several
 * threads send. Senders drop their data silently while the port is closed, and most also while no
 * phone is linked.
 */
#include "fclink.h"

#include "clsched.h"
#include "handlers.h"
#include "k47json.h"
#include "maintask.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "serialport.h"
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

FcLinkContextRecord FcLinkContext = {-1, {0}, pthread_t(), PTHREAD_MUTEX_INITIALIZER};
MavlinkChannel fc_link_channels[MAVLINK_COMM_NUM_BUFFERS];
std::atomic<uint8_t> fc_tx_seq{0};

int bitrate_level = -1;
int last_bitrate = -1;
std::atomic<int> bitrate_applied{0};
std::atomic<int> bitrate_cap{0};

namespace {

enum { FC_CHAN = 2 };
const int READ_CHUNK = 1024;
// One frame is at most 263 bytes.
const int FRAME_BUF = 512;

void write_frame(const uint8_t *bytes, int n)
{
    FcLinkContextRecord &c = FcLinkContext;
    // Not open (test mode, a failed open): nothing is written, and the
    // descriptor number, whatever it holds, is never used.
    if (!c.port_open.load()) return;
    pthread_mutex_lock(&c.write_mutex);
    fc_uart_write(bytes, n);
    pthread_mutex_unlock(&c.write_mutex);
}

} // namespace

int fc_link_start(void)
{
    // In test mode port_open stays 0, so every sender returns without touching a descriptor.
    if (access(cl_setting("CAMLINK_TESTMODE_MARKER"), F_OK) == 0) return 0;

    FcLinkContextRecord &c = FcLinkContext;
    c.port_open = 0;
    c.uart_fd = -1;
    std::memset(&c.reader_thread, 0, sizeof c.reader_thread);
    // write_mutex is initialised statically and never again: the phone
    // server's and the camera client's threads may already be sending.

    if (serial_open_port(&c.uart_fd, SERIAL_PORT_FCLINK) < 0) {
        perror("open_port error");
        return -1;
    }
    // Set only after uart_fd holds the new descriptor, since other threads take the flag as leave
    // to use it.
    c.port_open = 1;
    if (serial_set_opt(c.uart_fd, 115200, 8, 'N', 1) < 0) {
        perror("set_opt error");
        return -1;
    }
    return cl_start_rr_thread(fc_uart_read_thread, 2, &c.reader_thread);
}

void fc_link_close(void)
{
    FcLinkContextRecord &c = FcLinkContext;
    // The exchange lets only one caller close the descriptor. The flag drops before the lock is
    // taken, so new senders turn away while a write in progress finishes first.
    if (c.port_open.exchange(0)) {
        pthread_mutex_lock(&c.write_mutex);
        close(c.uart_fd);
        c.uart_fd = -1;
        pthread_mutex_unlock(&c.write_mutex);
    }
    // write_mutex stays: a sender that saw the port open may be waiting on it.
}

int fc_uart_write(const uint8_t *bytes, int length)
{
    // Tested again although write_frame has tested it: a sender may have waited for the mutex
    // while fc_link_close held it, and must not write to the closed descriptor.
    if (!FcLinkContext.port_open.load() || !bytes || length <= 0) return -1;
    return (int)write(FcLinkContext.uart_fd, bytes, (size_t)length);
}

int fc_msg_to_bytes(uint8_t *buffer, const MavlinkMessage *msg)
{
    return mavlink_msg_to_send_buffer(buffer, msg);
}

int fc_finalize_message(MavlinkMessage *msg, uint8_t length, uint8_t crc_extra)
{
    return mavlink_finalize_message_seq(msg, MAVLINK_FC_SYSID, MAVLINK_FC_COMPID, length, crc_extra,
                                        &fc_tx_seq);
}

void fc_send(MavlinkMessage msg)
{
    if (!FcLinkContext.port_open.load()) return;
    uint8_t buf[FRAME_BUF];
    int n = fc_msg_to_bytes(buf, &msg);
    write_frame(buf, n);
}

void fc_send_if_linked(MavlinkMessage msg)
{
    if (MavlinkContext.LinkState.load() != MAVLINK_LINK_LINKED) return;
    fc_send(msg);
}

void fc_send_raw_if_linked(const uint8_t *bytes, int length)
{
    if (MavlinkContext.LinkState.load() != MAVLINK_LINK_LINKED) return;
    if (!bytes || length <= 0) return;
    write_frame(bytes, length);
}

void fc_send_command_ack(uint32_t word)
{
    MavlinkCommandAck ack;
    // For example, the word 0x00020190 gives command 400 (0x0190) and result 2; bits 24 to 31 are
    // dropped.
    ack.command = (uint16_t)(word & 0xFFFF);
    ack.result = (uint8_t)((word >> 16) & 0xFF);
    MavlinkMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msgid = MAVLINK_MSG_ID_COMMAND_ACK;
    uint8_t len = mavlink_command_ack_encode(msg.payload, &ack);
    fc_finalize_message(&msg, len, MAVLINK_MSG_CRC_COMMAND_ACK);
    fc_send_if_linked(msg);
}

namespace {

// Clears both structures first, so that no stack bytes reach the frame, and leaves the message
// finalized. Each call takes a number from the shared counter, even if the caller then drops the
// message because no phone is linked.
void build_command_long(MavlinkMessage *msg, uint8_t target_system, uint8_t target_component, uint16_t command,
                        const float p[7])
{
    MavlinkCommandLong cl;
    std::memset(&cl, 0, sizeof cl);
    cl.param1 = p[0];
    cl.param2 = p[1];
    cl.param3 = p[2];
    cl.param4 = p[3];
    cl.param5 = p[4];
    cl.param6 = p[5];
    cl.param7 = p[6];
    cl.command = command;
    cl.target_system = target_system;
    cl.target_component = target_component;
    cl.confirmation = 0;
    std::memset(msg, 0, sizeof *msg);
    msg->msgid = MAVLINK_MSG_ID_COMMAND_LONG;
    uint8_t len = mavlink_command_long_encode(msg->payload, &cl);
    fc_finalize_message(msg, len, MAVLINK_MSG_CRC_COMMAND_LONG);
}

} // namespace

void fc_request_capabilities(void)
{
    const float p[7] = {1.0f, 0, 0, 0, 0, 0, 0};
    MavlinkMessage msg;
    build_command_long(&msg, 100, 0, 520, p);
    // Uses fc_send, not fc_send_if_linked, so the request does not depend on a phone being linked.
    fc_send(msg);
}

void fc_send_command_long(uint8_t target_system, uint8_t target_component, uint16_t command, float param1,
                          float param2, float param3, float param4, float param5, float param6,
                          float param7)
{
    const float p[7] = {param1, param2, param3, param4, param5, param6, param7};
    MavlinkMessage msg;
    build_command_long(&msg, target_system, target_component, command, p);
    fc_send_if_linked(msg);
}

void fc_notify_camera_event(int event)
{
    // Goes to system 100, component 0. In the opposite direction command 2 has another meaning,
    // see fc_command_long_handler.
    fc_send_command_long(100, 0, 2, (float)event, 0, 0, 0, 0, 0, 0);
}

void fc_bitrate_applied_set(int v) { bitrate_applied = v; }

int fc_bitrate_cap_set(int v)
{
    bitrate_cap = v;
    return v;
}

void *fc_uart_read_thread(void *arg)
{
    (void)arg;
    // Detached, so its resources are freed without a join; nothing may join reader_thread.
    pthread_detach(pthread_self());
    uint8_t buf[READ_CHUNK];
    for (;;) {
        struct pollfd p;
        // Read anew on each round: after fc_link_close it is -1, which poll ignores, so the thread
        // just idles in waits of 2 seconds.
        p.fd = FcLinkContext.uart_fd;
        p.events = POLLIN;
        p.revents = 0;
        int r = poll(&p, 1, 2000);
        if (r < 0) {
            perror("select failed!");
            continue;
        }
        if (r == 0) continue;
        std::memset(buf, 0, sizeof buf);
        ssize_t n = read(FcLinkContext.uart_fd, buf, sizeof buf);
        if (n <= 0) {
            // Readable but nothing to read: the line has hung up (a serial
            // port does not, a pseudo-terminal whose far end closed does).
            // Wait a moment instead of spinning on it.
            if (n < 0 && errno == EINTR) continue;
            usleep(100000);
            continue;
        }
        fc_parse_bytes(buf, (int)n);
    }
    return nullptr;
}

void fc_parse_bytes(const uint8_t *bytes, int count)
{
    static MavlinkMessage msg;       // reader thread only
    static MavlinkParseStatus status;
    mavlink_parse_bytes(&fc_link_channels[FC_CHAN], bytes, count, &msg, &status, fc_message_dispatch);
}

int fc_message_dispatch(MavlinkMessage msg)
{
    switch (msg.msgid) {
    case MAVLINK_MSG_ID_LOCAL_POSITION_NED:
        // The rule only reads the message; the phone side gets it whatever the rule returns.
        fc_auto_bitrate(msg);
        mavlink_send(msg);
        break;
    case MAVLINK_MSG_ID_COMMAND_LONG:
        // Commands from system 2 are meant for the daemon and are not relayed, not even those the
        // handler ignores.
        if (msg.sysid == 2)
            fc_command_long_handler(msg);
        else
            mavlink_send(msg);
        break;
    default:
        mavlink_send(msg);
        break;
    }
    return 0;
}

// Picks a bitrate from the x position, taken as the distance. Returns -1 when the band does not
// change and 0 when a new band is recorded, whether or not a request goes to the camera.
int fc_auto_bitrate(MavlinkMessage msg)
{
    MavlinkLocalPositionNed pos;
    mavlink_local_position_ned_decode(&msg, &pos);
    int d = mavlink_float_to_int(pos.x);

    int band, bitrate;
    // The bands leave gaps at 6 to 10 and 401 to 450, where the current band is kept, so a
    // distance wavering around a limit does not switch the bitrate back and forth. Going out from
    // 5 to 8 keeps 2048, 11 brings 1024, and coming back to 8 keeps 1024. Distances below 1 change
    // nothing either.
    if (d >= 1 && d <= 5 && bitrate_level != 0 && bitrate_cap.load() == 0) {
        band = 0;
        bitrate = 2048;
    } else if (d >= 11 && d <= 400 && bitrate_level != 1) {
        band = 1;
        bitrate = 1024;
    } else if (d > 450 && bitrate_level != 2) {
        band = 2;
        bitrate = 512;
    } else {
        return -1;
    }
    // Recorded before the manual check, so the band follows the distance while a manual bitrate is
    // set. Once that is cleared, the next request waits for another change of band.
    bitrate_level = band;
    if (mavlink_manual_bitrate_get() != 0) return 0;
    if (bitrate != last_bitrate) {
        // Cleared before the request, so that an acceptance of the previous bitrate is not taken
        // for this one.
        bitrate_applied = 0;
        last_bitrate = bitrate;
        json_set_bitrate(bitrate);
    } else if (bitrate_applied.load() == 0) {
        json_set_bitrate(bitrate);
    }
    return 0;
}

int fc_command_long_handler(MavlinkMessage msg)
{
    MavlinkCommandLong cmd;
    mavlink_command_long_decode(&msg, &cmd);
    switch (cmd.command) {
    case 2:
        // Both conditions must hold: another target component, or a param2 of 2, leaves the daemon
        // running.
        if (cmd.target_component == 100 && mavlink_float_to_int(cmd.param2) != 2) {
            printf("%s(line=%d):the flight controller ends the daemon!\n", __func__, __LINE__);
            camlink_end_process(-1);
        }
        break;
    case 203: {
        // The seventh parameter selects the action: 2 stops recording, 3 starts it, and other
        // values do nothing.
        int what = mavlink_float_to_int(cmd.param7);
        if (what == 2) {
            camera_status_set_record_from_fc(0);
            json_stop_record();
        } else if (what == 3) {
            camera_status_set_record_from_fc(1);
            start_record_any_mode();
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
