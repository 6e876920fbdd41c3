// Network_Socket: tdSocket's handles, binds, connects, reads and sends; resolution and error texts.
#include "net/Network_Socket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Code_Budget.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/IBuffer.h"
#include "net/WebSocket_Frames.h"

// Implements the runner's sockets over the platform's table of operations: name look-up,
// connecting, bounded sends, datagrams and error printing. Init or Connect creates the handle and
// puts it in non-blocking mode; a synchronous Connect then waits in short polled slices and hands
// back a blocking socket, which is what sends Write down its bounded path. With
// g_network_async_connect set, Connect returns at once and CheckConnected tells the outcome later.
// Close resets the handle, so a closed socket can be closed again or connected anew.
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;
bool g_network_trace = false;
bool g_network_started = false;

namespace {

constexpr const char* kSourcePath = "net/Network_Socket.cpp";
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

const plat::SocketOps& Ops() { return plat::Socket_Ops(); }

// A connection's wait is taken in slices of at most this, so that a stop signal ends it, and inside
// the debugger's code the code budget (a wait there ends at the frame's time, as sleep's does).
constexpr int64_t kWaitSliceMicros = 100000;

// Polls for up to timeoutMs: the poll's count, or 0 when the time ran out or the wait was ended.
int32_t PollWithin(plat::SocketPoll* p, int32_t timeoutMs) {
  // Negative time-outs count as zero. The product is taken in 64 bits, since anything above
  // 2,147,483 ms would overflow 32 bits once turned into microseconds.
  const int64_t total = int64_t(std::max(timeoutMs, 0)) * 1000;
  const int64_t until = Timing_GetMicroseconds() + total;
  // The slices a clock that stands still (a test's) allows.
  for (int64_t slices = total / kWaitSliceMicros + 2; slices > 0; --slices) {
    // With the default 50000 ms the loop allows at most 502 polls, so the wait ends even if the
    // clock never advances.
    const int64_t left = until - Timing_GetMicroseconds();
    // A slice of zero or less ends the wait just as an expired time-out does, so the caller sees 0
    // in both cases.
    const int64_t slice = left > 0 ? Code_BudgetWaitSlice(std::min(left, kWaitSliceMicros)) : 0;
    if (slice <= 0) return 0;
    // Rounded up to whole milliseconds: a remaining 1 microsecond polls for 1 ms, where truncation
    // would poll for 0 ms and burn through the allowed slices.
    const int32_t n = Ops().poll(p, 1, int32_t((slice + 999) / 1000));
    if (n != 0) return n;
  }
  return 0;
}

// Pairs an error code with the complete line to print, newline included.
struct ErrorText {
  int32_t code;
  const char* text;
};
// The texts printed for the last socket error; other codes print nothing.
constexpr ErrorText kErrorTexts[] = {
    {plat::kWsaEINTR, "Error (WSAEINTR): interrupted system call\n"},
    {plat::kWsaEBADF, "Error (WSAEBADF): bad file number\n"},
    {plat::kWsaEACCES, "Error (WSAEACCES): permission denied\n"},
    {plat::kWsaEFAULT, "Error (WSAEFAULT): bad address\n"},
    {plat::kWsaEINVAL, "Error (WSAEINVAL): invalid argument\n"},
    {plat::kWsaEMFILE, "Error (WSAEMFILE): too many open files\n"},
    {plat::kWsaEWOULDBLOCK, "Error (WSAEWOULDBLOCK): operation would block\n"},
    {plat::kWsaEINPROGRESS, "Error (WSAEINPROGRESS): operation now in progress\n"},
    {plat::kWsaEALREADY, "Error (WSAEALREADY): operation already in progress\n"},
    {plat::kWsaENOTSOCK, "Error (WSAENOTSOCK): socket operation on non-socket\n"},
    {plat::kWsaEDESTADDRREQ, "Error (WSAEDESTADDRREQ): destination address required\n"},
    {plat::kWsaEMSGSIZE, "Error (WSAEDESTADDRREQ): message too long\n"},
    {plat::kWsaEPROTOTYPE, "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"},
    {plat::kWsaENOPROTOOPT, "Error (WSAEPROTOTYPE): bad protocol option / protocol not available\n"},
    {plat::kWsaEPROTONOSUPPORT, "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"},
    {plat::kWsaEOPNOTSUPP, "Error (WSAEOPNOTSUPP): operation not supported on socket\n"},
    {plat::kWsaETIMEDOUT, "Error (WSAETIMEDOUT): Connection timed out.\n"},
    {plat::kWsaECONNREFUSED, "Error (WSAECONNREFUSED): Connection refused.\n"},
    {plat::kWsaSERVICE_NOT_FOUND, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
};

// Reads the last error itself, so it has to be called straight after the failed option call,
// before another socket operation can change that error.
void PrintOptionError() {
  DebugConsole->Output("Error (0x%08x): Could not set socket option\n", static_cast<unsigned>(Ops().lastError()));
}

}  // namespace

// ---- byte areas ----

void NetBytes::Reserve(int32_t size) {
  // Capacity never shrinks here. Reallocation may move the block, so pointers into data taken
  // before the call must be fetched again.
  if (size <= capacity) return;
  data = static_cast<uint8_t*>(MemoryManager::Realloc(data, static_cast<uint64_t>(size), kSourcePath, __LINE__));
  capacity = size;
}

void NetBytes::Grow(int32_t size) {
  if (size <= capacity) return;
  // The half-again step is computed in 64 bits and capped at INT32_MAX. From a capacity of 4096, a
  // request for 5000 reserves 6144, while one for 10000 is met exactly.
  const int64_t grown = int64_t(capacity) + capacity / 2;
  Reserve(grown > size ? static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX)) : size);
}

// Leaves the area empty but usable: with pointer and capacity back at zero, a later Reserve starts
// from a fresh allocation.
void NetBytes::Free() {
  MemoryManager::Free(data);
  data = nullptr;
  capacity = 0;
  length = 0;
}

// ---- module functions ----

// The system's sockets need no start-up; the version asked for is the one there is.
int32_t Network_Startup() { return 0; }

void Network_AddressText(uint32_t ip, char* out) {
  const auto* b = reinterpret_cast<const uint8_t*>(&ip);
  std::snprintf(out, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// The system resolver is asked only when the dotted-text parser refuses the host. The test for
// localhost is case-sensitive, so Localhost is treated like any other name.
bool Network_Resolve(const char* host, uint32_t* ip) {
  if (host == nullptr) return false;
  if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
  if (plat::Socket_ParseDotted(host, ip)) return true;
  return Ops().resolve(host, ip);
}

// Writes to out only on success; otherwise the caller's buffer keeps its former contents.
bool Network_ResolveToText(const char* host, char* out) {
  uint32_t ip = 0;
  if (!Network_Resolve(host, &ip)) return false;
  Network_AddressText(ip, out);
  return true;
}

void Network_ReportSocketError() {
  const int32_t code = Ops().lastError();
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) {
      DebugConsole->Output("%s", e.text);
      return;
    }
}

int32_t Network_GetConnectionState() { return Ops().networkConnected() ? 2 : 0; }

// ---- tdSocket ----

tdSocket::tdSocket(int32_t type) : m_type(type) {}

// Takes ownership of the accepted handle, which the destructor closes. Its mode, options and
// time-outs are left alone until Init runs, which keeps an existing handle.
tdSocket::tdSocket(plat::SocketHandle accepted, int32_t type, bool withBuffer) : m_handle(accepted), m_type(type) {
  if (withBuffer) AllocReceiveBuffer(kAcceptedReceiveBuffer);
}

// ReleaseBuffers frees only part of what the socket owns, so the send and partial areas, the URL
// and the debug buffer are freed here. m_server is not deleted.
tdSocket::~tdSocket() {
  ReleaseBuffers();
  Close();
  if (m_broadcastHandle != plat::kInvalidSocket) Ops().close(m_broadcastHandle);
  m_broadcastHandle = plat::kInvalidSocket;
  delete m_wsUrl;
  m_wsUrl = nullptr;
  m_send.Free();
  m_partialPacket.Free();
  m_partialFrame.Free();
  delete m_debugBuffer;
  m_debugBuffer = nullptr;
}

// Can run before destruction as well: each pointer is cleared after its release, so the
// destructor's own call frees nothing twice.
void tdSocket::ReleaseBuffers() {
  DeleteWebSocketClient();
  m_receive.Free();
  m_delivery.Free();
  m_message.Free();
  MemoryManager::Free(m_wsProtocol);
  m_wsProtocol = nullptr;
}

void tdSocket::DeleteWebSocketClient() {
  delete m_wsClient;
  m_wsClient = nullptr;
}

void tdSocket::AllocReceiveBuffer(int32_t size) { m_receive.Reserve(size); }

// The flag asks for a datagram socket, so types other than eSocketType_udp get a stream one.
void tdSocket::CreateHandle() { m_handle = Ops().create(m_type == eSocketType_udp); }

// Readies either a new socket, whose handle is made here, or an accepted one, whose handle is
// kept. Types other than 0, 1, 6 and 7 are refused before anything is created. When an option
// fails the handle stays open until Close or the destructor releases it.
int32_t tdSocket::Init() {
  const bool stream = m_type == 0 || m_type == 6 || m_type == 7;
  if (!stream && m_type != eSocketType_udp) return -1;
  if (m_handle == plat::kInvalidSocket) {
    CreateHandle();
    if (m_handle == plat::kInvalidSocket) {
      DebugConsole->Output("Error: Can't create socket\n");
      return -1;
    }
  }
  if (m_type != eSocketType_udp) {
    // Turns off Nagle's algorithm, so that small packets leave at once instead of waiting for
    // earlier ones to be acknowledged. The options in this block concern TCP, so UDP sockets skip
    // them.
    int32_t r = Ops().setOption(m_handle, plat::kSocketNoDelay, true);
    if (r != 0) {
      DebugConsole->Output("Error (0x%8x): Could not set socket option\n", static_cast<unsigned>(Ops().lastError()));
      return r;
    }
    // Only a debugger socket gets linger with a time of 0, which makes closing reset the
    // connection and discard unsent data.
    r = Ops().setLinger(m_handle, m_debugger, 0);
    if (r != 0) {
      PrintOptionError();
      return r;
    }
  }
  // A failure here is printed but does not fail Init. The value returned is that of the time-outs,
  // and the send one is set only if the receive one was accepted.
  if (Ops().setNonBlocking(m_handle, true) != 0) DebugConsole->Output("Error: Can't put socket into ASYNC mode\n");
  int32_t r = Ops().setTimeout(m_handle, true, m_receiveTimeout);
  if (r == 0) r = Ops().setTimeout(m_handle, false, m_sendTimeout);
  return r;
}

// SO_REUSEADDR is set only after a plain bind has failed. The first error line is therefore
// printed even when the retry succeeds, and only the return value tells whether the port is bound.
int32_t tdSocket::Bind(uint32_t ip, uint16_t port) {
  int32_t r = Ops().bind(m_handle, ip, port);
  if (r == 0) return r;
  DebugConsole->Output("Error (0x%8x): Can't bind port\n", static_cast<unsigned>(Ops().lastError()));
  DebugConsole->Output("Setting SO_REUSEADDR and retrying...");
  Ops().setOption(m_handle, plat::kSocketReuseAddr, true);
  r = Ops().bind(m_handle, ip, port);
  if (r != 0)
    DebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", static_cast<unsigned>(Ops().lastError()));
  return r;
}

int32_t tdSocket::Listen(int32_t backlog) {
  const int32_t r = Ops().listen(m_handle, backlog);
  if (r != 0) DebugConsole->Output("Error: Can't listen to socket\n");
  return r;
}

// The peer's address is stored on the listening socket, where a further accept overwrites it, so
// it must be copied before then. The returned handle is the caller's to close.
plat::SocketHandle tdSocket::Accept() {
  const plat::SocketHandle s = Ops().accept(m_handle, &m_peerIp, &m_peerPort);
  if (s == plat::kInvalidSocket) Network_ReportSocketError();
  return s;
}

// The address a connect went to, as the script gave it and, for a name, the address it resolved to.
std::string tdSocket::AddressShown(const char* host) const {
  const std::string given = host != nullptr ? host : "";
  return given == m_ip ? given : given + " (" + m_ip + ")";
}

void tdSocket::ReportConnectError(const char* host, int32_t port, const char* reason) const {
  DebugConsole->Output("Socket error connecting to %s port %d: %s\n", AddressShown(host).c_str(), port, reason);
}

// Returns 0 once connected in synchronous mode, but in asynchronous mode 0 only means that the
// attempt has started. The handle is non-blocking during the connect so that the wait can be
// bounded here. An attempt that fails after the system's connect was called closes the handle.
int32_t tdSocket::Connect(const char* host, int32_t port) {
  uint32_t ip = 0;
  if (!Network_Resolve(host, &ip)) {
    DebugConsole->Output("Socket error connecting to %s port %d: the name resolves to no IPv4 address\n",
                         host != nullptr ? host : "", port);
    return -1;
  }
  Network_AddressText(ip, m_ip);
  m_port = port;
  // Init may have made the handle already; a socket that was closed or never initialised gets a
  // TCP one here.
  if (m_handle == plat::kInvalidSocket) m_handle = Ops().create(false);
  if (m_handle == plat::kInvalidSocket) return -1;
  Ops().setOption(m_handle, plat::kSocketNoDelay, true);
  // An abortive close (linger on, 0 s) would drop bytes still queued when the socket is
  // destroyed right after a send: it is set only when a script asks (network_set_config 4).
  const int32_t nb = Ops().setNonBlocking(m_handle, true);
  m_blocking = false;
  if (nb != 0) DebugConsole->Output("ioctlsocket failed with error: %ld\n", static_cast<long>(nb));
  const int32_t r = Ops().connect(m_handle, ip, static_cast<uint16_t>(port));
  // WSAEWOULDBLOCK is the normal answer of a non-blocking connect still in progress, so only other
  // errors end the attempt.
  if (r != 0 && Ops().lastError() != plat::kWsaEWOULDBLOCK) {
    const int32_t error = Ops().lastError();
    DebugConsole->Output("Error (0x%8x): Could not set socket option\n", static_cast<unsigned>(error));
    ReportConnectError(host, port, plat::Socket_ErrorText(error).c_str());
    Close();
    return r;
  }
  if (g_network_async_connect) {
    m_connecting = true;
    m_connectStart = Timing_GetMicroseconds();
    return 0;
  }
  plat::SocketPoll p{m_handle, plat::kPollReadable | plat::kPollWritable, 0};
  // A connect that finished at once skips the wait and counts as one ready socket. Readiness only
  // says that the attempt has ended, and a refusal can wake the poll too, so the pending error
  // decides.
  const int32_t n = r == 0 ? 1 : PollWithin(&p, g_network_connect_timeout);
  if (n > 0) {
    const int32_t error = Ops().pendingError(m_handle);
    if (error == 0) {
      // m_blocking records whether the switch back worked, because Write chooses its path by it.
      m_blocking = Ops().setNonBlocking(m_handle, false) == 0;
      return 0;
    }
    ReportConnectError(host, port, plat::Socket_ErrorText(error).c_str());
  } else {
    DebugConsole->Output("Socket timeout connecting to %s port %d: no answer within %d ms\n", AddressShown(host).c_str(),
                         port, g_network_connect_timeout);
  }
  Close();
  return -1;
}

// Polls with a zero time-out, so it never waits: 0 is still in progress, 1 connected, -1 failed. A
// failed attempt may also become writable, hence the look at the pending error.
int32_t tdSocket::CheckConnected() {
  plat::SocketPoll p{m_handle, plat::kPollWritable, 0};
  const int32_t n = Ops().poll(&p, 1, 0);
  if (n <= 0) return n < 0 ? -1 : 0;
  return Ops().pendingError(m_handle) == 0 ? 1 : -1;
}

// A failed query gives 0, the same as an empty queue, so the result alone does not show that a
// connection is gone.
int32_t tdSocket::BytesAvailable() {
  int32_t count = 0;
  return Ops().bytesAvailable(m_handle, &count) == 0 ? count : 0;
}

int32_t tdSocket::Read(void* buffer, int32_t size) { return Ops().recv(m_handle, buffer, size); }

// The outputs are written only when the receive succeeds, which includes an empty datagram of
// length 0. ipText needs 16 bytes.
int32_t tdSocket::ReadFrom(void* buffer, int32_t size, char* ipText, int32_t* port) {
  uint32_t ip = 0;
  uint16_t p = 0;
  const int32_t n = Ops().recvFrom(m_handle, buffer, size, &ip, &p);
  if (n >= 0) {
    Network_AddressText(ip, ipText);
    *port = p;
  }
  return n;
}

// A blocking send to a peer that reads nothing would hold the main thread for ever, so each send
// of a blocking socket is bounded by the connect time-out. One that sent nothing leaves the
// connection as it was; one cut part way would leave the peer a message with its end missing, so
// the connection is closed and the send fails.
int32_t tdSocket::Write(const void* data, int32_t length) {
  // On this path the result may be smaller than length, and the rest is the caller's to handle;
  // the bounded path below returns either the full length or -1.
  if (!m_blocking || length <= 0) return Ops().send(m_handle, data, length);
  const int32_t sent = Ops().sendWithin(m_handle, data, length, g_network_connect_timeout);
  if (sent == length) return sent;
  if (sent <= 0) {
    if (Ops().lastError() == plat::kWsaETIMEDOUT)
      DebugConsole->Output("Socket(%d): send of %d bytes timed out after %d ms\n", m_index, length,
                           g_network_connect_timeout);
    return -1;
  }
  DebugConsole->Output("Socket(%d): send cut after %d of %d bytes, closing the connection\n", m_index, sent, length);
  Close();
  return -1;
}

namespace {

// Turns a byte count into the datagram senders' codes. For a length of 100, a count of 100 gives
// 0, a count of 60 gives -3 and a negative count gives -2.
int32_t SendResult(int32_t sent, int32_t length) {
  if (sent < 0) {
    Network_ReportSocketError();
    return -2;
  }
  return sent < length ? -3 : 0;
}

}  // namespace

// Needs an existing handle, since unlike Connect it creates none. A result of -1 means the name
// did not resolve and nothing was sent.
int32_t tdSocket::SendTo(const char* host, int32_t port, const void* data, int32_t length) {
  uint32_t ip = 0;
  if (!Network_Resolve(host, &ip)) return -1;
  return SendResult(Ops().sendTo(m_handle, ip, static_cast<uint16_t>(port), data, length), length);
}

int32_t tdSocket::SendBroadcast(int32_t port, const void* data, int32_t length) {
  // This handle is made at the first broadcast and kept until the destructor, so Close does not
  // end it. The broadcast option must be set before sending, or the system refuses the broadcast
  // address.
  if (m_broadcastHandle == plat::kInvalidSocket) {
    m_broadcastHandle = Ops().create(true);
    if (m_broadcastHandle == plat::kInvalidSocket) return -1;
    Ops().setOption(m_broadcastHandle, plat::kSocketBroadcast, true);
  }
  return SendResult(Ops().sendTo(m_broadcastHandle, kBroadcastAddress, static_cast<uint16_t>(port), data, length),
                    length);
}

// A failed query keeps the stored address and port, so the result can be that of an earlier
// success.
int32_t tdSocket::GetPeerName() {
  uint32_t ip = 0;
  uint16_t port = 0;
  if (Ops().peerName(m_handle, &ip, &port) == 0) {
    Network_AddressText(ip, m_ip);
    m_otherPort = port;
  }
  return m_otherPort;
}

// The values are stored before they are applied, so an Init after a Close gives them to the new
// handle.
int32_t tdSocket::SetTimeouts(uint32_t receiveMs, uint32_t sendMs) {
  m_receiveTimeout = receiveMs;
  m_sendTimeout = sendMs;
  int32_t r = Ops().setTimeout(m_handle, true, receiveMs);
  if (r == 0) r = Ops().setTimeout(m_handle, false, sendMs);
  return r;
}

// The setting belongs to the current handle and is not remembered, so a handle created later needs
// the call again.
int32_t tdSocket::SetAbortiveClose() {
  const int32_t r = Ops().setLinger(m_handle, true, 0);
  if (r != 0) PrintOptionError();
  return r;
}

// Repeating the call does nothing, which lets the destructor follow a Close already made by
// Connect or Write. Buffers, stored time-outs and the broadcast handle are kept.
void tdSocket::Close() {
  if (m_handle != plat::kInvalidSocket) Ops().close(m_handle);
  m_handle = plat::kInvalidSocket;
  m_blocking = false;
}
