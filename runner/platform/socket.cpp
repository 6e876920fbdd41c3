// Platform sockets over POSIX: socket, poll, recv with MSG_DONTWAIT, send with MSG_NOSIGNAL, getifaddrs.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

// The calling thread's last socket error as a Winsock code. The operations below set it when they
// fail and RealLastError reads it back. A success does not clear it, so it has meaning only right
// after a failed call on the same thread.
thread_local int32_t t_lastError = 0;

// Reads errno, so it must run directly after the failed system call, before anything that could
// change errno. Its -1 is handed on as the caller's own result.
int32_t Fail() {
  t_lastError = Socket_ErrorFromErrno(errno);
  return -1;
}

// The ip is already in network byte order and is stored as it is; the port comes in host order and
// is swapped here. Port 80 (0x0050) thus lies in memory as the bytes 00 50.
sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  return a;
}

SocketHandle RealCreate(bool datagram) {
  // Close-on-exec is set in the same call that makes the socket, so a program started by another
  // thread at that moment cannot inherit it.
  const int s = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  return s < 0 ? Fail() : s;
}

void RealClose(SocketHandle s) {
  // A negative handle, such as a failed create returns, is ignored.
  if (s >= 0) ::close(s);
}

int32_t RealSetOption(SocketHandle s, SocketOption option, bool on) {
  const int value = on ? 1 : 0;
  // The options are socket-level ones except no-delay, which belongs to TCP and changes the level
  // too.
  int level = SOL_SOCKET, name = 0;
  switch (option) {
    case kSocketNoDelay:
      level = IPPROTO_TCP;
      name = TCP_NODELAY;
      break;
    case kSocketReuseAddr:
      name = SO_REUSEADDR;
      break;
    case kSocketBroadcast:
      name = SO_BROADCAST;
      break;
  }
  return ::setsockopt(s, level, name, &value, sizeof value) == 0 ? 0 : Fail();
}

// On with 0 seconds makes closing a TCP connection drop its unsent data and reset the connection.
int32_t RealSetLinger(SocketHandle s, bool on, int32_t seconds) {
  const linger l{on ? 1 : 0, seconds};
  return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Fail();
}

int32_t RealSetTimeout(SocketHandle s, bool receive, uint32_t milliseconds) {
  // 1500 ms becomes 1 s and 500000 us. 0 ms gives a zero time, which the system takes as no limit.
  const timeval t{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  return ::setsockopt(s, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &t, sizeof t) == 0 ? 0 : Fail();
}

int32_t RealSetNonBlocking(SocketHandle s, bool on) {
  // The present flags are read first so that only O_NONBLOCK changes and the others stay set.
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return Fail();
  return ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : Fail();
}

int32_t RealBind(SocketHandle s, uint32_t ip, uint16_t port) {
  const sockaddr_in a = Address(ip, port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : Fail();
}

int32_t RealListen(SocketHandle s, int32_t backlog) { return ::listen(s, backlog) == 0 ? 0 : Fail(); }

SocketHandle RealAccept(SocketHandle s, uint32_t* ip, uint16_t* port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // The new handle keeps the listening handle's blocking mode, as Winsock's accept does.
  const int flags = ::fcntl(s, F_GETFL, 0);
  // Linux does not pass O_NONBLOCK on to accepted sockets, so it is asked for here. The sign test
  // comes first because a failed read gives -1, which has every bit set.
  const int mode = flags >= 0 && (flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0;
  const int c = ::accept4(s, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC | mode);
  // The peer's address is written only on success; after a failure *ip and *port keep their old
  // values.
  if (c < 0) return Fail();
  *ip = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  return c;
}

int32_t RealConnect(SocketHandle s, uint32_t ip, uint16_t port) {
  const sockaddr_in a = Address(ip, port);
  // On a non-blocking handle the outcome comes later: wait with RealPoll until the handle is
  // writable, then ask RealPendingError whether the connection was made.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
  // A non-blocking connect under way is "would block", as Winsock reports it.
  t_lastError = errno == EINPROGRESS ? kWsaEWOULDBLOCK : Socket_ErrorFromErrno(errno);
  return -1;
}

int32_t RealPoll(SocketPoll* entries, int32_t count, int32_t timeoutMs) {
  // Up to 64 entries need no allocation; from 65 on the array comes from the heap and is deleted
  // below.
  constexpr int32_t kStackEntries = 64;
  pollfd stack[kStackEntries];
  pollfd* fds = count <= kStackEntries ? stack : new pollfd[count];
  for (int32_t i = 0; i < count; ++i) {
    fds[i].fd = entries[i].handle;
    fds[i].events = static_cast<short>(((entries[i].wanted & kPollReadable) ? POLLIN : 0) |
                                       ((entries[i].wanted & kPollWritable) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int n;
  do {
    // An interrupted call is repeated only when it does not wait. With a timeout, a repeat would
    // start the whole wait again, so the interruption is reported as a failure instead.
    n = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
  } while (n < 0 && errno == EINTR && timeoutMs == 0);
  // Fail runs before the array is deleted, while errno is still that of poll. The ready fields are
  // not written in this case.
  if (n < 0) {
    Fail();
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const short r = fds[i].revents;
      // poll reports errors and hang-ups without being asked, so kPollError can appear whatever
      // the entry wanted, also together with kPollReadable when data is left to read.
      entries[i].ready = static_cast<int16_t>(((r & POLLIN) ? kPollReadable : 0) | ((r & POLLOUT) ? kPollWritable : 0) |
                                              ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kPollError : 0));
    }
  }
  if (fds != stack) delete[] fds;
  // The number of entries with something to report, not of flags; 0 means the time ran out.
  return n < 0 ? -1 : n;
}

// Returns the error code itself and leaves t_lastError alone. Reading SO_ERROR also clears it, so
// a second call gives 0 unless a new error came.
int32_t RealPendingError(SocketHandle s) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Socket_ErrorFromErrno(errno);
  return error == 0 ? 0 : Socket_ErrorFromErrno(error);
}

int32_t RealBytesAvailable(SocketHandle s, int32_t* count) {
  int n = 0;
  if (::ioctl(s, FIONREAD, &n) != 0) return Fail();
  *count = n;
  return 0;
}

int32_t RealRecv(SocketHandle s, void* buffer, int32_t size) {
  // Without flags, the call waits or not according to the handle's mode and receive timeout. On a
  // stream, 0 for a non-zero size means that the peer has closed its side.
  const ssize_t n = ::recv(s, buffer, static_cast<size_t>(size), 0);
  return n < 0 ? Fail() : static_cast<int32_t>(n);
}

int32_t RealRecvFrom(SocketHandle s, void* buffer, int32_t size, uint32_t* ip, uint16_t* port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // Never waits, even on a blocking handle: with nothing queued it fails with "would block".
  const ssize_t n = ::recvfrom(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length);
  if (n < 0) return Fail();
  *ip = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  return static_cast<int32_t>(n);
}

int32_t RealSend(SocketHandle s, const void* data, int32_t size) {
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
  // ends the process. With it the call fails with EPIPE, reported as a connection reset.
  const ssize_t n = ::send(s, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  return n < 0 ? Fail() : static_cast<int32_t>(n);
}

// Sends until all bytes are taken, the time is up or an error comes. If 600 of 1000 bytes go out
// before the limit, it returns 600 with t_lastError set to timed out; -1 means that nothing was
// sent. A negative timeout waits without limit.
int32_t RealSendWithin(SocketHandle s, const void* data, int32_t size, int32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t sent = 0;
  while (sent < size) {
    // MSG_DONTWAIT keeps a blocking handle from waiting inside send past the deadline; the only
    // wait is the poll below.
    const ssize_t n = ::send(s, bytes + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // "Would block" is the one error that goes on to the wait below.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail();
      return sent > 0 ? sent : -1;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      // Measured against the fixed deadline, so repeated waits do not extend the limit. The cast
      // drops fractions: less than 1 ms left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        t_lastError = kWsaETIMEDOUT;
        return sent > 0 ? sent : -1;
      }
      wait = static_cast<int>(left.count());
    }
    pollfd p{s, POLLOUT, 0};
    // A poll that times out or is interrupted just goes round again: send is tried once more, then
    // the deadline check decides.
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
      Fail();
      return sent > 0 ? sent : -1;
    }
  }
  return sent;
}

int32_t RealSendTo(SocketHandle s, uint32_t ip, uint16_t port, const void* data, int32_t size) {
  const sockaddr_in a = Address(ip, port);
  const ssize_t n =
      ::sendto(s, data, static_cast<size_t>(size), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return n < 0 ? Fail() : static_cast<int32_t>(n);
}

// getpeername and getsockname share one signature, so both go through here. The outputs are
// written only on success.
int32_t NameOf(int (*get)(int, sockaddr*, socklen_t*), SocketHandle s, uint32_t* ip, uint16_t* port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (get(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return Fail();
  *ip = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  return 0;
}
int32_t RealPeerName(SocketHandle s, uint32_t* ip, uint16_t* port) { return NameOf(::getpeername, s, ip, port); }
int32_t RealLocalName(SocketHandle s, uint32_t* ip, uint16_t* port) { return NameOf(::getsockname, s, ip, port); }

bool RealResolve(const char* host, uint32_t* ip) {
  addrinfo* list = nullptr;
  // getaddrinfo returns codes of its own rather than errno values, so Fail does not fit and a
  // failed lookup gets one fixed code.
  if (host == nullptr || ::getaddrinfo(host, nullptr, nullptr, &list) != 0) {
    t_lastError = kWsaSERVICE_NOT_FOUND;
    return false;
  }
  bool found = false;
  // The list may also hold IPv6 addresses; the first IPv4 one is taken.
  for (addrinfo* a = list; a != nullptr && !found; a = a->ai_next)
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      *ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      found = true;
    }
  ::freeaddrinfo(list);
  return found;
}

int32_t RealLastError() { return t_lastError; }

bool RealNetworkConnected() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* i = list; i != nullptr && !connected; i = i->ifa_next) {
    // Interfaces that are down, the loopback and entries without an address do not count.
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = i->ifa_addr->sa_family;
    // Linux also lists link-layer entries for interfaces without an IP address, hence the family
    // check. True means that an address is configured, not that a server can be reached.
    connected = family == AF_INET || family == AF_INET6;
  }
  ::freeifaddrs(list);
  return connected;
}

// The null form: nothing opens, so nothing else is ever reached with a handle.
SocketHandle NullCreate(bool) {
  t_lastError = kWsaENETDOWN;
  return kInvalidSocket;
}
bool NullResolve(const char*, uint32_t*) {
  t_lastError = kWsaSERVICE_NOT_FOUND;
  return false;
}
bool NullConnected() { return false; }

// The entries are matched to the fields of SocketOps by position. Swapping two of the same
// signature, such as RealBind and RealConnect, would still compile.
const SocketOps kReal = {RealCreate,     RealClose,       RealSetOption,      RealSetLinger, RealSetTimeout,
                         RealSetNonBlocking, RealBind,     RealListen,         RealAccept,    RealConnect,
                         RealPoll,       RealPendingError, RealBytesAvailable, RealRecv,      RealRecvFrom,
                         RealSend,       RealSendWithin,  RealSendTo,      RealPeerName,       RealLocalName, RealResolve,
                         RealLastError,  RealNetworkConnected};
// Starts as a copy of kReal, so lastError still reads the codes the null functions set. An
// operation that reaches the network without a handle needs its own replacement here.
const SocketOps kNull = [] {
  SocketOps ops = kReal;
  ops.create = NullCreate;
  ops.resolve = NullResolve;
  ops.networkConnected = NullConnected;
  return ops;
}();
// Only the pointer is kept, so a table given to Socket_SetOps must live as long as it is in use.
std::atomic<const SocketOps*> g_ops{&kReal};

}  // namespace

int32_t Socket_ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kWsaNoError;
    case EINTR: return kWsaEINTR;
    case EBADF: return kWsaEBADF;
    case EACCES:
    case EPERM: return kWsaEACCES;
    case EFAULT: return kWsaEFAULT;
    case EINVAL: return kWsaEINVAL;
    case EMFILE:
    case ENFILE: return kWsaEMFILE;
    // EWOULDBLOCK has the same value on Linux; a case of its own would not compile.
    case EAGAIN: return kWsaEWOULDBLOCK;
    case EINPROGRESS: return kWsaEINPROGRESS;
    case EALREADY: return kWsaEALREADY;
    case ENOTSOCK: return kWsaENOTSOCK;
    case EDESTADDRREQ: return kWsaEDESTADDRREQ;
    case EMSGSIZE: return kWsaEMSGSIZE;
    case EPROTOTYPE: return kWsaEPROTOTYPE;
    case ENOPROTOOPT: return kWsaENOPROTOOPT;
    case EPROTONOSUPPORT: return kWsaEPROTONOSUPPORT;
    case EOPNOTSUPP: return kWsaEOPNOTSUPP;
    case EAFNOSUPPORT: return kWsaEAFNOSUPPORT;
    case EADDRINUSE: return kWsaEADDRINUSE;
    case EADDRNOTAVAIL: return kWsaEADDRNOTAVAIL;
    case ENETDOWN: return kWsaENETDOWN;
    case ENETUNREACH: return kWsaENETUNREACH;
    case ECONNABORTED: return kWsaECONNABORTED;
    case ECONNRESET:
    case EPIPE: return kWsaECONNRESET;
    case ENOBUFS:
    case ENOMEM: return kWsaENOBUFS;
    case EISCONN: return kWsaEISCONN;
    case ENOTCONN: return kWsaENOTCONN;
    case ETIMEDOUT: return kWsaETIMEDOUT;
    case ECONNREFUSED: return kWsaECONNREFUSED;
    case EHOSTUNREACH: return kWsaEHOSTUNREACH;
    // An errno without a counterpart here passes through unchanged.
    default: return error;
  }
}

std::string Socket_ErrorText(int32_t code) {
  static constexpr struct {
    int32_t wsa;
    int error;
  } kErrnos[] = {{kWsaEINTR, EINTR},           {kWsaEBADF, EBADF},
                 {kWsaEACCES, EACCES},         {kWsaEFAULT, EFAULT},
                 {kWsaEINVAL, EINVAL},         {kWsaEMFILE, EMFILE},
                 {kWsaEWOULDBLOCK, EAGAIN},    {kWsaEINPROGRESS, EINPROGRESS},
                 {kWsaEALREADY, EALREADY},     {kWsaENOTSOCK, ENOTSOCK},
                 {kWsaEDESTADDRREQ, EDESTADDRREQ}, {kWsaEMSGSIZE, EMSGSIZE},
                 {kWsaEPROTOTYPE, EPROTOTYPE}, {kWsaENOPROTOOPT, ENOPROTOOPT},
                 {kWsaEPROTONOSUPPORT, EPROTONOSUPPORT}, {kWsaEOPNOTSUPP, EOPNOTSUPP},
                 {kWsaEAFNOSUPPORT, EAFNOSUPPORT}, {kWsaEADDRINUSE, EADDRINUSE},
                 {kWsaEADDRNOTAVAIL, EADDRNOTAVAIL}, {kWsaENETDOWN, ENETDOWN},
                 {kWsaENETUNREACH, ENETUNREACH}, {kWsaECONNABORTED, ECONNABORTED},
                 {kWsaECONNRESET, ECONNRESET}, {kWsaENOBUFS, ENOBUFS},
                 {kWsaEISCONN, EISCONN},       {kWsaENOTCONN, ENOTCONN},
                 {kWsaETIMEDOUT, ETIMEDOUT},   {kWsaECONNREFUSED, ECONNREFUSED},
                 {kWsaEHOSTUNREACH, EHOSTUNREACH}};
  // A code that is not in the table is looked up as it is, which gives errno values passed through
  // by Socket_ErrorFromErrno their text. Merged codes get one text: EPIPE comes back as that of
  // ECONNRESET.
  int error = code;
  for (const auto& e : kErrnos)
    if (e.wsa == code) error = e.error;
  char text[128];
  // The GNU form returns its text, which need not be the buffer.
  return ::strerror_r(error, text, sizeof text);
}

bool Socket_ParseDotted(const char* text, uint32_t* ip) {
  if (text == nullptr) return false;
  // inet_addr gives network byte order, as Address expects, and also takes short forms: "127.1" is
  // 127.0.0.1.
  const in_addr_t a = ::inet_addr(text);
  if (a == INADDR_NONE) return false;
  *ip = a;
  return true;
}

const SocketOps& Socket_RealOps() { return kReal; }
const SocketOps& Socket_NullOps() { return kNull; }
void Socket_SetOps(const SocketOps* ops) { g_ops.store(ops != nullptr ? ops : &kReal); }
const SocketOps& Socket_Ops() { return *g_ops.load(); }

}  // namespace plat
