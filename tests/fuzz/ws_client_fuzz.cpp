// Fuzz target: arbitrary bytes as what a server sends a ws client socket: the answer head (its
// status, headers and a refused upgrade's body), then frames. The bytes go through the real
// client over a make-believe connection, cut into reads of the size the first byte picks; the
// text "{ACCEPT}" in them becomes the right Sec-WebSocket-Accept value for the client's random
// key, so that inputs reach the frames. Every message handed out must be readable in full and
// within the limit; whatever the client sends back (pongs, an echo of each message) is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Console.h"
#include "net/WebSocket_Client.h"
#include "stream_socket.h"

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

constexpr int kMaxSteps = 100000;  // bounds the loops: every step takes input or ends

// Once the request is out, puts the accept value for its key in place of the placeholder.
void FillAccept() {
  static const std::string kPlaceholder = "{ACCEPT}";
  const std::string& request = fuzz_stream::g_stream.written;
  const size_t at = request.find("Sec-WebSocket-Key: ");
  if (at == std::string::npos) return;
  const size_t start = at + 19;
  const std::string accept = WebSocket_AcceptFor(request.substr(start, request.find("\r\n", start) - start));
  std::string& input = fuzz_stream::g_stream.input;
  for (size_t p = input.find(kPlaceholder); p != std::string::npos; p = input.find(kPlaceholder, p + accept.size()))
    input.replace(p, kPlaceholder.size(), accept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugConsole = &g_quiet;
  fuzz_stream::Begin(data, size);
  WebSocketURL url;
  url.host = "127.0.0.1";
  url.path = "/chat";
  WebSocketClient* client = WebSocketClient_Create(0, url, "proto");
  int32_t state = 0;
  bool filled = false;
  for (int step = 0; step < kMaxSteps && state == 0; ++step) {
    if (!filled && !fuzz_stream::g_stream.written.empty()) {
      FillAccept();
      filled = true;
    }
    const size_t before = fuzz_stream::g_stream.at;
    state = client->PollConnect();
    if (state == 0 && fuzz_stream::Exhausted() && fuzz_stream::g_stream.at == before) break;
  }
  if (state == 1) {
    for (int step = 0; step < kMaxSteps; ++step) {
      const uint8_t* bytes = nullptr;
      int32_t length = 0;
      bool text = false;
      const size_t before = fuzz_stream::g_stream.at;
      if (client->Receive(&bytes, &length, &text)) {
        Check(length >= 0 && length <= kMaxWebSocketClientMessage);
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < length; ++i) sink = sink ^ bytes[i];
        client->Send(bytes, length, text);
      } else if (client->IsClosed() || (fuzz_stream::Exhausted() && fuzz_stream::g_stream.at == before)) {
        break;
      }
    }
    client->Send(reinterpret_cast<const uint8_t*>("after"), 5, true);
  }
  delete client;
  plat::Socket_SetOps(nullptr);
  return 0;
}
