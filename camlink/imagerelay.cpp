/*
 * Streams image bytes to the phone over UDP through a ring of buffers. The frame loop's thread
 * cuts its data into ring nodes and posts a semaphore; one sender thread wakes, takes a filled
 * node, sends it as datagrams and marks it empty. The two sides meet in each node's mutex and
 * atomic length, while the send flag and the destination can change at any moment from other
 * threads. The ring must be built before the sender starts, which image_relay_init takes care of.
 * A TCP listener, a slot queue and a callback table stand beside this path and do not feed it.
 */
#include "imagerelay.h"

#include "mavlink_server.h"
#include "clsched.h"
#include "settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Zeroed at start, so complete is 0 and both push and pop refuse the ring until frame_ring_init
// has finished.
FrameRing frame_ring;
// The relay mutex and the condition are ready before any thread starts: the
// phone server's thread switches the send flag off as its first step, which
// may come before image_relay_init.
ImageRelayContext image_relay = {-1, {0}, PTHREAD_MUTEX_INITIALIZER, pthread_t(), -1, {0}, {0}, PTHREAD_COND_INITIALIZER};
// The row mutexes are ready from the start, so that a row is never used
// before callback_table_init has run.
CallbackTable callback_table = {{}, {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER}};

namespace {

// The UDP destination: written by the phone receive thread, read by the
// sender for every datagram, so both words are atomic (network byte order).
std::atomic<uint32_t> g_dest_addr{0};
std::atomic<uint16_t> g_dest_port{0};
std::atomic<int> g_relay_started{0};

uint16_t image_port()
{
    // A setting outside 1 to 65535 falls back to 8856. Without the range test the cast would cut
    // 70000 down to port 4464.
    int p = cl_setting_int("CAMLINK_VIDEO_UDP_PORT");
    return htons((uint16_t)((p > 0 && p < 65536) ? p : 8856));
}

// Returns a complete empty node or null; when the buffer cannot be allocated the node itself is
// released again.
FrameRingNode *new_node()
{
    FrameRingNode *n = (FrameRingNode *)std::calloc(1, sizeof(FrameRingNode));
    if (!n) return nullptr;
    n->buffer = (uint8_t *)std::malloc(FRAME_RING_NODE_SIZE);
    if (!n->buffer) {
        std::free(n);
        return nullptr;
    }
    n->length.store(0);
    pthread_mutex_init(&n->mutex, nullptr);
    n->next = nullptr;
    return n;
}

} // namespace

int frame_ring_init(void)
{
    static bool sem_ready = false;   // the sender may be waiting on it: set up once
    if (!sem_ready) sem_ready = sem_init(&frame_ring.filled, 0, 0) == 0;
    // Lowered before the pointers change and raised only after the circle is closed, so a thread
    // that reads 1 can follow next all the way round.
    frame_ring.complete.store(0);
    FrameRingNode *first = new_node();
    if (!first) return -1;
    frame_ring.first = first;
    frame_ring.push = first;
    frame_ring.pop = first;
    FrameRingNode *prev = first;
    for (int i = 1; i < FRAME_RING_NODE_COUNT; ++i) {
        FrameRingNode *n = new_node();
        if (!n) return -1;   // the ring stays marked incomplete: push and pop refuse it
        prev->next = n;
        prev = n;
    }
    prev->next = first;
    frame_ring.complete.store(1);
    return 0;
}

// Cuts the data into node-sized pieces: 300000 bytes fill three nodes with 131072, 131072 and
// 37856 bytes. Nothing marks where a frame begins or ends, so the receiver sees one run of bytes.
// Only one thread may push, because the push pointer has no lock.
int frame_ring_push(const void *data, int len)
{
    if (!frame_ring.complete.load() || !data || len <= 0) return -1;
    const uint8_t *src = (const uint8_t *)data;
    int left = len;
    FrameRingNode *node = frame_ring.push;
    while (left > 0) {
        uint32_t chunk = left < FRAME_RING_NODE_SIZE ? (uint32_t)left : FRAME_RING_NODE_SIZE;
        // Skip a node that the sender is sending; all five held cannot last
        // (the sender holds one node at a time).
        while (pthread_mutex_trylock(&node->mutex) != 0) node = node->next;
        // The node's old length is not looked at: if the sender falls behind, unsent bytes are
        // overwritten. The frame loop therefore never waits for free space, at the cost of lost
        // image data.
        std::memcpy(node->buffer, src, chunk);
        // Stored after the copy, because frame_ring_pop reads the length without the mutex and
        // takes any nonzero value as data ready to send.
        node->length.store(chunk);
        pthread_mutex_unlock(&node->mutex);
        // Posted after the length is stored and the mutex released, so a woken sender finds the
        // node filled and free to lock.
        sem_post(&frame_ring.filled);
        node = node->next;
        frame_ring.push = node;
        src += chunk;
        left -= (int)chunk;
    }
    return 0;
}

FrameRingNode *frame_ring_pop(void)
{
    if (!frame_ring.complete.load()) return nullptr;
    // The expected node is tried first. If it is empty the whole circle is searched, since a push
    // may have skipped a locked node and left the next filled one further on.
    FrameRingNode *n = frame_ring.pop;
    if (n->length.load() != 0) {
        frame_ring.pop = n->next;
        return n;
    }
    for (int i = 0; i < FRAME_RING_NODE_COUNT; ++i) {
        n = n->next;
        if (n->length.load() != 0) {
            // The pointer stays on the node found here. Once the sender has emptied it, the next
            // pop starts from it and searches onward.
            frame_ring.pop = n;
            return n;
        }
    }
    return nullptr;
}

int udp_image_enable_set(int enable)
{
    mutex_trylock_retry(&image_relay.relay_mutex, 0);
    // The sender reads this flag once per node, so switching it off does not cut short a node
    // already being sent.
    image_relay.send_flag.store(enable);
    mutex_release(&image_relay.relay_mutex);
    return 0;
}

void set_udp_image_addr(const struct sockaddr_in *addr)
{
    if (!addr) return;
    // Only the IP address is taken from the caller. The port comes from the setting, whatever port
    // addr carries.
    g_dest_port.store(image_port());
    g_dest_addr.store(addr->sin_addr.s_addr);
    std::printf("%s(line=%d):set udp img client OK!\n", __func__, __LINE__);
}

void udp_image_get_addr(struct sockaddr_in *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = g_dest_port.load();
    out->sin_addr.s_addr = g_dest_addr.load();
}

int initUdpSocket(const char *ip)
{
    char buf[200];
    std::memset(buf, 0, sizeof buf);
    // This address is the destination until set_udp_image_addr stores the phone's own.
    const char *src = ip ? ip : cl_setting("CAMLINK_VIDEO_DEFAULT_IP");
    std::strncpy(buf, src ? src : "", sizeof buf - 1);
    g_dest_port.store(image_port());
    g_dest_addr.store(inet_addr(buf));
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) std::printf("Error can not create socket/n");
    // A larger send buffer lets bursts of big datagrams queue in the kernel. A refusal is only
    // logged and the socket keeps its default size.
    int sz = UDP_IMAGE_SNDBUF;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz) < 0)
        std::puts("Udp:Enalarge socket sending buffer error!");
    else
        std::printf("%s(line=%d):Enalarge socket sending buffer OK!\n", __func__, __LINE__);
    image_relay.udp_sock = sock;
    std::printf("%s(%d):k47 udp init ok!\n", __func__, __LINE__);
    return 0;
}

// Sends a buffer in pieces: a full node of 131072 bytes goes out as 64512, 64512 and 2048 bytes.
// The result is that of the last sendto, here 2048, not the total.
int udp_image_sendto(const void *data, int len)
{
    if (!data || len <= 0) return -1;
    const uint8_t *p = (const uint8_t *)data;
    int left = len;
    int r = 0;
    while (left > 0) {
        int n = left < UDP_IMAGE_DATAGRAM_MAX ? left : UDP_IMAGE_DATAGRAM_MAX;
        struct sockaddr_in dst;
        // Read again for each datagram, so a new phone address takes effect in the middle of a
        // node.
        udp_image_get_addr(&dst);
        r = (int)sendto(image_relay.udp_sock, p, (size_t)n, 0, (struct sockaddr *)&dst, sizeof dst);
        // A failed send gives up the rest of the buffer instead of retrying: for live images, lost
        // bytes matter less than delay. The short sleep keeps repeated errors from spinning the
        // thread.
        if (r <= 0) {
            usleep(1000);
            return r;
        }
        p += r;
        left -= r;
    }
    return r;
}

void *udp_image_send_thread(void *arg)
{
    // The thread never ends and nobody joins it, so it detaches itself.
    pthread_detach(pthread_self());
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        FrameRingNode *n = frame_ring_pop();
        if (!n) {
            // Nothing to send: sleep until a push fills a node. Posts of
            // nodes filled before this point are taken together, as the next
            // pop looks at the whole ring anyway.
            while (sem_wait(&frame_ring.filled) != 0 && errno == EINTR) {
            }
            while (sem_trywait(&frame_ring.filled) == 0) {
            }
            continue;
        }
        while (pthread_mutex_trylock(&n->mutex) != 0) usleep(1000);
        // Read again under the mutex, because a push may have refilled the node with another
        // length since the pop looked at it.
        uint32_t len = n->length.load();
        // With the flag off the node is still emptied below, so old images do not pile up and go
        // out when sending is switched on again.
        if (image_relay.send_flag.load() && len > 0) udp_image_sendto(n->buffer, (int)len);
        // Cleared while the mutex is still held. After the unlock a push could already have filled
        // the node, and a late zero would hide the new data.
        n->length.store(0);
        pthread_mutex_unlock(&n->mutex);
        // At most one node a millisecond.
        usleep(1000);
    }
    return nullptr;
}

int udp_image_sender_start(void)
{
    // The socket must exist before the thread starts, as the sender may use it for its first node.
    initUdpSocket(nullptr);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, udp_image_send_thread, nullptr) == 0) {
        cl_set_sched_rr(tid, 1);
        pthread_setname_np(tid, "udp_image_send");
        image_relay.sender_tid = tid;
    }
    std::puts("Tcp:tcp sent Init!");
    return 0;
}

int image_relay_init(void)
{
    // Built once per process: the sender thread and the ring live until the end.
    if (g_relay_started.exchange(1)) return 0;
    // The send flag is the phone server's from the start; the rest of the
    // record is set up here.
    image_relay.udp_sock = -1;
    image_relay.sender_tid = pthread_t();
    image_relay.client_sock = -1;
    image_relay.client_connected.store(0);
    std::memset(image_relay.client_ip, 0, sizeof image_relay.client_ip);
    // The ring comes before the sender, because the thread sleeps on the semaphore that
    // frame_ring_init sets up.
    frame_ring_init();
    udp_image_sender_start();
    return 0;
}

// ---- socket helpers -------------------------------------------------------------------

int socket_set_nonblock(int sock)
{
    // The current flags are read first so that O_NONBLOCK is added to them and the others survive.
    int opts = fcntl(sock, F_GETFL);
    if (opts < 0) {
        perror("fcntl(sock,GETFL)");
        return -1;
    }
    if (fcntl(sock, F_SETFL, opts | O_NONBLOCK) < 0) {
        perror("fcntl(sock,SETFL,opts)");
        return -1;
    }
    int on = 1;
    ioctl(sock, FIONBIO, &on);
    return 0;
}

// Switches off Nagle's algorithm, so that small messages leave at once instead of waiting to be
// joined with later ones.
int set_tcp_nodelay(int sock)
{
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        perror("Couldn't setsockopt(TCP_NODELAY)\n");
        return -1;
    }
    return 0;
}

int set_no_linger(int sock)
{
    struct linger l;
    // Linger switched on with a time of 0 makes close drop unsent data and reset the connection at
    // once, instead of finishing it in the background.
    l.l_onoff = 1;
    l.l_linger = 0;
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0) {
        perror("Couldn't setsockopt(nolinger)\n");
        return -1;
    }
    return 0;
}

// ---- operations nothing in the daemon calls ------------------------------------------

void frame_ring_free(void)
{
    // No thread may be inside push or pop any more: clearing complete stops new calls but does not
    // wait for running ones. A half-built ring is handled too, as its last node has a null next
    // that ends the loop.
    FrameRingNode *n = frame_ring.first;
    frame_ring.complete.store(0);
    for (int i = 0; i < FRAME_RING_NODE_COUNT && n; ++i) {
        // Saved before the node is released, since n cannot be read afterwards.
        FrameRingNode *next = n->next;
        std::free(n->buffer);
        pthread_mutex_destroy(&n->mutex);
        std::free(n);
        n = (next == frame_ring.first) ? nullptr : next;
    }
    frame_ring.first = frame_ring.push = frame_ring.pop = nullptr;
}

// Stops no thread itself, so the sender and the listener must be finished with the relay record
// before this runs.
void image_relay_exit(void)
{
    pthread_mutex_destroy(&image_relay.relay_mutex);
    pthread_cond_destroy(&image_relay.cond);
    frame_ring_free();
}

void tcpFrameRingShow(void)
{
    // An incomplete ring is not closed into a circle, so the walk below could run into a null
    // pointer.
    if (!frame_ring.complete.load()) return;
    std::printf("%s(%d):push frame node:0x%x\n", __func__, __LINE__, (unsigned)(uintptr_t)frame_ring.push);
    std::printf("%s(%d):pop frame node:0x%x\n", __func__, __LINE__, (unsigned)(uintptr_t)frame_ring.pop);
    FrameRingNode *n = frame_ring.first;
    for (int i = 0; i < FRAME_RING_NODE_COUNT; ++i, n = n->next)
        std::printf("%s(%d):get frame 0x%x lenth:%d\n", __func__, __LINE__, (unsigned)(uintptr_t)n,
                    (int)n->length.load());
}

void *TcpServerListen(void *arg)
{
    signal(SIGPIPE, SIG_IGN);
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) return 0;
    int on = 1;
    // Lets a restarted server bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8855);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(lfd, (struct sockaddr *)&sa, sizeof sa) < 0 || listen(lfd, 1) < 0) {
        close(lfd);
        return 0;
    }
    for (;;) {
        // Wait (once) while a client is connected; the accept itself runs
        // without the relay mutex, so the send switch is never held up by it.
        pthread_mutex_lock(&image_relay.relay_mutex);
        // One wait without a loop is enough, because the flag is tested again under the mutex
        // before a new client is stored.
        if (image_relay.client_connected.load())
            pthread_cond_wait(&image_relay.cond, &image_relay.relay_mutex);
        pthread_mutex_unlock(&image_relay.relay_mutex);

        struct sockaddr_in peer;
        socklen_t plen = sizeof peer;
        int fd = accept4(lfd, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            std::printf("%s(line=%d):tcp accept error!\n", __func__, __LINE__);
            continue;
        }
        char ip[16] = {0};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        std::printf("Tcp:Client %s Connected!\n", ip);
        // A client socket that cannot be configured ends the whole listener, not just this
        // connection.
        if (socket_set_nonblock(fd) < 0 || set_tcp_nodelay(fd) < 0 || set_no_linger(fd) < 0) {
            close(fd);
            close(lfd);
            return 0;
        }
        int sz = 0x200000;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz) < 0)
            std::puts("Tcp:Enalarge socket sending buffer error!");
        else
            std::printf("%s(line=%d):Enalarge socket sending buffer OK!\n", __func__, __LINE__);
        pthread_mutex_lock(&image_relay.relay_mutex);
        if (!image_relay.client_connected.load()) {
            image_relay.client_sock = fd;
            image_relay.client_connected.store(1);
            std::memcpy(image_relay.client_ip, ip, sizeof image_relay.client_ip);
            // The descriptor now belongs to image_relay.client_sock; -1 keeps the close below from
            // shutting it.
            fd = -1;
        }
        pthread_mutex_unlock(&image_relay.relay_mutex);
        if (fd >= 0) close(fd);   // a second client while one is connected
    }
    return 0;
}

// One block of about 10 MB holds all 100 slots. They are not cleared, so a slot has meaning only
// after a push has filled it.
FrameQueue *frame_queue_create(void)
{
    FrameQueue *q = (FrameQueue *)std::malloc(sizeof(FrameQueue));
    if (!q) return nullptr;
    q->read_index = q->write_index = q->full = q->count = 0;
    pthread_mutex_init(&q->mutex, nullptr);
    pthread_cond_init(&q->cond, nullptr);
    return q;
}

void frame_queue_destroy(FrameQueue *q)
{
    if (!q) return;
    pthread_mutex_destroy(&q->mutex);
    pthread_cond_destroy(&q->cond);
    std::free(q);
}

void frame_queue_reset(FrameQueue *q)
{
    if (!q) return;
    // Only the indices and counters go back to 0; the slots keep their old bytes. The queue
    // functions do not take q->mutex, so threads sharing a queue must lock around these calls.
    q->read_index = q->write_index = q->full = q->count = 0;
}

int frame_queue_push(FrameQueue *q, const void *data, int len)
{
    // A length over the slot (or none) would overrun the slot: refused.
    if (!q || !data || len < 0 || len > FRAME_QUEUE_SLOT_SIZE) return -1;
    // Equal indices mean either full or empty, and the full flag tells which. After 100 pushes
    // from empty, write_index is back at 0, equal to read_index, and full is 1.
    if (q->write_index == q->read_index && q->full) {
        std::puts("Queue:queue is full!");
        return -1;
    }
    FrameQueueSlot &s = q->slot[q->write_index];
    // A length of 0 also gets this far and uses up a slot that holds no bytes.
    std::memcpy(s.data, data, (size_t)len);
    s.length = (uint32_t)len;
    q->write_index = (q->write_index + 1) % FRAME_QUEUE_SLOTS;
    if (q->count < FRAME_QUEUE_SLOTS) ++q->count;
    if (q->write_index == q->read_index) q->full = 1;
    return 0;
}

// Hands out a pointer into the queue, not a copy. The slot counts as free at once, so the caller
// must finish with it before later pushes come round to it.
FrameQueueSlot *frame_queue_pop(FrameQueue *q)
{
    if (!q) return nullptr;
    if (q->write_index == q->read_index && !q->full) {
        std::puts("Queue:queue is empty!");
        return nullptr;
    }
    FrameQueueSlot *s = &q->slot[q->read_index];
    q->read_index = (q->read_index + 1) % FRAME_QUEUE_SLOTS;
    if (q->count > 0) --q->count;
    if (q->write_index == q->read_index) q->full = 0;
    return s;
}

void callback_table_init(void)
{
    // Run this before any callback_table_set, since it drops every callback already registered.
    std::memset(callback_table.cb, 0, sizeof callback_table.cb);
    for (pthread_mutex_t &m : callback_table.row_mutex) pthread_mutex_init(&m, nullptr);
}

void callback_table_destroy(void)
{
    std::memset(callback_table.cb, 0, sizeof callback_table.cb);
    for (pthread_mutex_t &m : callback_table.row_mutex) pthread_mutex_destroy(&m);
}

int callback_table_set(int row, int slot, callback_fn cb)
{
    // A null callback is refused here; callback_table_clear is the way to empty a slot. A slot
    // already in use is simply replaced.
    if (row < 0 || row >= CALLBACK_ROWS || slot < 0 || slot >= CALLBACK_SLOTS || !cb) return -1;
    pthread_mutex_lock(&callback_table.row_mutex[row]);
    callback_table.cb[row][slot] = cb;
    pthread_mutex_unlock(&callback_table.row_mutex[row]);
    return 0;
}

int callback_table_clear(int row, int slot)
{
    if (row < 0 || row >= CALLBACK_ROWS || slot < 0 || slot >= CALLBACK_SLOTS) return -1;
    pthread_mutex_lock(&callback_table.row_mutex[row]);
    callback_table.cb[row][slot] = nullptr;
    pthread_mutex_unlock(&callback_table.row_mutex[row]);
    return 0;
}

int callback_table_call(int row, int a, int b)
{
    // Zero in either argument is refused, so callbacks only ever see nonzero values.
    if (a == 0 || b == 0 || row < 0 || row >= CALLBACK_ROWS) return -1;
    // Held while the callbacks run, so none is replaced halfway through the row. A callback must
    // therefore not set, clear or call its own row, or it would wait for the lock its own thread
    // holds.
    pthread_mutex_lock(&callback_table.row_mutex[row]);
    for (int i = 0; i < CALLBACK_SLOTS; ++i)
        if (callback_table.cb[row][i]) callback_table.cb[row][i](a, b);
    pthread_mutex_unlock(&callback_table.row_mutex[row]);
    return 0;
}
