// Debug_Link: the debugger's link: the debug server (127.0.0.1 only), request packets, batches and
// replies, the per-frame service, console output and events for the debugger, the ping, the picked
// instance, quit, and the "Debugger Thread" that serves the link while a modal dialog is open.
//
// The link has no authentication: it exists only when the command line asks for it, and it
// listens on the loopback interface, so only programs of this machine reach it.
//
// Invariant: every count and length a request carries is checked against the request's own length
// before it is used (DebugReader); a request that runs short is read as far as it goes.
#include "vm/Debug_Link.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "core/Object_Class.h"
#include "core/Thread.h"
#include "core/Timing.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Header.h"
#include "input/Function_Interaction.h"
#include "input/IO_Main.h"
#include "library/Function_Debug.h"
#include "net/Function_Network.h"
#include "net/Network_Server.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/View_Port.h"
#include "vm/DebugOverlay.h"
#include "vm/Debug_Request.h"
#include "vm/Debug_Values.h"
#include "vm/Profiler.h"
#include "vm/VM_Exec.h"
#include "platform/socket.h"

DebugLinkNeighbours g_DebugLinkNeighbours = {};
DebugLinkState g_DebugLink;

namespace {

// The ping's payload: the debugger learns from it where the game runs.
constexpr char kLinkPingText[] = "QVS:Ping";
constexpr int32_t kLinkPingBytes = 8;
constexpr int32_t kLinkPingSlotLimit = 1024;

int32_t g_serverPort = 0;
ThreadInfo* g_dialogThread = nullptr;
// The output buffer is appended to by the consoles, which any thread may use.
Mutex g_outputMutex;
// Requests the dialog thread received that change the game: the main thread handles them at its
// next service (socket slot and the packet's bytes).
struct LinkKeptRequest {
  int32_t slot;
  std::vector<uint8_t> bytes;
};
std::vector<LinkKeptRequest> g_keptRequests;
size_t g_keptBytes = 0;  // what g_keptRequests holds, against kDebugKeptLimit

bool LinkOnDialogThread() { return g_dialogThread != nullptr; }

// Requests that only read the game's state: the dialog thread may answer them.
bool LinkReadsOnly(uint32_t command) {
  switch (command) {
    case 1: case 2: case 7: case 8: case 11: case 12: case 13: case 15: case 16: case 18: case 21: return true;
    default: return false;
  }
}

void LinkPutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void LinkPokeU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Replies waiting for a connection go with it.
void LinkForgetUnsent() {
  g_DebugLink.unsent.clear();
  g_DebugLink.unsentAt = 0;
  g_DebugLink.unsentTo = nullptr;
}

// A debugger the link lets go of (it does not read its replies, or a send failed). Its socket is
// closed at once; it leaves the server, gives back its socket-table slot (the server takes one
// debugger, so a slot never freed refuses every later one) and its disconnect is handled at the
// next point where no packet of it is being handled (LinkDropPending), since the server may be
// inside one of its packets now.
tdSocket* g_dropping = nullptr;

void LinkDrop(tdSocket* socket, const char* reason) {
  if (socket == nullptr) return;
  DebugConsole->Output("Debugger link: %s, closing the connection\n", reason);
  socket->Close();
  if (socket == g_DebugLink.unsentTo) LinkForgetUnsent();
  g_dropping = socket;
}

void LinkDisconnected();

void LinkDropPending() {
  tdSocket* socket = g_dropping;
  g_dropping = nullptr;
  tdServer* server = g_DebugLink.server;
  if (socket == nullptr || server == nullptr || !server->HoldsClient(socket)) return;
  const bool connected = socket->m_state == kSocketStateConnected;
  {
    SocketLock lock;
    server->RemoveClient(socket);
    socket->m_state = kSocketStateClosed;
    FreeSocket(socket);
  }
  if (connected) LinkDisconnected();
}

// Sends what waits for the debugger's socket, as much as it takes now. A socket that failed, or a
// debugger that has left more than kDebugUnsentLimit unread, is let go (LinkDrop).
void LinkFlush() {
  DebugLinkState& link = g_DebugLink;
  tdSocket* socket = link.unsentTo;
  // The connection the replies waited for may have gone: they go with it.
  if (socket != nullptr && (link.server == nullptr || !link.server->HoldsClient(socket))) {
    LinkForgetUnsent();
    socket = nullptr;
  }
  while (socket != nullptr && link.unsentAt < link.unsent.size()) {
    const size_t left = link.unsent.size() - link.unsentAt;
    const int32_t sent = socket->Write(link.unsent.data() + link.unsentAt, int32_t(std::min<size_t>(left, INT32_MAX)));
    if (sent > 0) {
      link.unsentAt += size_t(sent);
      continue;
    }
    if (sent < 0 && plat::Socket_Ops().lastError() != plat::kWsaEWOULDBLOCK)
      LinkDrop(socket, "a reply could not be sent");
    break;
  }
  if (link.unsentAt > 0 && link.unsentAt == link.unsent.size()) {
    // All sent: a large queue's memory is given back.
    if (link.unsent.capacity() > kDebugReplyLimit / 4) std::vector<uint8_t>().swap(link.unsent);
    link.unsent.clear();
    link.unsentAt = 0;
  }
}

// A large reply's memory is not kept once it was sent or queued.
void LinkReleaseReply() {
  if (g_DebugLink.reply.capacity() > kDebugReplyLimit / 4) std::vector<uint8_t>().swap(g_DebugLink.reply);
}

void LinkConnected(tdSocket*) {
  LinkForgetUnsent();
  DebuggerDestroyIPSocket();
  Debug_SetConnected(true);
}

void LinkDisconnected() {
  LinkForgetUnsent();
  Breakpoints_Reset();
  Debug_SetPaused(false);
  Debug_SetConnected(false);
}

void LinkFreeEvents() {
  for (int32_t i = 0; i < g_DebugLink.eventCount; ++i) std::free(g_DebugLink.events[i].text);
  g_DebugLink.eventCount = 0;
}

int LinkDialogThreadMain(ThreadInfo* info) {
  for (;;) {
    Debug_ServeServer();
    if (Thread_StopRequested(info)) return 0;
    Thread_Sleep(kDebugDialogSleepMs);
  }
}

void LinkHandleKeptRequests() {
  if (g_keptRequests.empty() || g_DebugLink.server == nullptr) return;
  std::vector<LinkKeptRequest> kept;
  kept.swap(g_keptRequests);
  g_keptBytes = 0;
  for (LinkKeptRequest& r : kept) {
    SocketSlot* slot = SocketTable_Slot(r.slot);
    tdSocket* socket = slot != nullptr && slot->used ? slot->socket : nullptr;
    // The debugger that sent it may have gone while the dialog was open.
    if (socket == nullptr || !g_DebugLink.server->HoldsClient(socket)) continue;
    ProcessDebugPacket(socket, r.bytes.data(), int32_t(r.bytes.size()));
  }
}

}  // namespace

// The packets that arrived since the last pass; the pass's walks of maps end with it.
static void LinkServe() {
  g_DebugLink.server->Process();
  LinkDropPending();
  Debug_ForgetMapWalks();
}

void Debug_ServeServer() {
  if (g_DebugLink.server == nullptr) return;
  Debug_BeginPassWork();
  LinkServe();
}

// Replies are sent whole and in order: what the socket does not take now waits, and goes first.
void Debug_SendReply(tdSocket* socket, const std::vector<uint8_t>& bytes) {
  DebugLinkState& link = g_DebugLink;
  if (socket == nullptr || bytes.empty()) return;
  if (socket != link.unsentTo) {  // another connection: what waited for the last one goes
    LinkForgetUnsent();
    link.unsentTo = socket;
  }
  size_t from = 0;
  if (link.unsent.empty()) {
    const int32_t sent = socket->Write(bytes.data(), int32_t(std::min<size_t>(bytes.size(), INT32_MAX)));
    if (sent < 0 && plat::Socket_Ops().lastError() != plat::kWsaEWOULDBLOCK)
      return LinkDrop(socket, "a reply could not be sent");
    from = sent > 0 ? size_t(sent) : 0;
    if (from == bytes.size()) return;
  }
  if (link.unsent.size() - link.unsentAt + (bytes.size() - from) > kDebugUnsentLimit) {
    LinkDrop(socket, "the debugger does not read its replies");
    return;
  }
  link.unsent.insert(link.unsent.end(), bytes.begin() + std::ptrdiff_t(from), bytes.end());
}

// ---- start and end ----

bool Debug_InitRemoteInterface(int32_t port, bool wait) {
  VM_InitBreakpoints();
  if (port == 0 || g_DebugLink.server != nullptr) return true;
  Mutex_EnsureCreated(&g_outputMutex, "DebugOutput");
  auto* server = new tdServer(false);
  // -1: an ephemeral port (tests).
  if (server->Start(eSocketType_tcp, port < 0 ? 0 : port, 1, true, plat::kSocketLoopbackAddress) != 0) {
    DebugConsole->Output("Debug server could not listen on port %d\n", port);
    delete server;
    return false;
  }
  g_serverPort = port;
  if (port < 0) {
    uint16_t bound = 0;
    uint32_t ip = 0;
    plat::Socket_Ops().localName(server->m_listen->m_handle, &ip, &bound);
    g_serverPort = bound;
  }
  server->m_listen->m_port = g_serverPort;
  g_DebugLink.server = server;
  g_DebugLink.waiting = wait;
  g_DebugLink.waitAsked = wait;
  g_DebugLink.forwardOutput = true;
  g_bVMDebuggerAttached = true;
  g_pfnDebuggerConnected = Debug_IsConnected;
  g_pfnDebuggerSendText = Debug_AppendOutput;
  OutputConsole->Output("Debug server listening on 127.0.0.1:%d\n", g_serverPort);
  // Until a debugger connects it is told every 0.5 s, on the same port number of this machine,
  // that the game runs and waits.
  int32_t slot;
  {
    SocketLock lock;
    slot = SocketTable_Allocate();
    if (slot >= 0) {
      auto* ping = new tdSocket(eSocketType_udp);
      ping->m_index = slot;
      ping->Init();
      SocketTable_Slot(slot)->socket = ping;
    }
  }
  if (slot >= 0) Debug_StartPing("127.0.0.1", g_serverPort, slot);
  return true;
}

int32_t Debug_ServerPort() { return g_DebugLink.server != nullptr ? g_serverPort : 0; }
bool Debug_ServerExists() { return g_DebugLink.server != nullptr; }

void Debug_Shutdown() {
  if (g_dialogThread != nullptr) Debug_StopDialogThread();
  DebuggerDestroyIPSocket();
  if (g_DebugLink.server != nullptr) {
    tdServer* server = g_DebugLink.server;
    g_DebugLink.server = nullptr;
    {
      SocketLock lock;
      if (server->m_clients != nullptr)
        for (tdSocket* c : server->m_clients->clients)
          if (c != nullptr && c != server->m_listen) {
            server->RemoveClient(c);
            c->Close();
            FreeSocket(c);
          }
    }
    delete server;
  }
  Breakpoints_Reset();
  Debug_ForgetObjects();
  g_bVMDebuggerAttached = false;
  g_pfnDebuggerConnected = nullptr;
  g_pfnDebuggerSendText = nullptr;
  std::vector<LinkKeptRequest>().swap(g_keptRequests);
  g_keptBytes = 0;
  g_dropping = nullptr;
  LinkFreeEvents();
  std::free(g_DebugLink.events);
  std::free(g_DebugLink.output);
  std::free(g_DebugLink.frameRates);
  g_DebugLink.events = nullptr;
  g_DebugLink.output = nullptr;
  g_DebugLink.frameRates = nullptr;
  g_DebugLink.eventCapacity = 0;
  g_DebugLink.outputLength = 0;
  g_DebugLink.frameRateCount = 0;
  g_DebugLink.frameRateSum = 0;
  g_DebugLink.frameRateSumCount = 0;
  g_DebugLink.connected = g_DebugLink.paused = g_DebugLink.waiting = false;
  g_DebugLink.waitAsked = g_DebugLink.breakpointsReceived = g_DebugLink.quit = g_DebugLink.forwardOutput = false;
  g_DebugLink.eventOverflow = false;
  g_DebugLink.pickedId = -1;
  g_DebugLink.reply.clear();
  std::vector<uint8_t>().swap(g_DebugLink.unsent);
  g_DebugLink.unsentAt = 0;
  g_DebugLink.unsentTo = nullptr;
  g_serverPort = 0;
}

// ---- packets ----

void ProcessDebugPacket(tdSocket* socket, const uint8_t* packet, int32_t length) {
  if (g_DebugLink.server == nullptr || packet == nullptr || length < kDebugRequestHeaderBytes) return;
  if (socket == g_dropping) return;  // the link has let go of it
  DebugReader header(packet, length);
  header.Skip(12);
  const uint32_t command = header.U32();
  if (LinkOnDialogThread() && !LinkReadsOnly(command)) {
    const size_t bytes = size_t(length) + sizeof(LinkKeptRequest);
    if (g_keptBytes + bytes > kDebugKeptLimit) {
      // Kept requests of other debuggers cannot exist (the server takes one): all of them go.
      g_keptRequests.clear();
      g_keptBytes = 0;
      LinkDrop(socket, "the debugger sent more than is kept while a message box is open");
      return;
    }
    g_keptRequests.push_back(LinkKeptRequest{socket->m_index, std::vector<uint8_t>(packet, packet + length)});
    g_keptBytes += bytes;
    return;
  }
  switch (command) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 19:
      Debug_ProcessRequest(command, socket, packet, length);
      return;
    case 2:
      Debug_SendDataDescription(socket);
      return;
    case 21: {
      std::vector<uint8_t>& out = g_DebugLink.reply;
      out.clear();
      LinkPutU32(out, Debug_PacketMagic);
      LinkPutU32(out, 0);
      const uint8_t* image = DebugInfo_Image();
      if (image != nullptr && DebugInfo_Size() > 0)
        out.insert(out.end(), image, image + DebugInfo_Size());
      else
        LinkPutU32(out, 0);
      LinkPokeU32(out, 4, uint32_t(out.size()));
      DebugConsole->Output("Debug_SendTdDebug: packet size %d\n", int32_t(out.size()));
      Debug_SendReply(socket, out);
      return;
    }
    case 3: Debug_SetPaused(true); return;
    case 4: Debug_SetPaused(false); return;
    case 6: Debug_Step(packet, length); return;
    case 9: Debug_SetBreakpoints(packet, length); return;
    case 14: Debug_Restart(); return;
    case 15: {
      std::vector<uint8_t>& out = g_DebugLink.reply;
      out.clear();
      LinkPutU32(out, Debug_PacketMagic);
      LinkPutU32(out, 16);
      LinkPutU32(out, 15);
      LinkPutU32(out, uint32_t(g_DebugLink.pickedId));
      Debug_SendReply(socket, out);
      return;
    }
    case 20:
      g_DebugLink.quit = true;
      OutputConsole->Output("Got Debugger quit command\n");
      return;
    default: DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", int32_t(command)); return;
  }
}

void Debug_ReadCommand(uint32_t command, std::vector<uint8_t>& out, DebugReader& request) {
  switch (command) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18:
      Debug_WriteRequestReply(command, out, request);
      return;
    case 15: LinkPutU32(out, uint32_t(g_DebugLink.pickedId)); return;
    default: DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", int32_t(command)); return;
  }
}

void Debug_ProcessRequest(uint32_t command, tdSocket* socket, const uint8_t* packet, int32_t length) {
  DebugReader request(packet, length);
  request.Skip(kDebugRequestHeaderBytes);
  std::vector<uint8_t>& out = g_DebugLink.reply;
  out.clear();
  g_DebugLink.replyCut = g_DebugLink.workCut = false;
  LinkPutU32(out, Debug_PacketMagic);
  LinkPutU32(out, 0);
  LinkPutU32(out, command);
  if (command == 19) {
    const int32_t count = request.S32();
    // A count the packet cannot hold (4 bytes a sub-command at least) is cut to what it holds.
    const int32_t held = count < 0 ? 0 : std::min(count, request.Remaining() / 4);
    LinkPutU32(out, uint32_t(held));
    int32_t answered = 0;
    DebugWriter w(out);
    for (; answered < held && request.Remaining() >= 4; ++answered) {
      // A reply at its limit answers no more of the batch (an entry cut short leaves the request
      // unread past it): its count says how many it holds.
      if (Debug_ReplyFull(w)) break;
      const uint32_t sub = uint32_t(request.S32());
      LinkPutU32(out, sub);
      Debug_ReadCommand(sub, out, request);
    }
    LinkPokeU32(out, 12, uint32_t(answered));
  } else {
    Debug_ReadCommand(command, out, request);
  }
  LinkPokeU32(out, 4, uint32_t(out.size()));
  if (g_DebugLink.replyCut) {
    g_DebugLink.replyCut = false;
    DebugConsole->Output("Debugger link: a reply of command %u reached its limit of %zu bytes\n", command, kDebugReplyLimit);
    Debug_AppendOutput("The debugger's request asked for more than a reply holds: what did not fit is answered as absent\n");
  }
  if (g_DebugLink.workCut) {
    g_DebugLink.workCut = false;
    if (!g_DebugLink.passWorkReported) {
      g_DebugLink.passWorkReported = true;
      DebugConsole->Output("Debugger link: the requests of one pass reached its limit of %lld entries of work\n",
                           static_cast<long long>(kDebugPassWork));
      Debug_AppendOutput("The debugger's requests asked for more work than one frame does: what was left is answered as absent\n");
    }
  }
  Debug_SendReply(socket, out);
  LinkReleaseReply();
}

// ---- connection ----

void Debug_SetConnected(bool connected) {
  g_DebugLink.connected = connected;
  if (connected) {
    OutputConsole->Output("Debugger connected\n");
    return;
  }
  OutputConsole->Output("Debugger disconnected\n");
  if (g_DebugLinkNeighbours.setFrameLimiter != nullptr) g_DebugLinkNeighbours.setFrameLimiter(true);
  Profiler_SetEnabled(false);
}

bool Debug_IsConnected() { return g_DebugLink.server != nullptr && g_DebugLink.connected; }
bool Debug_WaitRequested() { return g_DebugLink.server != nullptr && g_DebugLink.waiting; }

void Debug_StartPing(const char* address, int32_t port, int32_t socketSlot) {
  g_DebugLink.pingAddress = address != nullptr ? address : "";
  g_DebugLink.pingPort = port;
  g_DebugLink.pingSocket = socketSlot;
  g_DebugLink.pinging = true;
  g_DebugLink.lastPing = 0;
  g_DebugLink.firstPing = true;
}

void DebuggerDestroyIPSocket() {
  if (g_DebugLink.pingSocket >= 0) {
    OutputConsole->Output("DebuggerDestroyIPSocket %d\n", g_DebugLink.pingSocket);
    FreeSocketByIndex(g_DebugLink.pingSocket);
    g_DebugLink.pingSocket = -1;
  }
  g_DebugLink.pinging = false;
}

// ---- the per-frame service ----

void Debug_Update() {
  DebugLinkState& link = g_DebugLink;
  if (link.server == nullptr) return;
  const int64_t now = Timing_GetMicroseconds();
  g_VMDebuggerLastServed = now;
  // Between two frames (no code runs) the debugger's code gets the next frame's budget; a call from
  // inside a long run of code shares the budget of the frame it is in.
  if (g_pCurrentVMFrame == nullptr) Debug_RenewSnippetBudget(link.paused);
  Breakpoints_Restore();
  LinkFlush();
  LinkDropPending();
  // The requests kept while a dialog was open and those that came since share one pass.
  Debug_BeginPassWork();
  LinkHandleKeptRequests();
  LinkServe();
  Breakpoints_Apply();
  if (link.waiting && !link.paused) link.waiting = false;
  if (link.pinging && (link.firstPing || now - link.lastPing > kDebugPingMicroseconds)) {
    link.firstPing = false;
    SocketLock lock;
    link.lastPing = now;
    OutputConsole->Output("PingIP %s Port:%d\n", link.pingAddress.c_str(), link.pingPort);
    SocketSlot* slot = link.pingSocket >= 0 && link.pingSocket < kLinkPingSlotLimit ? SocketTable_Slot(link.pingSocket) : nullptr;
    if (slot != nullptr && slot->used && slot->socket != nullptr) {
      const int32_t sent = slot->socket->SendToFramed(link.pingAddress.c_str(), link.pingPort, kLinkPingText, kLinkPingBytes, true);
      DebugConsole->Output("---sent= %d\n", sent);
    }
  }
  if (link.paused) {
    Debug_PickInstance();
  } else {
    const float rate = DebugOverlay_GetFrameRate();
    if (GameData_Header().secondGeneration) {
      if (link.frameRates == nullptr)
        link.frameRates = static_cast<float*>(std::calloc(kDebugFrameRateSamples, sizeof(float)));
      if (link.frameRates != nullptr && link.frameRateCount < kDebugFrameRateSamples)
        link.frameRates[link.frameRateCount++] = rate;
    } else {
      link.frameRateSum += rate;
      ++link.frameRateSumCount;
    }
  }
  if (!link.connected && link.quit) {
    OutputConsole->Output("Killing debug server\n");
    link.quit = false;
    Debug_Shutdown();
  }
}

// ---- output and events ----

void Debug_AppendOutput(const char* text) {
  if (text == nullptr || g_DebugLink.server == nullptr) return;
  MutexLock lock(Mutex_EnsureCreated(&g_outputMutex, "DebugOutput"));
  DebugLinkState& link = g_DebugLink;
  if (link.output == nullptr) {
    link.output = static_cast<char*>(std::calloc(kDebugOutputBytes, 1));
    if (link.output == nullptr) return;
    link.outputLength = 0;
  }
  const size_t n = std::strlen(text);
  if (size_t(link.outputLength) + n > size_t(kDebugOutputLimit)) return;
  std::memcpy(link.output + link.outputLength, text, n);
  link.outputLength += int32_t(n);
  link.output[link.outputLength] = '\0';
}

std::string Debug_TakeOutput() {
  MutexLock lock(Mutex_EnsureCreated(&g_outputMutex, "DebugOutput"));
  std::string out;
  if (g_DebugLink.output != nullptr) out.assign(g_DebugLink.output, size_t(g_DebugLink.outputLength));
  g_DebugLink.outputLength = 0;
  if (g_DebugLink.output != nullptr) g_DebugLink.output[0] = '\0';
  return out;
}

void Debug_AddEvent(int32_t kind, const char* format, ...) {
  DebugLinkState& link = g_DebugLink;
  if (link.server == nullptr) return;
  if (link.eventCount >= kDebugEventLimit) {
    link.eventOverflow = true;
    return;
  }
  if (link.events == nullptr || link.eventCount + 1 >= link.eventCapacity) {
    const int32_t capacity = link.events == nullptr ? kDebugEventFirstCapacity : link.eventCapacity * 2;
    auto* grown = static_cast<DebugEvent*>(std::realloc(link.events, sizeof(DebugEvent) * size_t(capacity)));
    if (grown == nullptr) return;
    link.events = grown;
    link.eventCapacity = capacity;
  }
  char text[kDebugEventTextBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  link.events[link.eventCount].kind = uint16_t(kind);
  link.events[link.eventCount].text = strdup(text);
  ++link.eventCount;
}

bool Debug_RecordsEvents() {
  return g_DebugLink.server != nullptr && GameData_Header().secondGeneration && GameData_Header().quiet == 0;
}

void Debug_TakeEvents(std::vector<std::pair<uint16_t, std::string>>* out, bool* overflow) {
  DebugLinkState& link = g_DebugLink;
  if (out != nullptr)
    for (int32_t i = 0; i < link.eventCount; ++i)
      out->emplace_back(link.events[i].kind, link.events[i].text != nullptr ? link.events[i].text : "");
  if (overflow != nullptr) *overflow = link.eventOverflow;
  LinkFreeEvents();
  link.eventOverflow = false;
}

// ---- picking ----

void Debug_PickInstance() {
  DebugLinkState& link = g_DebugLink;
  if (link.server == nullptr) return;
  const bool down = IO_MouseButtonContact(1, 0);  // a click within one frame picks too
  if (down == link.lastMouseDown) return;
  link.lastMouseDown = down;
  if (!down || Run_Room == nullptr) return;
  link.pickedId = -1;
  int32_t x = 0, y = 0;
  View_WindowToRoomPoint(g_IO.windowMouseX, g_IO.windowMouseY, &x, &y);
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    if (i->IsAbsent()) continue;
    if (i->Collision_Point(float(x), float(y), true)) {
      link.pickedId = i->m_id;
      return;
    }
  }
}

// ---- modal dialogs ----

void Debug_StartDialogThread() {
  if (g_DebugLink.server == nullptr) return;
  Profiler_SetPaused(true);
  if (g_dialogThread != nullptr) return;
  ThreadInfo* info = Thread_NewInfo();
  if (info == nullptr) return;
  g_dialogThread = info;
  if (!Thread_Start(info, LinkDialogThreadMain, nullptr, "Debugger Thread", kThreadNormal)) {
    Thread_StopAndFree(info);
    g_dialogThread = nullptr;
  }
}

void Debug_StopDialogThread() {
  if (g_DebugLink.server == nullptr && g_dialogThread == nullptr) return;
  Profiler_SetPaused(false);
  if (g_dialogThread == nullptr) return;
  ThreadInfo* info = g_dialogThread;
  Thread_StopAndFree(info);
  g_dialogThread = nullptr;
}

bool Debug_DialogThreadRunning() { return g_dialogThread != nullptr; }

// ---- installation ----

void Debug_InstallLink() {
  g_DebuggerSocketNeighbours.packet = [](tdSocket* s, const uint8_t* p, int32_t n) { ProcessDebugPacket(s, p, n); };
  g_DebuggerSocketNeighbours.connected = LinkConnected;
  g_DebuggerSocketNeighbours.disconnected = LinkDisconnected;
  g_CodeNeighbours.debuggerWaitRequested = [] {
    return g_DebugLink.server != nullptr && g_DebugLink.waitAsked &&
           (g_DebugLink.waiting || !g_DebugLink.breakpointsReceived);
  };
  g_CodeNeighbours.debuggerUpdate = Debug_Update;
  // A runtime error while the debugger is connected holds the game for it instead of a dialog.
  g_ErrorNeighbours.debuggerPausedLoop = [](const char* text) {
    g_DebugLink.lastError = text != nullptr ? text : "";
    Debug_SetStepMode(-1);
    Debug_PausedLoop();
    g_DebugLink.lastError.clear();
  };
  g_InteractionNeighbours.debuggerConnected = Debug_IsConnected;
  g_InteractionNeighbours.debuggerAddEvent = [](int32_t kind, const char* text) { Debug_AddEvent(kind, "%s", text); };
  g_InteractionNeighbours.debuggerStartDialogThread = Debug_StartDialogThread;
  g_InteractionNeighbours.debuggerStopDialogThread = Debug_StopDialogThread;
  g_DebugOutputNeighbours.debuggerRecordsEvents = Debug_RecordsEvents;
  g_DebugOutputNeighbours.addDebuggerEvent = [](int32_t kind, const char* text) { Debug_AddEvent(kind, "%s", text); };
  Debug_InstallBreakpoints();
}
