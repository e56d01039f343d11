// Image relay: the five-node frame ring between the net-fifo frame loop and
// the UDP image sender, the sender thread that streams the ring's bytes to the
// phone as raw datagrams, and the socket helpers of the phone's TCP link.
#ifndef CAMLINK_IMAGERELAY_H
#define CAMLINK_IMAGERELAY_H

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>

#define FRAME_RING_NODE_SIZE 0x20000     // 131072 bytes per node
#define FRAME_RING_NODE_COUNT 5
#define UDP_IMAGE_DATAGRAM_MAX 0xFC00    // 64512 bytes per datagram
#define UDP_IMAGE_SNDBUF 0x200000        // 2 MiB send buffer

struct FrameRingNode {
    uint8_t *buffer;                 // FRAME_RING_NODE_SIZE bytes
    std::atomic<uint32_t> length;    // 0: empty, else valid bytes at the start
    pthread_mutex_t mutex;           // held while the node is filled or sent
    FrameRingNode *next;
};

struct FrameRing {
    FrameRingNode *first;
    FrameRingNode *push;             // used by the pushing thread only
    FrameRingNode *pop;              // used by the sender only
    std::atomic<int> complete;       // 1 once all five nodes are linked
    // Posted by the push for every node it fills (never blocks); the sender
    // sleeps on it while the ring holds nothing.
    sem_t filled;
};

struct ImageRelayContext {
    int udp_sock;
    std::atomic<int> send_flag;      // written under relay_mutex, read without
    pthread_mutex_t relay_mutex;
    pthread_t sender_tid;
    // TCP frame server (nothing starts it)
    int client_sock;
    std::atomic<int> client_connected;
    char client_ip[16];
    pthread_cond_t cond;
};

extern FrameRing frame_ring;
extern ImageRelayContext image_relay;

int image_relay_init(void);
int frame_ring_init(void);
int frame_ring_push(const void *data, int len);
FrameRingNode *frame_ring_pop(void);
int udp_image_enable_set(int enable);
void set_udp_image_addr(const struct sockaddr_in *addr);
int initUdpSocket(const char *ip);
int udp_image_sender_start(void);
int udp_image_sendto(const void *data, int len);
void *udp_image_send_thread(void *arg);
// The UDP destination as the sender reads it (network byte order values).
void udp_image_get_addr(struct sockaddr_in *out);

int socket_set_nonblock(int sock);
int set_tcp_nodelay(int sock);
int set_no_linger(int sock);

// Operations nothing in the daemon calls.
void frame_ring_free(void);
void image_relay_exit(void);
void tcpFrameRingShow(void);
void *TcpServerListen(void *arg);

#define FRAME_QUEUE_SLOTS 100
#define FRAME_QUEUE_SLOT_SIZE 102400
struct FrameQueueSlot {
    uint32_t length;
    uint8_t data[FRAME_QUEUE_SLOT_SIZE];
};
struct FrameQueue {
    FrameQueueSlot slot[FRAME_QUEUE_SLOTS];
    int read_index;
    int write_index;
    int full;
    int count;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};
FrameQueue *frame_queue_create(void);
void frame_queue_destroy(FrameQueue *q);
void frame_queue_reset(FrameQueue *q);
int frame_queue_push(FrameQueue *q, const void *data, int len);
FrameQueueSlot *frame_queue_pop(FrameQueue *q);

typedef void (*callback_fn)(int, int);
#define CALLBACK_ROWS 3
#define CALLBACK_SLOTS 5
struct CallbackTable {
    callback_fn cb[CALLBACK_ROWS][CALLBACK_SLOTS];
    pthread_mutex_t row_mutex[CALLBACK_ROWS];
};
extern CallbackTable callback_table;
void callback_table_init(void);
void callback_table_destroy(void);
int callback_table_set(int row, int slot, callback_fn cb);
int callback_table_clear(int row, int slot);
int callback_table_call(int row, int a, int b);

#endif
