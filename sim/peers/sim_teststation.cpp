/*
 * Plays the station's end of a serial line: commands go out as raw text, replies come back as
 * NUL-ended texts. fill appends what it reads to two buffers: next_reply cuts whole replies off
 * the front of one, the other keeps the full stream. run and replies_for are built on next_reply,
 * so a reply left over from an earlier command is handed out first.
 */
#include "sim_teststation.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace simpeers {

TestStation::TestStation(int fd, bool own) : fd_(fd), own_(own) {}

TestStation::~TestStation()
{
    if (own_ && fd_ >= 0) close(fd_);
}

bool TestStation::open_pty()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    const char *s = nullptr;
    if (grantpt(m) != 0 || unlockpt(m) != 0 || !(s = ptsname(m))) {
        close(m);
        return false;
    }
    // The old descriptor goes only once the new master is ready, so a failed call leaves the
    // station as it was.
    if (own_ && fd_ >= 0) close(fd_);
    fd_ = m;
    own_ = true;
    slave_ = s;
    return true;
}

bool TestStation::send(const std::string &command)
{
    if (fd_ < 0) return false;
    ssize_t n;
    while ((n = write(fd_, command.data(), command.size())) < 0 && errno == EINTR) {
    }
    // A short write counts as failure; the rest of the command is not sent.
    return n == (ssize_t)command.size();
}

// Reads what is there, waiting up to timeout_ms for the first byte.
bool TestStation::fill(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    char b[512];
    ssize_t n = read(fd_, b, sizeof b);
    if (n <= 0) return false;
    buf_.append(b, (size_t)n);
    all_.append(b, (size_t)n);
    return true;
}

bool TestStation::next_reply(std::string *reply, int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Buffered bytes come before the clock, so a reply that is already whole is returned even
        // with a timeout of 0.
        size_t nul = buf_.find('\0');
        if (nul != std::string::npos) {
            if (reply) *reply = buf_.substr(0, nul);
            buf_.erase(0, nul + 1);
            return true;
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !fill(left)) {
            if (Clock::now() >= end) return false;
        }
    }
}

std::vector<std::string> TestStation::replies_for(int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> out;
    for (;;) {
        // One deadline covers all replies together, while run gives each reply the full
        // timeout_ms.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        std::string r;
        if (left <= 0 || !next_reply(&r, left)) break;
        out.push_back(r);
    }
    return out;
}

int TestStation::expected_replies(const std::string &command)
{
    if (command == "uart_test" || command == "sdcard_test" || command == "snap_test") return 1;
    if (command == "record_test") return 2;
    return 0;
}

std::vector<std::string> TestStation::run(const std::string &command, int timeout_ms)
{
    std::vector<std::string> out;
    if (!send(command)) return out;
    for (int i = 0; i < expected_replies(command); ++i) {
        std::string r;
        // The first missing reply ends the collection; the caller sees the shortfall from the
        // size.
        if (!next_reply(&r, timeout_ms)) break;
        out.push_back(r);
    }
    return out;
}

} // namespace simpeers
