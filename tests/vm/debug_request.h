// Request packets as a debugger client sends them, for the tests that talk to the debugger link.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "vm/Debug_Link.h"

namespace debug_request {

// A request packet: header {magic, 44, length, command}, the fields, padded to the 44 bytes the
// socket layer takes as the smallest debugger packet.
inline std::string Request(uint32_t command, const std::string& fields = "") {
  std::string body = fields;
  const size_t total = std::max<size_t>(16 + body.size(), 44);
  body.resize(total - 16, '\0');
  return testing_net::Words({Debug_PacketMagic, 44, uint32_t(total), command}) + body;
}

// How long a debugger client waits for what must come (a reply, the server, the game's end, its
// frames): the thing itself ends the wait, and the bound holds on a machine several times busier
// than its cores.
constexpr int kWaitMs = 60000;

// Polls the condition every few milliseconds until it holds, for up to kWaitMs; its last answer.
template <class Condition>
bool WaitUntil(Condition&& condition, int boundMs = kWaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Serves the link (serve(), on the test's thread) and reads from the client in turn until count
// bytes came, for up to kWaitMs; what came.
template <class Serve>
std::string ServeAndReceive(testing_net::Peer& peer, size_t count, Serve&& serve) {
  std::string got;
  WaitUntil([&] {
    serve();
    got += peer.Receive(count - got.size(), 5);
    return got.size() >= count;
  });
  return got;
}

// Connects to a runner's debug server (which opens while the game loads, so the connect is tried
// until it succeeds, up to kWaitMs) and completes the handshake; false, with a line on stderr saying
// which step failed, when any did.
inline bool Handshake(testing_net::Peer& peer, uint16_t port) {
  const bool connected = WaitUntil([&] { return peer.Connect(port); });
  if (!connected) {
    std::fprintf(stderr, "debug client: no server\n");
    return false;
  }
  if (peer.Receive(kHandshakeHelloSize, kWaitMs) != std::string(kHandshakeHello, kHandshakeHelloSize)) {
    std::fprintf(stderr, "debug client: no hello\n");
    return false;
  }
  peer.Send(testing_net::Words({kHandshakeSig1, kHandshakeSig2, 16, 0}));
  if (peer.Receive(kHandshakeReplySize, kWaitMs) != testing_net::Words({kHandshakeSig3, kHandshakeSig4, 12})) {
    std::fprintf(stderr, "debug client: no handshake reply\n");
    return false;
  }
  return true;
}

// A 64-bit field, little-endian.
inline std::string U64(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
  return out;
}

// The process's resident set in bytes (Linux), for the bounds on what a hostile debugger costs.
inline int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * 4096;
}

}  // namespace debug_request
