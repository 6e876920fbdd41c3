// Platform sockets: IPv4 TCP and UDP endpoints behind a table of operations (POSIX, poll()).
//
// Failures return -1 (or false) and leave the calling thread's last error as a Winsock error
// number, so that the runner prints the same texts for the same failures on every system: a
// connect still in progress (EINPROGRESS) reads as "would block", like a read with no data.
// Sends never raise SIGPIPE. Addresses are IPv4 in network byte order; ports in host order.
// The null form has no network: every handle fails to open.
#pragma once
#include <bit>
#include <cstdint>
#include <string>

namespace plat {

using SocketHandle = int32_t;
constexpr SocketHandle kInvalidSocket = -1;

// Winsock error numbers the socket layer reports.
enum SocketError : int32_t {
  kWsaNoError = 0,
  kWsaEINTR = 10004,
  kWsaEBADF = 10009,
  kWsaEACCES = 10013,
  kWsaEFAULT = 10014,
  kWsaEINVAL = 10022,
  kWsaEMFILE = 10024,
  kWsaEWOULDBLOCK = 10035,
  kWsaEINPROGRESS = 10036,
  kWsaEALREADY = 10037,
  kWsaENOTSOCK = 10038,
  kWsaEDESTADDRREQ = 10039,
  kWsaEMSGSIZE = 10040,
  kWsaEPROTOTYPE = 10041,
  kWsaENOPROTOOPT = 10042,
  kWsaEPROTONOSUPPORT = 10043,
  kWsaEOPNOTSUPP = 10045,
  kWsaEAFNOSUPPORT = 10047,
  kWsaEADDRINUSE = 10048,
  kWsaEADDRNOTAVAIL = 10049,
  kWsaENETDOWN = 10050,
  kWsaENETUNREACH = 10051,
  kWsaECONNABORTED = 10053,
  kWsaECONNRESET = 10054,
  kWsaENOBUFS = 10055,
  kWsaEISCONN = 10056,
  kWsaENOTCONN = 10057,
  kWsaETIMEDOUT = 10060,
  kWsaECONNREFUSED = 10061,
  kWsaEHOSTUNREACH = 10065,
  kWsaSERVICE_NOT_FOUND = 10108,
};
// The Winsock number of a system error number (errno); numbers without one map to themselves.
int32_t Socket_ErrorFromErrno(int error);
// The system's words for a Winsock number ("Connection refused").
std::string Socket_ErrorText(int32_t code);

enum SocketOption : int32_t {
  kSocketNoDelay = 0,    // TCP_NODELAY
  kSocketReuseAddr = 1,  // SO_REUSEADDR
  kSocketBroadcast = 2,  // SO_BROADCAST
};

// One handle of a poll: the events asked for and those that came.
constexpr int16_t kPollReadable = 1;
constexpr int16_t kPollWritable = 2;
constexpr int16_t kPollError = 4;  // error or hang-up: a read or the pending error tells which
struct SocketPoll {
  SocketHandle handle;
  int16_t wanted;
  int16_t ready;
};

// IPv4 addresses as bind takes them (network byte order): every interface, and 127.0.0.1 alone.
constexpr uint32_t kSocketAnyAddress = 0;
constexpr uint32_t kSocketLoopbackAddress =
    std::endian::native == std::endian::little ? 0x0100007Fu : 0x7F000001u;

struct SocketOps {
  SocketHandle (*create)(bool datagram);  // a stream (TCP) or datagram (UDP) handle
  void (*close)(SocketHandle s);
  int32_t (*setOption)(SocketHandle s, SocketOption option, bool on);
  int32_t (*setLinger)(SocketHandle s, bool on, int32_t seconds);
  int32_t (*setTimeout)(SocketHandle s, bool receive, uint32_t milliseconds);  // SO_RCVTIMEO or SO_SNDTIMEO
  int32_t (*setNonBlocking)(SocketHandle s, bool on);
  int32_t (*bind)(SocketHandle s, uint32_t ip, uint16_t port);
  int32_t (*listen)(SocketHandle s, int32_t backlog);
  // The new handle keeps the listening handle's blocking mode.
  SocketHandle (*accept)(SocketHandle s, uint32_t* ip, uint16_t* port);
  // 0 when connected at once; -1 with kWsaEWOULDBLOCK while a non-blocking connect goes on.
  int32_t (*connect)(SocketHandle s, uint32_t ip, uint16_t port);
  // Waits up to timeoutMs (0: looks once, negative: no limit); the number of handles with events.
  int32_t (*poll)(SocketPoll* entries, int32_t count, int32_t timeoutMs);
  int32_t (*pendingError)(SocketHandle s);  // SO_ERROR as a Winsock number; 0 none
  // Bytes waiting (FIONREAD; for a datagram handle, the size of the next datagram).
  int32_t (*bytesAvailable)(SocketHandle s, int32_t* count);
  int32_t (*recv)(SocketHandle s, void* buffer, int32_t size);
  // Never waits: -1 with kWsaEWOULDBLOCK when no datagram is queued.
  int32_t (*recvFrom)(SocketHandle s, void* buffer, int32_t size, uint32_t* ip, uint16_t* port);
  int32_t (*send)(SocketHandle s, const void* data, int32_t size);
  // Sends all bytes within timeoutMs (negative: no limit) whatever the handle's blocking mode,
  // waiting for room while the system's buffer is full: the count sent, which is below `size`
  // when the time ran out (or the connection failed) part way; -1 when nothing was sent, with
  // kWsaETIMEDOUT when the time ran out.
  int32_t (*sendWithin)(SocketHandle s, const void* data, int32_t size, int32_t timeoutMs);
  int32_t (*sendTo)(SocketHandle s, uint32_t ip, uint16_t port, const void* data, int32_t size);
  int32_t (*peerName)(SocketHandle s, uint32_t* ip, uint16_t* port);
  int32_t (*localName)(SocketHandle s, uint32_t* ip, uint16_t* port);
  // The first IPv4 address the system resolver gives for the name.
  bool (*resolve)(const char* host, uint32_t* ip);
  int32_t (*lastError)();  // the calling thread's last error, a Winsock number
  // True when an interface other than loopback is up with an address.
  bool (*networkConnected)();
};
const SocketOps& Socket_RealOps();
const SocketOps& Socket_NullOps();
void Socket_SetOps(const SocketOps* ops);  // null restores the real implementation
const SocketOps& Socket_Ops();

// A dotted IPv4 address by the rules of inet_addr; false for text that is not one, and for
// "255.255.255.255", which inet_addr cannot tell from a failure.
bool Socket_ParseDotted(const char* text, uint32_t* ip);

}  // namespace plat
