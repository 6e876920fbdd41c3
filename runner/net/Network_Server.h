// Network_Server: listening endpoints polled once a frame: accepting (and refusing) clients, the
// runner's handshake and the WebSocket opening handshake, frames and packets of clients turned
// into networking events, and clients that close; datagram servers read their one socket.
//
// Invariant: the listening socket is the first entry of the client table, and every other
// entry is a client this server accepted and still holds; client count is the number of them.
#pragma once
#include <cstdint>
#include <vector>

#include "net/Network_Socket.h"

// Results of tdSocket::DecodeWebSocketFrame.
enum WebSocketFrameResult : int32_t {
  kFrameNone = 0,     // no whole message (bytes ended between or inside frames)
  kFrameMessage = 1,  // one message handed out
  kFrameClosed = 2,   // a close frame or an opcode the decoder does not handle
  kFrameDrop = 3,     // a frame or message above the size limit: the client is dropped
};
// The largest WebSocket frame payload or assembled message a server's client may send.
constexpr int64_t kMaxWebSocketMessage = 16 * 1024 * 1024;
// The longest opening-handshake request gathered before it must have ended.
constexpr int32_t kMaxWebSocketRequest = 8192;
// How long an accepted client of a WebSocket server may take to complete its opening handshake:
// a client that stalls there holds a socket-table slot and a client entry, which it then gives back.
constexpr int64_t kWebSocketUpgradeMicros = 30 * 1000000LL;
// A debugger that has not answered the hello within this long is let go: the debug server takes
// one client, which must not be held by one that never completes it.
constexpr int64_t kDebuggerHelloMicros = 10 * 1000000LL;

// How long a refused peer of a server whose peers speak first (raw TCP, WebSocket) may take to
// show whether it speaks HTTP, and how many such peers wait at once (the oldest is sent away).
// A browser sends its request with the connect; a silent peer is answered within 250 ms of
// arriving, the frame that weighs it included.
constexpr int64_t kRefusalWaitMicros = 200 * 1000;
constexpr int32_t kMaxWaitingRefusals = 16;

// The debugger link's handlers of a debugger server's clients (the link fills them; empty entries
// drop the packets): a whole request packet, the end of the connect handshake, the disconnect.
// Debugger clients raise no networking events.
struct DebuggerSocketNeighbours {
  void (*packet)(tdSocket* socket, const uint8_t* bytes, int32_t length);
  void (*connected)(tdSocket* socket);
  void (*disconnected)();
};
extern DebuggerSocketNeighbours g_DebuggerSocketNeighbours;

struct tdServerClientTable {
  static constexpr int32_t kCapacity = 1024;
  int32_t count = 0;                                 // handles in the socket set
  plat::SocketHandle handles[kCapacity] = {};        // the socket set
  tdSocket* clients[kCapacity] = {};                 // null: empty entry

  // Takes the first empty entry; false when full.
  bool Add(tdSocket* socket);
  bool Remove(tdSocket* socket);
};

class tdServer {
 public:
  explicit tdServer(bool raw);
  ~tdServer();
  tdServer(const tdServer&) = delete;
  tdServer& operator=(const tdServer&) = delete;

  // address: the interface to listen on, in network byte order; the builtins' servers listen on
  // every interface (kSocketAnyAddress).
  int32_t Start(int32_t type, int32_t port, int32_t maxClients, bool debugger, uint32_t address = plat::kSocketAnyAddress);
  void SetId(int32_t slot);
  void Process();
  void AcceptAndRead();
  // False when it freed the client (failed login or opening handshake).
  bool HandleData(tdSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType);
  bool WebSocketHandshake(tdSocket* client, const uint8_t* bytes, int32_t length);
  bool RemoveClient(tdSocket* socket);
  bool HoldsClient(const tdSocket* socket) const;
  void Shutdown();

  tdSocket* m_listen = nullptr;
  tdServerClientTable* m_clients = nullptr;
  tdServerClientTable* m_selectCopy = nullptr;
  NetBytes m_receive;
  int32_t m_debugBufferSize = 131072;
  int32_t m_id = -1;
  bool m_raw;
  int32_t m_type = 0;
  int32_t m_maxClients = 1014;
  int32_t m_clientCount = 0;

 private:
  void AcceptWaiting();
  void Accept();
  void DropStalledUpgrades();
  bool FailUpgrade(tdSocket* client, const char* reason);
  void Refuse(tdSocket* client);
  // Answers the refused peers that showed what they speak, or waited long enough.
  void WeighRefusals();
  // Sends a refused peer away (in HTTP, or with the refusal bytes) and frees it.
  void SendAway(tdSocket* client, bool http);

  // A refused peer whose first bytes decide its answer.
  struct Refusal {
    tdSocket* client;
    int64_t since;
    int32_t length;
    char start[16];
  };
  std::vector<Refusal> m_refusing;
  void Disconnect(tdSocket* client);
};
