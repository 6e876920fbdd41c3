// An HTTP CONNECT proxy for the network tests: a thread that accepts connections on an ephemeral
// loopback port, records each request head, and either opens the tunnel (to the target's port on
// 127.0.0.1, whatever its host name) and passes bytes both ways, or answers fixed bytes and
// closes. Each connection has a thread of its own; every wait is bounded and the threads end with
// the proxy.
#pragma once
#include <fcntl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_peer.h"

namespace testing_net {

class ConnectProxy {
 public:
  // Without an answer it opens tunnels; with one it sends those bytes (none: it just closes).
  explicit ConnectProxy(std::optional<std::string> answer = std::nullopt) : m_answer(std::move(answer)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~ConnectProxy() {
    m_stop = true;
    m_thread.join();
    for (std::thread& t : m_served) t.join();
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  uint16_t Port() const { return m_listener.Port(); }
  // The request heads seen so far, in order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  int Tunnels() const { return m_tunnels; }

 private:
  static constexpr int kStepMs = 5;
  static constexpr size_t kMaxHead = 65536;

  void Run() {
    while (!m_stop) {
      auto client = std::make_shared<Peer>(m_listener.Accept(kStepMs));
      if (client->fd() >= 0) m_served.emplace_back([this, client] { Serve(*client); });
    }
  }

  void Serve(Peer& client) {
    std::string head;
    while (!m_stop && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
      const std::string c = client.Receive(1, kStepMs * 20);
      if (c.empty() && client.ClosedByPeer(0)) return;
      head += c;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(head);
    }
    if (m_answer) {
      client.Send(*m_answer);
      return;
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t space = head.find(' '), colon = head.find(':', space), end = head.find(' ', colon);
    Peer upstream;
    if (head.compare(0, 8, "CONNECT ") != 0 || colon == std::string::npos || end == std::string::npos ||
        !upstream.Connect(static_cast<uint16_t>(std::stoi(head.substr(colon + 1, end - colon - 1))))) {
      client.Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    client.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    ++m_tunnels;
    for (int fd : {client.fd(), upstream.fd()}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[16384];
    bool open = true;
    while (!m_stop && open) {
      pollfd p[2] = {{client.fd(), POLLIN, 0}, {upstream.fd(), POLLIN, 0}};
      poll(p, 2, kStepMs);
      for (int side = 0; side < 2 && open; ++side) {
        const int from = p[side].fd, to = p[1 - side].fd;
        for (;;) {
          const ssize_t n = recv(from, buffer, sizeof buffer, 0);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (n <= 0 || !SendAll(to, buffer, n)) {
            open = false;
            break;
          }
        }
      }
    }
  }

  bool SendAll(int fd, const char* data, ssize_t n) {
    while (n > 0 && !m_stop) {
      const ssize_t w = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, kStepMs);
        continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  std::optional<std::string> m_answer;
  Listener m_listener;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_tunnels{0};
  std::thread m_thread;
  std::vector<std::thread> m_served;  // touched by the accepting thread only, then joined
};

}  // namespace testing_net
