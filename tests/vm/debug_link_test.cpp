// The debugger link seen from a debugger: a client socket on 127.0.0.1 against the link's server
// (an ephemeral port), served by Debug_Update as the frame loop serves it; replies byte for byte,
// output and events with their caps, the ping datagram, and the link with no server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "input/Function_Interaction.h"
#include "input/IO_Main.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "debug_request.h"
#include "testing/test_clock.h"
#include "vm/Debug_Link.h"
#include "vm/VM_Exec.h"

namespace {
namespace debug_link_test {

using testing_net::Peer;
using testing_net::Words;

using debug_request::Request;
using debug_request::ResidentBytes;

class DebugLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Debug_InstallLink();
    ASSERT_TRUE(Debug_InitRemoteInterface(-1, false));
    ASSERT_GT(Debug_ServerPort(), 0);
  }
  void TearDown() override { Debug_Shutdown(); }

  // Serves the link until the client holds `count` bytes (or the time-out).
  std::string Exchange(Peer& peer, size_t count) {
    return debug_request::ServeAndReceive(peer, count, [] { Debug_Update(); });
  }
  // Connects and completes the connect handshake.
  void Connect(Peer& peer) {
    ASSERT_TRUE(peer.Connect(uint16_t(Debug_ServerPort())));
    const std::string hello = Exchange(peer, kHandshakeHelloSize);
    ASSERT_EQ(hello, std::string(kHandshakeHello, kHandshakeHelloSize));
    ASSERT_TRUE(peer.Send(Words({kHandshakeSig1, kHandshakeSig2, 16, 0})));
    const std::string reply = Exchange(peer, kHandshakeReplySize);
    ASSERT_EQ(reply, Words({kHandshakeSig3, kHandshakeSig4, 12}));
    for (int i = 0; i < 50 && !Debug_IsConnected(); ++i) Debug_Update();
    ASSERT_TRUE(Debug_IsConnected());
    Debug_TakeOutput();
  }
  // Serves the link a few times with nothing expected back.
  void Serve(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) Debug_Update();
  }
};

TEST_F(DebugLinkTest, BatchesAndPickedInstanceAreAnsweredByteForByte) {
  Peer peer;
  Connect(peer);
  ASSERT_TRUE(peer.Send(Request(19, Words({2, 15, 99}))));
  const std::string batch = Exchange(peer, 28);
  EXPECT_EQ(batch, Words({Debug_PacketMagic, 28, 19, 2, 15, 0xFFFFFFFFu, 99}));
  EXPECT_NE(Debug_TakeOutput().find("Debug_ReadCommand: unknown command 99\n"), std::string::npos);

  ASSERT_TRUE(peer.Send(Request(15)));
  EXPECT_EQ(Exchange(peer, 16), Words({Debug_PacketMagic, 16, 15, 0xFFFFFFFFu}));

  // A batch whose count is more than the packet holds is cut to the entries it carries: the six
  // words after the count (15 and five zeros of padding).
  ASSERT_TRUE(peer.Send(Request(19, Words({1000000, 15}))));
  EXPECT_EQ(Exchange(peer, 44), Words({Debug_PacketMagic, 44, 19, 6, 15, 0xFFFFFFFFu, 0, 0, 0, 0, 0}));
}

TEST_F(DebugLinkTest, UnknownCommandsGetNoReply) {
  Peer peer;
  Connect(peer);
  for (uint32_t command : {5u, 22u, 0u}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(peer.Send(Request(command)));
    Serve();
    EXPECT_EQ(peer.Receive(1, 20), "");
    EXPECT_NE(Debug_TakeOutput().find("Debug_ReadCommand: unknown command " + std::to_string(command) + "\n"),
              std::string::npos);
  }
}

TEST_F(DebugLinkTest, OutputDropsAWholeLineThatWouldNotFit) {
  const std::string big(kDebugOutputLimit - 10, 'a');
  Debug_AppendOutput(big.c_str());
  Debug_AppendOutput("this line is longer than ten\n");  // dropped whole
  Debug_AppendOutput("short\n");                          // fits
  const std::string out = Debug_TakeOutput();
  EXPECT_EQ(out, big + "short\n");
  EXPECT_EQ(Debug_TakeOutput(), "");
}

TEST_F(DebugLinkTest, TheEventListCapsAtFourThousandNinetySix) {
  for (int i = 0; i < kDebugEventLimit + 1; ++i) Debug_AddEvent(Debug_Event_Game, "event %d", i);
  std::vector<std::pair<uint16_t, std::string>> events;
  bool overflow = false;
  Debug_TakeEvents(&events, &overflow);
  ASSERT_EQ(events.size(), size_t(kDebugEventLimit));
  EXPECT_EQ(events.back().second, "event 4095");
  EXPECT_TRUE(overflow);
  // After the frame update took them, the list accepts events again.
  Debug_AddEvent(Debug_Event_Graphics, "after %s", "update");
  events.clear();
  Debug_TakeEvents(&events, &overflow);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, Debug_Event_Graphics);
  EXPECT_EQ(events[0].second, "after update");
  EXPECT_FALSE(overflow);
}

TEST_F(DebugLinkTest, ThePingReachesTheDebuggersPortUntilItConnects) {
  // The ping goes to the server's own port number, as a datagram.
  Debug_Shutdown();
  const uint16_t port = testing_net::FreePort();
  // A UDP endpoint on the port the link is told to use.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = testing_net::Loopback(port);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Peer pinged(fd);
  ASSERT_TRUE(Debug_InitRemoteInterface(port, false));
  std::string ping;
  for (int i = 0; i < 20 && ping.empty(); ++i) {
    Debug_Update();
    ping = pinged.ReceiveDatagram(100);
  }
  EXPECT_EQ(ping, testing_net::Framed("QVS:Ping"));
  // Connected: no more pings.
  Peer peer;
  Connect(peer);
  EXPECT_EQ(g_DebugLink.pingSocket, -1);
  EXPECT_FALSE(g_DebugLink.pinging);
}

TEST_F(DebugLinkTest, QuitClosesTheServerOnceTheDebuggerHasGone) {
  Peer peer;
  Connect(peer);
  ASSERT_TRUE(peer.Send(Request(20)));
  Serve();
  EXPECT_TRUE(Debug_ServerExists());  // still connected
  peer.Close();
  for (int i = 0; i < 200 && Debug_ServerExists(); ++i) Debug_Update();
  EXPECT_FALSE(Debug_ServerExists());
  EXPECT_FALSE(g_bVMDebuggerAttached);
}

TEST_F(DebugLinkTest, ADisconnectClearsBreakpointsAndResumes) {
  Peer peer;
  Connect(peer);
  ASSERT_TRUE(peer.Send(Request(3)));
  Serve();
  EXPECT_TRUE(Debug_IsPaused());
  peer.Close();
  for (int i = 0; i < 200 && Debug_IsConnected(); ++i) Debug_Update();
  EXPECT_FALSE(Debug_IsConnected());
  EXPECT_FALSE(Debug_IsPaused());
  EXPECT_TRUE(Debug_ServerExists());  // listening again
}

// While a modal dialog is open the "Debugger Thread" answers requests that read; the others wait
// for the main thread.
TEST_F(DebugLinkTest, TheDialogThreadAnswersReadsAndKeepsTheRest) {
  Peer peer;
  Connect(peer);
  g_InteractionNeighbours.debuggerStartDialogThread();
  EXPECT_TRUE(Debug_DialogThreadRunning());
  ASSERT_TRUE(peer.Send(Request(3)));
  ASSERT_TRUE(peer.Send(Request(15)));
  EXPECT_EQ(peer.Receive(16, debug_request::kWaitMs), Words({Debug_PacketMagic, 16, 15, 0xFFFFFFFFu}));
  EXPECT_FALSE(g_DebugLink.paused);
  g_InteractionNeighbours.debuggerStopDialogThread();
  EXPECT_FALSE(Debug_DialogThreadRunning());
  Debug_Update();
  EXPECT_TRUE(g_DebugLink.paused);
}

// While paused, a click picks the instance under the mouse: on empty room space the picked id is
// -1, and the next request 15 says so. A click within one frame (pressed, never down) picks too.
TEST_F(DebugLinkTest, AClickOnEmptyRoomSpacePicksNothing) {
  Peer peer;
  Connect(peer);
  CRoom room;
  CRoom* saved = Run_Room;
  Run_Room = &room;
  ASSERT_TRUE(peer.Send(Request(3)));
  Serve();
  ASSERT_TRUE(Debug_IsPaused());
  g_IO.windowMouseX = 40;
  g_IO.windowMouseY = 30;
  for (uint8_t* table : {g_IO.mouseDown, g_IO.mousePressed}) {  // left button of device 0
    g_DebugLink.pickedId = 100001;
    g_DebugLink.lastMouseDown = false;
    table[0] = 1;
    Debug_Update();
    table[0] = 0;
    EXPECT_EQ(g_DebugLink.pickedId, -1) << (table == g_IO.mouseDown ? "held" : "within one frame");
  }
  Run_Room = saved;
  ASSERT_TRUE(peer.Send(Request(15)));
  EXPECT_EQ(Exchange(peer, 16), Words({Debug_PacketMagic, 16, 15, 0xFFFFFFFFu}));
}

// A runtime error while the debugger is connected shows no dialog: the game waits in the paused
// loop with the error as the link's last error until the debugger runs it on.
Peer* g_errorClient = nullptr;
std::string g_errorSeen;
TEST_F(DebugLinkTest, AnErrorHoldsTheGameForTheDebugger) {
  Peer peer;
  Connect(peer);
  g_errorClient = &peer;
  g_errorSeen.clear();
  g_DebugLinkNeighbours.processMessages = [] {
    if (!g_errorSeen.empty()) return;
    g_errorSeen = g_DebugLink.lastError;
    g_errorClient->Send(Request(4));
  };
  EXPECT_FALSE(Error_ShowDialog("something failed", true));
  g_DebugLinkNeighbours.processMessages = nullptr;
  EXPECT_NE(g_errorSeen.find("something failed"), std::string::npos);
  EXPECT_TRUE(g_DebugLink.lastError.empty());
  EXPECT_FALSE(Debug_IsPaused());
}

// A header claiming 2 GB is dropped with the bytes after it rather than kept while they come: the
// resident set stays well under 64 MB larger, and the link answers the next request.
TEST_F(DebugLinkTest, AHeaderClaimingGigabytesIsDropped) {
  Peer peer;
  Connect(peer);
  const int64_t before = ResidentBytes();
  ASSERT_TRUE(peer.Send(Words({Debug_PacketMagic, 44, 0x7FFFFFF0u, 19})));
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 96; ++i) {
    ASSERT_TRUE(peer.Send(block));
    Serve(2);
  }
  Serve();
  EXPECT_LT(ResidentBytes() - before, int64_t(64) << 20);
  ASSERT_TRUE(peer.Send(Request(15)));
  EXPECT_EQ(Exchange(peer, 16), Words({Debug_PacketMagic, 16, 15, 0xFFFFFFFFu}));
}

// A client that never answers the hello holds the server's one place for 10 s at most: then it is
// let go and a debugger can connect.
TEST_F(DebugLinkTest, AClientSilentAfterTheHelloIsLetGo) {
  struct Clock {
    Clock() { testing_clock::TestClock::Install(); }
    ~Clock() { testing_clock::TestClock::Uninstall(); }
  } clock;
  Peer silent;
  ASSERT_TRUE(silent.Connect(uint16_t(Debug_ServerPort())));
  EXPECT_EQ(Exchange(silent, kHandshakeHelloSize).size(), size_t(kHandshakeHelloSize));
  testing_clock::TestClock::Advance(9 * 1000000LL);
  Serve();
  EXPECT_FALSE(silent.ClosedByPeer(50)) << "still within its 10 s";
  testing_clock::TestClock::Advance(2 * 1000000LL);
  Serve();
  EXPECT_TRUE(silent.ClosedByPeer(debug_request::kWaitMs));
  Peer debugger;
  Connect(debugger);
}

// A debugger the link lets go of gives the server's one place back, whatever the reason: the next
// debugger is greeted, not refused, and the link counts it connected.
TEST_F(DebugLinkTest, ADroppedDebuggerGivesItsPlaceBack) {
  const int32_t buffer = Buffer_Create(1 << 20, eBuffer_Fixed, 1);
  ASSERT_GE(buffer, 0);
  // 16,384 chunks of 1,024 bytes: a reply at its limit of 16 MB from a 128 KB request.
  std::string chunks = Words({16384});
  for (uint32_t i = 0; i < 16384; ++i) chunks += Words({uint32_t(buffer), i % 1024});
  const std::string big = Request(16, chunks);
  // The connection ends with a reset rather than an orderly close: a send to it fails.
  const auto reset = [](Peer& peer) {
    const linger abort{1, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    peer.Close();
  };
  const struct {
    const char* what;
    std::function<void(Peer&)> drop;
  } rows[] = {
      {"it does not read its replies",
       [&](Peer& peer) {
         // Sends fail once the link has let go of it.
         for (int i = 0; i < 4 && peer.Send(big); ++i) Serve(3);
       }},
      {"its connection fails while replies wait to be sent",
       [&](Peer& peer) {
         ASSERT_TRUE(peer.Send(big));
         Serve(3);
         ASSERT_FALSE(g_DebugLink.unsent.empty());
         reset(peer);
       }},
      {"its connection fails as a reply is sent",
       [&](Peer& peer) {
         ASSERT_TRUE(peer.Send(Request(15)));
         reset(peer);
       }},
      {"it closes the connection", [&](Peer& peer) { peer.Close(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Peer first;
    Connect(first);
    row.drop(first);
    for (int i = 0; i < 200 && Debug_IsConnected(); ++i) Debug_Update();
    EXPECT_FALSE(Debug_IsConnected());
    Peer next;
    Connect(next);
    EXPECT_EQ(Debug_TakeOutput().find("Client Refused"), std::string::npos);
    next.Close();
    for (int i = 0; i < 200 && Debug_IsConnected(); ++i) Debug_Update();
  }
  Buffer_Delete(buffer);
}

// The debug server refuses debuggers past its one; closed and opened again at once on its port (a
// game started again), it listens there and takes a debugger.
TEST_F(DebugLinkTest, TheServerOpensAgainAtOnceOnItsPortAfterRefusingABurst) {
  const int32_t port = Debug_ServerPort();
  Peer first;
  Connect(first);
  std::vector<Peer> burst(20);
  for (Peer& peer : burst) ASSERT_TRUE(peer.Connect(uint16_t(port)));
  Serve(20);
  for (Peer& peer : burst) {
    peer.Receive(64, 500);  // the refusal, if any
    EXPECT_TRUE(peer.ClosedByPeer(debug_request::kWaitMs));
    peer.Close();
  }
  EXPECT_NE(Debug_TakeOutput().find("Client Refused"), std::string::npos);
  first.Close();
  Debug_Shutdown();
  Debug_InstallLink();
  Debug_TakeOutput();
  ASSERT_TRUE(Debug_InitRemoteInterface(port, false)) << Debug_TakeOutput();
  EXPECT_EQ(Debug_ServerPort(), port);
  Peer again;
  Connect(again);
}

// Requests kept while a message box is open are bounded as the replies are: a debugger sending
// 4 MB requests that change the game (pause here) while the box is up has three kept and handled
// once it closes; the fourth would take what is kept past its bound, so the debugger is let go,
// its kept requests with it (none is handled), the console says why, and the runner grows by no
// more than the bound.
TEST_F(DebugLinkTest, RequestsKeptWhileADialogIsOpenAreBounded) {
  const std::string pause = Request(3, std::string(kDebugPacketMaxBytes - 16, '\0'));
  ASSERT_EQ(pause.size(), size_t(kDebugPacketMaxBytes));
  const struct {
    const char* what;
    int sent;
    bool kept;
  } rows[] = {
      {"five 4 MB requests: the fourth lets the debugger go", 5, false},
      {"three 4 MB requests are kept and handled once the box closes", 3, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Peer peer;
    Connect(peer);
    const int64_t before = ResidentBytes();
    g_InteractionNeighbours.debuggerStartDialogThread();
    ASSERT_TRUE(Debug_DialogThreadRunning());
    int sent = 0;
    for (; sent < row.sent && peer.Send(pause); ++sent) {
    }
    // A read after them: the dialog thread answers it once it has taken every request before it.
    const bool answered = peer.Send(Request(15)) && peer.Receive(16, debug_request::kWaitMs).size() == 16;
    EXPECT_EQ(answered, row.kept);
    if (!row.kept) { EXPECT_TRUE(peer.ClosedByPeer(debug_request::kWaitMs)); }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps what is given back for a while
    EXPECT_LT(ResidentBytes() - before, int64_t(kDebugKeptLimit) + (32 << 20));
#else
    (void)before;
#endif
    g_InteractionNeighbours.debuggerStopDialogThread();
    ASSERT_FALSE(Debug_DialogThreadRunning());
    EXPECT_FALSE(g_DebugLink.paused);
    Serve(20);
    EXPECT_EQ(g_DebugLink.paused, row.kept);
    EXPECT_EQ(Debug_IsConnected(), row.kept);
    const std::string out = Debug_TakeOutput();
    EXPECT_EQ(out.find("the debugger sent more than is kept while a message box is open") != std::string::npos, !row.kept)
        << out;
    Debug_SetPaused(false);
    peer.Close();
    for (int i = 0; i < 200 && Debug_IsConnected(); ++i) Debug_Update();
  }
}

TEST(DebugLinkDormant, WithoutAServerNothingHappens) {
  Debug_InstallLink();
  ASSERT_FALSE(Debug_ServerExists());
  Debug_Update();
  EXPECT_FALSE(Debug_IsConnected());
  EXPECT_FALSE(g_bVMDebuggerAttached);
  Debug_StartDialogThread();
  EXPECT_FALSE(Debug_DialogThreadRunning());
  Debug_StopDialogThread();
  Debug_AddEvent(Debug_Event_Game, "x");
  std::vector<std::pair<uint16_t, std::string>> events;
  Debug_TakeEvents(&events, nullptr);
  EXPECT_TRUE(events.empty());
}

}  // namespace debug_link_test
}  // namespace
