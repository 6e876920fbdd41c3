// The network builtins as compiled scripts use them, over loopback: the jam client's login road
// on a raw server, a full server refusing its next client, the runner's handshake failing and
// succeeding, connects to closed ports, framed packets both ways, datagrams and servers of them,
// broadcasts on the twin, the socket table's slots, the builtins' errors and the mended sends,
// among them sends to a peer that reads nothing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Network_Server.h"
#include "net/WebSocket_Frames.h"
#include "net_fixture.h"
#include "net_peer.h"

namespace {
namespace network_builtins_test {

using testing_net::Framed;
using testing_net::g_events;
using testing_net::g_twin;
using testing_net::Listener;
using testing_net::NetTest;
using testing_net::Peer;
using testing_net::Words;

// Objects through which the event handlers below call script functions by name. What net_record is
// given comes back to the tests as g_events, so a handler that skips it leaves the tests waiting
// for events.
script::Function fn_net_record("net_record");
script::Function fn_ds_map_find_value("ds_map_find_value");
script::Function fn_buffer_create("buffer_create");
script::Function fn_buffer_write("buffer_write");
script::Function fn_buffer_tell("buffer_tell");
script::Function fn_buffer_delete("buffer_delete");
script::Function fn_network_send_raw("network_send_raw");
script::Function fn_network_destroy("network_destroy");

// Reads the built-in variable async_load through self, looking its index up by name on each call.
// The result is the map of the event being handled, which the handlers pass to ds_map_find_value,
// so it is read afresh inside each handler and not kept between events.
script::Value AsyncLoad(TdObjectBase* self) {
  return script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")});
}

// The jam client's login listener: it notes every networking event, answers the browser's
// request on the client's socket, and closes the server once the browser has gone.
QVL_EVENT(obj_net_jam, Other, 68) {
  QVL_FRAME;
  script::Value load = AsyncLoad(self);
  // Recorded before anything is answered or destroyed: the packet's buffer lives just as long as
  // its event, and the test checks both its bytes and that it was live.
  script::Call(self, other, fn_net_record, load);
  // Type 1 is a new connection, 2 a connection that ended, 3 data. A connection event matches
  // neither branch below, so it is recorded and gets no answer.
  script::Value type = script::Call(self, other, fn_ds_map_find_value, load, "type");
  if (type == 3.0) {
    script::Value reply = script::Call(self, other, fn_buffer_create, 256.0, 1.0, 1.0);
    script::Call(self, other, fn_buffer_write, reply, 13.0, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nlogged in");
    // In a data event "id" is the client's own slot, which is where the answer must go. In the
    // disconnect event handled below, "id" is the server's slot and the client's is under
    // "socket".
    script::Value client = script::Call(self, other, fn_ds_map_find_value, load, "id");
    // The size comes from buffer_tell, the position after the write, so just the written text goes
    // out and not the 256 bytes the buffer was created with.
    script::Call(self, other, fn_network_send_raw, client, reply, script::Call(self, other, fn_buffer_tell, reply));
    // A new reply buffer is made for each data event, so it is deleted here, once the send has
    // returned; otherwise they would pile up.
    script::Call(self, other, fn_buffer_delete, reply);
  } else if (type == 2.0) {
    // Here "id" names the listening server, so this destroys the server itself and not the client
    // that left. The test sees the effect as a socket table without used slots.
    script::Call(self, other, fn_network_destroy, script::Call(self, other, fn_ds_map_find_value, load, "id"));
  }
}

// Notes every networking event and nothing else.
QVL_EVENT(obj_net_listen, Other, 68) {
  QVL_FRAME;
  script::Call(self, other, fn_net_record, AsyncLoad(self));
}

// A script that gets the builtins wrong when a packet comes: each call inside try/catch, the
// error's message handed to the test.
script::Function fn_network_connect("network_connect");
// Shares the handler's three wrong calls with the two functions around it; net_error carries a
// caught message to the list that g_errorSink points to.
script::Function fn_network_set_config("network_set_config");
script::Function fn_net_error("net_error");

QVL_EVENT(obj_net_misuse, Other, 68) {
  QVL_FRAME;
  script::Value load = AsyncLoad(self);
  script::Value client = script::Call(self, other, fn_ds_map_find_value, load, "id");
  script::Value buffer = script::Call(self, other, fn_ds_map_find_value, load, "buffer");
  // Captures self and other by reference, which holds because TryCatch runs it before the handler
  // returns. The three calls below have a TryCatch of their own, so one error does not keep the
  // next call from being made, and the messages arrive in call order.
  auto report = [&](const script::Value& e) { script::Call(self, other, fn_net_error, e); };
  // The last argument is an option: 1 asks for binary, 2 for text, and 3 sets both at once, which
  // is refused. The connect below lacks its port argument, and 42 is no known configuration
  // parameter.
  script::TryCatch([&] { script::Call(self, other, fn_network_send_raw, client, buffer, 1.0, 3.0); }, report);
  script::TryCatch([&] { script::Call(self, other, fn_network_connect, client, "127.0.0.1"); }, report);
  script::TryCatch([&] { script::Call(self, other, fn_network_set_config, 42.0); }, report);
}

// The error messages scripts caught, in order. It outlives a single test, so SetUp empties it and
// points the fixture's sink at it again.
std::vector<std::string> g_errors;

// The values are the positions of the objects in the list given to LoadObjects in SetUp.
// Reordering or inserting there without changing this enum would make Create build another object
// than the test names.
enum TestObject { kJam = 0, kListen = 1, kMisuse = 2 };

// Adds to the network fixture the three listener objects above and two views of the socket table,
// so that tests can check slots and client counts as well as what scripts see.
class NetworkBuiltinsTest : public NetTest {
 protected:
  // The base fixture is set up first, since LoadObjects builds on it. A failed load ends the
  // set-up at the ASSERT, before the sink and the event lists are touched.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(LoadObjects({
        Object("obj_net_jam", -1, {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_net_jam_Other_68")}),
        Object("obj_net_listen", -1,
               {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_net_listen_Other_68")}),
        Object("obj_net_misuse", -1,
               {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_net_misuse_Other_68")}),
    }));
    g_errors.clear();
    testing_net::g_errorSink = &g_errors;
    // Comes after LoadObjects so that the handlers of the objects just loaded are there to be
    // listed.
    Object_BuildEventLists();
  }
  // Follows the slot's server pointer without a check, so the slot must hold a living server: use
  // it after a create that returned 0 or more and before the destroy.
  tdServer* ServerAt(int32_t slot) { return SocketTable_Slot(slot)->server; }
  // Adds up the used flags over the whole table. A listening server counts as one and so does each
  // client it accepted, so a server with ten clients gives 11.
  int32_t UsedSlots() {
    int32_t n = 0;
    for (int32_t i = 0; i < kSocketTableSize; ++i) n += SocketTable_Slot(i)->used;
    return n;
  }
};

// Follows one browser login from connection to teardown: the three events arrive in the order 1,
// 3, 2, and their fields must agree with one another on slots, ports and addresses.
TEST_F(NetworkBuiltinsTest, TheJamLoginRoadOnARawServer) {
  Create(kJam);
  // The port is free but no longer held when this returns, so another process could take it before
  // the server does. The check on the returned slot stops the test in that case.
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {eSocketType_tcp, port, 10}));
  ASSERT_GE(server, 0);

  Peer browser;
  ASSERT_TRUE(browser.Connect(port));
  const std::string request = "GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The system completes a TCP connect from the listen queue, so the request can be sent before
  // the server has run a frame. Both the connection and the data event then follow from the frames
  // run below.
  browser.Send(request);
  ASSERT_TRUE(EventsUntil(2));
  // Taken as a copy because g_events goes on growing, and a reference into it could be left
  // dangling by the time the disconnect event is compared with this one.
  const testing_net::NetEvent connect = g_events[0];
  EXPECT_EQ(connect.Int("type"), 1);
  EXPECT_EQ(connect.Int("id"), server);
  const int32_t client = connect.Int("socket");
  EXPECT_NE(client, server);
  // "port" is the port the server listens on and "other_port" the browser's own ephemeral one. The
  // disconnect event must report the same pair, although the connection has gone by then.
  EXPECT_EQ(connect.Int("port"), port);
  EXPECT_EQ(connect.Int("other_port"), browser.Port());
  EXPECT_EQ(connect.Get("ip"), "127.0.0.1");

  const testing_net::NetEvent data = g_events[1];
  EXPECT_EQ(data.Int("type"), 3);
  EXPECT_EQ(data.Int("id"), client);
  EXPECT_EQ(data.Int("size"), static_cast<int>(request.size()));
  EXPECT_EQ(data.bytes, request);
  EXPECT_TRUE(data.bufferLive);
  EXPECT_EQ(data.Get("ip"), "127.0.0.1");
  EXPECT_EQ(data.Int("port"), port);
  EXPECT_EQ(data.Get("message_type"), "<none>");
  // The buffer's id is still in the recorded event, but looking it up now finds nothing. A script
  // that wants the bytes later has to copy them during the event.
  EXPECT_EQ(Buffer_Get(data.Int("buffer")), nullptr) << "the buffer is gone after the event";

  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nlogged in";
  // 47 bytes: 38 of header, with its blank line, and the 9 of "logged in" that Content-Length
  // announces.
  EXPECT_EQ(browser.Receive(answer.size()), answer);
  browser.Close();
  ASSERT_TRUE(EventsUntil(3));
  const testing_net::NetEvent gone = g_events[2];
  EXPECT_EQ(gone.Int("type"), 2);
  EXPECT_EQ(gone.Int("id"), server);
  EXPECT_EQ(gone.Int("socket"), client);
  EXPECT_EQ(gone.Int("port"), port);
  EXPECT_EQ(gone.Int("other_port"), connect.Int("other_port"));
  EXPECT_EQ(gone.Get("ip"), "127.0.0.1");
  // Extra frames give a repeated or late event the time to appear. Without them the count of three
  // would prove little, since EventsUntil stops waiting as soon as the third is there.
  SomeFrames(3);
  EXPECT_EQ(g_events.size(), 3u);
  EXPECT_EQ(UsedSlots(), 0) << "the script destroyed the server";
}

// Fills a server of ten clients and connects an eleventh, which must be told so and closed without
// the script hearing of it.
TEST_F(NetworkBuiltinsTest, AFullServerSendsTheNextClientAway) {
  Create(kListen);
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {eSocketType_tcp, port, 10}));
  // One at a time: the listen backlog is short, and a connect beyond it waits for the accept.
  std::vector<Peer> peers(11);
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(peers[i].Connect(port));
    ASSERT_TRUE(EventsUntil(i + 1));
  }
  ASSERT_TRUE(peers[10].Connect(port));
  // The eleventh connect succeeds at the TCP level; the refusal comes later, when a frame of the
  // server takes the connection from the queue.
  ASSERT_TRUE(FramesUntil([&] { return Printed("Client Refused: 127.0.0.1\n"); }));
  ASSERT_TRUE(FramesUntil([&] { return peers[10].Waiting(); }));  // a raw server's peer may still speak first
  EXPECT_EQ(peers[10].Receive(100), "QV:BYE");
  EXPECT_TRUE(peers[10].ClosedByPeer());
  SomeFrames(5);
  // Ten events for eleven connects: a refused peer raises none. It holds no slot either, so the 11
  // used slots are the server and its ten clients.
  EXPECT_EQ(g_events.size(), 10u);
  EXPECT_EQ(ServerAt(server)->m_clientCount, 10);
  EXPECT_EQ(UsedSlots(), 11);
}

// A full server whose peers speak first (raw TCP, WebSocket) answers a refused peer's HTTP request
// in HTTP (a browser shows the page), and anything else with the refusal bytes; the peers of the
// runner's handshake wait for the server and get the refusal bytes at once.
TEST_F(NetworkBuiltinsTest, AFullServerAnswersARefusedBrowserInHttp) {
  Create(kListen);
  const std::string get = "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
  // The peer sends `first` as soon as it is connected and `then` after the refusal was printed.
  // `answer` is how the reply must begin; for "QV:BYE" it is the whole reply.
  struct Case {
    const char* create;
    int type;
    std::string first, then, answer;
  };
  // "GE" followed by "T / HTTP/1.1" must be recognised as a request across two sends, while "GE"
  // alone ends in the refusal bytes. "GET/" lacks the space after the method and does not count as
  // HTTP. The last row sends a proper GET to a server that uses the runner's handshake and still
  // gets the refusal bytes.
  const Case cases[] = {
      {"network_create_server_raw", eSocketType_tcp, get, "", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"network_create_server_raw", eSocketType_tcp, "POST /token HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "",
       "HTTP/1.1 503 Service Unavailable\r\n"},
      {"network_create_server_raw", eSocketType_tcp, "GE", "T / HTTP/1.1\r\n\r\n", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"network_create_server_raw", eSocketType_tcp, "hello", "", "QV:BYE"},
      {"network_create_server_raw", eSocketType_tcp, "GET/ HTTP/1.1\r\n\r\n", "", "QV:BYE"},
      {"network_create_server_raw", eSocketType_tcp, "", "", "QV:BYE"},  // says nothing: sent away after a wait
      {"network_create_server_raw", eSocketType_tcp, "GE", "", "QV:BYE"},
      {"network_create_server", eSocketType_ws, get, "", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"network_create_server", eSocketType_tcp, get, "", "QV:BYE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.create) + " " + std::to_string(c.type) + " " + c.first + "|" + c.then);
    // Discards what earlier cases printed. The lines waited for below are the same in each case,
    // so an old one would end the wait too soon.
    TakeDebug();
    const uint16_t port = testing_net::FreePort();
    const int32_t server = static_cast<int32_t>(Call(c.create, {c.type, port, 1}));
    ASSERT_GE(server, 0);
    Peer first, refused;
    ASSERT_TRUE(first.Connect(port));
    // The server takes one client. Waiting for this line makes sure that `first` has the place
    // before `refused` connects; otherwise it would be open which of them is turned away.
    ASSERT_TRUE(FramesUntil([&] { return Printed("Connected: 127.0.0.1\n"); }));
    ASSERT_TRUE(refused.Connect(port));
    if (!c.first.empty()) refused.Send(c.first);
    ASSERT_TRUE(FramesUntil([&] { return Printed("Client Refused: 127.0.0.1\n"); }));
    if (!c.then.empty()) refused.Send(c.then);
    ASSERT_TRUE(FramesUntil([&] { return refused.Waiting(); }));
    // Asks for more bytes than the answer has, so the read ends with the peer's close or after 200
    // ms and also picks up anything sent behind the expected text.
    const std::string answer = refused.Receive(4096, 200);
    // rfind with position 0 can match just at the start, so a result of 0 means that the answer
    // begins with the expected text.
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    if (c.answer != "QV:BYE") {
      EXPECT_NE(answer.find("Content-Length: "), std::string::npos) << answer;
      EXPECT_NE(answer.find("</html>"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, "QV:BYE");
    }
    EXPECT_TRUE(refused.ClosedByPeer());
    EXPECT_EQ(ServerAt(server)->m_clientCount, 1);
    Call("network_destroy", {server});
  }
}

// Peers arriving together at a full server are all accepted and refused in the pass that sees
// them (none left to a later pass, none dropped by a short listen queue and retried by its system
// a second later): after two frames every one of them has its answer.
TEST_F(NetworkBuiltinsTest, AFullServerRefusesEveryPeerOfABurstInOnePass) {
  Create(kListen);
  constexpr int kBurst = 30;
  struct Case {
    const char* create;
    int type;
    std::string first;  // what each refused peer sends at once
  };
  // The raw and WebSocket peers speak at once, so their refusal is due without a wait for first
  // bytes. A peer of the runner's handshake waits for the server and therefore sends nothing.
  const Case cases[] = {
      {"network_create_server_raw", eSocketType_tcp, "hello"},
      {"network_create_server", eSocketType_ws, "hello"},
      {"network_create_server", eSocketType_tcp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.create) + " " + std::to_string(c.type));
    const uint16_t port = testing_net::FreePort();
    const int32_t server = static_cast<int32_t>(Call(c.create, {c.type, port, 1}));
    ASSERT_GE(server, 0);
    Peer first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(FramesUntil([&] { return Printed("Connected: 127.0.0.1\n"); }));
    TakeDebug();
    std::vector<Peer> burst(kBurst);
    // No frame runs in this loop, so the 30 connections gather in the listen queue and the server
    // meets them together.
    for (Peer& peer : burst) {
      ASSERT_TRUE(peer.Connect(port));
      if (!c.first.empty()) peer.Send(c.first);
    }
    // A fixed number of frames and not a wait for a condition: a server that refused a few peers
    // per frame would get there in the end, and this has to fail it.
    SomeFrames(2);
    const std::string printed = TakeDebug();
    size_t refused = 0;
    // Counts the refusal lines. Stepping `at` one past the start of a match lets the next search
    // find the following line; when find gives npos, the condition ends the loop before the
    // increment.
    for (size_t at = 0; (at = printed.find("Client Refused: 127.0.0.1\n", at)) != std::string::npos; ++at) ++refused;
    EXPECT_EQ(refused, size_t(kBurst));
    for (Peer& peer : burst) {
      EXPECT_EQ(peer.Receive(6, 200), "QV:BYE");
      EXPECT_TRUE(peer.ClosedByPeer());
    }
    EXPECT_EQ(ServerAt(server)->m_clientCount, 1);
    Call("network_destroy", {server});
  }
}

// A server that refused a burst of peers closed those connections first, so they wait out their
// close on its port; a server opened again on that port at once (the game destroyed it, or was
// started again) serves: its bind goes through on the first try and it accepts a peer.
TEST_F(NetworkBuiltinsTest, AServerOpensAgainAtOnceOnThePortWhereItRefusedABurst) {
  // The side that closes a TCP connection first keeps it in TIME_WAIT, which can block a later
  // bind to the same port. Here that side is the server, for 40 connections, and it must still
  // open again at once.
  Create(kListen);
  constexpr int kBurst = 40;
  struct Case {
    const char* create;
    int type;
    bool speaksFirst;
  };
  const Case cases[] = {
      {"network_create_server", eSocketType_tcp, false},
      {"network_create_server_raw", eSocketType_tcp, true},
      {"network_create_server", eSocketType_ws, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.create) + " " + std::to_string(c.type));
    TakeDebug();
    const uint16_t port = testing_net::FreePort();
    int32_t server = static_cast<int32_t>(Call(c.create, {c.type, port, 1}));
    ASSERT_GE(server, 0);
    Peer first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(FramesUntil([&] { return Printed("Connected: 127.0.0.1\n"); }));
    std::vector<Peer> burst(kBurst);
    for (Peer& peer : burst) {
      ASSERT_TRUE(peer.Connect(port));
      if (c.speaksFirst) peer.Send("hello");  // a peer of a raw or WebSocket server may speak first
    }
    SomeFrames(2);
    // Each refused peer is closed by the server first; the peer closes its end once it sees that.
    for (Peer& peer : burst) {
      // Reading up to the server's close before closing this end fixes the order of the two
      // closes. Were the peer to close first, TIME_WAIT would be on its side and the second bind
      // would be no test.
      EXPECT_EQ(peer.Receive(6, 200), "QV:BYE");
      EXPECT_TRUE(peer.ClosedByPeer());
      peer.Close();
    }
    Call("network_destroy", {server});
    // Closed after the destroy, so that the server is the first to close this connection as well.
    first.Close();
    TakeDebug();
    server = static_cast<int32_t>(Call(c.create, {c.type, port, 1}));
    EXPECT_GE(server, 0) << debug.text;
    EXPECT_FALSE(Printed("Can't bind port")) << debug.text;
    // The check above does not end the test, so a failed create moves on to the next kind of
    // server instead of connecting to a port nobody serves.
    if (server < 0) continue;
    Peer again;
    ASSERT_TRUE(again.Connect(port));
    EXPECT_TRUE(FramesUntil([&] { return Printed("Connected: 127.0.0.1\n"); })) << debug.text;
    Call("network_destroy", {server});
  }
  // A port that a server listens on stays its own: a second server there is refused.
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_tcp, port, 1}));
  ASSERT_GE(server, 0);
  TakeDebug();
  // The counterpart of the cases above: remains of closed connections may be bound over, a living
  // listener may not. The create returns -1 and says that the retry with SO_REUSEADDR failed too.
  EXPECT_EQ(Call("network_create_server", {eSocketType_tcp, port, 1}), -1);
  EXPECT_TRUE(Printed("Can't bind port even with SO_REUSEADDR\n")) << debug.text;
  Call("network_destroy", {server});
}

// Plays the client's part of the login by hand: the server sends its hello, the client answers
// with four words, and the server confirms with three. The connection event is due after that
// exchange and not at the accept.
TEST_F(NetworkBuiltinsTest, TheRunnersHandshakeRefusesAWrongAnswerAndAcceptsTheRightOne) {
  Create(kListen);
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_tcp, port, 4}));
  // The length is given because the hello ends with a zero byte that goes over the wire: 17
  // characters and the zero make 18. Built from the literal alone, the string would stop at 17.
  const std::string hello("QV:Zeruve-Connect\0", 18);

  Peer wrong;
  ASSERT_TRUE(wrong.Connect(port));
  EXPECT_TRUE(FramesUntil([&] { return wrong.Waiting(); }));
  EXPECT_EQ(wrong.Receive(18), hello);
  // Just the second signature is wrong, by one, so the server must compare both words and not
  // accept an answer by its first.
  wrong.Send(Words({kHandshakeSig1, kHandshakeSig2 + 1, 16, 0}));
  ASSERT_TRUE(FramesUntil([&] { return Printed("ERROR: login failed\n"); }));
  EXPECT_TRUE(wrong.ClosedByPeer());
  SomeFrames(5);
  // A peer that fails the login leaves no trace for the script: no connection event, no disconnect
  // event, and the client count is back at 0.
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(ServerAt(server)->m_clientCount, 0);

  Peer right;
  ASSERT_TRUE(right.Connect(port));
  EXPECT_TRUE(FramesUntil([&] { return right.Waiting(); }));
  EXPECT_EQ(right.Receive(18), hello);
  // The answer arrives in two pieces, with the first packet behind it.
  const std::string answer = Words({kHandshakeSig1, kHandshakeSig2, 16, 0});
  // Cuts the 16-byte answer inside its second word. The second send carries the other 9 bytes and
  // a whole framed packet of 17, so the server has to keep what follows the answer and read it as
  // the first packet.
  right.Send(answer.substr(0, 7));
  SomeFrames(3);
  right.Send(answer.substr(7) + Framed("first"));
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(right.Receive(12), Words({kHandshakeSig3, kHandshakeSig4, 12}));
  EXPECT_EQ(g_events[0].Int("type"), 1);
  EXPECT_EQ(g_events[0].Int("id"), server);
  const int32_t client = g_events[0].Int("socket");
  EXPECT_EQ(g_events[1].Int("type"), 3);
  EXPECT_EQ(g_events[1].bytes, "first");

  // Two packets in one read arrive in order; a packet split over two reads arrives once.
  right.Send(Framed("two") + Framed("three") + Framed("four").substr(0, 9));
  SomeFrames(5);
  right.Send(Framed("four").substr(9));
  ASSERT_TRUE(EventsUntil(5));
  EXPECT_EQ(g_events[2].bytes, "two");
  EXPECT_EQ(g_events[3].bytes, "three");
  EXPECT_EQ(g_events[4].bytes, "four");
  // A packet of no bytes is an event of size 0 with a buffer.
  right.Send(Framed(""));
  ASSERT_TRUE(EventsUntil(6));
  EXPECT_EQ(g_events[5].Int("size"), 0);
  EXPECT_TRUE(g_events[5].bufferLive);
  // Drops the empty packet's event so that the disconnect below becomes the sixth again; with it
  // left in place, EventsUntil(6) would return at once.
  g_events.pop_back();

  // The script's framed packet to the client: the result counts the header.
  const int32_t buffer = BufferOf("to client");
  // 9 bytes of payload and the 12-byte header give 21, where network_send_raw reports the payload
  // alone.
  EXPECT_EQ(Call("network_send_packet", {client, buffer, 9}), 21);
  EXPECT_EQ(right.Receive(21), Framed("to client"));

  right.Close();
  ASSERT_TRUE(EventsUntil(6));
  EXPECT_EQ(g_events[5].Int("type"), 2);
  EXPECT_EQ(g_events[5].Int("socket"), client);
}

TEST_F(NetworkBuiltinsTest, AClientTheHelloDoesNotReachIsFreedWithItsSlot) {
  Create(kListen);
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_tcp, port, 4}));
  // 18 is the length of the server's hello, so the twin refuses that send and leaves sends of
  // other sizes alone. The client is lost after it was accepted but before its login.
  g_twin.refuseSendsOfSize = 18;
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(FramesUntil([&] { return Printed("send error"); }));
  EXPECT_TRUE(peer.ClosedByPeer());
  // The one slot left is the server's: the client's was given back. As the login was never
  // finished, no event follows either.
  EXPECT_EQ(UsedSlots(), 1);
  EXPECT_EQ(ServerAt(server)->m_clientCount, 0);
  SomeFrames(5);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(NetworkBuiltinsTest, TheRunnersOwnClientConnectsToItsServer) {
  Create(kListen);
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_tcp, port, 4}));
  // Synchronous: the connect runs the server's poll while it waits for its handshake.
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  EXPECT_EQ(Call("network_connect", {socket, "localhost", port}), 0);
  EXPECT_TRUE(Printed("Handshake completed."));
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("type"), 1);
  EXPECT_EQ(g_events[0].Int("id"), server);
  const int32_t client = g_events[0].Int("socket");

  const int32_t buffer = BufferOf("ping");
  // 4 bytes of payload and 12 of header. The receiving side strips the header again, so the event
  // holds "ping" alone.
  EXPECT_EQ(Call("network_send_packet", {socket, buffer, 4}), 16);
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].Int("id"), client);
  EXPECT_EQ(g_events[1].bytes, "ping");
  EXPECT_EQ(Call("network_send_packet", {client, buffer, 4}), 16);
  ASSERT_TRUE(EventsUntil(3));
  // Data reaching a socket the script made itself comes under that socket's own slot, with the
  // address and port of the server it connected to.
  EXPECT_EQ(g_events[2].Int("id"), socket);
  EXPECT_EQ(g_events[2].Get("ip"), "127.0.0.1");
  EXPECT_EQ(g_events[2].Int("port"), port);

  // Asynchronous: the outcome arrives as event 4 after the handshake.
  const int32_t later = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  // Returns the socket's slot at once, which says nothing about success; that comes with the type
  // 4 event.
  EXPECT_EQ(Call("network_connect_async", {later, "127.0.0.1", port}), later);
  // Looks for a type 4 event and not for a number of events, because the server's own connection
  // event for this client lands in the same list and may come before or after it.
  ASSERT_TRUE(FramesUntil([&] {
    for (const auto& e : g_events)
      if (e.Int("type") == 4) return true;
    return false;
  }));
  SomeFrames(3);
  int fours = 0, connects = 0;
  for (const auto& e : g_events) {
    if (e.Int("type") == 4) {
      ++fours;
      EXPECT_EQ(e.Int("socket"), later);
      EXPECT_EQ(e.Int("id"), later);
      EXPECT_EQ(e.Int("succeeded"), 1);
      EXPECT_EQ(e.Get("ip"), "127.0.0.1");
    }
    connects += e.Int("type") == 1;
  }
  // The outcome is reported once. The two connection events are the server's, one for the
  // synchronous client and one for the asynchronous one.
  EXPECT_EQ(fours, 1);
  EXPECT_EQ(connects, 2);
}

TEST_F(NetworkBuiltinsTest, ConnectsToAClosedPortFail) {
  Create(kListen);
  const uint16_t closed = testing_net::FreePort();
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  EXPECT_LT(Call("network_connect", {socket, "127.0.0.1", closed}), 0);
  // The address, the port and the system's reason.
  EXPECT_TRUE(Printed("Socket error connecting to 127.0.0.1 port " + std::to_string(closed) + ": Connection refused\n"));
  // The failed connect gives up the system handle but keeps the slot, which is why the script can
  // use the same socket number for the attempts that follow.
  EXPECT_EQ(SocketTable_Slot(socket)->socket->m_handle, plat::kInvalidSocket);
  EXPECT_LT(Call("network_connect_raw", {socket, "127.0.0.1", closed}), 0);
  SomeFrames(5);
  // A synchronous connect reports its failure through the return value alone; the frames run
  // before this would have delivered an event.
  EXPECT_TRUE(g_events.empty());

  // The same socket connects again with a new handle.
  Listener listener;
  // Test and runner share a thread, yet this does not hang: the system completes the connection
  // from the listener's queue, before Accept is called.
  EXPECT_EQ(Call("network_connect_raw", {socket, "127.0.0.1", listener.Port()}), 0);
  Peer accepted = listener.Accept();
  EXPECT_GE(accepted.fd(), 0);

  // Asynchronous: one event, not succeeded.
  const int32_t async = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  EXPECT_EQ(Call("network_connect_async", {async, "127.0.0.1", closed}), async);
  ASSERT_TRUE(EventsUntil(1));
  SomeFrames(5);
  // Exactly one event, even after five more frames: a failed attempt is neither reported twice nor
  // tried again with a second report.
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].Int("type"), 4);
  EXPECT_EQ(g_events[0].Int("socket"), async);
  EXPECT_EQ(g_events[0].Int("succeeded"), 0);

  // A raw asynchronous connect that succeeds reads the peer's bytes without framing.
  g_events.clear();
  const int32_t raw = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  EXPECT_EQ(Call("network_connect_raw_async", {raw, "127.0.0.1", listener.Port()}), raw);
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("succeeded"), 1);
  Peer peer = listener.Accept();
  peer.Send("raw bytes");
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].bytes, "raw bytes");
  EXPECT_EQ(g_events[1].Int("id"), raw);
}

// A datagram that carries a complete frame is delivered without its header, and one that does not
// is delivered as it came. The events carry the sender's address, as there is no connection to
// know it from.
TEST_F(NetworkBuiltinsTest, DatagramsAndDatagramServers) {
  Create(kListen);
  const uint16_t port = testing_net::FreePort(true);
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket_ext", {eSocketType_udp, port}));
  ASSERT_GE(socket, 0);
  Peer peer;
  peer.OpenUdp();
  // An empty datagram first: it must not hold up those behind it.
  peer.SendTo(port, "");
  peer.SendTo(port, Framed("framed"));
  peer.SendTo(port, "short");
  // The header announces 99 bytes but three follow. Such a datagram is handed over whole, header
  // included, because no later read can complete it.
  peer.SendTo(port, Words({0xDEADC0DE, 12, 99}) + "cut");
  // Four datagrams but three events: the empty one raises none.
  ASSERT_TRUE(EventsUntil(3));
  EXPECT_EQ(g_events[0].bytes, "framed");
  EXPECT_EQ(g_events[1].bytes, "short");
  EXPECT_EQ(g_events[2].bytes, Words({0xDEADC0DE, 12, 99}) + "cut");
  EXPECT_EQ(g_events[0].Get("ip"), "127.0.0.1");
  // The sender's port, which a script needs for its reply. On a connected TCP client the same
  // field holds the port it connected to.
  EXPECT_EQ(g_events[0].Int("port"), peer.Port());
  EXPECT_EQ(g_events[0].Int("id"), socket);

  const int32_t buffer = BufferOf("answer");
  EXPECT_EQ(Call("network_send_udp", {socket, "127.0.0.1", peer.Port(), buffer, 6}), 18);
  EXPECT_EQ(peer.ReceiveDatagram(), Framed("answer"));
  EXPECT_EQ(Call("network_send_udp_raw", {socket, "localhost", peer.Port(), buffer, 6}), 6);
  EXPECT_EQ(peer.ReceiveDatagram(), "answer");
  EXPECT_EQ(Call("network_send_udp", {socket, "", peer.Port(), buffer, 6}), -1) << "no such host";

  // A datagram server delivers under its own slot.
  g_events.clear();
  const uint16_t serverPort = testing_net::FreePort(true);
  const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_udp, serverPort, 4}));
  ASSERT_GE(server, 0);
  peer.SendTo(serverPort, Framed("to server"));
  peer.SendTo(serverPort, "unframed");
  ASSERT_TRUE(EventsUntil(2));
  // Datagram peers get no slot of their own: the server's slot is the "id" of the event, and the
  // same slot serves to send the answer below.
  EXPECT_EQ(g_events[0].Int("id"), server);
  EXPECT_EQ(g_events[0].bytes, "to server");
  EXPECT_EQ(g_events[1].bytes, "unframed");
  EXPECT_EQ(g_events[1].Int("port"), peer.Port());
  EXPECT_EQ(Call("network_send_udp_raw", {server, "127.0.0.1", peer.Port(), buffer, 6}), 6);
  EXPECT_EQ(peer.ReceiveDatagram(), "answer");
}

TEST_F(NetworkBuiltinsTest, BroadcastsGoOutOnASeparateHandle) {
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_udp}));
  const int32_t buffer = BufferOf("hello all");
  // The twin records broadcasts instead of putting them on the network. The two sends take 9 and
  // then 5 bytes of one buffer, so the second must be cut to "hello".
  EXPECT_EQ(Call("network_send_broadcast", {socket, 9999, buffer, 9}), 9);
  EXPECT_EQ(Call("network_send_broadcast", {socket, 9998, buffer, 5}), 5);
  ASSERT_EQ(g_twin.broadcasts.size(), 2u);
  EXPECT_EQ(g_twin.broadcasts[0].port, 9999);
  EXPECT_EQ(g_twin.broadcasts[0].bytes, "hello all");
  EXPECT_EQ(g_twin.broadcasts[1].bytes, "hello");
  ASSERT_EQ(g_twin.broadcastHandles.size(), 1u) << "made once, then reused";
  EXPECT_NE(g_twin.broadcastHandles[0], SocketTable_Slot(socket)->socket->m_handle);
  // A buffer id that does not exist raises a script error, whereas a size of 10 on a 9-byte buffer
  // merely returns -1.
  EXPECT_EQ(ErrorOf("network_send_broadcast", {socket, 9999, 999, 1}), "Illegal Buffer ID");
  EXPECT_EQ(Call("network_send_broadcast", {socket, 9999, buffer, 10}), -1) << "more than the buffer holds";
}

TEST_F(NetworkBuiltinsTest, SlotsAreReusedLowestFirstAndServersTakeTheirClientsAlong) {
  EXPECT_EQ(Call("network_create_socket", {eSocketType_tcp}), 0);
  EXPECT_EQ(Call("network_create_socket", {eSocketType_tcp}), 1);
  Call("network_destroy", {0});
  // Slot 0 was freed while 1 is still taken, and the new socket gets 0: the search starts from the
  // bottom each time. Scripts can thus see an old number again for another socket.
  EXPECT_EQ(Call("network_create_socket", {eSocketType_tcp}), 0);
  Call("network_destroy", {5000});
  EXPECT_TRUE(Printed("FreeSocket: Specified socket 5000 invalid\n"));
  Call("network_destroy", {0});
  Call("network_destroy", {1});

  Create(kListen);
  const uint16_t port = testing_net::FreePort();
  // 1014 is accepted, while the table of errors in the next test shows 1015 refused.
  const int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {eSocketType_tcp, port, 1014}));
  ASSERT_GE(server, 0);
  Peer a, b;
  ASSERT_TRUE(a.Connect(port));
  ASSERT_TRUE(b.Connect(port));
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(UsedSlots(), 3);
  g_events.clear();
  Call("network_destroy", {server});
  // Destroying the server also frees the slots and closes the connections of its two clients,
  // without a disconnect event for either.
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_TRUE(a.ClosedByPeer());
  EXPECT_TRUE(b.ClosedByPeer());
  SomeFrames(5);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(NetworkBuiltinsTest, ArgumentErrorsAreRuntimeErrors) {
  const int32_t tcp = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  const int32_t port = testing_net::FreePort(true);
  const int32_t udpServer = static_cast<int32_t>(Call("network_create_server", {eSocketType_udp, port, 2}));
  const int32_t buffer = BufferOf("x");
  // A builtin, its arguments and the exact text of the error it must raise.
  struct Case {
    const char* builtin;
    std::vector<testing_net::Arg> args;
    const char* error;
  };
  // Negative socket numbers raise an error here, while a number with no socket behind it, such as
  // 2000, makes the same connect return -1. In the rows for network_send_raw the last argument is
  // the option: 1 binary, 2 text, 3 both, 4 unknown.
  const Case cases[] = {
      {"network_create_socket", {2}, "Error: Bluetooth not yet implemented"},
      {"network_create_server", {0, 1, 1015}, "Maximum number of clients for server must be less than 1014 on this platform"},
      {"network_create_server", {0, 1, 0}, "Maximum number of clients for server cannot be less than 1"},
      {"network_create_server", {2, 1, 4}, "Error: Bluetooth not yet implemented"},
      {"network_create_server_raw", {7, 1, 4}, "Error: WSS not yet implemented"},
      {"network_connect", {tcp, "127.0.0.1"}, "Illegal argument count"},
      {"network_connect", {-1, "127.0.0.1", 1}, "Illegal socket index"},
      {"network_connect_async", {tcp, "127.0.0.1"}, "Illegal argument count"},
      {"network_connect_raw", {-1, "127.0.0.1", 1}, "Illegal socket index"},
      {"network_send_raw", {tcp, buffer, 1, 3},
       "network_send_raw() - Invalid combined use of network_send_binary and network_send_text"},
      {"network_send_raw", {tcp, buffer, 1, 4}, "network_send_raw() - Invalid 'options' parameter"},
      {"network_send_raw", {tcp, buffer, 1, 1},
       "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket"},
      {"network_send_raw", {tcp, buffer, 1, 2},
       "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket"},
      {"network_set_config", {9}, "network_set_config : unknown parameter"},
      {"network_set_config", {2, udpServer}, "unable to enable reliable UDP on a server it must be a socket"},
      {"network_set_config", {3, udpServer}, "unable to disable reliable UDP on a server it must be a socket"},
      {"network_set_config", {5, udpServer, "chat"}, "unable to set WS Protocol on a server it must be a socket"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.builtin, c.args), c.error) << c.builtin;
  // With errors suppressed the calls give their failure values.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Call("network_create_server", {0, 1, 0}), -1);
  EXPECT_EQ(Call("network_set_config", {9}), -1);
  EXPECT_EQ(Call("network_connect", {-1, "127.0.0.1", 1}), 0);
  g_bErrorsSuppressed = false;
  // Options that act on a slot.
  EXPECT_EQ(Call("network_set_config", {4, tcp}), -1) << "no handle yet";
  EXPECT_EQ(Call("network_set_config", {4, udpServer}), 0);
  EXPECT_EQ(Call("network_set_config", {2, tcp}), 0);
  EXPECT_TRUE(SocketTable_Slot(tcp)->socket->m_reliableUdp);
  EXPECT_EQ(Call("network_set_config", {5, tcp, "chat"}), 0);
  EXPECT_STREQ(SocketTable_Slot(tcp)->socket->m_wsProtocol, "chat");
  // Parameter 0 is the connect time-out in milliseconds, kept in one global for the whole runner
  // and not per socket.
  EXPECT_EQ(Call("network_set_config", {0, 1234}), 0);
  EXPECT_EQ(g_network_connect_timeout, 1234);
}

TEST_F(NetworkBuiltinsTest, AScriptsMisuseRaisesErrorsItCanCatch) {
  // Caught errors reach the script as the struct runtime's exception struct.
  Create(kMisuse);
  const uint16_t port = testing_net::FreePort();
  Call("network_create_server_raw", {eSocketType_tcp, port, 2});
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  peer.Send("packet");
  ASSERT_TRUE(FramesUntil([] { return g_errors.size() >= 3; }));
  // The whole list is compared, so the messages must be the handler's three, in the order of its
  // calls.
  EXPECT_EQ(g_errors, (std::vector<std::string>{
                          "network_send_raw() - Invalid combined use of network_send_binary and network_send_text",
                          "Illegal argument count", "network_set_config : unknown parameter"}));
}

TEST_F(NetworkBuiltinsTest, SendsRefuseSizesTheBufferDoesNotHoldAndSlotsThatAreNoSockets) {
  Listener listener;
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  ASSERT_EQ(Call("network_connect_raw", {socket, "127.0.0.1", listener.Port()}), 0);
  Peer peer = listener.Accept();
  const int32_t buffer = BufferOf("12345678");
  const uint16_t port = testing_net::FreePort();
  const int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {eSocketType_tcp, port, 2}));
  // Both sends refuse, in turn: a negative size, 9 bytes of an 8-byte buffer, a buffer id that was
  // not handed out, a slot without a socket, and a slot that holds a server.
  for (const char* builtin : {"network_send_raw", "network_send_packet"}) {
    EXPECT_EQ(Call(builtin, {socket, buffer, -1}), -1) << builtin;
    EXPECT_EQ(Call(builtin, {socket, buffer, 9}), -1) << builtin;
    EXPECT_EQ(Call(builtin, {socket, buffer + 1, 1}), -1) << builtin;
    EXPECT_EQ(Call(builtin, {2000, buffer, 1}), -1) << builtin;
    EXPECT_EQ(Call(builtin, {server, buffer, 1}), -1) << builtin;
  }
  EXPECT_EQ(Call("network_send_udp", {socket, "127.0.0.1", 9, buffer, 100}), -1);
  EXPECT_EQ(Call("network_connect", {2000, "127.0.0.1", 1}), -1);
  EXPECT_EQ(Call("network_connect", {server, "127.0.0.1", 1}), -1);
  // Waits 100 ms to show that none of the refused calls let a byte through before it returned -1.
  EXPECT_EQ(peer.Receive(1, 100), "");
  // A raw socket still sends a framed packet, with a warning.
  EXPECT_EQ(Call("network_send_packet", {socket, buffer, 8}), 20);
  EXPECT_TRUE(Printed("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n"));
  EXPECT_EQ(peer.Receive(20), Framed("12345678"));
}

TEST_F(NetworkBuiltinsTest, BytesSentJustBeforeADestroyStillArrive) {
  Listener listener;
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  ASSERT_EQ(Call("network_connect_raw", {socket, "127.0.0.1", listener.Port()}), 0);
  Peer peer = listener.Accept();
  // Larger than one read of the peer, so Receive has to loop, and large enough that part may still
  // be in the system's buffers when the socket is destroyed. The destroy must let that part go out
  // and not cut the connection.
  const std::string bytes(200000, 'q');
  const int32_t buffer = BufferOf(bytes);
  EXPECT_EQ(Call("network_send_raw", {socket, buffer, static_cast<int>(bytes.size())}), static_cast<int>(bytes.size()));
  Call("network_destroy", {socket});
  EXPECT_EQ(peer.Receive(bytes.size()), bytes);
  EXPECT_TRUE(peer.ClosedByPeer());
}

// A synchronous connect leaves the socket blocking, but a send to a peer that reads nothing
// ends after the connect time-out: with nothing sent the socket stays usable, cut part way it is
// closed; either way the send fails and says so.
TEST_F(NetworkBuiltinsTest, SendsToAPeerThatReadsNothingEndAfterTheConnectTimeOut) {
  Listener listener;
  Call("network_set_config", {0, 300});
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  ASSERT_EQ(Call("network_connect_raw", {socket, "127.0.0.1", listener.Port()}), 0);
  Peer peer = listener.Accept();
  // The pointer is kept across the sends: closing the connection clears the handle in it but
  // leaves the slot's socket in place, so it can be checked to the end.
  tdSocket* s = SocketTable_Slot(socket)->socket;
  EXPECT_EQ(fcntl(s->m_handle, F_GETFL, 0) & O_NONBLOCK, 0) << "the connect left the socket blocking";

  // The system's buffers filled to the brim (down to single bytes, until not one more goes for a
  // while): a small send cannot leave at all.
  const std::string block(65536, 'f');
  // Counts the bytes that went in past the builtins, so that the peer can later drain exactly
  // these and then see the script's 8 bytes alone.
  size_t filled = 0;
  for (int round = 0; round < 10; ++round) {
    // Going down from 64 KB to single bytes closes the gaps a larger block no longer fits into.
    // The break leaves just the loop for the current size.
    for (size_t size : {size_t(65536), size_t(4096), size_t(1)})
      for (int i = 0; i < 4096; ++i) {
        const ssize_t n = send(s->m_handle, block.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
      }
    // Meanwhile the system may move bytes on to the peer's receive buffer, which frees room on
    // this side. If one more byte then goes out, the buffers were not full and another round
    // follows, ten at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (send(s->m_handle, block.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
    ++filled;
  }
  const int32_t small = BufferOf("12345678");
  EXPECT_EQ(Call("network_send_raw", {socket, small, 8}), -1);
  EXPECT_TRUE(Printed("send of 8 bytes timed out after 300 ms")) << debug.text;
  ASSERT_NE(s->m_handle, plat::kInvalidSocket) << "nothing was sent: the connection stays";
  // Draining the peer makes room again, and the next send of 8 goes through: a time-out with
  // nothing sent has not damaged the stream.
  EXPECT_EQ(peer.Receive(filled, 5000).size(), filled);
  EXPECT_EQ(Call("network_send_raw", {socket, small, 8}), 8);
  EXPECT_EQ(peer.Receive(8), "12345678");

  // 64 MB: part leaves before the time runs out, so the connection is closed.
  const int32_t large = static_cast<int32_t>(Call("buffer_create", {64 << 20, 0, 1}));
  TakeDebug();
  // 64 << 20 is 67108864 bytes, more than the buffers hold while the peer reads nothing. Part of
  // the message is out when the time ends, and the peer could not tell where the next one begins,
  // so the connection cannot be kept.
  EXPECT_EQ(Call("network_send_raw", {socket, large, 64 << 20}), -1);
  EXPECT_TRUE(Printed("send cut after ")) << debug.text;
  EXPECT_TRUE(Printed(" of 67108864 bytes, closing the connection")) << debug.text;
  EXPECT_EQ(s->m_handle, plat::kInvalidSocket);
  const size_t cut = peer.Receive(64 << 20, 5000).size();
  EXPECT_GT(cut, 0u);
  EXPECT_LT(cut, static_cast<size_t>(64 << 20));
  EXPECT_TRUE(peer.ClosedByPeer());
  // Without a handle the socket refuses to send; the script would have to connect it again.
  EXPECT_EQ(Call("network_send_raw", {socket, small, 8}), -1);
}

TEST_F(NetworkBuiltinsTest, PortsThatCannotBeBoundAndHandlesThatCannotBeMade) {
  // A port another socket holds: the bind is retried with SO_REUSEADDR, then given up.
  const uint16_t port = testing_net::FreePort(true);
  const int32_t first = static_cast<int32_t>(Call("network_create_socket_ext", {eSocketType_udp, port}));
  ASSERT_GE(first, 0);
  EXPECT_EQ(Call("network_create_socket_ext", {eSocketType_udp, port}), -1);
  EXPECT_TRUE(Printed("Setting SO_REUSEADDR and retrying..."));
  EXPECT_TRUE(Printed("Can't bind port even with SO_REUSEADDR\n"));
  EXPECT_EQ(UsedSlots(), 1) << "the failed socket's slot is free again";

  // Datagram servers, by who holds the port: a holder without SO_REUSEADDR (the runner's own
  // datagram server, another program's socket) keeps it; one that set the option shares it with the
  // retry.
  for (const bool holderReuses : {false, true}) {
    SCOPED_TRACE(holderReuses ? "the holder set SO_REUSEADDR" : "the holder did not");
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (holderReuses) {
      ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    }
    sockaddr_in any = testing_net::Loopback(0);
    // Held on all addresses, so that the port clashes whichever local address the server binds.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    // The holder stays open, so unlike a port from FreePort this one is certainly taken when the
    // server asks for it.
    const uint16_t held = testing_net::LocalPort(holder);
    TakeDebug();
    const int32_t server = static_cast<int32_t>(Call("network_create_server", {eSocketType_udp, held, 4}));
    EXPECT_TRUE(Printed("Setting SO_REUSEADDR and retrying...")) << debug.text;
    if (holderReuses) {
      EXPECT_GE(server, 0) << debug.text;
      EXPECT_FALSE(Printed("even with SO_REUSEADDR")) << debug.text;
      Call("network_destroy", {server});
    } else {
      EXPECT_EQ(server, -1) << debug.text;
      EXPECT_TRUE(Printed("Can't bind port even with SO_REUSEADDR\n")) << debug.text;
    }
    close(holder);
  }
  // The runner's own datagram server keeps its port from a second one.
  const uint16_t own = testing_net::FreePort(true);
  const int32_t udpServer = static_cast<int32_t>(Call("network_create_server", {eSocketType_udp, own, 4}));
  ASSERT_GE(udpServer, 0);
  TakeDebug();
  EXPECT_EQ(Call("network_create_server", {eSocketType_udp, own, 4}), -1);
  EXPECT_TRUE(Printed("Can't bind port even with SO_REUSEADDR\n")) << debug.text;
  Call("network_destroy", {udpServer});

  Listener taken;
  TakeDebug();
  EXPECT_EQ(Call("network_create_server_raw", {eSocketType_tcp, taken.Port(), 4}), -1);
  EXPECT_TRUE(Printed("cannot bind port ")) << debug.text;
  // The one slot in use is that of `first`; the failed creates and the destroyed servers have
  // given theirs back.
  EXPECT_EQ(UsedSlots(), 1);

  // Without a network nothing opens.
  plat::Socket_SetOps(&plat::Socket_NullOps());
  TakeDebug();
  EXPECT_EQ(Call("network_create_server", {eSocketType_tcp, testing_net::FreePort(), 4}), -1);
  // Compared as a whole and not searched, so the text must have been emptied just before and
  // nothing else may be printed.
  EXPECT_EQ(debug.text, "Error: Can't create socket\nError: Can't open main server socket\n");
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  EXPECT_EQ(Call("network_connect_raw", {socket, "127.0.0.1", 1}), -1);
  plat::Socket_SetOps(&testing_net::TwinOps());
}

TEST_F(NetworkBuiltinsTest, WebSocketClientsCannotConnectYet) {
  Create(kListen);
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_ws}));
  EXPECT_EQ(Call("network_connect_raw", {socket, "ws://127.0.0.1:1/chat", 0}), -1);
  // "wsx" is no WebSocket scheme, so this fails in the parsing of the URL, before any connection
  // is tried.
  EXPECT_EQ(Call("network_connect", {socket, "wsx://nowhere", 0}), -1);
  EXPECT_TRUE(Printed("Unable to parse WebSocket URL 'wsx://nowhere'\n"));
  const int32_t wss = static_cast<int32_t>(Call("network_create_socket", {eSocketType_wss}));
  EXPECT_EQ(Call("network_connect_async", {wss, "ws://127.0.0.1/", 0}), wss);
  EXPECT_TRUE(Printed("Socket type is eSocketType_wss, but URL (ws://127.0.0.1/) is insecure - upgrading to wss://\n"));
  EXPECT_EQ(SocketTable_Slot(wss)->socket->m_wsUrl->port, 443);
  ASSERT_TRUE(EventsUntil(1));
  // The asynchronous call returned its slot as usual, so the failure shows up here, with an empty
  // address and port 0.
  EXPECT_EQ(g_events[0].Int("type"), 4);
  EXPECT_EQ(g_events[0].Int("succeeded"), 0);
  EXPECT_EQ(g_events[0].Get("ip"), "");
  EXPECT_EQ(g_events[0].Int("port"), 0);
}

TEST_F(NetworkBuiltinsTest, TimeoutsResolutionAndConnectionState) {
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {eSocketType_udp}));
  EXPECT_EQ(Call("network_set_timeout", {socket, 300, 400}), 0);
  EXPECT_EQ(g_twin.timeouts, (std::vector<std::string>{"receive 300", "send 400"}));
  g_twin.timeouts.clear();
  g_twin.refuseReceiveTimeout = true;
  // The receive time-out is set first, and when the system refuses it the call stops there. Both
  // values were stored before that, so the socket holds 600 although it was not applied.
  EXPECT_EQ(Call("network_set_timeout", {socket, 500, 600}), -1);
  EXPECT_TRUE(g_twin.timeouts.empty()) << "the send time-out is not applied";
  EXPECT_EQ(SocketTable_Slot(socket)->socket->m_sendTimeout, 600u) << "but both are stored";
  EXPECT_EQ(Call("network_set_timeout", {3000, 1, 1}), 0);

  EXPECT_EQ(Text("network_resolve", {"localhost"}), "127.0.0.1");
  EXPECT_EQ(Text("network_resolve", {"10.1.2.3"}), "10.1.2.3");
  EXPECT_TRUE(g_twin.resolved.empty()) << "neither reaches the resolver";
  // As a 32-bit number this address is all ones, the same value as INADDR_NONE, with which
  // inet_addr reports a failure. It is the one dotted address here that goes to the resolver.
  EXPECT_EQ(Text("network_resolve", {"255.255.255.255"}), "255.255.255.255");
  EXPECT_EQ(g_twin.resolved, std::vector<std::string>{"255.255.255.255"});
  // The shortcut for "localhost" compares letter case, so this spelling is passed on to the
  // resolver unchanged.
  Text("network_resolve", {"LocalHost"});
  EXPECT_EQ(g_twin.resolved.back(), "LocalHost");

  EXPECT_EQ(Network_GetConnectionState(), 0);
  g_twin.networkConnected = true;
  EXPECT_EQ(Network_GetConnectionState(), 2);
}

TEST_F(NetworkBuiltinsTest, TheNetworkTraceDumpsWhatIsReadAndWritten) {
  Create(kListen);
  // Set before the sockets are made, so that the reads and writes below are dumped as they happen.
  g_network_trace = true;
  const uint16_t port = testing_net::FreePort(true);
  const int32_t socket = static_cast<int32_t>(Call("network_create_socket_ext", {eSocketType_udp, port}));
  const int32_t buffer = BufferOf("AB");
  Peer peer;
  peer.OpenUdp();
  peer.SendTo(port, "xy");
  ASSERT_TRUE(EventsUntil(1));
  // The offset, the bytes in hexadecimal and the same bytes as characters: 78 79 for "xy".
  EXPECT_TRUE(Printed("RCV : 00000000 ::  78 79\t x y\n")) << debug.text;
  Listener listener;
  const int32_t tcp = static_cast<int32_t>(Call("network_create_socket", {eSocketType_tcp}));
  Call("network_connect_raw", {tcp, "127.0.0.1", listener.Port()});
  Call("network_send_packet", {tcp, buffer, 2});
  // The packet was sent framed, but the dump begins at offset 0 with the payload, 41 42 for "AB";
  // the 12 header bytes are not in this line.
  EXPECT_TRUE(Printed("WRI : 00000000 ::  41 42\t A B\n")) << debug.text;
  (void)socket;
}

}  // namespace network_builtins_test
}  // namespace
