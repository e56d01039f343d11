// Socket helpers of the simulated peers.
#ifndef SIM_PEERS_SIM_SOCKET_H
#define SIM_PEERS_SIM_SOCKET_H

#include <cstddef>

namespace simpeers {

// Sends all len bytes on a connected socket (no SIGPIPE; an interrupted call
// goes on); false when the connection fails or closes first.
bool send_all(int fd, const void *data, size_t len);

} // namespace simpeers

#endif
