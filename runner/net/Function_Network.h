// Function_Network: the process-wide socket table under "SocketMutex", the seventeen network
// builtins, the per-frame network poll, the release of every socket at shutdown and the
// asynchronous networking events (Other event 68).
//
// Invariant: a used slot holds a socket or a server, never both; a socket made by a script has
// its slot as its index, a server its slot as its id, a client a server accepted its own slot.
#pragma once
#include <cstdint>

class tdServer;
class tdSocket;

constexpr int32_t kSocketTableSize = 1024;
constexpr int32_t kEventNetworking = 68;

enum NetworkEventType : int32_t {
  Network_Event_Connect = 1,
  Network_Event_Disconnect = 2,
  Network_Event_Data = 3,
  Network_Event_NonBlockingConnect = 4,
};

struct SocketSlot {
  bool used = false;
  bool serversClient = false;
  tdSocket* socket = nullptr;
  tdServer* server = nullptr;
};

void SocketMutex_Lock();
void SocketMutex_Unlock();
class SocketLock {
 public:
  SocketLock() { SocketMutex_Lock(); }
  ~SocketLock() { SocketMutex_Unlock(); }
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;
};

// The slot record, or null outside 0 to 1,023 (callers hold the lock).
SocketSlot* SocketTable_Slot(int32_t slot);
int32_t SocketTable_Allocate();
// A server (raw: without the runner's packet framing) listening on one address (network byte
// order; plat::kSocketAnyAddress is every interface, as the builtins open theirs): its slot, or
// -1 when it could not be opened (the errors of network_create_server reported as there).
int32_t Network_CreateServer(int32_t type, int32_t port, int32_t maxClients, bool raw, uint32_t address);
void FreeSocketByIndex(int32_t slot);
int32_t FreeSocket(tdSocket* socket);
void FreeAllSockets();

void Network_Poll();
void Network_ServerPoll();
void Network_PostConnectEvent(int32_t serverId, int32_t slot, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
// messageType 0: none (not a WebSocket message).
void Network_PostDataEvent(int32_t slot, int32_t buffer, int32_t size, int32_t messageType);
void Network_PostNonBlockingConnectEvent(int32_t slot, bool succeeded);
int32_t Network_SendUDP(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size, bool framed);
bool Network_IsWebSocketSupported();

// Clears the table and registers the builtins (the "Networking.." group).
void InitNetworkFunctions();
