// The socket layer's test twin: the real loopback operations, with broadcasts kept instead of
// sent, a time-out option the twin can refuse, a resolver that notes the names it is asked,
// a connection state the test sets, and a shim that can drop, alter or repeat datagrams.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace testing_net {

struct Broadcast {
  uint16_t port;
  std::string bytes;
};

struct TwinState {
  std::vector<Broadcast> broadcasts;
  std::vector<plat::SocketHandle> broadcastHandles;  // handles SO_BROADCAST was set on
  std::vector<std::string> resolved;                 // names that reached the resolver
  std::vector<std::string> timeouts;                 // "receive N" / "send N" applied
  bool refuseReceiveTimeout = false;
  int32_t refuseSendsOfSize = -1;                    // sends of exactly this many bytes fail
  bool networkConnected = false;
  // Sees every datagram sent to an address (its port and bytes, which it may change) and says
  // how many copies go out: 0 loses it.
  std::function<int(uint16_t port, std::string& bytes)> datagramShim;
};
inline TwinState g_twin;

inline const plat::SocketOps& TwinOps() {
  static const plat::SocketOps ops = [] {
    plat::SocketOps o = plat::Socket_RealOps();
    o.sendTo = [](plat::SocketHandle s, uint32_t ip, uint16_t port, const void* data, int32_t size) -> int32_t {
      if (ip != 0xFFFFFFFFu) {
        if (!g_twin.datagramShim) return plat::Socket_RealOps().sendTo(s, ip, port, data, size);
        std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
        const int copies = g_twin.datagramShim(port, bytes);
        for (int i = 0; i < copies; ++i)
          plat::Socket_RealOps().sendTo(s, ip, port, bytes.data(), static_cast<int32_t>(bytes.size()));
        return size;
      }
      g_twin.broadcasts.push_back({port, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
      return size;
    };
    o.send = [](plat::SocketHandle s, const void* data, int32_t size) -> int32_t {
      if (size == g_twin.refuseSendsOfSize) return -1;
      return plat::Socket_RealOps().send(s, data, size);
    };
    o.setOption = [](plat::SocketHandle s, plat::SocketOption option, bool on) -> int32_t {
      if (option == plat::kSocketBroadcast) g_twin.broadcastHandles.push_back(s);
      return plat::Socket_RealOps().setOption(s, option, on);
    };
    o.setTimeout = [](plat::SocketHandle s, bool receive, uint32_t ms) -> int32_t {
      if (receive && g_twin.refuseReceiveTimeout) return -1;
      g_twin.timeouts.push_back(std::string(receive ? "receive " : "send ") + std::to_string(ms));
      return plat::Socket_RealOps().setTimeout(s, receive, ms);
    };
    o.resolve = [](const char* host, uint32_t* ip) -> bool {
      g_twin.resolved.emplace_back(host);
      return plat::Socket_RealOps().resolve(host, ip);
    };
    o.networkConnected = [] { return g_twin.networkConnected; };
    return o;
  }();
  return ops;
}

// Installs the twin while it lives.
class TwinScope {
 public:
  TwinScope() {
    g_twin = TwinState{};
    plat::Socket_SetOps(&TwinOps());
  }
  ~TwinScope() { plat::Socket_SetOps(nullptr); }
  TwinScope(const TwinScope&) = delete;
  TwinScope& operator=(const TwinScope&) = delete;
};

}  // namespace testing_net
