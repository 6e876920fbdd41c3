// The socket layer over loopback: a non-blocking connect reads as "would block" and ends
// connected, a refused one leaves its pending error, datagrams (an empty one too) are read without
// waiting until none is left, system errors map to Winsock numbers, dotted text parses as
// inet_addr reads it, and the null form opens nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace {
namespace socket_test {

using namespace plat;

// The value fits a little-endian host: 0x0100007F lies in memory there as the bytes 7F 00 00 01.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

// Goes to the real table directly, so a table installed with Socket_SetOps does not change what
// these tests exercise.
const SocketOps& Ops() { return Socket_RealOps(); }

// The tests bind to port 0, which lets the system pick a free port, and learn the number here. A
// failed query is a non-fatal failure and returns 0, because ASSERT macros cannot be used in a
// function that returns a value.
uint16_t LocalPort(SocketHandle s) {
  uint32_t ip = 0;
  uint16_t port = 0;
  EXPECT_EQ(Ops().localName(s, &ip, &port), 0);
  return port;
}

TEST(SocketLayerTest, ANonBlockingConnectWouldBlockThenCompletes) {
  const SocketHandle listener = Ops().create(false);
  ASSERT_NE(listener, kInvalidSocket);
  ASSERT_EQ(Ops().bind(listener, kLoopback, 0), 0);
  ASSERT_EQ(Ops().listen(listener, 4), 0);
  const uint16_t port = LocalPort(listener);

  const SocketHandle client = Ops().create(false);
  ASSERT_EQ(Ops().setNonBlocking(client, true), 0);
  const int32_t r = Ops().connect(client, kLoopback, port);
  // Over loopback the connect may finish at once, so 0 is accepted too. The error table in the
  // last test keeps EINPROGRESS as kWsaEINPROGRESS, while a connect still under way must read as
  // kWsaEWOULDBLOCK here.
  if (r != 0) {
    EXPECT_EQ(Ops().lastError(), kWsaEWOULDBLOCK);
  }
  // A socket turns writable when its connect is decided, whether it succeeded or failed, so only
  // pendingError afterwards tells which.
  SocketPoll p{client, kPollWritable, 0};
  ASSERT_EQ(Ops().poll(&p, 1, 2000), 1);
  EXPECT_EQ(Ops().pendingError(client), 0);

  uint32_t ip = 0;
  uint16_t peerPort = 0;
  const SocketHandle accepted = Ops().accept(listener, &ip, &peerPort);
  ASSERT_NE(accepted, kInvalidSocket);
  EXPECT_EQ(ip, kLoopback);
  // The peer's port equals the client's own local port, which ties the accepted socket to this
  // client.
  EXPECT_EQ(peerPort, LocalPort(client));
  EXPECT_EQ(Ops().send(client, "abc", 3), 3);
  // A finished send does not mean the bytes have arrived, so the poll must come before
  // bytesAvailable is asked for them.
  SocketPoll readable{accepted, kPollReadable, 0};
  ASSERT_EQ(Ops().poll(&readable, 1, 2000), 1);
  int32_t waiting = 0;
  EXPECT_EQ(Ops().bytesAvailable(accepted, &waiting), 0);
  EXPECT_EQ(waiting, 3);
  // The zero fill supplies the terminator that EXPECT_STREQ needs after the three received bytes.
  char buffer[8] = {0};
  EXPECT_EQ(Ops().recv(accepted, buffer, 8), 3);
  EXPECT_STREQ(buffer, "abc");

  // A send to a peer that has gone fails without a signal.
  Ops().close(accepted);
  // The first sends after the close can still succeed, until the peer's reset has been noticed;
  // the loop tries up to 50 times to get past them.
  for (int i = 0; i < 50 && Ops().send(client, "x", 1) >= 0; ++i) {
  }
  EXPECT_EQ(Ops().send(client, "x", 1), -1);
  Ops().close(client);
  Ops().close(listener);
}

TEST(SocketLayerTest, ARefusedConnectLeavesItsPendingError) {
  const SocketHandle probe = Ops().create(false);
  ASSERT_EQ(Ops().bind(probe, kLoopback, 0), 0);
  const uint16_t closed = LocalPort(probe);
  Ops().close(probe);
  const SocketHandle client = Ops().create(false);
  Ops().setNonBlocking(client, true);
  Ops().connect(client, kLoopback, closed);
  SocketPoll p{client, kPollWritable, 0};
  // The poll reports one ready socket for the refused connect as well.
  ASSERT_EQ(Ops().poll(&p, 1, 2000), 1);
  EXPECT_EQ(Ops().pendingError(client), kWsaECONNREFUSED);
  Ops().close(client);
}

TEST(SocketLayerTest, DatagramsAreReadUntilNoneIsLeft) {
  const SocketHandle a = Ops().create(true);
  const SocketHandle b = Ops().create(true);
  ASSERT_EQ(Ops().bind(a, kLoopback, 0), 0);
  ASSERT_EQ(Ops().bind(b, kLoopback, 0), 0);
  EXPECT_EQ(Ops().sendTo(b, kLoopback, LocalPort(a), "", 0), 0);
  EXPECT_EQ(Ops().sendTo(b, kLoopback, LocalPort(a), "second", 6), 6);
  SocketPoll p{a, kPollReadable, 0};
  ASSERT_EQ(Ops().poll(&p, 1, 2000), 1);
  char buffer[16];
  uint32_t ip = 0;
  uint16_t port = 0;
  // Zero means a datagram without bytes was taken, and -1 means none was there. Neither socket was
  // made non-blocking, so not waiting is up to recvFrom itself.
  EXPECT_EQ(Ops().recvFrom(a, buffer, sizeof buffer, &ip, &port), 0) << "the empty datagram";
  EXPECT_EQ(port, LocalPort(b));
  // The second datagram may lag behind the first; 200 tries with polls of 10 ms bound the wait at
  // about two seconds.
  for (int i = 0; i < 200; ++i) {
    const int32_t n = Ops().recvFrom(a, buffer, sizeof buffer, &ip, &port);
    if (n >= 0) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "second");
      break;
    }
    SocketPoll again{a, kPollReadable, 0};
    Ops().poll(&again, 1, 10);
  }
  EXPECT_EQ(Ops().recvFrom(a, buffer, sizeof buffer, &ip, &port), -1) << "never waits";
  EXPECT_EQ(Ops().lastError(), kWsaEWOULDBLOCK);
  Ops().close(a);
  Ops().close(b);
}

TEST(SocketLayerTest, ErrorsAddressesAndTheNullForm) {
  const std::pair<int, int32_t> errors[] = {
      {EINTR, kWsaEINTR},           {EAGAIN, kWsaEWOULDBLOCK},    {EINPROGRESS, kWsaEINPROGRESS},
      {ECONNREFUSED, kWsaECONNREFUSED}, {ETIMEDOUT, kWsaETIMEDOUT}, {EMSGSIZE, kWsaEMSGSIZE},
      {EADDRINUSE, kWsaEADDRINUSE}, {EPIPE, kWsaECONNRESET},      {0, kWsaNoError},
  };
  for (const auto& [errnoValue, wsa] : errors) EXPECT_EQ(Socket_ErrorFromErrno(errnoValue), wsa) << errnoValue;

  uint32_t ip = 0;
  EXPECT_TRUE(Socket_ParseDotted("127.0.0.1", &ip));
  EXPECT_EQ(ip, kLoopback);
  EXPECT_TRUE(Socket_ParseDotted("10.1", &ip)) << "inet_addr's short forms";
  // This address has the same bits as INADDR_NONE, the value inet_addr returns for a failure.
  EXPECT_FALSE(Socket_ParseDotted("255.255.255.255", &ip));
  EXPECT_FALSE(Socket_ParseDotted("localhost", &ip));
  EXPECT_FALSE(Socket_ParseDotted(nullptr, &ip));

  EXPECT_EQ(Socket_NullOps().create(false), kInvalidSocket);
  EXPECT_FALSE(Socket_NullOps().resolve("127.0.0.1", &ip));
  EXPECT_FALSE(Socket_NullOps().networkConnected());
  Socket_SetOps(&Socket_NullOps());
  EXPECT_EQ(&Socket_Ops(), &Socket_NullOps());
  // Null puts the real table back, which also keeps the null form from leaking into later tests.
  Socket_SetOps(nullptr);
  EXPECT_EQ(&Socket_Ops(), &Socket_RealOps());
}

}  // namespace socket_test
}  // namespace
