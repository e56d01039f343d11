// The simulated factory test station: the far end of the module's serial
// port in factory test mode. It writes each text command as it is (no line
// end) and reads the module's replies, each a text ended by a NUL byte.
#ifndef SIM_PEERS_SIM_TESTSTATION_H
#define SIM_PEERS_SIM_TESTSTATION_H

#include <string>
#include <vector>

namespace simpeers {

class TestStation {
public:
    // fd: the station's end of the port (a pseudo-terminal's master, or a
    // serial device); closed by the destructor only when own is true.
    explicit TestStation(int fd, bool own = false);
    ~TestStation();
    TestStation(const TestStation &) = delete;
    TestStation &operator=(const TestStation &) = delete;

    // A new pseudo-terminal whose master the station holds; the module gets
    // slave_path(). Returns false when none could be made.
    bool open_pty();
    const std::string &slave_path() const { return slave_; }
    int fd() const { return fd_; }

    // Writes the command in one write, without a line end.
    bool send(const std::string &command);
    // The next reply (the bytes before the next NUL, without it); false when
    // none is whole within the time.
    bool next_reply(std::string *reply, int timeout_ms);
    // Every reply that is whole within the time.
    std::vector<std::string> replies_for(int timeout_ms);
    // Sends the command and collects as many replies as the protocol gives
    // it (expected_replies), each within timeout_ms of the one before.
    std::vector<std::string> run(const std::string &command, int timeout_ms);
    // How many replies a command gets: "uart_test", "sdcard_test" and
    // "snap_test" one, "record_test" two, anything else none.
    static int expected_replies(const std::string &command);
    // Every byte that came from the module so far.
    std::string received() const { return all_; }
    // Bytes after the last whole reply.
    std::string pending() const { return buf_; }

private:
    bool fill(int timeout_ms);
    int fd_ = -1;
    bool own_ = false;
    std::string slave_;
    std::string buf_;
    std::string all_;
};

} // namespace simpeers

#endif
