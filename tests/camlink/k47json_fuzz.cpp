// Fuzz target of the camera JSON client's receiving side, built with clang's
// libFuzzer, AddressSanitizer and UBSan (tests/camlink/k47json_fuzz.cmake).
// Each input is what the camera sends:
//   - as one text through handle_camera_message;
//   - as a byte stream cut into receives (the sizes drawn from the input's
//     first byte) through json_stream_feed and the real handlers;
//   - through the stream splitting alone, once whole and once cut: both
//     must yield the same texts in the same order, unless an unfinished text
//     passed the bound (the one case where the cut may matter).
// The client is connected to a socket pair that a thread drains, the phone
// link likewise, so requests and acknowledgements go through their real
// send paths. Commands go to /bin/true, the settings file lies in a fresh
// temporary folder, the IDR port refuses connections.
//
//   build/k47json_fuzz [libFuzzer options] [corpus dirs]
#include "handlers.h"
#include "k47json.h"
#include "k47json_state.h"
#include "mavlink_server.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_camera_peer = -1;
int g_phone_peer = -1;
JsonStream g_stream;
JsonStream g_whole, g_cut;
std::vector<std::string> *g_texts = nullptr;

void *drain_thread(void *arg)
{
    int fd = (int)(intptr_t)arg;
    char b[65536];
    for (;;) {
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fd);
    return nullptr;
}

void start_drain(int fd)
{
    pthread_t t;
    pthread_create(&t, nullptr, drain_thread, (void *)(intptr_t)fd);
    pthread_detach(t);
}

// A port on 127.0.0.1 that is bound but never listened on: connections to
// it are refused at once.
int refusing_port()
{
    static int fd = -1;
    if (fd < 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || getsockname(fd, (sockaddr *)&sa, &len) != 0) return 1;
    return ntohs(sa.sin_port);
}

void connect_phone()
{
    if (MavlinkContext.HBConnFd.load() != 0 && MavlinkContext.SendEnable.load() == 1) return;
    int ph[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ph) != 0) return;
    int old = MavlinkContext.HBConnFd.exchange(ph[0]);
    if (old > 0) close(old);
    start_drain(ph[1]);
    MavlinkContext.LinkState = MAVLINK_LINK_LINKED;
    MavlinkContext.SendEnable = 1;
}

void connect_camera()
{
    if (JsonSession.connected.load() == 2) return;
    int cam[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cam) != 0) return;
    pthread_mutex_lock(&JsonSession.send_lock);
    int old = JsonSession.socket;
    JsonSession.socket = cam[0];
    JsonSession.connected = 2;
    pthread_mutex_unlock(&JsonSession.send_lock);
    if (old >= 0) close(old);
    start_drain(cam[1]);
}

void reset_state()
{
    k47_reset_client_state();
    connect_camera();
    connect_phone();
}

void record_text(JsonSessionRecord *, const cJSON *tree)
{
    char *s = cJSON_PrintUnformatted(tree);
    g_texts->push_back(s ? s : "(unprintable)");
    cJSON_free(s);
}

// Receive sizes drawn from a small generator seeded by the input.
std::vector<int> cuts(uint8_t seed, size_t n)
{
    std::vector<int> v;
    uint32_t x = 0x9E3779B9u ^ seed;
    size_t left = n;
    while (left > 0) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int max = (seed & 1) ? 7 : K47_JSON_RECV_MAX;
        int c = 1 + (int)(x % (uint32_t)max);
        if ((size_t)c > left) c = (int)left;
        v.push_back(c);
        left -= (size_t)c;
    }
    return v;
}

char g_dir[] = "/tmp/k47json_fuzz.XXXXXX";

void remove_dir()
{
    unlink((std::string(g_dir) + "/cam.conf").c_str());
    rmdir(g_dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Nothing of this machine is touched: no shell runs, files go to a
    // folder of our own, the IDR connection is refused.
    setenv("CAMLINK_CMD_RUNNER", "/bin/true", 1);
    if (!mkdtemp(g_dir)) std::abort();
    std::atexit(remove_dir);
    setenv("CAMLINK_CAM_CONF", (std::string(g_dir) + "/cam.conf").c_str(), 1);
    setenv("CAMLINK_CAMERA_HOST", "127.0.0.1", 1);
    setenv("CAMLINK_CAMERA_IDR_PORT", std::to_string(refusing_port()).c_str(), 1);
    k47_json_session_init(&JsonSession);
    sem_init(&MavlinkContext.SendSem, 0, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    const uint8_t seed = size ? data[0] : 0;
    const char *bytes = (const char *)data + (size ? 1 : 0);
    const size_t n = size ? size - 1 : 0;

    // One text.
    reset_state();
    std::string text(bytes, n);
    handle_camera_message(&JsonSession, text.c_str());

    // A byte stream through the real handlers.
    reset_state();
    json_stream_reset(&g_stream);
    size_t off = 0;
    for (int c : cuts(seed, n)) {
        json_stream_feed(&g_stream, bytes + off, c, handle_camera_tree, &JsonSession);
        off += (size_t)c;
    }

    // The splitting does not depend on where the receives end.
    std::vector<std::string> whole, cut;
    json_stream_reset(&g_whole);
    json_stream_reset(&g_cut);
    g_whole.overflows = g_cut.overflows = 0;
    g_texts = &whole;
    json_stream_feed(&g_whole, bytes, (int)n, record_text, nullptr);
    g_texts = &cut;
    off = 0;
    for (int c : cuts((uint8_t)(seed ^ 0x5A), n)) {
        json_stream_feed(&g_cut, bytes + off, c, record_text, nullptr);
        off += (size_t)c;
    }
    g_texts = nullptr;
    if (g_whole.overflows == 0 && g_cut.overflows == 0) {
        if (whole != cut || g_whole.len != g_cut.len) {
            std::fprintf(stderr, "k47json_fuzz: %zu texts whole, %zu cut; %d and %d bytes kept\n", whole.size(),
                         cut.size(), g_whole.len, g_cut.len);
            std::abort();
        }
    }
    json_record_timer_set(&JsonSession, 0);
    json_status_timer_set(&JsonSession, 0);
    return 0;
}
