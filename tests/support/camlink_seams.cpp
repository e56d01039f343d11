/*
 * Lets tests see what camlink code sends to its neighbours. For code in this process,
 * camera_attach puts one end of a socket pair into JsonSession and camera_requests drains the
 * other; for a separate daemon the harness camera's own list is read instead. InProcessFcPort does
 * the same for the flight-controller link over a pseudo-terminal, decoding frames until they are
 * taken.
 */
#include "camlink_seams.h"

#include "fclink.h"
#include "k47json.h"
#include "sim_camera.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Records of the MAC binding double (macbind_double.cpp).
std::vector<std::string> macbind_standin_calls(bool clear);
void macbind_standin_results(const std::vector<int> &results);

namespace clh {

namespace {

// The camera of camlink code in this process: the far end of a socket pair
// that is the client's connection.
std::mutex g_camera_lock;
int g_camera_peer = -1;
// Kept between reads, like the texts below; g_camera_lock guards all three.
simpeers::TextSplitter g_camera_split;
std::vector<std::string> g_camera_texts;

void take_camera_texts()
{
    char buf[4096];
    for (;;) {
        pollfd p{g_camera_peer, POLLIN, 0};
        // The drain ends once nothing has arrived for 10 ms, so a request sent later shows up in
        // the next call.
        if (poll(&p, 1, 10) <= 0) break;
        ssize_t n = recv(g_camera_peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        for (const std::string &t : g_camera_split.feed(buf, (size_t)n, nullptr)) g_camera_texts.push_back(t);
    }
}

bool is_session_request(const std::string &text)
{
    // The comma ends the number, so an id such as 2570 does not match.
    return text.rfind("{\"msg_id\":257,", 0) == 0;
}

} // namespace

void camera_attach(bool connected)
{
    std::lock_guard<std::mutex> g(g_camera_lock);
    // The socket pair is made once; later calls only switch the connected flag. The client's
    // fields are changed under its own send_lock, taken inside g_camera_lock.
    if (g_camera_peer < 0) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        pthread_mutex_lock(&JsonSession.send_lock);
        JsonSession.socket = sv[0];
        pthread_mutex_unlock(&JsonSession.send_lock);
        g_camera_peer = sv[1];
    }
    pthread_mutex_lock(&JsonSession.send_lock);
    JsonSession.connected = connected ? 2 : 0;
    pthread_mutex_unlock(&JsonSession.send_lock);
}

std::vector<std::string> camera_requests(bool clear)
{
    std::lock_guard<std::mutex> g(g_camera_lock);
    if (g_camera_peer < 0) return {};
    take_camera_texts();
    std::vector<std::string> out;
    for (const std::string &t : g_camera_texts)
        if (!is_session_request(t)) out.push_back(t);
    // Session requests are filtered from the copy only; clearing drops them from the store too.
    if (clear) g_camera_texts.clear();
    return out;
}

size_t camera_mark(CamlinkProcess &p)
{
    simpeers::Camera *cam = p.harness_camera();
    // Counts session requests as well, because `from` indexes the unfiltered list. After ids 257
    // and 16 the mark is 2, and reading from 2 starts at the third request.
    return cam ? cam->requests().size() : 0;
}

std::vector<std::string> camera_requests(CamlinkProcess &p, size_t from)
{
    simpeers::Camera *cam = p.harness_camera();
    if (!cam) return {};
    std::vector<simpeers::CameraRequest> got = cam->requests();
    std::vector<std::string> out;
    for (size_t i = from; i < got.size(); ++i)
        if (got[i].msg_id != 257) out.push_back(got[i].text);
    return out;
}

std::vector<std::string> wait_camera_requests(CamlinkProcess &p, size_t n, int timeout_ms, size_t from)
{
    std::vector<std::string> got;
    wait_until(
        [&] {
            got = camera_requests(p, from);
            return got.size() >= n;
        },
        timeout_ms, 10);
    // On a timeout this holds fewer than n texts, so callers check the size.
    return got;
}

std::vector<std::string> mac_binding_calls(bool clear) { return macbind_standin_calls(clear); }

void mac_binding_results(const std::vector<int> &results) { macbind_standin_results(results); }

InProcessFcPort &InProcessFcPort::get()
{
    static InProcessFcPort port;
    return port;
}

InProcessFcPort::InProcessFcPort()
{
    // Must come before fc_link_start, which is to open this terminal.
    setenv("CAMLINK_FC_TTY", pty_.slave_path().c_str(), 1);
    start_result_ = fc_link_start();
}

std::vector<simpeers::Frame> InProcessFcPort::take(size_t want, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buf[1024];
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        // With want 0 frames are collected until the time is up. With a timeout of 0 nothing is
        // read and only frames kept earlier come back.
        if (got_.size() >= want && want != 0) break;
        if (left <= 0) break;
        pollfd p{pty_.master(), POLLIN, 0};
        if (poll(&p, 1, left < 20 ? left : 20) <= 0) continue;
        ssize_t n = read(pty_.master(), buf, sizeof buf);
        if (n <= 0) continue;
        for (simpeers::Frame &f : dec_.feed(buf, (size_t)n)) got_.push_back(f);
    }
    std::vector<simpeers::Frame> out;
    out.swap(got_);
    return out;
}

bool InProcessFcPort::write(const std::vector<uint8_t> &bytes)
{
    size_t off = 0;
    // A write may take only part of the bytes, so the rest is offered again. On false, some may
    // already have gone out.
    while (off < bytes.size()) {
        ssize_t n = ::write(pty_.master(), bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

} // namespace clh
