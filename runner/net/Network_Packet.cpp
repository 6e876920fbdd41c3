// Network_Packet: the runner's packet framing (UnpackQVS), reads and delivery of packets, framed
// and WebSocket sends, the client's connect sequence and its connection handshake.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/Code_Budget.h"
#include "core/Code_Args.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "net/Function_Network.h"
#include "net/Network_Reliable.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"
#include "net/WebSocket_Client.h"
#include "net/WebSocket_Frames.h"

namespace {

constexpr int32_t kReadGrowSlack = 16384;      // extra room when a stream read outgrows the buffer
constexpr int32_t kDatagramGrowStep = 32768;   // receive buffer growth for a large datagram
// The largest payload whose length plus the packet header still fits in int32_t. The framed sends
// test a size against it before adding the header, and SplitBytes treats a framed header
// announcing more as not a valid one.
constexpr int32_t kMaxFramedPayload = INT32_MAX - static_cast<int32_t>(kPacketHeaderSize);
constexpr int32_t kSyncWaitMs = 50;            // one wait of a synchronous WebSocket connect
constexpr int32_t kHandshakeWaitMs = 1;        // a synchronous handshake waits this long between steps

// Builds the value byte by byte, lowest byte first, so p needs no alignment and the result does
// not depend on the host's byte order: 2C 01 00 00 gives 300.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// The counterpart of the header test in SplitBytes. The size written is that of the payload alone,
// without the header, and p must have room for kPacketHeaderSize bytes.
void WriteHeader(uint8_t* p, int32_t size) {
  StoreU32(p, Network_PacketMagic);
  StoreU32(p + 4, kPacketHeaderSize);
  StoreU32(p + 8, static_cast<uint32_t>(size));
}

// An accepted connection has m_server set and decodes its frames in ReadStream. Only a socket
// without a server reads and writes through m_wsClient.
bool IsWebSocketClient(const tdSocket* s) { return Socket_IsWebSocketType(s->m_type) && s->m_server == nullptr; }

// Hands one packet on: to the server's handler, or to scripts. False when the handler freed
// the socket.
bool HandOn(tdSocket* s, tdServer* server, const uint8_t* packet, int32_t length, int32_t messageType) {
  // After a false result the socket is gone, so callers must return at once without touching s or
  // the buffers it owns, including the one the packet pointer lies in.
  if (server != nullptr) return server->HandleData(s, packet, length, messageType);
  s->Deliver(length, packet, messageType);
  return true;
}

}  // namespace

// ---- splitting ----
//
// The split of a whole packet calls nothing: the rarer steps (joining held bytes, holding bytes,
// dropping malformed ones) are routines of their own, each the last thing the split does.

namespace {

// Short or incomplete data kept as the partial packet, at the start of the partial buffer.
[[gnu::noinline]] bool HoldBytes(tdSocket* s, const uint8_t* p, int64_t n, const uint8_t** cursor,
                                 const uint8_t** end) {
  NetBytes& part = s->m_partialPacket;
  if (n > 0) {
    // After a join, p points into the partial buffer itself, so source and destination can
    // overlap. The tail is moved to the front with memmove, and nothing is done when it is already
    // there.
    if (p >= part.data && p < part.data + part.capacity) {
      if (p != part.data) std::memmove(part.data, p, static_cast<size_t>(n));
    } else {
      part.Reserve(static_cast<int32_t>(n));
      std::memcpy(part.data, p, static_cast<size_t>(n));
    }
  }
  // With n at 0 this also empties the partial packet, so the next split starts on fresh bytes.
  // Cursor and end are then made equal because everything has been taken over.
  part.length = static_cast<int32_t>(n);
  *cursor = *end = p + n;
  return false;
}

// Once a stream header is wrong there is no known place where the next packet starts, so all
// remaining bytes go. No held bytes survive either: the partial length is already 0 whenever the
// split gets here.
[[gnu::noinline]] bool DropMalformed(const tdSocket* s, const uint8_t* dataEnd, const uint8_t** cursor,
                                     const uint8_t** end) {
  DebugConsole->Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n",
                       s->m_index);
  *cursor = *end = dataEnd;
  return false;
}

// Steps 2 to 6 of the split over the n bytes at p.
[[gnu::always_inline]] inline bool SplitBytes(tdSocket* s, const uint8_t* p, int64_t n, const uint8_t** cursor, const uint8_t** end,
                       const uint8_t** packet, int32_t* length) {
  const uint8_t* dataEnd = p + n;
  // Both cursor and end are written back because the bytes may now lie in the partial buffer,
  // while the caller's old end still points into its receive buffer.
  auto hand = [&](const uint8_t* start, int64_t count, const uint8_t* next) {
    *packet = start;
    *length = static_cast<int32_t>(count);
    *cursor = next;
    *end = dataEnd;
    return true;
  };
  const bool accepted = s->m_server != nullptr;
  const bool stream = Socket_IsStreamFamily(s->m_type);
  // Until the handshake is over, the client's answer is cut off by its fixed size, not by a
  // header. Bytes behind it stay between cursor and end for the next call, which looks at the
  // socket's state again.
  if (accepted && s->m_state == kSocketStateHandshake) {
    if (n < kHandshakeAnswerSize) return HoldBytes(s, p, n, cursor, end);
    return hand(p, kHandshakeAnswerSize, p + kHandshakeAnswerSize);
  }
  // These bytes have no packet header to look for: whatever has arrived is one packet. Empty input
  // returns false, which is what ends the callers' loops.
  if ((accepted && s->m_state == kSocketStateWebSocket) || (s->m_raw && stream)) {
    if (n > 0) return hand(p, n, dataEnd);
    *cursor = *end = dataEnd;
    return false;
  }
  if (n >= int64_t(kPacketHeaderSize)) {
    const uint32_t magic = LoadU32(p), header = LoadU32(p + 4), size = LoadU32(p + 8);
    if (magic == Network_PacketMagic && header == kPacketHeaderSize && size <= uint32_t(kMaxFramedPayload)) {
      // A complete packet is handed on without its header. With size 5, kPacketHeaderSize + 5
      // bytes are needed; if fewer are there, control falls through, and a stream holds them while
      // a datagram is handed on as it stands.
      if (n >= int64_t(size) + kPacketHeaderSize) return hand(p + kPacketHeaderSize, size, p + kPacketHeaderSize + size);
    } else if (magic == kDebugPacketMagic && header == kDebugPacketHeaderSize && size >= kDebugPacketHeaderSize &&
               size <= kDebugPacketMaxBytes) {
      // Here the size counts the packet's own header, so the packet is handed on with the header
      // included and the cursor moves by size alone.
      if (n >= int64_t(size)) return hand(p, size, p + size);
    } else if (stream) {
      return DropMalformed(s, dataEnd, cursor, end);
    }
  }
  // The rest of a datagram never arrives later, so nothing is held. A short, incomplete or unknown
  // header makes the whole datagram the packet, header bytes included.
  if (Socket_IsDatagramFamily(s->m_type)) {
    if (n > 0) return hand(p, n, dataEnd);
    *cursor = *end = dataEnd;
    return false;
  }
  return HoldBytes(s, p, n, cursor, end);
}

// Step 1: the new bytes go behind the held partial packet, and the split goes on over the partial
// buffer. Bytes that cannot be one packet with what was held drop it.
[[gnu::noinline]] bool SplitAfterHeldBytes(tdSocket* s, const uint8_t** cursor, const uint8_t** end,
                                           const uint8_t** packet, int32_t* length) {
  NetBytes& part = s->m_partialPacket;
  const int64_t n = *end - *cursor;
  const int64_t combined = int64_t(part.length) + n;
  // Both the held bytes and the new ones are given up, since their joined length could not be
  // stored in the int32_t length of the partial packet.
  if (combined > INT32_MAX) {
    part.length = 0;
    *cursor = *end;
    return false;
  }
  part.Grow(static_cast<int32_t>(combined));
  if (n > 0) std::memcpy(part.data + part.length, *cursor, static_cast<size_t>(n));
  // From here on the bytes belong to the cursor range, not to the partial packet. Say 7 held and
  // 30 new bytes make 37, and the first packet takes 20: the next call must split the 17 left at
  // offset 20 directly. With a length still set it would append them to themselves. If those 17
  // are incomplete, HoldBytes moves them to the front.
  part.length = 0;
  return SplitBytes(s, part.data, combined, cursor, end, packet, length);
}

}  // namespace

// Every packet length is checked in 64 bits: a header's size near the top of the 32-bit range
// would otherwise wrap the sum and pass as complete, and a debugger packet whose total is below
// its own header would never move the cursor (a total of 0 loops for ever). Such headers are
// malformed.
bool UnpackQVS_Split(tdSocket* s, const uint8_t** cursor, const uint8_t** end, const uint8_t** packet,
                     int32_t* length) {
  if (s->m_partialPacket.length > 0) return SplitAfterHeldBytes(s, cursor, end, packet, length);
  return SplitBytes(s, *cursor, *end - *cursor, cursor, end, packet, length);
}

// ---- reads ----

bool tdSocket::ReadStream(tdServer* server, bool* freed) {
  if (freed != nullptr) *freed = false;
  if (IsWebSocketClient(this)) {
    if (m_wsClient == nullptr) return false;
    bool any = false;
    const uint8_t* bytes = nullptr;
    int32_t count = 0;
    bool text = false;
    // The client is tested before each message, not just once, so the loop also ends if it was
    // deleted while a packet was being handed on.
    while (m_wsClient != nullptr && m_wsClient->Receive(&bytes, &count, &text)) {
      any = true;
      const uint8_t* c = bytes;
      const uint8_t* e = bytes + count;
      const uint8_t* packet = nullptr;
      int32_t length = 0;
      if (!UnpackQVS(this, &c, &e, &packet, &length)) {
        DebugConsole->Output("Got a WebSocket message, but UnpackQVS() didn't like it, dropping!\n");
        continue;
      }
      // The message type tells the receiver how the data came: 2 for a text message, 1 for a
      // binary one, and 0 for plain streams and datagrams.
      if (!HandOn(this, server, packet, length, text ? 2 : 1)) {
        if (freed != nullptr) *freed = true;
        return true;
      }
    }
    return any;
  }

  const int32_t first = BytesAvailable();
  if (first <= 0 || m_receive.data == nullptr) return false;
  int32_t got = 0;
  for (int32_t waiting = first; waiting > 0; waiting = BytesAvailable()) {
    int32_t room = m_receive.capacity - got;
    // Growth covers the shortfall plus the slack. With a capacity of 4000, 3000 bytes read and
    // 5000 waiting, the room is 1000 and the new capacity 4000 + 4000 + 16384 = 24384. The bytes
    // already read must survive it, as reading goes on behind them.
    if (waiting > room) {
      m_receive.Reserve(m_receive.capacity + (waiting - room) + kReadGrowSlack);
      room = m_receive.capacity - got;
    }
    const int32_t r = Read(m_receive.data + got, first < room ? first : room);
    // An error or an end of stream after some bytes is not reported here: what was read before is
    // still split and delivered, and only an empty result returns false.
    if (r <= 0) break;
    got += r;
    // A read that returns the count first seen waiting ends the loop, so a sender that keeps
    // sending cannot hold it here. Shorter reads go on until nothing waits.
    if (r == first) break;
  }
  if (got == 0) return false;

  const uint8_t* c = m_receive.data;
  const uint8_t* e = m_receive.data + got;
  const uint8_t* packet = nullptr;
  int32_t length = 0;
  if (m_server != nullptr && m_type == eSocketType_ws) {
    bool any = false;
    for (;;) {
      const uint8_t* message = nullptr;
      int32_t messageLength = 0;
      bool text = false;
      const int32_t d = DecodeWebSocketFrame(&c, &e, &message, &messageLength, &text);
      if (d == kFrameNone) return true;
      if (d == kFrameDrop) return false;
      // A close still counts as a successful read when a message was decoded before it in the same
      // bytes.
      if (d == kFrameClosed) return any;
      any = true;
      // The message gets its own cursor, apart from the one over the frames, so several packets
      // inside one message are handed on before the next frame is decoded.
      const uint8_t* mc = message;
      const uint8_t* me = message + messageLength;
      while (UnpackQVS(this, &mc, &me, &packet, &length))
        if (!HandOn(this, server, packet, length, text ? 2 : 1)) {
          if (freed != nullptr) *freed = true;
          return true;
        }
    }
  }
  while (UnpackQVS(this, &c, &e, &packet, &length))
    if (!HandOn(this, server, packet, length, 0)) {
      if (freed != nullptr) *freed = true;
      return true;
    }
  return true;
}

// Datagrams are read until none is queued: the count of waiting bytes cannot tell an empty
// datagram from none, so it only sizes the buffer.
void tdSocket::ReadUDP() {
  if (m_receive.data == nullptr) return;
  for (;;) {
    const int32_t waiting = BytesAvailable();
    // Grows by at least one step, or straight to the waiting count if that is more. From a
    // capacity of 65536, 70000 waiting bytes give 98304, and 100000 give 100000.
    if (waiting > m_receive.capacity) {
      const int32_t grown = m_receive.capacity + kDatagramGrowStep;
      m_receive.Reserve(waiting > grown ? waiting : grown);
    }
    char ip[64];
    int32_t port = 0;
    const int32_t r = ReadFrom(m_receive.data, m_receive.capacity, ip, &port);
    if (r < 0) break;
    if (r == 0) continue;  // an empty datagram carries no packet
    // The sender is stored before delivery, so that it is current when the data event is posted.
    // The whole of m_ip is copied, so the local array must not be smaller than it.
    std::memcpy(m_ip, ip, sizeof m_ip);
    m_port = port;
    if (m_reliableUdp) {  // reliable datagrams carry the payload raw, without a packet header
      int32_t length = 0;
      // The returned payload points into m_receive. Null means there is nothing for scripts, as
      // with acknowledgements and duplicates, and an empty payload is not delivered either.
      if (const uint8_t* payload = RELY_Receive(m_index, m_receive.data, r, ip, port, &length))
        if (length > 0) Deliver(length, payload, 0);
      continue;
    }
    const uint8_t* c = m_receive.data;
    const uint8_t* e = m_receive.data + r;
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    if (UnpackQVS(this, &c, &e, &packet, &length))
      Deliver(length, packet, 0);
    else
      DebugConsole->Output("Got a UDP packet, but UnpackQVS() didn't like it, dropping!\n");
  }
}

void tdSocket::Deliver(int32_t length, const uint8_t* packet, int32_t messageType) {
  // A null packet means the data lies at the start of the receive buffer.
  if (packet == nullptr) packet = m_receive.data;
  if (g_network_trace) {
    DebugConsole->Output("RCV : ");
    DebugConsole->HexDump(packet, length);
  }
  m_delivery.Reserve(length);
  if (length > 0) std::memcpy(m_delivery.data, packet, static_cast<size_t>(length));
  const int32_t index = Buffer_Create(length, 0, 1);
  if (IBuffer* b = Buffer_Get(index)) {
    if (length > 0) std::memcpy(b->m_pData, packet, static_cast<size_t>(length));
    // The bytes were copied straight into the buffer's memory, so its used size has to be set by
    // hand. The buffer is not deleted here; its index goes out with the event.
    b->m_UsedSize = length;
  }
  Network_PostDataEvent(m_index, index, length, messageType);
}

// ---- sends ----

int32_t tdSocket::SendFramed(const void* data, int32_t size) {
  if (size < 0 || size > kMaxFramedPayload) return -1;
  if (g_network_trace) {
    DebugConsole->Output("WRI : ");
    DebugConsole->HexDump(data, size);
  }
  m_send.Reserve(size + int32_t(kPacketHeaderSize));
  WriteHeader(m_send.data, size);
  if (size > 0) std::memcpy(m_send.data + kPacketHeaderSize, data, static_cast<size_t>(size));
  // On success this is the result of Write, so it counts the header too, unlike SendPacket, which
  // returns the payload size.
  return Write(m_send.data, size + int32_t(kPacketHeaderSize));
}

int32_t tdSocket::SendToFramed(const char* host, int32_t port, const void* data, int32_t size, bool framed) {
  const int32_t h = framed ? int32_t(kPacketHeaderSize) : 0;
  if (size < 0 || size > INT32_MAX - h) return -1;
  m_send.Reserve(h + size);
  if (size > 0) std::memcpy(m_send.data + h, data, static_cast<size_t>(size));
  if (framed) WriteHeader(m_send.data, size);
  const int32_t r = SendTo(host, port, m_send.data, h + size);
  // A result that is not negative is replaced by the full datagram size, header included when
  // framed. Negative results pass through unchanged.
  return r < 0 ? r : h + size;
}

int32_t tdSocket::SendPacket(const void* data, int32_t size, bool framed, bool text) {
  if (m_server == nullptr && m_wsClient == nullptr) return -1;
  if (size < 0 || size > kMaxFramedPayload) return -1;
  const uint8_t* message = static_cast<const uint8_t*>(data);
  int32_t length = size;
  uint8_t* block = nullptr;
  if (framed) {
    // The framed packet is built in a block of its own because the server branch encodes from it
    // into m_send; source and target would otherwise share one buffer.
    block = static_cast<uint8_t*>(Code_Alloc(static_cast<size_t>(size) + kPacketHeaderSize));
    WriteHeader(block, size);
    if (size > 0) std::memcpy(block + kPacketHeaderSize, data, static_cast<size_t>(size));
    message = block;
    length = size + int32_t(kPacketHeaderSize);
  }
  bool ok = false;
  if (m_server != nullptr) {
    int64_t capacity = m_send.capacity;
    // The first try uses the present buffer. On failure capacity comes back as the size needed, so
    // the buffer is enlarged and the frame encoded again; on success it is the length of the frame
    // to write.
    if (!WebSocket_EncodeFrame(m_send.data, &capacity, message, length, false, text) && capacity <= INT32_MAX) {
      m_send.Reserve(static_cast<int32_t>(capacity));
      capacity = m_send.capacity;
      WebSocket_EncodeFrame(m_send.data, &capacity, message, length, false, text);
    }
    // The capacity test covers a frame too large for an int32_t length: the second try was
    // skipped, m_send holds no complete frame, and nothing may be written.
    ok = capacity <= m_send.capacity && Write(m_send.data, static_cast<int32_t>(capacity)) == capacity;
  } else {
    ok = m_wsClient->Send(message, length, text);
  }
  if (block != nullptr) Code_Free(block);
  return ok ? size : -1;
}

// ---- connect sequence ----

void tdSocket::StartWebSocketClient() {
  DeleteWebSocketClient();
  if (m_wsUrl != nullptr) m_wsClient = WebSocketClient_Create(m_index, *m_wsUrl, m_wsProtocol);
  // Set even when no client was created. PollConnect and the wait in ConnectWrap read a missing
  // client as a failed connect, so the failure is still reported.
  m_wsConnecting = true;
}

int32_t tdSocket::ConnectWrap(const char* host, int32_t port, bool handshake) {
  const bool webSocket = Socket_IsWebSocketType(m_type);
  if (webSocket) {
    WebSocketURL url;
    try {
      url = WebSocketURL::Parse(host, m_type == eSocketType_wss);
    } catch (const std::exception&) {
      DebugConsole->Output("Unable to parse WebSocket URL '%s'\n", host != nullptr ? host : "");
      return -1;
    }
    if (m_type == eSocketType_wss && url.secure == 0) {
      DebugConsole->Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host);
      url.secure = 1;
      // Only the plain default port moves with the upgrade: 80 becomes 443, while 8080 stays.
      if (url.port == 80) url.port = 443;
    }
    // A port given by the caller comes last, so it overrides the URL's port and is not changed by
    // the upgrade above, even when it is 80.
    if (port != 0) url.port = static_cast<uint16_t>(port);
    delete m_wsUrl;
    // The socket owns this copy. StartWebSocketClient reads it, which can happen later, from
    // PollConnect.
    m_wsUrl = new WebSocketURL(url);
  }
  m_handshakeAfterConnect = handshake;
  m_handshakeExpected = handshake;
  m_connectStart = Timing_GetMicroseconds();
  if (webSocket) {
    StartWebSocketClient();
  } else {
    const int32_t r = Connect(host, port);
    if (r != 0) {
      const int32_t shown = r > 0 ? -1 : r;
      DebugConsole->Output("Socket ConnectWrap failed error:%d\n", shown);
      return shown;
    }
  }
  // From here PollConnect carries the connect on and reports its outcome with an event. The 0
  // returned only says that the attempt has started.
  if (g_network_async_connect) {
    DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", handshake ? 1 : 0,
                         m_index);
    return 0;
  }
  if (webSocket) {
    DebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_index,
                         m_wsUrl->host.c_str());
    int32_t result = 0;
    const int64_t deadline = m_connectStart + int64_t(g_network_connect_timeout) * 1000;
    // A stop signal ends the wait, and inside the debugger's code its budget.
    while (Timing_GetMicroseconds() < deadline && Code_BudgetWaitSlice(int64_t(kSyncWaitMs) * 1000) > 0) {
      // 0 means still connecting, 1 connected and 2 failed. A 0 left over when the time or the
      // budget runs out is treated as a failure below.
      result = m_wsClient != nullptr ? m_wsClient->WaitForConnect(kSyncWaitMs) : 2;
      Network_ServerPoll();
      if (result != 0) break;
    }
    m_wsConnecting = false;
    if (result != 1) {
      DeleteWebSocketClient();
      return -1;
    }
  }
  if (handshake) {
    m_handshakeStep = 0;
    for (;;) {
      const int32_t h = ProcessQVSHandshake(this);
      // Completion is tested before the budget, so a handshake that finishes on the last allowed
      // step still succeeds.
      if (h == 2) break;
      if (h == 0 || Code_BudgetWaitSlice(int64_t(kHandshakeWaitMs) * 1000) <= 0) {
        DeleteWebSocketClient();
        m_wsConnecting = false;
        Close();
        return -1;
      }
      Network_ServerPoll();
      if (m_handle != plat::kInvalidSocket) {
        // Waits for incoming data or for the short timeout, whichever comes first, so the loop
        // neither spins nor sleeps through a reply that has arrived.
        plat::SocketPoll wait{m_handle, plat::kPollReadable, 0};
        plat::Socket_Ops().poll(&wait, 1, kHandshakeWaitMs);
      }
    }
  }
  DebugConsole->Output("Socket(%d): Synchronous connection completed\n", m_handle);
  return 0;
}

// Each call works on one stage: the socket connect, then the WebSocket connect, then the
// handshake. A stage that leads to another posts nothing, so scripts get one event, when the last
// stage succeeds or any stage fails.
void tdSocket::PollConnect() {
  const int64_t now = Timing_GetMicroseconds();
  // The limit is in milliseconds and the clock in microseconds: 4000 allows 4,000,000. The socket
  // and WebSocket stages share the one start time from ConnectWrap, while the handshake steps keep
  // their own.
  const bool timedOut = now - m_connectStart > int64_t(g_network_connect_timeout) * 1000;
  if (m_connecting) {
    int32_t c = CheckConnected();
    if (c == 0) {
      if (!timedOut) return;
      DebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_index,
                           static_cast<long long>(m_connectStart), static_cast<long long>(now));
      // A timeout takes the same path as a refused connect. The state was asked for first, so a
      // connect that completes late still counts as a success.
      c = -1;
    }
    m_connecting = false;
    if (c < 0) {
      Close();
      Network_PostNonBlockingConnectEvent(m_index, false);
      return;
    }
    if (Socket_IsWebSocketType(m_type)) {
      // This sets m_wsConnecting, so the next call goes on in the WebSocket stage below.
      StartWebSocketClient();
    } else if (m_handshakeAfterConnect) {
      m_handshakeStep = 0;
      m_handshakePending = true;
    } else {
      Network_PostNonBlockingConnectEvent(m_index, true);
    }
    return;
  }
  if (m_wsConnecting) {
    const int32_t c = m_wsClient != nullptr ? m_wsClient->PollConnect() : 2;
    if (c == 0) {
      if (!timedOut) return;
      DebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_index,
                           static_cast<long long>(m_connectStart), static_cast<long long>(now));
      DeleteWebSocketClient();
      m_wsConnecting = false;
      Network_PostNonBlockingConnectEvent(m_index, false);
    } else if (c == 1) {
      m_wsConnecting = false;
      if (m_handshakeAfterConnect) {
        // ProcessQVSHandshake leaves its step where it ended, so each new handshake has to be set
        // back to step 0 before its first call.
        m_handshakeStep = 0;
        m_handshakePending = true;
      } else {
        Network_PostNonBlockingConnectEvent(m_index, true);
      }
    } else {
      DeleteWebSocketClient();
      m_wsConnecting = false;
      Network_PostNonBlockingConnectEvent(m_index, false);
    }
    return;
  }
  if (m_handshakePending) {
    const int32_t h = ProcessQVSHandshake(this);
    if (h == 0) {
      DeleteWebSocketClient();
      m_wsConnecting = false;
      Close();
      m_handshakePending = false;
      Network_PostNonBlockingConnectEvent(m_index, false);
    } else if (h == 2) {
      Network_PostNonBlockingConnectEvent(m_index, true);
      m_handshakePending = false;
    }
  }
}

// ---- handshake ----

int32_t tdSocket::ReadExact(void* buffer, int32_t size) {
  // Returns 2 when exactly size bytes were read, 1 when they are not there yet and 0 on failure.
  // Over WebSocket one message must hold exactly the bytes wanted; one of another length is used
  // up and fails the handshake.
  if (IsWebSocketClient(this)) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    bool text = false;
    if (m_wsClient == nullptr || !m_wsClient->Receive(&bytes, &length, &text)) return 1;
    if (length != size) return 0;
    std::memcpy(buffer, bytes, static_cast<size_t>(size));
    return 2;
  }
  // Nothing is taken from the stream until all the bytes are there, so no partly read answer has
  // to be kept between polls, and bytes beyond size stay for the normal reads.
  if (BytesAvailable() < size) return 1;
  return Read(buffer, size) == size ? 2 : 0;
}

// Does at most one step per call and does not wait, so it serves both the synchronous loop and
// PollConnect. It returns 0 for failure, 1 for not finished and 2 for done.
int32_t ProcessQVSHandshake(tdSocket* s) {
  const int64_t now = Timing_GetMicroseconds();
  // The step's start time is read when this is called, so a step that has just restarted the clock
  // measures zero. Division drops the rest: with a limit of 4000, 4,000,999 microseconds still
  // pass and 4,001,000 do not.
  auto timedOut = [&] { return (now - s->m_handshakeStepStart) / 1000 > g_network_connect_timeout; };
  switch (s->m_handshakeStep) {
    case 0:
      s->m_handshakeStepStart = now;
      if (!s->m_handshakeExpected) {
        DebugConsole->Output("ProcessQVSHandshake shouldn't happen %d\n", s->m_index);
        return 2;
      }
      DebugConsole->Output("Starting QVS handshake for socket(%d) at t=%lld\n", s->m_index, static_cast<long long>(now));
      s->m_handshakeStep = 1;
      return 1;
    case 1: {
      char hello[kHandshakeHelloSize];
      const int32_t r = s->ReadExact(hello, kHandshakeHelloSize);
      if (r == 0 || (r == 2 && std::strncmp(hello, kHandshakeHello, kHandshakeHelloSize) != 0)) {
        DebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", s->m_index);
        return 0;
      }
      if (r == 2) {
        // Four little-endian words without a packet header. The accepting side cuts off exactly
        // kHandshakeAnswerSize bytes in SplitBytes, so both ends must agree on that size.
        uint8_t answer[kHandshakeAnswerSize];
        StoreU32(answer, kHandshakeSig1);
        StoreU32(answer + 4, kHandshakeSig2);
        StoreU32(answer + 8, kHandshakeAnswerSize);
        StoreU32(answer + 12, 0);
        if (IsWebSocketClient(s))
          s->m_wsClient->Send(answer, kHandshakeAnswerSize, false);
        else
          s->Write(answer, kHandshakeAnswerSize);
        DebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", s->m_index);
        // The wait for the reply gets a full time limit of its own. The timeout test below then
        // sees no time passed, and the call returns 1.
        s->m_handshakeStepStart = now;
        s->m_handshakeStep = 3;
      }
      if (timedOut()) {
        DebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", s->m_index,
                             static_cast<long long>(s->m_handshakeStepStart), static_cast<long long>(now));
        return 0;
      }
      return 1;
    }
    case 3: {
      uint8_t reply[kHandshakeReplySize];
      const int32_t r = s->ReadExact(reply, kHandshakeReplySize);
      if (r == 2) {
        const uint32_t a = LoadU32(reply), b = LoadU32(reply + 4), size = LoadU32(reply + 8);
        if (a == kHandshakeSig3 && b == kHandshakeSig4 && size == uint32_t(kHandshakeReplySize)) {
          DebugConsole->Output("ProcessQVSHandshakeData2 returning true %d\n", s->m_index);
          DebugConsole->Output("Socket(%d): Handshake completed.\n", s->m_index);
          return 2;
        }
        DebugConsole->Output("ProcessQVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int32_t>(a),
                             static_cast<int32_t>(b), static_cast<int32_t>(size));
      }
      // Reached with 0 from a failed read or with 2 from a reply whose fields did not match; both
      // end the handshake.
      if (r != 1) {
        DebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->m_index);
        return 0;
      }
      if (timedOut()) {
        DebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", s->m_index,
                             static_cast<long long>(s->m_handshakeStepStart), static_cast<long long>(now));
        return 0;
      }
      return 1;
    }
    default:
      return 1;
  }
}
