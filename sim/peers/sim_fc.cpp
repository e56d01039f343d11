/*
 * Plays a flight controller at the master end of a pseudo-terminal, with the program under test on
 * the slave end. Outgoing messages are built by frame(), which numbers them, and written by
 * send_bytes(). A reader thread started by the constructors decodes what arrives, stores it with
 * its arrival time and can answer capability requests itself. The counting and waiting methods
 * look at that store under lock_, while send_lock_ guards the sequence number and the writes.
 */
#include "sim_fc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simpeers {

namespace {

const uint8_t MSG_COMMAND_LONG = 76;
const uint8_t MSG_COMMAND_ACK = 77;
const uint8_t MSG_LOCAL_POSITION_NED = 32;
const uint8_t MSG_AUTOPILOT_VERSION = 148;

} // namespace

// Works on a master descriptor the caller opened; the destructor closes master_ only when
// own_master_ is set, as the other constructor does.
FlightController::FlightController(int master_fd, FcConfig cfg) : cfg_(cfg), master_(master_fd)
{
    const char *s = master_ >= 0 ? ptsname(master_) : nullptr;
    if (s) slave_path_ = s;
    open_slave_raw();
    reader_ = std::thread(&FlightController::reader, this);
}

FlightController::FlightController(FcConfig cfg) : cfg_(cfg)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // master_ is set only once every step has succeeded; after a failure the descriptor is closed
    // here.
    if (m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 && ptsname(m)) {
        master_ = m;
        own_master_ = true;
        slave_path_ = ptsname(m);
    } else if (m >= 0) {
        close(m);
    }
    open_slave_raw();
    reader_ = std::thread(&FlightController::reader, this);
}

FlightController::~FlightController()
{
    stop_ = true;
    // The reader uses master_, so it must end before the descriptors are closed. Its 50 ms poll
    // timeout lets it notice stop_ on an idle line.
    if (reader_.joinable()) reader_.join();
    if (slave_hold_ >= 0) close(slave_hold_);
    if (own_master_ && master_ >= 0) close(master_);
}

// Raw mode keeps the terminal layer from echoing or translating the binary bytes. The descriptor
// stays open until destruction, so the terminal keeps a slave end even while the other program has
// none open.
void FlightController::open_slave_raw()
{
    if (slave_path_.empty()) return;
    slave_hold_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_hold_ < 0) return;
    termios t;
    if (tcgetattr(slave_hold_, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(slave_hold_, TCSANOW, &t);
    }
}

bool FlightController::send_bytes(const std::vector<uint8_t> &b)
{
    if (master_ < 0) return false;
    std::lock_guard<std::mutex> lk(send_lock_);
    size_t off = 0;
    // write() may take only part of the buffer, so the loop goes on from off until all bytes are
    // out.
    while (off < b.size()) {
        ssize_t n = write(master_, b.data() + off, b.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

bool FlightController::send_split(const std::vector<uint8_t> &b, int parts, int gap_ms)
{
    if (parts < 1) parts = 1;
    // Rounded up, so there may be fewer pieces than asked: 10 bytes in 4 parts go as 3, 3, 3, 1,
    // but 5 bytes in 4 parts as 2, 2, 1.
    size_t per = (b.size() + (size_t)parts - 1) / (size_t)parts;
    for (size_t off = 0; off < b.size(); off += per) {
        size_t n = std::min(per, b.size() - off);
        if (!send_bytes(std::vector<uint8_t>(b.begin() + (long)off, b.begin() + (long)(off + n)))) return false;
        if (off + n < b.size()) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    return true;
}

std::vector<uint8_t> FlightController::frame(uint8_t msgid, const std::vector<uint8_t> &payload, int sysid)
{
    // Held only while the number is taken; send_bytes() locks the same mutex afterwards, so the
    // two must not be nested.
    std::lock_guard<std::mutex> lk(send_lock_);
    return encode_frame(seq_++, sysid >= 0 ? (uint8_t)sysid : cfg_.sysid, cfg_.compid, msgid, payload);
}

bool FlightController::send_msg(uint8_t msgid, const std::vector<uint8_t> &payload, int sysid)
{
    return send_bytes(frame(msgid, payload, sysid));
}

bool FlightController::send_bad_crc(uint8_t msgid, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f = frame(msgid, payload);
    // XOR with a nonzero value always changes the byte, here the first of the two checksum bytes
    // that end the frame.
    f[f.size() - 2] ^= 0x5A;
    return send_bytes(f);
}

bool FlightController::send_position(float x, uint32_t time_boot_ms)
{
    return send_msg(MSG_LOCAL_POSITION_NED, Payload().u32(time_boot_ms).f32(x).f32(0).f32(0).f32(0).f32(0).f32(0).data());
}

std::vector<uint8_t> FlightController::command_long(uint16_t command, const float params[7], uint8_t target_system,
                                                    uint8_t target_component)
{
    return command_long_payload(command, params, target_system, target_component, 0);
}

bool FlightController::send_command_long(uint16_t command, const float params[7], uint8_t target_system,
                                         uint8_t target_component, int sysid)
{
    return send_msg(MSG_COMMAND_LONG, command_long(command, params, target_system, target_component), sysid);
}

bool FlightController::send_record(bool start)
{
    // The last parameter carries the choice: 3 starts, 2 stops.
    const float p[7] = {0, 0, 0, 0, 0, 0, start ? 3.0f : 2.0f};
    return send_command_long(203, p, 3, 0);
}

bool FlightController::send_end(float param2)
{
    const float p[7] = {0, param2, 0, 0, 0, 0, 0};
    return send_command_long(2, p, 3, 100);
}

void FlightController::answer_capabilities()
{
    send_msg(MSG_COMMAND_ACK, Payload().u16(520).u8(0).data());
    // AUTOPILOT_VERSION: capabilities, uid, four versions, vendor and product
    // ids, three custom version strings of 8 bytes.
    Payload p;
    // Each 64-bit field is written as two halves, low one first, since MAVLink is little-endian.
    // The payload comes to 60 bytes: 16 + 16 + 4 + 24.
    p.u32(0x0000FBEF).u32(0).u32(0x12345678).u32(0x9ABCDEF0);
    p.u32(0x01020300).u32(0).u32(0).u32(1);
    p.u16(0x1234).u16(0x0042);
    const uint8_t zeros[24] = {0};
    p.bytes(zeros, sizeof zeros);
    send_msg(MSG_AUTOPILOT_VERSION, p.data());
}

void FlightController::reader()
{
    uint8_t buf[1024];
    while (!stop_) {
        if (master_ < 0) return;
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            // The module's end is closed (EIO) or nothing came: wait a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto now = Clock::now();
        std::vector<Frame> frames = dec_.feed(buf, (size_t)n);
        bool answer = false;
        {
            std::lock_guard<std::mutex> lk(lock_);
            for (Frame &f : frames) {
                // The command number follows seven 4-byte floats, hence offset 28. This test must
                // come before the frame is moved into rx_, which also keeps frames with a bad
                // checksum.
                if (f.crc_ok && f.msgid == MSG_COMMAND_LONG && rd_u16(f.payload, 28) == 520) {
                    ++cap_requests_;
                    answer = answer || cfg_.answer_capabilities;
                }
                rx_.push_back(Received{std::move(f), now});
            }
            cv_.notify_all();
        }
        // Sent after lock_ is released, so a blocking write does not hold up the counting methods.
        // Two requests in one read raise cap_requests_ by 2 but get one answer.
        if (answer) answer_capabilities();
    }
}

std::vector<Received> FlightController::received() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return rx_;
}

size_t FlightController::count(uint8_t msgid) const
{
    return count_if([msgid](const Frame &f) { return f.crc_ok && f.msgid == msgid; });
}

// pred runs with lock_ held, so it must not call this object's counting or receiving methods.
size_t FlightController::count_if(const std::function<bool(const Frame &)> &pred) const
{
    std::lock_guard<std::mutex> lk(lock_);
    size_t n = 0;
    for (const Received &r : rx_)
        if (pred(r.frame)) ++n;
    return n;
}

// Counts everything stored since the last clear_received(), so earlier frames can satisfy it at
// once. The condition is tested before the deadline, so a timeout of 0 still checks once.
bool FlightController::wait_for(const std::function<bool(const Frame &)> &pred, size_t n, int timeout_ms) const
{
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count_if(pred) < n) {
        if (Clock::now() >= end) return false;
        std::unique_lock<std::mutex> lk(lock_);
        // count_if() takes lock_ itself, so a frame can arrive between the count and this wait;
        // the 20 ms limit bounds the delay from such a missed wakeup.
        cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
    return true;
}

void FlightController::clear_received()
{
    std::lock_guard<std::mutex> lk(lock_);
    // Only the stored frames go; cap_requests_ keeps its count.
    rx_.clear();
}

} // namespace simpeers
