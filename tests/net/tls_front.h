// A TLS front for the network tests: a thread that accepts connections on an ephemeral loopback
// port, runs the server side of TLS with a certificate the test made, and passes the plain bytes
// on to a loopback port and back. Each connection has a thread of its own; every wait is bounded
// and the threads end with the front.
#pragma once
#include <fcntl.h>

#include <atomic>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "net_peer.h"
#include "platform/tls.h"

namespace testing_net {

class TlsFront {
 public:
  TlsFront(const plat::TlsTestCertificates& certificates, uint16_t target)
      : m_certificates(certificates), m_target(target) {
    m_thread = std::thread([this] { Run(); });
  }
  ~TlsFront() {
    m_stop = true;
    m_thread.join();
    for (std::thread& t : m_served) t.join();
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  uint16_t Port() const { return m_listener.Port(); }
  int Handshakes() const { return m_handshakes; }

 private:
  static constexpr int kStepMs = 5;

  void Run() {
    while (!m_stop) {
      auto client = std::make_shared<Peer>(m_listener.Accept(kStepMs));
      if (client->fd() >= 0) m_served.emplace_back([this, client] { Serve(*client); });
    }
  }

  // One connection: the handshake, then bytes both ways until either side ends.
  void Serve(Peer& client) {
    const plat::TlsOps& tls = plat::Tls_Ops();
    fcntl(client.fd(), F_SETFL, fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
    plat::TlsSession* t = tls.server(client.fd(), m_certificates.certificatePem.c_str(), m_certificates.keyPem.c_str());
    if (t == nullptr) return;
    int h = 0;
    while (!m_stop && (h = tls.handshake(t)) == plat::kTlsWouldBlock) Wait(client.fd(), tls.wants(t));
    Peer upstream;
    if (h == 1 && upstream.Connect(m_target)) {
      ++m_handshakes;
      fcntl(upstream.fd(), F_SETFL, fcntl(upstream.fd(), F_GETFL) | O_NONBLOCK);
      char buffer[16384];
      bool open = true;
      while (!m_stop && open) {
        pollfd p[2] = {{client.fd(), POLLIN, 0}, {upstream.fd(), POLLIN, 0}};
        poll(p, 2, kStepMs);
        for (;;) {  // what the TLS side decrypts, including what it holds already
          const int32_t n = tls.read(t, buffer, sizeof buffer);
          if (n == plat::kTlsWouldBlock) break;
          if (n <= 0 || !SendAll(upstream.fd(), buffer, n)) {
            open = false;
            break;
          }
        }
        for (;;) {
          const ssize_t n = recv(upstream.fd(), buffer, sizeof buffer, 0);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (n <= 0 || !WriteAll(t, client.fd(), buffer, static_cast<int32_t>(n))) {
            open = false;
            break;
          }
        }
      }
    }
    tls.close(t);
  }

  void Wait(int fd, int16_t wants) {
    pollfd p{fd, static_cast<short>(wants == plat::kPollWritable ? POLLOUT : POLLIN), 0};
    poll(&p, 1, kStepMs);
  }
  bool SendAll(int fd, const char* data, int32_t n) {
    while (n > 0 && !m_stop) {
      const ssize_t w = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Wait(fd, plat::kPollWritable);
        continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= static_cast<int32_t>(w);
    }
    return true;
  }
  bool WriteAll(plat::TlsSession* t, int fd, const char* data, int32_t n) {
    while (n > 0 && !m_stop) {
      const int32_t w = plat::Tls_Ops().write(t, data, n);
      if (w == plat::kTlsWouldBlock) {
        Wait(fd, plat::Tls_Ops().wants(t));
        continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  plat::TlsTestCertificates m_certificates;
  uint16_t m_target;
  Listener m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_handshakes{0};
  std::thread m_thread;
  std::vector<std::thread> m_served;  // touched by the accepting thread only, then joined
};

}  // namespace testing_net
