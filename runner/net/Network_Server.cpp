// Network_Server: tdServer's start, per-frame poll, accepts, handshakes and the frame decoder of its
// WebSocket clients.
#include "net/Network_Server.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Console.h"
#include "core/TextBuilder.h"
#include "core/Timing.h"
#include "net/Function_Network.h"
#include "net/WebSocket_Client.h"

namespace {

// Connections the system completes before they are accepted. A short queue drops the connects of
// a burst of peers, which the peers' systems retry a second or more later: a full server must
// answer each of them within a frame or two, however many arrive together.
constexpr int32_t kListenBacklog = 128;
// Peers accepted in one pass at most: every waiting one, short of a flood taking the frame.
constexpr int32_t kMaxAcceptsPerPass = 256;
constexpr int32_t kDatagramGrowStep = 32768;

const plat::SocketOps& Ops() { return plat::Socket_Ops(); }

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The answer to an HTTP request that a full server refuses: a browser shows the page.
constexpr char kBusyBody[] =
    "<!DOCTYPE html><html><head><title>503 Service Unavailable</title></head><body><h1>Service Unavailable</h1>"
    "<p>The game cannot take another connection now. Please try again.</p></body></html>\n";

// Whether the first bytes of a peer open an HTTP request: 1 yes, -1 no, 0 not known yet.
int32_t OpensHttpRequest(const char* bytes, int32_t length) {
  static const char* const kMethods[] = {"GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ", "CONNECT ",
                                         "TRACE "};
  bool maybe = false;
  for (const char* method : kMethods) {
    const int32_t n = static_cast<int32_t>(std::strlen(method));
    if (std::memcmp(bytes, method, static_cast<size_t>(length < n ? length : n)) != 0) continue;
    if (length >= n) return 1;
    maybe = true;
  }
  return maybe ? 0 : -1;
}

}  // namespace

DebuggerSocketNeighbours g_DebuggerSocketNeighbours = {};

// ---- client table ----

bool tdServerClientTable::Add(tdSocket* socket) {
  for (int32_t i = 0; i < kCapacity; ++i)
    if (clients[i] == nullptr) {
      clients[i] = socket;
      bool present = false;
      for (int32_t k = 0; k < count && !present; ++k) present = handles[k] == socket->m_handle;
      if (!present && count < kCapacity) handles[count++] = socket->m_handle;
      return true;
    }
  return false;
}

bool tdServerClientTable::Remove(tdSocket* socket) {
  for (int32_t i = 0; i < kCapacity; ++i)
    if (clients[i] == socket) {
      clients[i] = nullptr;
      for (int32_t k = 0; k < count; ++k)
        if (handles[k] == socket->m_handle) {
          for (int32_t m = k + 1; m < count; ++m) handles[m - 1] = handles[m];
          --count;
          break;
        }
      return true;
    }
  return false;
}

// ---- server ----

tdServer::tdServer(bool raw) : m_raw(raw) {
  if (!g_network_started) Network_Startup();
  g_network_started = true;
  m_receive.Reserve(65536);
}

tdServer::~tdServer() { Shutdown(); }

void tdServer::Shutdown() {
  for (const Refusal& r : m_refusing) {
    r.client->Close();
    delete r.client;
  }
  m_refusing.clear();
  delete m_listen;
  m_listen = nullptr;
  delete m_clients;
  m_clients = nullptr;
  delete m_selectCopy;
  m_selectCopy = nullptr;
  m_receive.Free();
}

int32_t tdServer::Start(int32_t type, int32_t port, int32_t maxClients, bool debugger, uint32_t address) {
  m_maxClients = maxClients;
  m_type = type;
  if (type >= kSocketTypeCount || type == eSocketType_bluetooth) return -1;
  delete m_listen;
  m_listen = new tdSocket(type);
  m_listen->m_debugger = debugger;
  m_listen->Init();
  if (m_listen->m_handle == plat::kInvalidSocket) {
    DebugConsole->Output("Error: Can't open main server socket\n");
    delete m_listen;
    m_listen = nullptr;
    return -1;
  }
  // A stream listener takes its port at once, past the connections of its last opening that wait
  // out their close (peers it refused, a game started again, the jam client's loopback listener
  // reopened for each login). The system asks the option of both sides, so it goes on before the
  // bind: the connections this listener accepts carry it too. A second listener on a port that
  // one listens on is still refused. A datagram server binds without it first, so a port it holds
  // stays its own; but when its port is taken, Bind retries with the option on, and on this system
  // that retry shares the port with a datagram socket that set the option too (the datagrams then
  // go to one of the two). A holder without the option keeps its port: the retry fails.
  if (Socket_IsStreamFamily(type)) Ops().setOption(m_listen->m_handle, plat::kSocketReuseAddr, true);
  int32_t r = m_listen->Bind(address, static_cast<uint16_t>(port));
  if (r != 0) {
    DebugConsole->Output("cannot bind port ");
    delete m_listen;
    m_listen = nullptr;
    return r;
  }
  if (Socket_IsStreamFamily(type)) {
    r = m_listen->Listen(kListenBacklog);
    if (r != 0) {
      DebugConsole->Output("cannot listen on selected port");
      delete m_listen;
      m_listen = nullptr;
      return r;
    }
  }
  m_listen->m_port = port;
  delete m_clients;
  delete m_selectCopy;
  m_clients = new tdServerClientTable();
  m_selectCopy = new tdServerClientTable();
  m_clients->Add(m_listen);
  return 0;
}

void tdServer::SetId(int32_t slot) {
  m_id = slot;
  if (m_listen != nullptr) m_listen->m_index = slot;
}

bool tdServer::RemoveClient(tdSocket* socket) {
  if (m_clients == nullptr || socket == m_listen || !m_clients->Remove(socket)) return false;
  --m_clientCount;
  return true;
}

bool tdServer::HoldsClient(const tdSocket* socket) const {
  if (m_clients == nullptr || socket == nullptr) return false;
  for (tdSocket* c : m_clients->clients)
    if (c == socket) return true;
  return false;
}

void tdServer::Process() {
  if (m_listen == nullptr) return;
  if (Socket_IsStreamFamily(m_type)) {
    AcceptAndRead();
    return;
  }
  plat::SocketPoll p{m_listen->m_handle, plat::kPollReadable, 0};
  if (Ops().poll(&p, 1, 0) <= 0 || p.ready == 0) return;
  for (;;) {
    const int32_t waiting = m_listen->BytesAvailable();
    if (waiting > m_receive.capacity) {
      const int32_t grown = m_receive.capacity + kDatagramGrowStep;
      m_receive.Reserve(waiting > grown ? waiting : grown);
    }
    char ip[64];
    int32_t port = 0;
    const int32_t r = m_listen->ReadFrom(m_receive.data, m_receive.capacity, ip, &port);
    if (r < 0) break;
    if (r == 0) continue;  // an empty datagram carries no packet
    std::memcpy(m_listen->m_ip, ip, sizeof ip);
    m_listen->m_port = port;
    m_listen->m_otherPort = port;
    HandleData(m_listen, m_receive.data, r, 0);
  }
}

void tdServer::AcceptAndRead() {
  SocketLock lock;
  DropStalledUpgrades();
  WeighRefusals();
  tdServerClientTable& copy = *m_selectCopy;
  std::memcpy(&copy, m_clients, sizeof copy);
  plat::SocketPoll polls[tdServerClientTable::kCapacity];
  int32_t n = 0;
  for (int32_t i = 0; i < tdServerClientTable::kCapacity; ++i)
    if (copy.clients[i] != nullptr) polls[n++] = {copy.clients[i]->m_handle, plat::kPollReadable, 0};
  const int32_t ready = Ops().poll(polls, n, 0);
  if (ready == 0) return;
  if (ready < 0) Network_ReportSocketError();
  int32_t k = 0;
  for (int32_t i = 0; i < tdServerClientTable::kCapacity; ++i) {
    tdSocket* client = copy.clients[i];
    if (client == nullptr) continue;
    const bool signalled = ready > 0 && polls[k++].ready != 0;
    // A client taken out by an earlier entry of this pass is not touched.
    if (!signalled || m_clients->clients[i] != client) continue;
    if (client == m_listen) {
      AcceptWaiting();
      continue;
    }
    bool freed = false;
    if (!client->ReadStream(this, &freed) && !freed) Disconnect(client);
  }
}

// The poll said a connection waits; the others that wait are taken in the same pass, each after a
// poll, so that no accept blocks.
void tdServer::AcceptWaiting() {
  Accept();
  for (int32_t n = 1; n < kMaxAcceptsPerPass && m_listen != nullptr; ++n) {
    plat::SocketPoll p{m_listen->m_handle, plat::kPollReadable, 0};
    if (Ops().poll(&p, 1, 0) <= 0 || p.ready == 0) return;
    Accept();
  }
}

void tdServer::Accept() {
  const plat::SocketHandle handle = m_listen->Accept();
  if (handle == plat::kInvalidSocket) return;
  auto* client = new tdSocket(handle, m_type, true);
  client->m_server = this;
  client->m_raw = m_raw;
  client->m_debugger = m_listen->m_debugger;
  if (m_clientCount >= m_maxClients) {
    Refuse(client);
    return;
  }
  const int32_t slot = SocketTable_Allocate();
  if (slot < 0) {
    Refuse(client);
    return;
  }
  SocketSlot* s = SocketTable_Slot(slot);
  s->socket = client;
  s->serversClient = true;
  ++m_clientCount;
  m_clients->Add(client);
  client->GetPeerName();
  DebugConsole->Output("Client(%d) Connected: %s\n", slot, client->m_ip);
  client->m_port = m_listen->m_port;
  client->m_index = slot;
  if (!m_raw && m_type != eSocketType_ws) {
    client->m_state = kSocketStateHandshake;
    client->m_connectStart = Timing_GetMicroseconds();  // the hello's answer is awaited from here
    if (client->Write(kHandshakeHello, kHandshakeHelloSize) < kHandshakeHelloSize) {
      // A client the hello does not reach is never polled again: its slot is freed with it.
      DebugConsole->Output("send error");
      RemoveClient(client);
      FreeSocket(client);
    }
    return;
  }
  if (m_type == eSocketType_ws) {
    client->m_state = kSocketStateWebSocket;
    client->m_connectStart = Timing_GetMicroseconds();  // the upgrade's time limit runs from here
    return;
  }
  client->m_state = kSocketStateConnected;
  Network_PostConnectEvent(m_id, slot, client->m_port, client->m_otherPort, client->m_ip, true);
}

// Clients of a WebSocket server whose opening handshake has not completed in time are dropped,
// as a failed handshake is: no event, the slot given back.
void tdServer::DropStalledUpgrades() {
  const bool debugger = m_listen->m_debugger;
  if (m_type != eSocketType_ws && !debugger) return;
  const int64_t now = Timing_GetMicroseconds();
  for (tdSocket* client : m_clients->clients) {
    if (client == nullptr || client == m_listen) continue;
    if (client->m_state == kSocketStateWebSocket && now - client->m_connectStart > kWebSocketUpgradeMicros) {
      FailUpgrade(client, "not completed within 30 s");
    } else if (debugger && client->m_state == kSocketStateHandshake && now - client->m_connectStart > kDebuggerHelloMicros) {
      DebugConsole->Output("Client(%d): the debugger did not answer the hello within 10 s\n", client->m_index);
      RemoveClient(client);
      client->Close();
      FreeSocket(client);
    }
  }
}

bool tdServer::FailUpgrade(tdSocket* client, const char* reason) {
  DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->m_index, reason);
  RemoveClient(client);
  FreeSocket(client);
  return false;
}

void tdServer::Refuse(tdSocket* client) {
  client->GetPeerName();
  DebugConsole->Output("Client Refused: %s\n", client->m_ip);
  // The peers of a raw TCP or WebSocket server speak first, and may be browsers (the jam login's
  // redirect comes to a raw server): what they send decides between an HTTP answer and the
  // refusal bytes that the runner's own clients read. Other servers' peers wait for the server.
  const bool peersSpeakFirst = (m_raw && m_type == eSocketType_tcp) || m_type == eSocketType_ws;
  if (!peersSpeakFirst || m_listen->m_debugger) return SendAway(client, false);
  if (static_cast<int32_t>(m_refusing.size()) >= kMaxWaitingRefusals) {
    SendAway(m_refusing.front().client, false);
    m_refusing.erase(m_refusing.begin());
  }
  m_refusing.push_back({client, Timing_GetMicroseconds(), 0, {}});
  WeighRefusals();
}

void tdServer::WeighRefusals() {
  const int64_t now = Timing_GetMicroseconds();
  for (size_t i = 0; i < m_refusing.size();) {
    Refusal& r = m_refusing[i];
    int32_t verdict = OpensHttpRequest(r.start, r.length);
    while (verdict == 0) {
      const int32_t waiting = r.client->BytesAvailable();
      const int32_t room = static_cast<int32_t>(sizeof r.start) - r.length;
      if (waiting <= 0) break;
      const int32_t got = r.client->Read(r.start + r.length, waiting < room ? waiting : room);
      if (got <= 0) break;
      r.length += got;
      verdict = OpensHttpRequest(r.start, r.length);
    }
    if (verdict == 0 && now - r.since < kRefusalWaitMicros) {
      ++i;
      continue;
    }
    tdSocket* client = r.client;
    m_refusing.erase(m_refusing.begin() + static_cast<std::ptrdiff_t>(i));
    SendAway(client, verdict == 1);
  }
}

void tdServer::SendAway(tdSocket* client, bool http) {
  if (http) {
    // The rest of the request that came is read first: closing with unread bytes would reset the
    // connection, and the browser could lose the answer.
    char scratch[4096];
    for (int32_t n = 0, waiting; n < 16 && (waiting = client->BytesAvailable()) > 0; ++n)
      if (client->Read(scratch, waiting < int32_t(sizeof scratch) ? waiting : int32_t(sizeof scratch)) <= 0) break;
    const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\n"
                               "Content-Length: " + std::to_string(sizeof kBusyBody - 1) +
                               "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + kBusyBody;
    const int32_t size = static_cast<int32_t>(answer.size());
    if (client->Write(answer.data(), size) < size) DebugConsole->Output("send error");
  } else if (client->Write(kServerRefusal, kServerRefusalSize) < kServerRefusalSize) {
    DebugConsole->Output("send error");
  }
  client->Close();
  delete client;
}

void tdServer::Disconnect(tdSocket* client) {
  const int32_t state = client->m_state;
  DebugConsole->Output("Client(%d) Disconnected: %s\n", client->m_index, client->m_ip);
  const int32_t port = client->m_port, otherPort = client->m_otherPort;
  char ip[64];
  std::memcpy(ip, client->m_ip, sizeof ip);
  RemoveClient(client);
  client->Close();
  client->m_state = kSocketStateClosed;
  const int32_t slot = FreeSocket(client);
  // Only a client that had its connect event gets a disconnect event: one that left during the
  // opening handshake or the runner's handshake had none.
  if (state == kSocketStateConnected && m_listen->m_debugger) {
    if (g_DebuggerSocketNeighbours.disconnected != nullptr) g_DebuggerSocketNeighbours.disconnected();
  } else if (state == kSocketStateConnected) {
    Network_PostConnectEvent(m_id, slot, port, otherPort, ip, false);
  }
}

bool tdServer::HandleData(tdSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType) {
  if (client->m_state == kSocketStateWebSocket) return WebSocketHandshake(client, bytes, length);
  if (client->m_state == kSocketStateHandshake) {
    if (length >= kHandshakeAnswerSize && LoadU32(bytes) == kHandshakeSig1 && LoadU32(bytes + 4) == kHandshakeSig2 &&
        LoadU32(bytes + 8) == uint32_t(kHandshakeAnswerSize)) {
      uint8_t reply[kHandshakeReplySize];
      StoreU32(reply, kHandshakeSig3);
      StoreU32(reply + 4, kHandshakeSig4);
      StoreU32(reply + 8, kHandshakeReplySize);
      if (m_type == eSocketType_ws)
        client->SendPacket(reply, kHandshakeReplySize, false, false);
      else
        client->Write(reply, kHandshakeReplySize);
      client->m_state = kSocketStateConnected;
      if (client->m_debugger) {
        if (g_DebuggerSocketNeighbours.connected != nullptr) g_DebuggerSocketNeighbours.connected(client);
        return true;
      }
      Network_PostConnectEvent(m_id, client->m_index, client->m_port, client->m_otherPort, client->m_ip, true);
      return true;
    }
    DebugConsole->Output("ERROR: login failed\n");
    RemoveClient(client);
    FreeSocket(client);
    return false;
  }
  const bool datagram = Socket_IsDatagramFamily(m_type);
  if (client->m_state != kSocketStateConnected && !datagram) return true;
  if (client->m_debugger) {
    // Only the debugger's own packets reach the link; anything else on its socket is dropped.
    if (length >= int32_t(kDebugPacketHeaderSize) && LoadU32(bytes) == kDebugPacketMagic &&
        LoadU32(bytes + 4) == kDebugPacketHeaderSize && g_DebuggerSocketNeighbours.packet != nullptr)
      g_DebuggerSocketNeighbours.packet(client, bytes, length);
    return true;
  }
  if (Socket_IsDatagramFamily(client->m_type) && length >= int32_t(kPacketHeaderSize) &&
      LoadU32(bytes) == Network_PacketMagic && LoadU32(bytes + 4) == kPacketHeaderSize &&
      LoadU32(bytes + 8) <= uint32_t(length) - kPacketHeaderSize) {
    const int32_t size = static_cast<int32_t>(LoadU32(bytes + 8));
    client->Deliver(size, bytes + kPacketHeaderSize, messageType);
    return true;
  }
  client->Deliver(length, bytes, messageType);
  return true;
}

// ---- WebSocket opening handshake ----

namespace {

// The value of a header line: after the colon and any blanks, to the line's end.
struct HeaderLine {
  const char* name;
  size_t nameLength;
  const char* value;
  size_t valueLength;
};

// Header values are compared without regard to case: HTTP makes both "websocket" and the
// "Upgrade" token of Connection case-insensitive, and clients send either form.
bool ContainsNoCase(const char* text, size_t length, const char* what) {
  const size_t n = std::strlen(what);
  for (size_t i = 0; i + n <= length; ++i)
    if (strncasecmp(text + i, what, n) == 0) return true;
  return false;
}

bool NameIs(const HeaderLine& h, const char* name) {
  return h.nameLength == std::strlen(name) && strncasecmp(h.name, name, h.nameLength) == 0;
}

// Where the request's blank line ends, or 0 while it has not arrived.
size_t RequestEnd(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i + 1 < length; ++i) {
    if (bytes[i] == '\n' && bytes[i + 1] == '\n') return i + 2;
    if (i + 3 < length && std::memcmp(bytes + i, "\r\n\r\n", 4) == 0) return i + 4;
  }
  return 0;
}

}  // namespace

// The request is gathered up to its blank line, over as many reads as it takes (at most
// kMaxWebSocketRequest bytes); header names and the Upgrade and Connection values are read without
// regard to case.
bool tdServer::WebSocketHandshake(tdSocket* client, const uint8_t* bytes, int32_t length) {
  auto fail = [&](const char* reason) { return FailUpgrade(client, reason); };
  NetBytes& gathered = client->m_partialFrame;
  if (gathered.length > 0) {
    gathered.Grow(gathered.length + length);
    std::memcpy(gathered.data + gathered.length, bytes, static_cast<size_t>(length));
    gathered.length += length;
    bytes = gathered.data;
    length = gathered.length;
  }
  const int32_t prefix = length < 3 ? length : 3;
  if (length <= 0 || std::memcmp(bytes, "GET", static_cast<size_t>(prefix)) != 0) {
    DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->m_index, "first packet isn't a HTTP request");
    DebugConsole->Output("Request data:");
    for (int32_t i = 0; i < length; ++i) {
      if (bytes[i] >= 0x20 && bytes[i] <= 0x7F)
        DebugConsole->Output(" %c", bytes[i]);
      else
        DebugConsole->Output(" %02x", bytes[i]);
    }
    DebugConsole->Output("\n");
    RemoveClient(client);
    FreeSocket(client);
    return false;
  }
  const size_t requestEnd = RequestEnd(bytes, static_cast<size_t>(length));
  // Keeps bytes[from, length) at the start of the gathered area: the request so far, or what the
  // client sent behind its request.
  auto keep = [&](size_t from) {
    const size_t n = static_cast<size_t>(length) - from;
    if (n > 0 && bytes != gathered.data) {
      gathered.Reserve(static_cast<int32_t>(n));
      std::memcpy(gathered.data, bytes + from, n);
    } else if (n > 0 && from > 0) {
      std::memmove(gathered.data, gathered.data + from, n);
    }
    gathered.length = static_cast<int32_t>(n);
  };
  if (requestEnd == 0) {
    if (length > kMaxWebSocketRequest) return fail("request too long");
    keep(0);
    return true;
  }

  const char* text = reinterpret_cast<const char*>(bytes);
  const char* key = nullptr;
  size_t keyLength = 0;
  bool upgrade = false, connection = false;
  size_t i = 0;
  while (i < requestEnd) {
    size_t e = i;
    while (e < requestEnd && text[e] != '\r' && text[e] != '\n') ++e;
    const char* colon = static_cast<const char*>(std::memchr(text + i, ':', e - i));
    if (colon != nullptr) {
      HeaderLine h{text + i, static_cast<size_t>(colon - (text + i)), colon + 1, 0};
      while (h.value < text + e && (*h.value == ' ' || *h.value == '\t')) ++h.value;
      h.valueLength = static_cast<size_t>(text + e - h.value);
      if (NameIs(h, "Upgrade")) {
        if (h.valueLength < 9 || strncasecmp(h.value, "websocket", 9) != 0) return fail("'Upgrade' is not 'websocket'");
        upgrade = true;
      } else if (NameIs(h, "Connection")) {
        if (!ContainsNoCase(h.value, h.valueLength, "Upgrade")) return fail("'Connection' does not contain 'Upgrade'");
        connection = true;
      } else if (NameIs(h, "Sec-WebSocket-Key")) {
        key = h.value;
        keyLength = h.valueLength;
      }
    }
    i = e;
    if (i < requestEnd && text[i] == '\r') ++i;
    if (i < requestEnd && text[i] == '\n') ++i;
  }
  if (key == nullptr) return fail("'Sec-WebSocket-Key' was not sent");
  if (!connection) return fail("'Connection' was not sent");
  if (!upgrade) return fail("'Upgrade' was not sent");

  std::string keyText(key, keyLength);
  // Frames a client sends before it has the answer start its frame stream: the area becomes the
  // partial frame that the decoder takes up once the state has changed.
  keep(requestEnd);
  const std::string accept = WebSocket_AcceptFor(keyText);
  TextBuilder answer;
  answer.Append(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
      accept.c_str());
  client->Write(answer.data, answer.length);
  answer.Free();
  DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_index);
  if (m_raw) {
    client->m_state = kSocketStateConnected;
    Network_PostConnectEvent(m_id, client->m_index, client->m_port, client->m_otherPort, client->m_ip, true);
  } else {
    client->m_state = kSocketStateHandshake;
    client->SendPacket(kHandshakeHello, kHandshakeHelloSize, false, false);
  }
  return true;
}

// ---- frames of a WebSocket server's client ----

int32_t tdSocket::DecodeWebSocketFrame(const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
                                       int32_t* length, bool* text) {
  if (m_type != eSocketType_ws || m_state == kSocketStateWebSocket) {
    if (*end <= *cursor) return kFrameNone;
    *message = *cursor;
    *length = static_cast<int32_t>(*end - *cursor);
    *text = false;
    *cursor = *end;
    return kFrameMessage;
  }
  uint8_t* p = const_cast<uint8_t*>(*cursor);
  int64_t n = *end - *cursor;
  if (m_partialFrame.length > 0) {
    const int64_t combined = int64_t(m_partialFrame.length) + n;
    m_partialFrame.Grow(static_cast<int32_t>(combined));
    if (n > 0) std::memcpy(m_partialFrame.data + m_partialFrame.length, p, static_cast<size_t>(n));
    p = m_partialFrame.data;
    n = combined;
    m_partialFrame.length = 0;
  }
  uint8_t* const e = p + n;
  auto finish = [&](int32_t result) {
    *cursor = *end = e;
    return result;
  };
  while (p < e) {
    const int64_t left = e - p;
    if (left < 2) break;
    const uint8_t b0 = p[0], b1 = p[1];
    const int32_t opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t size = b1 & 0x7F;
    int64_t header = 2;
    if (size == 126) {
      if (left < 4) break;
      size = uint64_t(p[2]) << 8 | p[3];
      header = 4;
    } else if (size == 127) {
      if (left < 10) break;
      size = 0;
      for (int32_t k = 0; k < 8; ++k) size = size << 8 | p[2 + k];
      header = 10;
    }
    if (size > uint64_t(kMaxWebSocketMessage)) {
      DebugConsole->Output("Socket(%d): WebSocket frame of %llu bytes is above the limit, dropping the client.\n",
                           m_index, static_cast<unsigned long long>(size));
      return finish(kFrameDrop);
    }
    const uint8_t* key = nullptr;
    if (masked) {
      if (left < header + 4) break;
      key = p + header;
      header += 4;
    }
    if (left < header + int64_t(size)) break;
    uint8_t* payload = p + header;
    if (key != nullptr)
      for (uint64_t k = 0; k < size; ++k) payload[k] ^= key[k & 3];
    uint8_t* next = payload + size;
    const int32_t count = static_cast<int32_t>(size);
    switch (opcode) {
      case 0:
      case 1:
      case 2: {
        if (opcode == 1) m_messageIsText = true;
        if (opcode == 2) m_messageIsText = false;
        if (fin && opcode != 0) {
          m_message.length = 0;
          *message = payload;
          *length = count;
          *text = m_messageIsText;
          *cursor = next;
          *end = e;
          return kFrameMessage;
        }
        if (opcode != 0) m_message.length = 0;
        if (int64_t(m_message.length) + count > kMaxWebSocketMessage) {
          DebugConsole->Output("Socket(%d): WebSocket message above the limit, dropping the client.\n", m_index);
          return finish(kFrameDrop);
        }
        m_message.Grow(m_message.length + count);
        if (count > 0) std::memcpy(m_message.data + m_message.length, payload, static_cast<size_t>(count));
        m_message.length += count;
        if (!fin) {
          p = next;
          continue;
        }
        *message = m_message.data;
        *length = m_message.length;
        *text = m_messageIsText;
        m_message.length = 0;
        *cursor = next;
        *end = e;
        return kFrameMessage;
      }
      case 8:
        if (count >= 2)
          DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", m_index, payload[0] << 8 | payload[1]);
        else
          DebugConsole->Output("Socket(%d): Connection closed, no error.\n", m_index);
        return finish(kFrameClosed);
      case 9: {
        uint8_t pong[10];
        int32_t h = 0;
        pong[h++] = 0x8A;
        if (count <= 125) {
          pong[h++] = static_cast<uint8_t>(count);
        } else if (count < 65536) {
          pong[h++] = 126;
          pong[h++] = static_cast<uint8_t>(count >> 8);
          pong[h++] = static_cast<uint8_t>(count);
        } else {
          pong[h++] = 127;
          for (int32_t k = 7; k >= 0; --k) pong[h++] = static_cast<uint8_t>(uint64_t(count) >> (8 * k));
        }
        m_send.Reserve(h + count);
        std::memcpy(m_send.data, pong, static_cast<size_t>(h));
        if (count > 0) std::memcpy(m_send.data + h, payload, static_cast<size_t>(count));
        Write(m_send.data, h + count);
        p = next;
        continue;
      }
      case 10:
        p = next;
        continue;
      default:
        DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_index, opcode,
                             b0, static_cast<int32_t>(left));
        return finish(kFrameClosed);
    }
  }
  // An incomplete frame waits for the next read.
  if (p < e) {
    const int64_t rest = e - p;
    if (p >= m_partialFrame.data && p < m_partialFrame.data + m_partialFrame.capacity) {
      if (p != m_partialFrame.data) std::memmove(m_partialFrame.data, p, static_cast<size_t>(rest));
    } else {
      m_partialFrame.Reserve(static_cast<int32_t>(rest));
      std::memcpy(m_partialFrame.data, p, static_cast<size_t>(rest));
    }
    m_partialFrame.length = static_cast<int32_t>(rest);
  }
  return finish(kFrameNone);
}
