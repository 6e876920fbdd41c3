// Fuzz target: arbitrary bytes through UnpackQVS in each socket state. The first byte picks the
// socket (a framed stream, a raw stream, each datagram type, a server's client waiting for the
// handshake answer, for the WebSocket upgrade, or connected) and the second the size of the reads
// the rest is cut into. Every packet handed out must lie inside the bytes being parsed, and each
// call must move on or stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Console.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugConsole = &g_quiet;
  if (size < 2) return 0;
  static tdServer server(false);
  const uint8_t kind = data[0] % 9;
  const size_t readSize = size_t(data[1] % 64) + 1;
  data += 2;
  size -= 2;
  constexpr int32_t kTypes[] = {eSocketType_tcp, eSocketType_tcp, eSocketType_udp, 4, 5, 3,
                                eSocketType_tcp, eSocketType_ws,  eSocketType_ws};
  tdSocket socket(kTypes[kind]);
  socket.m_raw = kind == 1;
  if (kind >= 6) socket.m_server = &server;
  socket.m_state = kind == 6 ? kSocketStateHandshake : kind == 7 ? kSocketStateWebSocket
                   : kind == 8 ? kSocketStateConnected : kSocketStateNone;
  size_t packets = 0;
  for (size_t at = 0; at < size; at += readSize) {
    const size_t n = size - at < readSize ? size - at : readSize;
    const uint8_t* cursor = data + at;
    const uint8_t* end = cursor + n;
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    while (UnpackQVS(&socket, &cursor, &end, &packet, &length)) {
      // Every packet takes at least one byte of what was read: the count stays bounded.
      Check(++packets <= size);
      Check(length >= 0 && packet != nullptr && packet + length <= end && cursor <= end);
      volatile uint8_t sink = 0;
      for (int32_t i = 0; i < length; ++i) sink = sink ^ packet[i];  // every byte handed out is readable
    }
    Check(socket.m_partialPacket.length >= 0 && socket.m_partialPacket.length <= socket.m_partialPacket.capacity);
  }
  return 0;
}
