// Fuzz target: bytes as a debugger's stream on a debug server's connected client, read through the
// socket layer's packet splitting and the server's dispatch into the debugger link's request
// handling (ProcessDebugPacket, batches, breakpoint lists, steps, restart, quit), on the socket
// layer's test twin. Every reply must be a whole packet: magic, then a length that covers it.
// The first byte picks the read size and whether the peer closes at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Console.h"
#include "fuzz/stream_socket.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"
#include "objects/Instance_Lists.h"
#include "vm/Debug_Link.h"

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

uint32_t WordAt(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

tdServer* Setup() {
  DebugConsole = OutputConsole = &g_quiet;
  plat::Socket_SetOps(&fuzz_stream::StreamOps());
  Debug_InstallLink();
  // The link's server without a listening socket: the client below is handed to it directly.
  auto* server = new tdServer(false);
  g_DebugLink.server = server;
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tdServer* server = Setup();
  fuzz_stream::Begin(data, size);
  {
    tdSocket client(eSocketType_tcp);
    client.m_handle = fuzz_stream::kHandle;
    client.AllocReceiveBuffer(kAcceptedReceiveBuffer);
    client.m_server = server;
    client.m_debugger = true;
    client.m_state = kSocketStateConnected;
    // Every read takes at least one byte of the input, or ends it.
    for (size_t reads = 0; reads <= size && fuzz_stream::g_stream.at < fuzz_stream::g_stream.input.size(); ++reads) {
      bool freed = false;
      if (!client.ReadStream(server, &freed) || freed) break;
    }
    client.m_handle = plat::kInvalidSocket;
  }
  // The replies: whole packets one after another.
  const std::string& out = fuzz_stream::g_stream.written;
  for (size_t at = 0; at < out.size();) {
    Check(out.size() - at >= 8);
    Check(WordAt(out, at) == Debug_PacketMagic);
    const uint32_t length = WordAt(out, at + 4);
    Check(length >= 8 && length <= out.size() - at);
    at += length;
  }
  // The next input starts from a clean link.
  Breakpoints_Reset();
  Debug_SetPaused(false);
  Debug_SetStepMode(-1);
  g_BreakpointsSuspended = false;
  g_DebugLink.quit = false;
  g_DebugLink.breakpointsReceived = false;
  g_RoomChange = kRoomChangeNone;
  return 0;
}
