// Function_Network: the socket table, the network builtins, Network_Poll, FreeAllSockets and the
// networking events.
#include "net/Function_Network.h"

#include <cstring>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Mutex.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "net/Network_Reliable.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"

namespace {

// Created on the first SocketMutex_Lock. The code depends on one thread being able to take it
// again while holding it: F_NetworkCreateSocket, for instance, holds a SocketLock while
// SocketTable_Allocate takes another.
Mutex g_socketMutex;
// The index into this table is the handle scripts receive. Access belongs under SocketLock,
// because FreeSocketByIndex deletes the objects the slots point to.
SocketSlot g_table[kSocketTableSize];

constexpr int32_t kMaxServerClients = 1014;  // "must be less than" 1,015
// Bit flags: both together give 3, which F_NetworkSendRaw rejects.
constexpr int32_t kSendBinary = 1;           // network_send_raw options
constexpr int32_t kSendText = 2;

void StartOnce() {
  if (!g_network_started) Network_Startup();
  g_network_started = true;
}

// The socket of a used slot (a script's or a server's client), or null: slots past the table
// and server slots hold none.
tdSocket* SlotSocket(int32_t slot) {
  // The returned pointer is good for as long as the caller holds the lock; after that
  // FreeSocketByIndex may delete the socket.
  SocketSlot* s = SocketTable_Slot(slot);
  return s != nullptr && s->used ? s->socket : nullptr;
}

// The slot's socket, or for a server slot its listening socket.
tdSocket* SlotSocketOrListener(int32_t slot) {
  SocketSlot* s = SocketTable_Slot(slot);
  if (s == nullptr || !s->used) return nullptr;
  if (s->server != nullptr) return s->server->m_listen;
  return s->socket;
}

// The bytes of a buffer for a send of `size` of them; null when the buffer does not exist or
// does not hold that many (a negative size included).
const uint8_t* SendBytes(int32_t buffer, int32_t size) {
  IBuffer* b = Buffer_Get(buffer);
  // With a 64-byte buffer, size 64 passes and 65 gives null. Size 0 passes too, so callers treat
  // an empty send as valid.
  if (b == nullptr || size < 0 || size > b->m_Size) return nullptr;
  return b->m_pData;
}

// The text goes through "%s" so that a percent sign in it is not read as a format directive.
void ReportError(const char* text) { Code_ReportError("%s", text); }

#define NET_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// Makes the tdSocket and its receive buffer and puts it in a slot; creating the handle is left to
// the caller. The type checks come before the allocation, so a refused type does not use up a
// slot. The caller must hold the lock, since the slot is marked used before its socket is filled
// in.
int32_t CreateSocketCommon(int32_t type) {
  if (type == eSocketType_bluetooth) {
    ReportError("Error: Bluetooth not yet implemented");
    return -1;
  }
  if (Socket_IsWebSocketType(type) && !Network_IsWebSocketSupported()) {
    DebugConsole->Output("WebSocket is only available on Windows 8 and newer");
    return -1;
  }
  const int32_t slot = SocketTable_Allocate();
  if (slot < 0) {
    ReportError("Cannot allocate any more sockets");
    return -1;
  }
  auto* socket = new tdSocket(type);
  socket->m_index = slot;
  socket->AllocReceiveBuffer(kScriptReceiveBuffer);
  g_table[slot].socket = socket;
  return slot;
}

NET_BUILTIN(F_NetworkCreateSocket) {
  // Failure is the preset result, so each early return below reports -1 without setting it again.
  builtins::SetReal(result, -1);
  SocketLock lock;
  StartOnce();
  const int32_t type = Code_GetArgInt32(args, 0);
  const int32_t slot = CreateSocketCommon(type);
  if (slot < 0) return;
  // For the other types this builtin returns a slot whose tdSocket has not had CreateHandle called
  // on it.
  if (type == 1 || type == 4 || type == 5) g_table[slot].socket->CreateHandle();
  builtins::SetReal(result, slot);
}

NET_BUILTIN(F_NetworkCreateSocketExt) {
  builtins::SetReal(result, -1);
  StartOnce();
  const int32_t type = Code_GetArgInt32(args, 0);
  const int32_t port = Code_GetArgInt32(args, 1);
  SocketLock lock;
  const int32_t slot = CreateSocketCommon(type);
  if (slot < 0) return;
  tdSocket* socket = g_table[slot].socket;
  socket->CreateHandle();
  // The type test comes first, so Bind is skipped for type 3 and such a socket is returned
  // unbound.
  if (type != 3 && socket->Bind(0, static_cast<uint16_t>(port)) != 0) {
    // The slot is already used and owns the socket, so a failed bind has to release both here;
    // otherwise the script would get -1 while the slot stayed taken.
    FreeSocketByIndex(slot);
    return;
  }
  builtins::SetReal(result, slot);
}

}  // namespace

int32_t Network_CreateServer(int32_t type, int32_t port, int32_t maxClients, bool raw, uint32_t address) {
  SocketLock lock;
  StartOnce();
  if (maxClients > kMaxServerClients) {
    Code_ReportError("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
    return -1;
  }
  // The comma expression reports the error and then yields -1 as the return value. These checks
  // all precede SocketTable_Allocate, so a refused request leaves the table unchanged.
  if (maxClients < 1) return ReportError("Maximum number of clients for server cannot be less than 1"), -1;
  if (type == eSocketType_bluetooth) return ReportError("Error: Bluetooth not yet implemented"), -1;
  if (type == eSocketType_wss) return ReportError("Error: WSS not yet implemented"), -1;
  const int32_t slot = SocketTable_Allocate();
  if (slot < 0) return ReportError("Cannot allocate anymore sockets"), -1;
  auto* server = new tdServer(raw);
  // The server is entered in its slot before Start runs, so the failure path below must take it
  // out again by hand.
  g_table[slot].server = server;
  if (server->Start(type, port, maxClients, false, address) < 0) {
    // Undoes the allocation: without clearing the pointer and the used flag, Network_Poll would
    // call Process on a deleted server and the slot could not be handed out again.
    delete server;
    g_table[slot].server = nullptr;
    g_table[slot].used = false;
    return -1;
  }
  server->SetId(slot);
  return slot;
}

namespace {

// The builtins' servers listen on every interface: a game's server must reach its peers.
void CreateServer(RValue* result, RValue* args, bool raw) {
  builtins::SetReal(result, Network_CreateServer(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1),
                                                 Code_GetArgInt32(args, 2), raw, plat::kSocketAnyAddress));
}

NET_BUILTIN(F_NetworkCreateServer) { CreateServer(result, args, false); }
NET_BUILTIN(F_NetworkCreateServerRaw) { CreateServer(result, args, true); }

NET_BUILTIN(F_NetworkConnect) {
  // Failures have two values here: a wrong argument count or a negative slot leaves 0, while a
  // slot without a socket gives -1. Otherwise the script gets what ConnectWrap returns.
  builtins::SetReal(result, 0);
  StartOnce();
  if (argc != 3) return ReportError("Illegal argument count");
  const int32_t slot = Code_GetArgInt32(args, 0);
  if (slot < 0) return ReportError("Illegal socket index");
  const char* url = Code_GetArgString(args, 1);
  const int32_t port = Code_GetArgInt32(args, 2);
  SocketLock lock;
  tdSocket* socket = SlotSocket(slot);
  if (socket == nullptr) return builtins::SetReal(result, -1);
  socket->m_raw = false;
  builtins::SetReal(result, socket->ConnectWrap(url, port, true));
}

// Forces the non-blocking mode for this one connect. A successful start returns the slot, the same
// number Network_PostNonBlockingConnectEvent later puts in "id" and "socket", so a script can
// match the event to its call. The argument count is checked for the framed variant but not for
// the raw one.
void ConnectAsync(RValue* result, int32_t argc, RValue* args, bool raw) {
  builtins::SetReal(result, -1);
  SocketLock lock;
  StartOnce();
  if (!raw && argc != 3) return ReportError("Illegal argument count");
  const int32_t slot = Code_GetArgInt32(args, 0);
  if (slot < 0) return ReportError("Illegal socket index");
  const char* url = Code_GetArgString(args, 1);
  const int32_t port = Code_GetArgInt32(args, 2);
  tdSocket* socket = SlotSocket(slot);
  if (socket == nullptr) return;
  // g_network_async_connect is process-wide and may have been set through network_set_config, so
  // its value is kept here and put back right after the connect.
  const bool saved = g_network_async_connect;
  g_network_async_connect = true;
  socket->m_raw = raw;
  const int32_t r = socket->ConnectWrap(url, port, !raw);
  g_network_async_connect = saved;
  if (r >= 0) builtins::SetReal(result, slot);
}

NET_BUILTIN(F_NetworkConnectAsync) { ConnectAsync(result, argc, args, false); }
NET_BUILTIN(F_NetworkConnectRawAsync) { ConnectAsync(result, argc, args, true); }

NET_BUILTIN(F_NetworkConnectRaw) {
  builtins::SetReal(result, -1);
  SocketLock lock;
  StartOnce();
  const int32_t slot = Code_GetArgInt32(args, 0);
  if (slot < 0) return ReportError("Illegal socket index");
  const char* url = Code_GetArgString(args, 1);
  const int32_t port = Code_GetArgInt32(args, 2);
  tdSocket* socket = SlotSocket(slot);
  if (socket == nullptr) return;
  socket->m_raw = true;
  // WebSocket types go through ConnectWrap even when raw, with the last argument false where
  // F_NetworkConnect passes true; other types call Connect directly.
  const int32_t r = Socket_IsWebSocketType(socket->m_type) ? socket->ConnectWrap(url, port, false)
                                                           : socket->Connect(url, port);
  builtins::SetReal(result, r);
}

NET_BUILTIN(F_NetworkSendPacket) {
  builtins::SetReal(result, -1);
  SocketLock lock;
  const int32_t slot = Code_GetArgInt32(args, 0);
  const int32_t buffer = Code_GetArgInt32(args, 1);
  const int32_t size = Code_GetArgInt32(args, 2);
  tdSocket* socket = SlotSocket(slot);
  if (socket == nullptr) return;
  // The mismatch is just reported: the packet is still sent below.
  if (socket->m_raw && Socket_IsStreamFamily(socket->m_type))
    DebugConsole->Output(
        "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  const uint8_t* bytes = SendBytes(buffer, size);
  if (bytes == nullptr) return;
  // The third argument, true here and false in F_NetworkSendRaw, is what separates a packet send
  // from a raw send on a WebSocket. Other types get their framing from SendFramed.
  const int32_t r = Socket_IsWebSocketType(socket->m_type) ? socket->SendPacket(bytes, size, true, false)
                                                           : socket->SendFramed(bytes, size);
  builtins::SetReal(result, r);
}

NET_BUILTIN(F_NetworkSendRaw) {
  builtins::SetReal(result, -1);
  SocketLock lock;
  const int32_t options = argc >= 4 ? Code_GetArgInt32(args, 3) : 0;
  // Tests the two flag bits alone, so 3 and 7 both stop here. Values such as 4, 5 and 6 pass this
  // test and are stopped by the range check that follows.
  if ((options & (kSendBinary | kSendText)) == (kSendBinary | kSendText))
    return ReportError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
  if (options > 3) return ReportError("network_send_raw() - Invalid 'options' parameter");
  const int32_t slot = Code_GetArgInt32(args, 0);
  const int32_t buffer = Code_GetArgInt32(args, 1);
  const int32_t size = Code_GetArgInt32(args, 2);
  tdSocket* socket = SlotSocket(slot);
  if (socket == nullptr) return;
  if (!socket->m_raw && Socket_IsStreamFamily(socket->m_type))
    DebugConsole->Output(
        "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  const uint8_t* bytes = SendBytes(buffer, size);
  if (bytes == nullptr) return;
  // Without the text flag the message goes out with false, so options 0 and kSendBinary behave the
  // same on a WebSocket. On other types either flag is an error, and 0 is the choice that reaches
  // Write.
  if (Socket_IsWebSocketType(socket->m_type))
    return builtins::SetReal(result, socket->SendPacket(bytes, size, false, (options & kSendText) != 0));
  if ((options & kSendBinary) != 0)
    return ReportError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  if ((options & kSendText) != 0)
    return ReportError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
  builtins::SetReal(result, socket->Write(bytes, size));
}

NET_BUILTIN(F_NetworkSendBroadcast) {
  builtins::SetReal(result, -1);
  SocketLock lock;
  StartOnce();
  const int32_t slot = Code_GetArgInt32(args, 0);
  const int32_t port = Code_GetArgInt32(args, 1);
  const int32_t buffer = Code_GetArgInt32(args, 2);
  const int32_t size = Code_GetArgInt32(args, 3);
  // An unknown buffer is reported as an error, whereas a size the buffer cannot cover falls
  // through to SendBytes and ends quietly with -1.
  if (Buffer_Get(buffer) == nullptr) return ReportError("Illegal Buffer ID");
  tdSocket* socket = SlotSocketOrListener(slot);
  const uint8_t* bytes = SendBytes(buffer, size);
  if (socket == nullptr || bytes == nullptr) return;
  const int32_t r = socket->SendBroadcast(port, bytes, size);
  // On success the script gets the size it asked for, not the return value of SendBroadcast; a
  // negative value is passed on unchanged.
  builtins::SetReal(result, r < 0 ? r : size);
}

// Reads the arguments without the lock; Network_SendUDP takes it and does the slot and size
// checks.
void SendUdp(RValue* result, RValue* args, bool framed) {
  builtins::SetReal(result, -1);
  const int32_t slot = Code_GetArgInt32(args, 0);
  const char* url = Code_GetArgString(args, 1);
  const int32_t port = Code_GetArgInt32(args, 2);
  const int32_t buffer = Code_GetArgInt32(args, 3);
  const int32_t size = Code_GetArgInt32(args, 4);
  builtins::SetReal(result, Network_SendUDP(slot, url, port, buffer, size, framed));
}

NET_BUILTIN(F_NetworkSendUdp) { SendUdp(result, args, true); }
NET_BUILTIN(F_NetworkSendUdpRaw) { SendUdp(result, args, false); }

NET_BUILTIN(F_NetworkResolve) {
  {
    // The lock covers the startup alone. This builtin does not hold it during the name lookup, so
    // a slow lookup here does not keep other threads from the socket table.
    SocketLock lock;
    StartOnce();
  }
  char text[16] = {0};
  if (!Network_ResolveToText(Code_GetArgString(args, 0), text)) text[0] = '\0';
  // The result may already hold a managed value, which has to be released before Code_InitString
  // overwrites it.
  RValue_FreeIfManaged(result);
  Code_InitString(result, text);
}

NET_BUILTIN(F_NetworkDestroy) { FreeSocketByIndex(Code_GetArgInt32(args, 0)); }

NET_BUILTIN(F_NetworkSetTimeout) {
  builtins::SetReal(result, 0);
  const int32_t slot = Code_GetArgInt32(args, 0);
  const int32_t readMs = Code_GetArgInt32(args, 1);
  const int32_t writeMs = Code_GetArgInt32(args, 2);
  SocketLock lock;
  // For a server slot the timeouts go to its listening socket. The result stays 0 when the slot
  // holds neither a socket nor a server.
  if (tdSocket* socket = SlotSocketOrListener(slot))
    builtins::SetReal(result, socket->SetTimeouts(static_cast<uint32_t>(readMs), static_cast<uint32_t>(writeMs)));
}

// Options 0 and 1 change process-wide settings, while 2 to 5 act on the slot given as the second
// argument. The result is 0 unless SetAbortiveClose supplies one or the option is unknown, which
// gives -1.
NET_BUILTIN(F_NetworkSetConfig) {
  builtins::SetReal(result, 0);
  SocketLock lock;
  const int32_t option = Code_GetArgInt32(args, 0);
  // a1 points straight at the second argument, or at an undefined value when it was left out,
  // which is why it is read with index 0 below.
  const RValue* a1 = builtins::ArgOrUndefined(argc, args, 1);
  auto slotArg = [&] { return Code_GetArgInt32(a1, 0); };
  switch (option) {
    case 0:
      g_network_connect_timeout = Code_GetArgInt32(a1, 0);
      return;
    case 1:
      g_network_async_connect = Code_GetArgBool(a1, 0);
      return;
    case 2:
    case 3: {
      SocketSlot* s = SocketTable_Slot(slotArg());
      if (s == nullptr || !s->used) return;
      if (s->server != nullptr)
        return ReportError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                       : "unable to disable reliable UDP on a server it must be a socket");
      // Option 2 turns the flag on and 3 turns it off. Network_SendUDP reads it to route framed
      // sends through RELY_SendData.
      if (s->socket != nullptr) s->socket->m_reliableUdp = option == 2;
      return;
    }
    case 4:
      if (tdSocket* socket = SlotSocketOrListener(slotArg())) builtins::SetReal(result, socket->SetAbortiveClose());
      return;
    case 5: {
      SocketSlot* s = SocketTable_Slot(slotArg());
      if (s == nullptr || !s->used) return;
      if (s->server != nullptr) return ReportError("unable to set WS Protocol on a server it must be a socket");
      const char* protocol = Code_GetArgString(builtins::ArgOrUndefined(argc, args, 2), 0);
      if (s->socket != nullptr) {
        // The socket owns its protocol string, so the old one is freed and a private copy is
        // stored; the script's string need not outlive this call.
        MemoryManager::Free(s->socket->m_wsProtocol);
        s->socket->m_wsProtocol = String_Duplicate(protocol);
      }
      return;
    }
    default:
      builtins::SetReal(result, -1);
      return ReportError("network_set_config : unknown parameter");
  }
}

#undef NET_BUILTIN

// Builds an event map under "DsMutex"; the event is posted after the lock is left.
class EventMap {
 public:
  EventMap() : m_map(DsMap_CreateFromPairs(0)) {}
  EventMap& Real(const char* key, double value) {
    DsMap_AddReal(m_map, key, value);
    return *this;
  }
  EventMap& Text(const char* key, const char* value) {
    DsMap_AddString(m_map, key, value);
    return *this;
  }
  int32_t Id() const { return m_map; }

 private:
  // Must stay declared before m_map: members are built in declaration order, so the lock is held
  // before DsMap_CreateFromPairs runs, and it is released when the object goes out of scope.
  DsLock m_lock;
  int32_t m_map;
};

}  // namespace

// ---- table ----

void SocketMutex_Lock() { Mutex_Lock(Mutex_EnsureCreated(&g_socketMutex, "SocketMutex")); }
void SocketMutex_Unlock() { Mutex_Unlock(&g_socketMutex); }

SocketSlot* SocketTable_Slot(int32_t slot) {
  return slot >= 0 && slot < kSocketTableSize ? &g_table[slot] : nullptr;
}

// Takes the lowest unused slot and marks it used with no socket or server yet; the caller fills it
// in while still holding the lock. Numbers are reused: with 0, 1 and 2 taken and 1 then freed, the
// next call returns 1. A full table gives -1.
int32_t SocketTable_Allocate() {
  SocketLock lock;
  for (int32_t i = 0; i < kSocketTableSize; ++i)
    if (!g_table[i].used) {
      g_table[i] = SocketSlot{true, false, nullptr, nullptr};
      return i;
    }
  return -1;
}

// Releases whatever the slot owns, server or socket. An out-of-range number is logged, and an
// unused slot is a quiet no-op, which lets FreeAllSockets run over the whole table.
void FreeSocketByIndex(int32_t slot) {
  if (slot < 0 || slot >= kSocketTableSize) {
    DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", slot);
    return;
  }
  SocketLock lock;
  SocketSlot& s = g_table[slot];
  if (!s.used) return;
  // Cleared before the teardown, so a nested call for this slot made while closing returns at the
  // check above instead of deleting the object twice.
  s.used = false;
  s.serversClient = false;
  if (tdServer* server = s.server) {
    // RemoveClient returning true marks the client as belonging to this server, so clients of
    // other servers keep their slots. This has to happen before the server is deleted, because the
    // server is what answers the question.
    for (SocketSlot& c : g_table)
      if (c.serversClient && c.socket != nullptr && server->RemoveClient(c.socket)) {
        c.serversClient = false;
        delete c.socket;
        c = SocketSlot{};
      }
    server->Shutdown();
    delete server;
  } else if (tdSocket* socket = s.socket) {
    // Every server in the table is asked to drop the socket before it is deleted, so none is left
    // with a pointer to it. This covers accepted clients, whose owning server is not recorded in
    // their slot.
    for (SocketSlot& other : g_table)
      if (other.used && other.server != nullptr) other.server->RemoveClient(socket);
    socket->Close();
    socket->m_state = kSocketStateClosed;
    delete socket;
  }
  s.socket = nullptr;
  s.server = nullptr;
}

// Returns the slot that was freed, or -1 when no used slot holds the socket. The pointer must not
// be null, since a server's slot has a null socket and would compare equal.
int32_t FreeSocket(tdSocket* socket) {
  SocketLock lock;
  for (int32_t i = 0; i < kSocketTableSize; ++i)
    if (g_table[i].used && g_table[i].socket == socket) {
      FreeSocketByIndex(i);
      return i;
    }
  return -1;
}

void FreeAllSockets() {
  // RELY_Shutdown comes after this loop, once the sockets have been closed. Freeing a server also
  // empties its clients' slots, which later iterations then skip.
  for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSocketByIndex(i);
  SocketLock lock;
  RELY_Shutdown();
}

bool Network_IsWebSocketSupported() { return true; }

// ---- polls ----

void Network_Poll() {
  // Held for the whole pass, so the handlers called below run with the lock taken and can call
  // back into the table on this thread.
  SocketLock lock;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    SocketSlot& s = g_table[i];
    if (!s.used) continue;
    if (s.server != nullptr) {
      s.server->Process();
      continue;
    }
    tdSocket* socket = s.socket;
    if (socket == nullptr) continue;
    // Runs before the flags are tested, so a change it makes to the connection state already
    // counts for the read in this same pass.
    socket->PollConnect();
    // Skips sockets with no receive buffer or with a connect or handshake still under way. Clients
    // accepted by a server are not read here either; their server's slot gets Process instead.
    if (socket->m_receive.data == nullptr || s.serversClient || socket->m_connecting || socket->m_wsConnecting ||
        socket->m_handshakePending)
      continue;
    if (Socket_IsStreamFamily(socket->m_type))
      socket->ReadStream(nullptr);
    else if (Socket_IsDatagramFamily(socket->m_type))
      socket->ReadUDP();
  }
  // Runs once per poll, after the slots have been visited.
  RELY_Timers();
}

// Advances servers alone: scripts' own sockets are not read and the reliable UDP timers do not
// run, unlike in Network_Poll.
void Network_ServerPoll() {
  SocketLock lock;
  for (SocketSlot& s : g_table)
    if (s.used && s.server != nullptr) s.server->Process();
}

// ---- sends ----

int32_t Network_SendUDP(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size, bool framed) {
  SocketLock lock;
  tdSocket* socket = SlotSocketOrListener(slot);
  const uint8_t* bytes = SendBytes(buffer, size);
  if (socket == nullptr || bytes == nullptr) return -1;
  // Both conditions are needed: a raw send goes straight out even on a socket with reliable UDP
  // enabled. The reliable path takes the slot and buffer numbers rather than the resolved
  // pointers.
  if (framed && socket->m_reliableUdp) return RELY_SendData(slot, host, port, buffer, size);
  return socket->SendToFramed(host, port, bytes, size, framed);
}

// ---- events ----

void Network_PostConnectEvent(int32_t serverId, int32_t slot, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
  // Declared outside the block so that the map number outlives the EventMap, whose lock must be
  // released before the event is posted.
  int32_t map = -1;
  {
    EventMap m;
    m.Real("type", connected ? Network_Event_Connect : Network_Event_Disconnect)
        .Real("id", serverId)
        .Real("socket", slot)
        .Real("port", port)
        .Real("other_port", otherPort)
        .Text("ip", ip);
    map = m.Id();
  }
  Async_PostEvent(map, kEventNetworking);
}

namespace {

// "ip" and "port" of a slot: its socket's, or its server's listening socket's.
void SlotAddress(int32_t slot, const char** ip, int32_t* port) {
  *ip = "";
  *port = 0;
  // The text is not copied: ip points into the socket, so the caller must hold SocketLock until it
  // has finished with it. A slot without a socket gives an empty address and port 0.
  if (tdSocket* s = SlotSocketOrListener(slot)) {
    *ip = s->m_ip;
    *port = s->m_port;
  }
}

}  // namespace

void Network_PostDataEvent(int32_t slot, int32_t buffer, int32_t size, int32_t messageType) {
  // Held from the address lookup until the map has been filled, because ip points into a socket
  // that another thread could otherwise free.
  SocketLock lock;
  const char* ip;
  int32_t port;
  SlotAddress(slot, &ip, &port);
  int32_t map = -1;
  {
    EventMap m;
    m.Real("type", Network_Event_Data).Real("id", slot).Real("buffer", buffer).Real("size", size).Text("ip", ip);
    m.Real("port", port);
    // The key is left out, not set to 0, when the data did not come from a WebSocket message.
    if (messageType > 0) m.Real("message_type", messageType);
    map = m.Id();
  }
  Async_PostEventWithBuffer(map, buffer, kEventNetworking);
}

void Network_PostNonBlockingConnectEvent(int32_t slot, bool succeeded) {
  SocketLock lock;
  const char* ip;
  int32_t port;
  SlotAddress(slot, &ip, &port);
  int32_t map = -1;
  {
    EventMap m;
    // The slot is stored under both "socket" and "id", so a handler can read either key.
    m.Real("type", Network_Event_NonBlockingConnect)
        .Real("socket", slot)
        .Real("id", slot)
        .Real("succeeded", succeeded ? 1 : 0)
        .Text("ip", ip)
        .Real("port", port);
    map = m.Id();
  }
  Async_PostEvent(map, kEventNetworking);
}

// ---- registrar ----

void InitNetworkFunctions() {
  {
    SocketLock lock;
    // This just overwrites the pointers and deletes nothing, so it has to run while no socket or
    // server is held in the table.
    for (SocketSlot& s : g_table) s = SocketSlot{};
  }
  Function_Add("network_create_socket", F_NetworkCreateSocket, 1, false);
  Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2, false);
  Function_Add("network_create_server", F_NetworkCreateServer, 3, false);
  Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3, false);
  Function_Add("network_connect", F_NetworkConnect, 3, false);
  Function_Add("network_connect_raw", F_NetworkConnectRaw, 3, false);
  Function_Add("network_connect_async", F_NetworkConnectAsync, 3, false);
  Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3, false);
  Function_Add("network_send_packet", F_NetworkSendPacket, 3, false);
  Function_Add("network_send_raw", F_NetworkSendRaw, 3, false);
  Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 4, false);
  Function_Add("network_send_udp", F_NetworkSendUdp, 5, false);
  Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5, false);
  Function_Add("network_resolve", F_NetworkResolve, 1, false);
  Function_Add("network_destroy", F_NetworkDestroy, 1, false);
  Function_Add("network_set_timeout", F_NetworkSetTimeout, 3, false);
  // Registered with -1 instead of a fixed count because the number of arguments varies: option 5
  // reads a slot and a protocol, the others a single value after the option.
  Function_Add("network_set_config", F_NetworkSetConfig, -1, false);
}
