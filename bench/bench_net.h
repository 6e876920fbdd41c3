// What the networking benchmarks share: a loopback address and a free TCP port on it for a server
// of the runner's.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace bench_net {

// 127.0.0.1:port.
inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A TCP port of 127.0.0.1 that was free a moment ago: the system's pick for a probe socket, closed.
inline uint16_t FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
  close(probe);
  return ntohs(a.sin_port);
}

}  // namespace bench_net
