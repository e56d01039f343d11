// Weak stand-ins of the calls declared in pending_cl-mavlink.h; the modules
// that own these operations replace them.
#include "pending_cl-mavlink.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

__attribute__((weak)) uint8_t macaddr[6];

__attribute__((weak)) int udp_image_enable_set(int enable)
{
    (void)enable;
    return 0;
}

__attribute__((weak)) void set_udp_image_addr(struct sockaddr_in *addr)
{
    (void)addr;
}

__attribute__((weak)) void socket_set_nonblock(int sock)
{
    int opts = fcntl(sock, F_GETFL);
    if (opts < 0) {
        perror("fcntl(sock,GETFL)");
        return;
    }
    if (fcntl(sock, F_SETFL, opts | O_NONBLOCK) < 0) {
        perror("fcntl(sock,SETFL,opts)");
        return;
    }
    int on = 1;
    ioctl(sock, FIONBIO, &on);
}

__attribute__((weak)) void set_tcp_nodelay(int sock)
{
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        perror("Couldn't setsockopt(TCP_NODELAY)\n");
}

__attribute__((weak)) void set_no_linger(int sock)
{
    struct linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        perror("Couldn't setsockopt(nolinger)\n");
}

__attribute__((weak)) int set_mac_bind(int sock)
{
    (void)sock;
    return -1;
}

__attribute__((weak)) int bind_macaddr_from_table(void)
{
    return 0;
}

__attribute__((weak)) void clear_mac_bind(void) {}

__attribute__((weak)) void fc_send_if_linked(MavlinkMessage msg)
{
    (void)msg;
}

__attribute__((weak)) int CclRelease(void)
{
    return 0;
}
