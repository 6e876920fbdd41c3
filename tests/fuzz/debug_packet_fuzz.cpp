// Fuzz target: bytes as a debugger's stream on a debug server's connected client, read through the
// socket layer's packet splitting and the server's dispatch into the debugger link's request
// handling (ProcessDebugPacket, batches, breakpoint lists, steps, restart, quit), on the socket
// layer's test twin. Every reply must be a whole packet: magic, then a length that covers it.
// The first byte picks the read size and whether the peer closes at the end. A list, a map, a grid,
// a queue and a buffer exist at handle 0 so that the data requests find something to read and
// write; the seeds written into the corpus folder hold every data request and watch snippets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Manager.h"
#include "fuzz/seed_folder.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Queue.h"
#include "fuzz/stream_socket.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"
#include "objects/Instance_Lists.h"
#include "vm/Debug_Link.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"
#include "vmasm/Snippet.h"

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

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}
std::string Request(uint32_t command, const std::string& fields) {
  std::string body = fields;
  const size_t total = std::max<size_t>(16 + body.size(), 44);
  body.resize(total - 16, '\0');
  return Words({Debug_PacketMagic, 44, uint32_t(total), command}) + body;
}
std::string Snippet(const char* text, bool condition) {
  vmasm::Symbols symbols;
  symbols.referenceUnknownFunctions = true;
  const vmasm::Result r = vmasm::Assemble(text, symbols);
  return r.ok() ? vmasm::SnippetPacket(r, condition) : std::string();
}

void WriteSeeds(const char* folder) {
  std::error_code error;
  // A file argument is an input to run again, not a corpus folder.
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  const std::string watch = Snippet(" push.s \"a\"\n conv.s.v\n push.v self.$x$\n add.v.v\n ret.v\n", false);
  const std::string call = Snippet(" push.i.e 1\n conv.i.v\n call.i abs argc=1\n ret.v\n", false);
  const std::string condition = Snippet(" push.i.e 7\n push.i.e 0\n div.i.i\n conv.i.v\n ret.v\n", true);
  const uint64_t nowhere = 0x1000;
  const std::string address(reinterpret_cast<const char*>(&nowhere), 8);
  const std::vector<std::string> seeds = {
      Request(1, Words({7, 3})) + Request(1, Words({8, 0})),
      Request(2, ""),
      Request(7, Words({2, 0, 100001})),
      Request(8, Words({1}) + address),
      Request(10, Words({2, 1}) + watch + Words({2}) + call),
      Request(10, Words({0})),
      Request(3, "") + Request(11, Words({0x7F})) + Request(11, Words({0})) + Request(4, ""),
      Request(12, Words({1}) + address + Words({0})),
      Request(13, Words({6, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, uint32_t(-1)})),
      Request(16, Words({2, 0, 7, 0, 0})),
      Request(17, Words({0, 0, 0, 0, 0, 0, 0x40000000})) + Request(17, Words({1, 0, 0, 0, 1, 2, 0x41})) +
          Request(17, Words({5, 0, 1, 1, 0, 0, 0})) + Request(17, Words({3, 0, 3, 0, 0, 0, 0})),
      Request(18, Words({2, 0, 0, 0, 1})),
      Request(9, Words({1}) + address + Words({1, uint32_t(condition.size())}) + condition),
      Request(19, Words({3, 15, 13, 1, 0, 0, 16, 1, 0, 0})),
  };
  int n = 0;
  for (const std::string& seed : seeds)
    std::ofstream(std::string(folder) + "/seed_" + std::to_string(n++), std::ios::binary)
        .write(("\0" + seed).data(), std::streamsize(seed.size() + 1));
}

void MakeStructures() {
  RValue one;
  RValue_InitReal(&one, 1);
  const int32_t list = DsList_Create();
  DsList_Find(list)->Add(&one);
  DsMap_Get(DsMap_Create(4))->Add(&one, &one);
  DsQueue_Find(DsQueue_Create())->Enqueue(&one);
  const int32_t grid = DS_GridTable().Reserve();
  DS_GridTable().Fill(grid, new CDS_Grid(2, 2));
  Buffer_Create(1500, 0, 1);
}

// A watch the input loops in is ended by the interpreter's message drain, which every 4,096th
// branch runs: past a budget of branches per input it throws, and the watch reads as one that
// could not be evaluated.
int32_t g_drains = 0;
constexpr int32_t kDrainBudget = 64;

tdServer* Setup() {
  DebugConsole = OutputConsole = &g_quiet;
  plat::Socket_SetOps(&fuzz_stream::StreamOps());
  VM_Install();
  g_VMProcessMessages = [] {
    if (++g_drains > kDrainBudget) throw 0;
  };
  Debug_InstallLink();
  MakeStructures();
  // The link's server without a listening socket: the client below is handed to it directly.
  auto* server = new tdServer(false);
  g_DebugLink.server = server;
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  MemoryManager::Start();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tdServer* server = Setup();
  g_drains = 0;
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
