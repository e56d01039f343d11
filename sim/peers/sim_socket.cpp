/*
 * Sends a whole buffer, continuing after partial writes and signals; MSG_NOSIGNAL makes a closed
 * connection return false instead of raising SIGPIPE.
 */
#include "sim_socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace simpeers {

bool send_all(int fd, const void *data, size_t len)
{
    const char *p = (const char *)data;
    while (len) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

} // namespace simpeers
