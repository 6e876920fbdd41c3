// Network_Socket: the socket record over the platform socket layer: handles, binding with a
// retry, listening, accepting, a TCP connect that waits with a time-out, reads, sends,
// broadcasts, name resolution and the texts printed for socket errors; and the runner's
// packet framing, connect sequence and handshake that run on it (Network_Packet.cpp).
//
// Every diagnostic goes to the debug console. All of it runs on the main thread under
// "SocketMutex" (the socket table's lock); the record has no lock of its own.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/socket.h"

class IBuffer;
class WebSocketClient;
struct WebSocketURL;
class tdServer;

enum eSocketType : int32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};
constexpr int32_t kSocketTypeCount = 8;
// Types 0, 3, 6 and 7 read and frame as streams; 1, 4 and 5 as datagrams.
inline bool Socket_IsStreamFamily(int32_t type) { return type == 0 || type == 3 || type == 6 || type == 7; }
inline bool Socket_IsDatagramFamily(int32_t type) { return type == 1 || type == 4 || type == 5; }
inline bool Socket_IsWebSocketType(int32_t type) { return type == eSocketType_ws || type == eSocketType_wss; }

// Server-side client states.
enum SocketState : int32_t {
  kSocketStateNone = 0,
  kSocketStateHandshake = 1,    // waiting for the handshake answer
  kSocketStateConnected = 2,
  kSocketStateClosed = 3,
  kSocketStateWebSocket = 4,    // waiting for the WebSocket opening handshake
};

// The runner's packet header: magic, header size, payload size (32-bit little-endian each).
constexpr uint32_t Network_PacketMagic = 0xDEADC0DE;
constexpr uint32_t kPacketHeaderSize = 12;
// The debugger's packets, passed through whole: magic, header size, total size.
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugPacketHeaderSize = 44;
// The largest debugger packet taken: a request is a few kilobytes (breakpoints, watch snippets);
// a header claiming more is malformed and dropped, so that no peer makes the link hold gigabytes.
constexpr uint32_t kDebugPacketMaxBytes = 4u << 20;

// The handshake: the server's hello (with its NUL), the client's answer record (two signature
// words, size 16, reserved), the server's reply (two signature words, size 12), the refusal.
constexpr char kHandshakeHello[] = "QV:Zeruve-Connect";
constexpr int32_t kHandshakeHelloSize = 18;
constexpr uint32_t kHandshakeSig1 = 0x5156534Bu;
constexpr uint32_t kHandshakeSig2 = 0x0D15EA5Eu;
constexpr uint32_t kHandshakeSig3 = 0x51565352u;
constexpr uint32_t kHandshakeSig4 = 0xC0FFEE42u;
constexpr int32_t kHandshakeAnswerSize = 16;
constexpr int32_t kHandshakeReplySize = 12;
constexpr char kServerRefusal[] = "QV:BYE";
constexpr int32_t kServerRefusalSize = 6;

// Receive buffers: script sockets, accepted clients.
constexpr int32_t kScriptReceiveBuffer = 65536;
constexpr int32_t kAcceptedReceiveBuffer = 4096;

// Module settings (network_set_config).
extern int32_t g_network_connect_timeout;  // milliseconds; connects, WebSocket connects, handshake steps
extern bool g_network_async_connect;
extern bool g_network_trace;               // "-networkdebug": hex dumps of what is read and written
extern bool g_network_started;

// A byte area that grows by reallocation and keeps its contents.
struct NetBytes {
  uint8_t* data = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;  // used by the partial areas only
  // Grows to exactly `size` when smaller.
  void Reserve(int32_t size);
  // Grows to at least `size` when smaller, by half the capacity at least, so that an area filled
  // a little at a time is copied a bounded number of times per byte.
  void Grow(int32_t size);
  void Free();
};

class tdSocket {
 public:
  explicit tdSocket(int32_t type);
  tdSocket(plat::SocketHandle accepted, int32_t type, bool withBuffer);
  ~tdSocket();
  tdSocket(const tdSocket&) = delete;
  tdSocket& operator=(const tdSocket&) = delete;

  void AllocReceiveBuffer(int32_t size);
  int32_t Init();
  void CreateHandle();
  int32_t Bind(uint32_t ip, uint16_t port);
  int32_t Listen(int32_t backlog);
  plat::SocketHandle Accept();
  int32_t Connect(const char* host, int32_t port);
  // The console line of a connect that failed: the address, the port and the system's reason.
  void ReportConnectError(const char* host, int32_t port, const char* reason) const;
  std::string AddressShown(const char* host) const;
  int32_t CheckConnected();
  int32_t BytesAvailable();
  int32_t Read(void* buffer, int32_t size);
  int32_t ReadFrom(void* buffer, int32_t size, char* ipText, int32_t* port);
  // On a socket left blocking by a synchronous connect the send waits for room at most the
  // connect time-out; a send cut part way closes the socket (see Network_Socket.cpp).
  int32_t Write(const void* data, int32_t length);
  int32_t SendTo(const char* host, int32_t port, const void* data, int32_t length);
  int32_t SendBroadcast(int32_t port, const void* data, int32_t length);
  int32_t GetPeerName();
  int32_t SetTimeouts(uint32_t receiveMs, uint32_t sendMs);
  int32_t SetAbortiveClose();
  void Close();
  void ReleaseBuffers();

  // Framing, delivery, connect sequence (Network_Packet.cpp).
  // False when the peer closed or the connection failed; with *freed set the server's handler
  // freed this socket, which must not be touched again.
  bool ReadStream(tdServer* server, bool* freed = nullptr);
  void ReadUDP();
  void Deliver(int32_t length, const uint8_t* packet, int32_t messageType);
  int32_t SendFramed(const void* data, int32_t size);
  int32_t SendToFramed(const char* host, int32_t port, const void* data, int32_t size, bool framed);
  int32_t SendPacket(const void* data, int32_t size, bool framed, bool text);
  int32_t ConnectWrap(const char* host, int32_t port, bool handshake);
  void PollConnect();
  int32_t ReadExact(void* buffer, int32_t size);
  void StartWebSocketClient();
  void DeleteWebSocketClient();

  // Frame decoder of a client of a WebSocket server (Network_Server.cpp).
  int32_t DecodeWebSocketFrame(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int32_t* length,
                               bool* text);

  plat::SocketHandle m_handle = plat::kInvalidSocket;
  plat::SocketHandle m_broadcastHandle = plat::kInvalidSocket;
  int32_t m_type;
  uint32_t m_peerIp = 0;
  uint16_t m_peerPort = 0;
  int32_t m_state = kSocketStateNone;
  bool m_debugger = false;
  bool m_connecting = false;
  bool m_wsConnecting = false;
  bool m_handshakeAfterConnect = false;
  bool m_handshakeExpected = false;
  bool m_handshakePending = false;
  bool m_reliableUdp = false;
  bool m_raw = false;
  bool m_blocking = false;  // left in blocking mode by a synchronous connect
  int32_t m_handshakeStep = 0;
  int64_t m_handshakeStepStart = 0;
  int64_t m_connectStart = 0;
  IBuffer* m_debugBuffer = nullptr;
  NetBytes m_receive;
  NetBytes m_send;
  NetBytes m_delivery;
  NetBytes m_partialPacket;
  NetBytes m_partialFrame;
  int32_t m_index = -1;
  char m_ip[64] = {0};
  int32_t m_port = 0;
  int32_t m_otherPort = 0;
  uint32_t m_receiveTimeout = 120;
  uint32_t m_sendTimeout = 120;
  char* m_wsProtocol = nullptr;
  WebSocketURL* m_wsUrl = nullptr;
  WebSocketClient* m_wsClient = nullptr;
  tdServer* m_server = nullptr;
  NetBytes m_message;  // a WebSocket message arriving in several frames
  bool m_messageIsText = false;
};

// Start-up and module functions.
int32_t Network_Startup();
// "localhost" is 127.0.0.1; dotted text is used as it is; else the system resolver.
bool Network_Resolve(const char* host, uint32_t* ip);
// The dotted text of a resolved name into out (16 bytes at least); false when it does not resolve.
bool Network_ResolveToText(const char* host, char* out);
void Network_AddressText(uint32_t ip, char* out);
void Network_ReportSocketError();
int32_t Network_GetConnectionState();  // 2 with an Internet connection, else 0

// Splits the bytes between *cursor and *end into the socket's next packet (Network_Packet.cpp).
bool UnpackQVS_Split(tdSocket* socket, const uint8_t** cursor, const uint8_t** end, const uint8_t** packet,
                     int32_t* length);

// The split, with its most common step here in the header: a whole framed packet at the cursor of a
// socket that holds no partial packet and frames its packets. A read carries many such packets, and
// the reader's loop keeps its cursor in registers only when this step is inlined into it; every
// other case is UnpackQVS_Split's.
inline bool UnpackQVS(tdSocket* socket, const uint8_t** cursor, const uint8_t** end, const uint8_t** packet,
                      int32_t* length) {
  const uint8_t* p = *cursor;
  const int64_t n = *end - p;
  const bool framing = socket->m_partialPacket.length == 0 && !socket->m_raw &&
                       (socket->m_server == nullptr || socket->m_state == kSocketStateConnected);
  if (framing && n >= int64_t{kPacketHeaderSize}) {
    uint32_t header[3];
    std::memcpy(header, p, sizeof header);  // little-endian, as the platforms are
    const int64_t size = header[2];
    if (header[0] == Network_PacketMagic && header[1] == kPacketHeaderSize && size <= INT32_MAX - int64_t{kPacketHeaderSize} &&
        n - int64_t{kPacketHeaderSize} >= size) {
      *packet = p + kPacketHeaderSize;
      *length = static_cast<int32_t>(size);
      *cursor = p + kPacketHeaderSize + size;
      return true;
    }
  }
  return UnpackQVS_Split(socket, cursor, end, packet, length);
}

// The client's handshake, one step: 0 failed, 1 in progress, 2 completed.
int32_t ProcessQVSHandshake(tdSocket* socket);
