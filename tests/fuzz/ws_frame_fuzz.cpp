// Fuzz target: arbitrary bytes as what a WebSocket server's client sends: the opening handshake
// request, then frames through the frame decoder. The first byte picks where to start (the
// upgrade, or frames at once) and the size of the reads the rest is cut into. Every message
// handed out must be readable in full and no larger than the limit; a client that the handshake
// refuses is freed by it, any other at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Console.h"
#include "net/Function_Network.h"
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
  if (size < 1) return 0;
  // A server that was never started: writes to its clients (answers, pongs) fail quietly.
  static tdServer server(false);
  server.m_type = eSocketType_ws;
  const bool upgradeFirst = (data[0] & 0x80) == 0;
  const size_t readSize = size_t(data[0] & 0x7F) + 1;
  data += 1;
  size -= 1;
  const int32_t slot = SocketTable_Allocate();
  Check(slot >= 0);
  auto* client = new tdSocket(eSocketType_ws);
  client->m_server = &server;
  client->m_index = slot;
  client->m_state = upgradeFirst ? kSocketStateWebSocket : kSocketStateConnected;
  SocketSlot* s = SocketTable_Slot(slot);
  s->socket = client;
  s->serversClient = true;
  bool alive = true;
  size_t messages = 0;
  for (size_t at = 0; at < size && alive; at += readSize) {
    const size_t n = size - at < readSize ? size - at : readSize;
    // Reads land in a buffer of the socket's own, which the decoder unmasks in place.
    client->m_receive.Reserve(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) client->m_receive.data[i] = data[at + i];
    const uint8_t* cursor = client->m_receive.data;
    const uint8_t* end = cursor + n;
    for (;;) {
      const uint8_t* message = nullptr;
      int32_t length = 0;
      bool text = false;
      const int32_t state = client->m_state;
      const int32_t r = client->DecodeWebSocketFrame(&cursor, &end, &message, &length, &text);
      if (r != kFrameMessage) break;
      Check(++messages <= size);
      Check(length >= 0 && length <= kMaxWebSocketMessage);
      volatile uint8_t sink = 0;
      for (int32_t i = 0; i < length; ++i) sink = sink ^ message[i];
      if (state == kSocketStateWebSocket && !server.WebSocketHandshake(client, message, length)) {
        alive = false;  // refused: the handshake freed the client and its slot
        Check(!SocketTable_Slot(slot)->used);
        break;
      }
    }
  }
  if (alive) FreeSocketByIndex(slot);
  return 0;
}
