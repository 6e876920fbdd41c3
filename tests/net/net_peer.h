// Peers of the runner's sockets in tests: TCP clients and servers and UDP endpoints on 127.0.0.1,
// every wait bounded by a time-out.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace testing_net {

constexpr int kPeerWaitMs = 2000;

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A port nothing listens on right now (taken from the system and released).
inline uint16_t FreePort(bool datagram = false) {
  const int fd = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const uint16_t port = LocalPort(fd);
  close(fd);
  return port;
}

class Peer {
 public:
  Peer() = default;
  explicit Peer(int fd) : m_fd(fd) {}
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  Peer(Peer&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Peer& operator=(Peer&& o) noexcept {
    if (this != &o) {
      Close();
      m_fd = o.m_fd;
      o.m_fd = -1;
    }
    return *this;
  }

  // A TCP connection to 127.0.0.1:port; false when it is refused.
  bool Connect(uint16_t port) {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // A UDP endpoint on an ephemeral loopback port.
  void OpenUdp() {
    Close();
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  uint16_t Port() const { return LocalPort(m_fd); }
  bool Send(const std::string& bytes) {
    return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool SendTo(uint16_t port, const std::string& bytes) {
    sockaddr_in a = Loopback(port);
    return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `count` bytes came, the peer closed, or the time-out passed.
  std::string Receive(size_t count, int timeoutMs = kPeerWaitMs) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // True when bytes (or the peer's close) wait to be read.
  bool Waiting() {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // One datagram, or "" after the time-out.
  std::string ReceiveDatagram(int timeoutMs = kPeerWaitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    char buffer[65536];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // True when the peer closed the connection (an orderly end) within the time-out.
  bool ClosedByPeer(int timeoutMs = kPeerWaitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return recv(m_fd, &c, 1, MSG_PEEK) <= 0;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// A listening TCP socket on an ephemeral loopback port.
class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
  }
  ~Listener() { close(m_fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t Port() const { return LocalPort(m_fd); }
  // The next connection, or an empty peer after the time-out.
  Peer Accept(int timeoutMs = kPeerWaitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return Peer();
    return Peer(accept(m_fd, nullptr, nullptr));
  }

 private:
  int m_fd;
};

// Little-endian words as the runner's protocol writes them.
inline std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(w >> (8 * i)));
  return out;
}
inline std::string Framed(const std::string& payload) {
  return Words({0xDEADC0DE, 12, static_cast<uint32_t>(payload.size())}) + payload;
}

}  // namespace testing_net
