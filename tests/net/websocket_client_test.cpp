// ws and wss sockets as clients: against the runner's own WebSocket servers (synchronous and
// asynchronous connects, the runner's handshake, text and binary messages both ways, queued
// sends, a server that goes away) and against a scripted peer (the upgrade request, fragments,
// pings, close frames, refused upgrades); wss through a TLS front with an authority made by the
// test (trusted, untrusted, and a certificate for another name); the server frames the reader refuses;
// the proxy settings of the environment, tunnels through a CONNECT proxy and the proxy's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "net/WebSocket_Client.h"
#include "net/WebSocket_Frames.h"
#include "connect_proxy.h"
#include "net_fixture.h"
#include "net_peer.h"
#include "platform/process.h"
#include "platform/tls.h"
#include "tls_front.h"

namespace {
namespace websocket_client_test {

using testing_net::g_events;
using testing_net::Listener;
using testing_net::NetTest;
using testing_net::Peer;

// The script function that the listener object's event hands its async_load to. The tests read
// what was recorded through g_events.
script::Function fn_net_record("net_record");

// Other event 68 is where the runner raises network events. SetUp registers this handler by the
// text qvl_Object_obj_wsc_listen_Other_68, so renaming the object or changing the event number
// here means changing that string too.
QVL_EVENT(obj_wsc_listen, Other, 68) {
  QVL_FRAME;
  script::Call(self, other, fn_net_record, script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")}));
}

// An unmasked frame as a server sends it.
std::string ServerFrame(int first, const std::string& payload) {
  // The caller gives the whole first byte, final bit and opcode together: 0x81 is a complete text
  // message, 0x02 opens a fragmented binary one, 0x00 continues it and 0x80 ends it. That lets the
  // tests build sequences a correct server would not send.
  std::string f(1, static_cast<char>(first));
  const uint64_t n = payload.size();
  // Up to 125 the length sits in the second byte. 126 announces two length bytes and 127 eight,
  // highest byte first. A payload of 126 bytes gives 126, 0x00, 0x7E; one of 70000 gives 127 and
  // then 00 00 00 00 00 01 11 70.
  if (n <= 125) {
    f.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(static_cast<char>(127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  return f + payload;
}

struct ClientFrame {
  // Stays -1 when no frame head arrived, a value no real first byte can have, so a comparison with
  // 0x81 or 0x8A fails instead of matching by accident.
  int first = -1;
  bool masked = false;
  std::string key, payload;
};
// One frame the client sent, unmasked.
ClientFrame ReadClientFrame(Peer& peer) {
  ClientFrame f;
  const std::string head = peer.Receive(2);
  if (head.size() < 2) return f;
  f.first = uint8_t(head[0]);
  f.masked = (uint8_t(head[1]) & 0x80) != 0;
  // The top bit of the second byte is the mask flag, read just above, so it has to be taken off
  // before the other seven bits can be used as a length.
  uint64_t n = uint8_t(head[1]) & 0x7F;
  if (n == 126) {
    const std::string l = peer.Receive(2);
    n = (uint8_t(l[0]) << 8) | uint8_t(l[1]);
  } else if (n == 127) {
    n = 0;
    for (char c : peer.Receive(8)) n = n << 8 | uint8_t(c);
  }
  // The key stands between the length and the payload and is there only when the mask bit is set.
  // Reading it for an unmasked frame would swallow four payload bytes.
  if (f.masked) f.key = peer.Receive(4);
  f.payload = peer.Receive(n);
  // Masking XORs payload byte i with key byte i % 4, and the same XOR undoes it. An unmasked frame
  // skips the loop, as its key is empty.
  for (size_t i = 0; f.masked && i < f.payload.size(); ++i) f.payload[i] ^= f.key[i % 4];
  return f;
}

// The request head up to its blank line.
std::string ReadRequest(Peer& peer) {
  std::string request;
  // Reads byte by byte so that nothing after the blank line is taken from the socket; frames that
  // follow stay there for ReadClientFrame. An empty read ends the loop and returns the partial
  // head, so a silent client gives a failed comparison instead of a hang.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const std::string c = peer.Receive(1);
    if (c.empty()) break;
    request += c;
  }
  return request;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  // The line break before the name and the colon after it keep a name from matching inside another
  // header or in the request line. The match is case-sensitive.
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  // The 4 counts the two bytes of the line break and the two of ": ". For Host the searched text
  // is 8 bytes long, so the value starts at + 4 + 4.
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

// The accept value is computed from the key in this very request, so the request must be read
// first. A fixed value makes the client refuse the upgrade, as
// RefusedUpgradesFailTheConnectAndPrintWhy shows.
std::string Accepting(const std::string& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         WebSocket_AcceptFor(HeaderValue(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// The proxy variables, cleared while it lives and restored after.
class ProxyEnvironment {
 public:
  // The constructor, the destructor and Clear all walk this list. A variable that a test sets but
  // that is missing here would stay set after the test.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ProxyEnvironment() {
    for (const char* name : kNames) {
      std::string value;
      // Saved before it is unset. A variable that was not there gets no entry in m_saved, and so
      // stays unset after the destructor.
      if (plat::Env_Get(name, &value)) m_saved.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    // Everything is cleared before the saved values go back, because a test may have set a
    // variable that did not exist before. Restoring alone would leave that one behind for the next
    // test.
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  void Clear() {
    for (const char* name : kNames) unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_saved;
};

class WebSocketClientTest : public NetTest {
 protected:
  ProxyEnvironment proxyEnv_;  // no proxy of the machine's reaches the tests unless one sets it
  void SetUp() override {
    NetTest::SetUp();
    // The order matters: the object is loaded, then the event lists are built from the loaded
    // objects, then an instance is created to receive the events.
    ASSERT_TRUE(LoadObjects({Object("obj_wsc_listen", -1,
                                    {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_wsc_listen_Other_68")})}));
    Object_BuildEventLists();
    Create(0);
  }
  // A WebSocket server of the runner on a free port.
  int32_t Server(bool raw, int32_t maxClients = 4) {
    // The port is kept in port_ for the connects that follow, and a second call overwrites it. The
    // returned slot is also the id that the server's connect events carry, which is why tests pass
    // it to Find and Until. A raw server goes with the raw connect calls, the other kind with the
    // runner's own handshake.
    port_ = testing_net::FreePort();
    const int32_t slot = static_cast<int32_t>(
        Call(raw ? "network_create_server_raw" : "network_create_server", {eSocketType_ws, port_, maxClients}));
    EXPECT_GE(slot, 0);
    return slot;
  }
  int32_t Socket(int32_t type = eSocketType_ws) { return static_cast<int32_t>(Call("network_create_socket", {type})); }
  // Returns the first match, so an older event hides a newer one of the same type and id until
  // g_events is cleared. The pointer leads into g_events and must not be kept over a clear or
  // further frames. The types used here are 1 for a client that reached a server, 3 for received
  // data and 4 for the result of an asynchronous connect.
  const testing_net::NetEvent* Find(int type, int id) {
    for (const auto& e : g_events)
      if (e.Int("type") == type && e.Get("id") == std::to_string(id)) return &e;
    return nullptr;
  }
  bool Until(int type, int id) { return FramesUntil([&] { return Find(type, id) != nullptr; }); }
  // An asynchronous raw connect to the scripted peer's listener, answered by the peer.
  int32_t ConnectToPeer(Listener& listener, Peer& peer, std::string* request, const std::string& path = "/chat") {
    const int32_t sock = Socket();
    // The asynchronous call returns the socket's own id, which says only that the attempt began.
    // Success or failure comes later in an event of type 4.
    EXPECT_EQ(Call("network_connect_raw_async", {sock, "ws://127.0.0.1" + path, listener.Port()}), sock);
    // The peer accepts and reads on this same thread, and no frames run meanwhile, so the client
    // gets its frames before the test turns to the peer.
    SomeFrames(3);
    peer = listener.Accept();
    *request = ReadRequest(peer);
    return sock;
  }
  uint16_t port_ = 0;
};

TEST_F(WebSocketClientTest, RawClientsTalkToTheRunnersServerInTextAndBinary) {
  const int32_t server = Server(true);
  const int32_t sock = Socket();
  ASSERT_EQ(Call("network_connect_raw", {sock, "ws://127.0.0.1/", port_}), 0);
  EXPECT_TRUE(Printed("WebSocket connection established")) << debug.text;
  // The connect has already returned, but the server's side of it is reported by an event, which
  // needs frames to run.
  ASSERT_TRUE(Until(1, server));
  // The event's socket member is the server's end of the connection. Sending to it reaches the
  // client, and destroying it drops that one client while the server stays.
  const int32_t client = Find(1, server)->Int("socket");

  // Text and binary from the client; two sends in a row arrive in order with their own types.
  const int32_t hello = BufferOf("hello"), bin = BufferOf(std::string("b\0n", 3));
  // The last argument is the message type, 2 for text and 1 for binary, and the result is the
  // number of bytes sent. Event 0 was the connect, so these two messages become events 1 and 2.
  EXPECT_EQ(Call("network_send_raw", {sock, hello, 5, 2}), 5);
  EXPECT_EQ(Call("network_send_raw", {sock, bin, 3, 1}), 3);
  ASSERT_TRUE(EventsUntil(3));
  EXPECT_EQ(g_events[1].bytes, "hello");
  EXPECT_EQ(g_events[1].Int("message_type"), 2);
  // The expected text is built with its length, 3, because a plain literal would end at the zero
  // byte and compare as "b".
  EXPECT_EQ(g_events[2].bytes, std::string("b\0n", 3));
  EXPECT_EQ(g_events[2].Int("message_type"), 1);

  // And from the server: the client's events carry the message types.
  EXPECT_EQ(Call("network_send_raw", {client, hello, 5, 2}), 5);
  EXPECT_EQ(Call("network_send_raw", {client, bin, 3, 1}), 3);
  ASSERT_TRUE(EventsUntil(5));
  EXPECT_EQ(g_events[3].Int("id"), sock);
  EXPECT_EQ(g_events[3].bytes, "hello");
  EXPECT_EQ(g_events[3].Int("message_type"), 2);
  EXPECT_EQ(g_events[4].bytes, std::string("b\0n", 3));
  EXPECT_EQ(g_events[4].Int("message_type"), 1);

  // The server drops the client: the connection is lost and sends fail.
  Call("network_destroy", {client});
  ASSERT_TRUE(FramesUntil([&] { return Printed("Lost connection to 127.0.0.1"); })) << debug.text;
  // Takes away what was printed so far, so that the check below sees only what the failing send
  // prints.
  TakeDebug();
  EXPECT_EQ(Call("network_send_raw", {sock, hello, 5, 2}), -1);
  EXPECT_TRUE(Printed("Attempted to send packet on closed WebSocket\n"));
}

TEST_F(WebSocketClientTest, SynchronousAndAsynchronousConnectsRunTheRunnersHandshake) {
  const int32_t server = Server(false);
  const int32_t syncSock = Socket();
  ASSERT_EQ(Call("network_connect", {syncSock, "127.0.0.1", port_}), 0) << debug.text;
  ASSERT_TRUE(Until(1, server));

  const int32_t asyncSock = Socket();
  ASSERT_EQ(Call("network_connect_async", {asyncSock, "ws://127.0.0.1", port_}), asyncSock);
  ASSERT_TRUE(Until(4, asyncSock)) << debug.text;
  EXPECT_EQ(Find(4, asyncSock)->Int("succeeded"), 1);
  // Until(1, server) would be satisfied at once by the first client's event, so the connects are
  // counted until both are there.
  ASSERT_TRUE(FramesUntil([&] {
    int connects = 0;
    for (const auto& e : g_events) connects += e.Int("type") == 1 && e.Int("id") == server;
    return connects == 2;
  }));

  // A framed packet through the handshaken connection.
  g_events.clear();
  // The result counts the 6 payload bytes and not what the packet framing adds; the server's event
  // likewise carries the payload alone.
  EXPECT_EQ(Call("network_send_packet", {asyncSock, BufferOf("packet"), 6}), 6);
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("type"), 3);
  EXPECT_EQ(g_events[0].bytes, "packet");
}

TEST_F(WebSocketClientTest, TheUpgradeRequestAndTheServersFramesAsAPeerSeesThem) {
  Listener listener;
  Peer peer;
  std::string request;
  const int32_t sock = Socket();
  // Has to come before the connect, because the protocol name travels in the upgrade request.
  Call("network_set_config", {5, sock, "chat.v2"});
  ASSERT_EQ(Call("network_connect_raw_async", {sock, "ws://127.0.0.1/chat?room=1", listener.Port()}), sock);
  SomeFrames(3);
  peer = listener.Accept();
  request = ReadRequest(peer);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the request begins with this line. The path and the query both come from the URL.
  EXPECT_EQ(request.rfind("GET /chat?room=1 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(HeaderValue(request, "Host"), "127.0.0.1:" + std::to_string(listener.Port()));
  EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Version"), "13");
  EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Protocol"), "chat.v2");
  EXPECT_EQ(HeaderValue(request, "User-Agent"), "Quorvel");
  // The key is 16 bytes in base64: six groups of four characters, padding included, make 24.
  EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Key").size(), 24u);
  // The answer and the first frame in one write.
  peer.Send(Accepting(request) + ServerFrame(0x81, "first"));
  // The first frame came in the same write as the answer. Bytes after the answer's blank line must
  // go on to the frame reader, or the connect would succeed and the wait for "first" below would
  // fail.
  ASSERT_TRUE(Until(4, sock));
  EXPECT_EQ(Find(4, sock)->Int("succeeded"), 1);
  ASSERT_TRUE(Until(3, sock));
  EXPECT_EQ(Find(3, sock)->bytes, "first");

  // A message in three fragments, with a ping between them; the pong carries the ping's bytes.
  g_events.clear();
  peer.Send(ServerFrame(0x02, "one ") + ServerFrame(0x00, "two "));
  // Frames run while the message is still open, so the client has to keep the first two fragments
  // from one read to a later one.
  SomeFrames(3);
  peer.Send(ServerFrame(0x89, "you there?") + ServerFrame(0x80, std::string(70000, 'x')));
  ASSERT_TRUE(Until(3, sock));
  // One event for the whole message, 4 + 4 + 70000 bytes, and none for a single fragment or the
  // ping. The type is binary because the first fragment's opcode, 2, decides it; continuation
  // frames have opcode 0.
  EXPECT_EQ(g_events[0].bytes, "one two " + std::string(70000, 'x'));
  EXPECT_EQ(g_events[0].Int("message_type"), 1);
  const ClientFrame pong = ReadClientFrame(peer);
  // 0x8A is the final bit with opcode 10, a pong.
  EXPECT_EQ(pong.first, 0x8A);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, "you there?");

  // The client's frames are masked, each with its own key.
  const int32_t buffer = BufferOf("abcdefgh");
  EXPECT_EQ(Call("network_send_raw", {sock, buffer, 8, 2}), 8);
  EXPECT_EQ(Call("network_send_raw", {sock, buffer, 8, 1}), 8);
  // The two declarations are evaluated from left to right, so a is the frame sent first.
  const ClientFrame a = ReadClientFrame(peer), b = ReadClientFrame(peer);
  EXPECT_EQ(a.first, 0x81);
  EXPECT_EQ(b.first, 0x82);
  EXPECT_TRUE(a.masked && b.masked);
  EXPECT_EQ(a.payload, "abcdefgh");
  EXPECT_EQ(b.payload, "abcdefgh");
  EXPECT_NE(a.key, b.key);

  // A close frame ends the connection; sends after it fail with the message.
  TakeDebug();
  // The payload of a close frame is a status code, highest byte first: 0x03E8 is 1000, a normal
  // closure.
  peer.Send(ServerFrame(0x88, std::string("\x03\xe8", 2)));
  ASSERT_TRUE(FramesUntil([&] { return Printed("Socket(" + std::to_string(sock) + ") - Lost connection to 127.0.0.1\n"); }));
  EXPECT_EQ(Call("network_send_raw", {sock, buffer, 8, 2}), -1);
  EXPECT_TRUE(Printed("Attempted to send packet on closed WebSocket\n"));
}

TEST_F(WebSocketClientTest, RefusedUpgradesFailTheConnectAndPrintWhy) {
  struct Case {
    std::string answer;
    std::vector<std::string> printed;
  };
  // Three ways to refuse: another status, whose body is printed line by line (7 + 2 + 9 bytes make
  // its Content-Length of 18); status 101 with an accept value that does not belong to the
  // request's key; and an answer with no HTTP status line.
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\n\r\nno such\r\nchat room",
       {"Bad HTTP response code from server (404)\n", "): no such\n", "): chat room\n"}},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: d3Jvbmc=\r\n\r\n",
       {"WebSocket upgrade failed"}},
      {"NOT HTTP\r\n\r\n", {"Bad response"}},
  };
  for (const Case& c : cases) {
    g_events.clear();
    TakeDebug();
    Listener listener;
    Peer peer;
    std::string request;
    const int32_t sock = ConnectToPeer(listener, peer, &request);
    peer.Send(c.answer);
    ASSERT_TRUE(Until(4, sock)) << c.answer;
    // A failed connect raises the same event type as a successful one, so the succeeded member has
    // to be checked and not just the event's arrival.
    EXPECT_EQ(Find(4, sock)->Int("succeeded"), 0);
    for (const std::string& p : c.printed) EXPECT_TRUE(Printed(p)) << p << "\n" << debug.text;
    Call("network_destroy", {sock});
  }
  // A connect to a closed port fails too.
  g_events.clear();
  // Nothing listens on the port from FreePort, and the synchronous call reports the failure by
  // returning -1.
  const int32_t sock = Socket();
  EXPECT_EQ(Call("network_connect_raw", {sock, "ws://127.0.0.1", testing_net::FreePort()}), -1);
}

TEST_F(WebSocketClientTest, AFrameAServerMustNotSendEndsTheConnection) {
  Listener listener;
  Peer peer;
  std::string request;
  const int32_t sock = ConnectToPeer(listener, peer, &request);
  peer.Send(Accepting(request));
  ASSERT_TRUE(Until(4, sock));
  // A final text frame whose second byte, 0x81, is the mask bit plus length 1, followed by the
  // four key bytes "mask" and one payload byte. Clients must mask their frames and servers must
  // not.
  peer.Send(std::string("\x81\x81mask", 6) + "x");
  ASSERT_TRUE(FramesUntil([&] { return Printed("Lost connection"); }));
  EXPECT_TRUE(Printed("Socket(" + std::to_string(sock) + "): WebSocket protocol error (masked frame from the server)\n"));
  // The frame is refused whole: its payload does not reach the game as data.
  EXPECT_TRUE(Find(3, sock) == nullptr);
  EXPECT_EQ(Call("network_send_raw", {sock, BufferOf("x"), 1, 2}), -1);
}

class SecureWebSocketClientTest : public WebSocketClientTest {
 protected:
  void SetUp() override {
    WebSocketClientTest::SetUp();
    ASSERT_TRUE(plat::Tls_MakeTestCertificates("localhost", &certificates_));
    // Makes the test's own authority the trusted one. The certificate is for the name localhost,
    // so tests that expect success connect by that name and not by address.
    plat::Tls_SetTrustStore(certificates_.authorityPem.c_str());
  }
  void TearDown() override {
    // Ends the use of the test's authority, so that tests run later in the same process do not
    // inherit it.
    plat::Tls_SetTrustStore(nullptr);
    WebSocketClientTest::TearDown();
  }
  plat::TlsTestCertificates certificates_;
};

TEST_F(SecureWebSocketClientTest, WssClientsReachTheRunnersServerThroughATrustedFront) {
  const int32_t server = Server(true);
  // The front ends the TLS and passes the plain bytes to the runner's server on port_. Clients
  // connect to front.Port(); the server itself speaks no TLS here.
  testing_net::TlsFront front(certificates_, port_);
  const int32_t sock = Socket(eSocketType_wss);
  ASSERT_EQ(Call("network_connect_raw", {sock, "wss://localhost/", front.Port()}), 0) << debug.text;
  ASSERT_TRUE(Until(1, server));
  const int32_t client = Find(1, server)->Int("socket");
  EXPECT_EQ(Call("network_send_raw", {sock, BufferOf("over tls"), 8, 2}), 8);
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].bytes, "over tls");
  EXPECT_EQ(g_events[1].Int("message_type"), 2);
  // A TLS record holds at most 16384 bytes, so this message spans several of them and also needs
  // the eight-byte frame length.
  EXPECT_EQ(Call("network_send_raw", {client, BufferOf(std::string(70000, 'r')), 70000, 1}), 70000);
  ASSERT_TRUE(Until(3, sock));
  EXPECT_EQ(Find(3, sock)->bytes, std::string(70000, 'r'));

  // Asynchronously, with the scheme taken from the socket type.
  const int32_t later = Socket(eSocketType_wss);
  ASSERT_EQ(Call("network_connect_raw_async", {later, "localhost", front.Port()}), later);
  ASSERT_TRUE(FramesUntil([&] { return Find(4, later) != nullptr; }, 5000)) << debug.text;
  EXPECT_EQ(Find(4, later)->Int("succeeded"), 1);
  // One for the synchronous client and one for the asynchronous one.
  EXPECT_EQ(front.Handshakes(), 2);
}

TEST_F(SecureWebSocketClientTest, CertificatesABrowserWouldRefuseFailTheConnect) {
  Server(true);
  testing_net::TlsFront front(certificates_, port_);
  plat::TlsTestCertificates stranger;
  // Made for the same name but under another authority. Trusting that authority leaves the front's
  // certificate with a matching name and an unknown issuer, so the first case fails on the issuer
  // alone.
  ASSERT_TRUE(plat::Tls_MakeTestCertificates("localhost", &stranger));
  struct Case {
    const char* trust;
    std::string url, printed;
  };
  const Case cases[] = {
      {stranger.authorityPem.c_str(), "wss://localhost", "Secure connection to localhost failed (certificate verify failed"},
      {certificates_.authorityPem.c_str(), "wss://127.0.0.1", "Secure connection to 127.0.0.1 failed (certificate verify failed: IP address mismatch)"},
  };
  for (const Case& c : cases) {
    plat::Tls_SetTrustStore(c.trust);
    g_events.clear();
    TakeDebug();
    const int32_t sock = Socket(eSocketType_wss);
    ASSERT_EQ(Call("network_connect_raw_async", {sock, c.url, front.Port()}), sock);
    ASSERT_TRUE(FramesUntil([&] { return Find(4, sock) != nullptr; }, 5000)) << c.url;
    EXPECT_EQ(Find(4, sock)->Int("succeeded"), 0);
    EXPECT_TRUE(Printed(c.printed)) << debug.text;
    // The synchronous form fails the same way.
    EXPECT_EQ(Call("network_connect_raw", {Socket(eSocketType_wss), c.url, front.Port()}), -1);
  }
  // Two cases, each tried asynchronously and synchronously, make four attempts, and none of them
  // counts as a handshake.
  EXPECT_EQ(front.Handshakes(), 0);
}

// Which proxy a connection takes, variable by variable, as the HTTP client's transfer library
// reads them.
TEST(WebSocketProxyTest, TheEnvironmentsSettingsAreReadAsTheHttpClientReadsThem) {
  // One lookup: the variables to set, the kind of socket, the host, and the outcome as text. ws
  // reads http_proxy and wss https_proxy; the lower-case name wins over the upper-case one,
  // HTTP_PROXY is ignored, and all_proxy is the fallback when the specific variable is unset or
  // empty.
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    bool secure;
    std::string host;
    std::string expected;  // "direct", "host:port from variable [auth]" or "error: ..."
  };
  const Case cases[] = {
      {{{"http_proxy", "proxy.lan:3128"}}, false, "example.com", "proxy.lan:3128 from http_proxy"},
      {{{"http_proxy", "proxy.lan:3128"}}, true, "example.com", "direct"},
      {{{"HTTP_PROXY", "upper:1"}}, false, "example.com", "direct"},
      {{{"HTTPS_PROXY", "http://sec:8443/"}}, true, "example.com", "sec:8443 from HTTPS_PROXY"},
      {{{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, true, "example.com", "lower:1 from https_proxy"},
      {{{"all_proxy", "fallback"}}, false, "example.com", "fallback:1080 from all_proxy"},
      {{{"ALL_PROXY", "up:7"}}, true, "example.com", "up:7 from ALL_PROXY"},
      {{{"http_proxy", ""}, {"all_proxy", "all:2"}}, false, "example.com", "all:2 from all_proxy"},
      {{{"http_proxy", "http://user:p%40ss@p:8080"}}, false, "example.com", "p:8080 from http_proxy Basic dXNlcjpwQHNz"},
      {{{"http_proxy", "[127.0.0.1]:9"}}, false, "example.com", "127.0.0.1:9 from http_proxy"},
      // no_proxy: the host and the names below it, with or without the leading dot, any case.
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, false, "example.com", "direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, false, "chat.example.com", "direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, false, "badexample.com", "p:1 from http_proxy"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "other, .EXAMPLE.com"}}, false, "Example.COM.", "direct"},
      {{{"https_proxy", "p:1"}, {"NO_PROXY", "*"}}, true, "anything", "direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "*,other"}}, false, "example.com", "p:1 from http_proxy"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "", }, {"NO_PROXY", "example.com"}}, false, "example.com", "direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, false, "10.1.2.3", "direct"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, false, "11.0.0.1", "p:1 from http_proxy"},
      // Settings that cannot be used.
      {{{"http_proxy", "socks5://p:1"}}, false, "example.com", "error: http_proxy (\"socks5://p:1\"): only http:// proxies are supported"},
      {{{"https_proxy", "https://p:1"}}, true, "example.com", "error: https_proxy (\"https://p:1\"): only http:// proxies are supported"},
      {{{"http_proxy", "p:99999"}}, false, "example.com", "error: http_proxy (\"p:99999\"): bad port"},
      {{{"http_proxy", "p:x"}}, false, "example.com", "error: http_proxy (\"p:x\"): bad port"},
      {{{"http_proxy", "http://"}}, false, "example.com", "error: http_proxy (\"http://\"): no host"},
      // The console never shows a setting's password.
      {{{"http_proxy", "http://user:secret@p:x/"}}, false, "example.com", "error: http_proxy (\"http://***@p:x/\"): bad port"},
      {{{"http_proxy", "user:secret@p:99999"}}, false, "example.com", "error: http_proxy (\"***@p:99999\"): bad port"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the variables of the case before are gone and the machine's own
    // settings cannot change the result.
    ProxyEnvironment env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    const WebSocketProxy p = WebSocket_FindProxy(c.secure, c.host);
    std::string got = "direct";
    // The error is looked at first, so a setting that cannot be used shows up as an error and not
    // as a direct connection.
    if (!p.error.empty()) got = "error: " + p.error;
    else if (p.use) got = p.host + ":" + std::to_string(p.port) + " from " + p.variable +
                          (p.authorization.empty() ? "" : " " + p.authorization);
    EXPECT_EQ(got, c.expected) << (c.secure ? "wss://" : "ws://") << c.host;
  }
}

// ws and wss through a CONNECT proxy to the runner's server (wss behind its TLS front, the TLS
// running inside the tunnel), and no_proxy sending a host past it.
TEST_F(SecureWebSocketClientTest, ClientsTunnelThroughTheProxyAndNoProxyGoesPastIt) {
  // Room for 16 clients, because the default of 4 is too few: this test opens one ws and one wss
  // connection through the proxy and six more past it, 8 in all, and closes none of them in
  // between.
  const int32_t server = Server(true, 16);
  testing_net::ConnectProxy proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  proxyEnv_.Set("http_proxy", proxyUrl);
  const int32_t sock = Socket();
  ASSERT_EQ(Call("network_connect_raw", {sock, "ws://127.0.0.1/", port_}), 0) << debug.text;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  // Plain ws asks for a tunnel too, instead of sending its upgrade request to the proxy, and Host
  // repeats the target with its port.
  EXPECT_EQ(proxy.Requests()[0].rfind("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n", 0), 0u)
      << proxy.Requests()[0];
  EXPECT_TRUE(Printed("Tunnel to " + target + " through proxy 127.0.0.1:" + std::to_string(proxy.Port()))) << debug.text;
  // Messages both ways through the tunnel.
  ASSERT_TRUE(Until(1, server));
  const int32_t client = Find(1, server)->Int("socket");
  EXPECT_EQ(Call("network_send_raw", {sock, BufferOf("via proxy"), 9, 2}), 9);
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].bytes, "via proxy");
  EXPECT_EQ(Call("network_send_raw", {client, BufferOf("back"), 4, 1}), 4);
  ASSERT_TRUE(Until(3, sock));
  EXPECT_EQ(Find(3, sock)->bytes, "back");

  // wss takes https_proxy and asks for the server by name; TLS checks the server's certificate.
  testing_net::TlsFront front(certificates_, port_);
  proxyEnv_.Set("https_proxy", proxyUrl);
  const int32_t secure = Socket(eSocketType_wss);
  ASSERT_EQ(Call("network_connect_raw_async", {secure, "wss://localhost/", front.Port()}), secure);
  ASSERT_TRUE(FramesUntil([&] { return Find(4, secure) != nullptr; }, 5000)) << debug.text;
  EXPECT_EQ(Find(4, secure)->Int("succeeded"), 1) << debug.text;
  ASSERT_EQ(proxy.Requests().size(), 2u);
  // The proxy is given the name localhost and not an address, so finding the host is left to the
  // proxy.
  EXPECT_EQ(proxy.Requests()[1].rfind("CONNECT localhost:" + std::to_string(front.Port()) + " HTTP/1.1\r\n", 0), 0u);
  // The TLS handshake is made with the front, through the tunnel; the proxy itself is spoken to in
  // plain HTTP.
  EXPECT_EQ(front.Handshakes(), 1);
  g_events.clear();
  EXPECT_EQ(Call("network_send_raw", {secure, BufferOf("sealed"), 6, 2}), 6);
  // Looks through all events instead of taking the first, since the server's connect event for
  // this client may also arrive after the clear.
  ASSERT_TRUE(FramesUntil([&] {
    for (const auto& e : g_events)
      if (e.Int("type") == 3 && e.bytes == "sealed") return true;
    return false;
  }));

  // Hosts no_proxy lists go direct: the proxy sees nothing more.
  for (const char* list : {"127.0.0.1,localhost", "other.example .LOCALHOST 127.0.0.0/8", "*"}) {
    // Both proxy variables stay set, so no_proxy alone makes these connects direct. The lists
    // cover plain names, a dotted upper-case name beside an address range with spaces between, and
    // the lone star.
    proxyEnv_.Set("no_proxy", list);
    EXPECT_EQ(Call("network_connect_raw", {Socket(), "ws://127.0.0.1/", port_}), 0) << list;
    EXPECT_EQ(Call("network_connect_raw", {Socket(eSocketType_wss), "wss://localhost/", front.Port()}), 0)
        << list << debug.text;
  }
  EXPECT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(proxy.Tunnels(), 2);
}

// A proxy that cannot be reached, refuses the tunnel or answers wrongly fails the connect as an
// unreachable server does, with a line that says why.
TEST_F(WebSocketClientTest, ProxyFailuresFailTheConnectAndSayWhy) {
  // An answer the proxy gives and the line the client then prints. In that line %p stands for the
  // proxy's port and %t for the target's, which are known only when the case runs.
  struct Case {
    std::optional<std::string> answer;  // nullopt: nothing listens on the proxy's port
    std::string printed;
  };
  // Two cases pass the 16384-byte limit in different ways: one head has no blank line at all, the
  // other is complete but 17 + 3 + 16400 + 4 = 16424 bytes long. In the last case bytes follow the
  // proxy's blank line before the client has sent anything into the tunnel.
  const Case cases[] = {
      {std::nullopt, "WebSocket connection failed (proxy 127.0.0.1:%p from http_proxy unreachable)\n"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "Proxy 127.0.0.1:%p refused the tunnel to 127.0.0.1:%t (HTTP 407)\n"},
      {"HTTP/1.0 502 Bad Gateway\r\n\r\n", "Proxy 127.0.0.1:%p refused the tunnel to 127.0.0.1:%t (HTTP 502)\n"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "Bad answer from proxy 127.0.0.1:%p (malformed HTTP answer)\n"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "Bad answer from proxy 127.0.0.1:%p (malformed HTTP answer)\n"},
      {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'x'), "Bad answer from proxy 127.0.0.1:%p (answer head over 16384 bytes)\n"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(16400, 'x') + "\r\n\r\n",
       "Bad answer from proxy 127.0.0.1:%p (answer head over 16384 bytes)\n"},
      {"HTTP/1.1 200 OK\r\n", "Bad answer from proxy 127.0.0.1:%p (connection closed before the answer)\n"},
      {"", "Bad answer from proxy 127.0.0.1:%p (connection closed before the answer)\n"},
      {"HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 101 Switching Protocols\r\n\r\n",
       "Bad answer from proxy 127.0.0.1:%p (data after the answer)\n"},
  };
  Listener server;  // the server the tunnel is asked for: never reached
  const std::string serverPort = std::to_string(server.Port());
  for (const Case& c : cases) {
    std::optional<testing_net::ConnectProxy> proxy;
    uint16_t proxyPort = testing_net::FreePort();
    // Tests whether there is an answer, not whether it is empty: the "" case still starts a proxy,
    // one that closes without sending a byte. With nullopt the port stays free and the connect
    // finds nobody.
    if (c.answer) {
      proxy.emplace(c.answer);
      proxyPort = proxy->Port();
    }
    std::string printed = c.printed;
    // Every line in the table must contain %p, since replacing at a position that was not found
    // throws. %t is optional and is checked for.
    printed.replace(printed.find("%p"), 2, std::to_string(proxyPort));
    if (printed.find("%t") != std::string::npos) printed.replace(printed.find("%t"), 2, serverPort);
    proxyEnv_.Set("http_proxy", "127.0.0.1:" + std::to_string(proxyPort));
    g_events.clear();
    TakeDebug();
    const int32_t sock = Socket();
    ASSERT_EQ(Call("network_connect_raw_async", {sock, "ws://127.0.0.1/", server.Port()}), sock);
    ASSERT_TRUE(Until(4, sock)) << printed;
    EXPECT_EQ(Find(4, sock)->Int("succeeded"), 0) << printed;
    EXPECT_TRUE(Printed("Socket(" + std::to_string(sock) + "): " + printed)) << printed << debug.text;
    Call("network_destroy", {sock});
    // The synchronous form fails the same way.
    EXPECT_EQ(Call("network_connect_raw", {Socket(), "ws://127.0.0.1/", server.Port()}), -1) << printed;
  }
  // A setting the client cannot use fails at once.
  proxyEnv_.Set("http_proxy", "socks5://127.0.0.1:1080");
  TakeDebug();
  EXPECT_EQ(Call("network_connect_raw", {Socket(), "ws://127.0.0.1/", server.Port()}), -1);
  EXPECT_TRUE(Printed("Error opening WebSocket connection (proxy setting http_proxy (\"socks5://127.0.0.1:1080\"): "
                      "only http:// proxies are supported)\n"))
      << debug.text;
  // Accept(0) does not wait. It would return a connection left in the listener's queue by any of
  // the attempts above, including those from the loop, so it covers the whole test.
  EXPECT_FALSE(server.Accept(0).fd() >= 0) << "no attempt reached the server";
}

TEST(WebSocketMessageReaderTest, RefusesFramesAServerMustNotSend) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // A binary frame with an eight-byte length of 0x01000001, which is 16777217, and no payload
  // behind it. The reader has to refuse it from the header alone. The size 10 is passed because
  // the text contains zero bytes.
  const std::string huge = std::string("\x82\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10);
  // The first bytes carry the faults: 0xC1 sets a reserved bit, 0x83 and 0x8B use undefined
  // opcodes 3 and 11, and 0x09 is a ping without the final bit. A ping of 126 bytes is one over
  // the limit for control frames. 0x80 continues a message that was not begun, and 0x81 begins one
  // while another is open.
  const Case cases[] = {
      {std::string("\xc1\x00", 2), "reserved bits set"},
      {std::string("\x81\x81xxxxa", 7), "masked frame from the server"},
      {std::string("\x83\x00", 2), "unknown opcode"},
      {std::string("\x8b\x00", 2), "unknown opcode"},
      {std::string("\x09\x00", 2), "fragmented or oversized control frame"},
      {ServerFrame(0x89, std::string(126, 'p')), "fragmented or oversized control frame"},
      {ServerFrame(0x80, "tail"), "fragments out of order"},
      {ServerFrame(0x01, "head") + ServerFrame(0x81, "again"), "fragments out of order"},
      {huge, "message above the limit"},
  };
  for (const Case& c : cases) {
    // A new reader for each case, because a reader remembers an open fragmented message and its
    // error.
    WebSocketMessageReader reader;
    int64_t offset = 0;
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    bool text = false;
    auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    WebSocketMessageReader::Event e;
    // Reads on past complete messages to the first other event. Next moves offset forward, so
    // every call goes on where the last one stopped.
    do e = reader.Next(data, static_cast<int64_t>(c.bytes.size()), &offset, &bytes, &count, &text);
    while (e == WebSocketMessageReader::kMessage);
    EXPECT_EQ(e, WebSocketMessageReader::kError) << c.error;
    EXPECT_STREQ(reader.Error(), c.error);
  }
  // Fragments that add up past the limit are refused before they are kept.
  WebSocketMessageReader reader;
  // Either half fits the limit by itself, but the two together exceed it: with a limit of 10 they
  // would be 6 + 6 = 12.
  const std::string half = ServerFrame(0x02, std::string(kMaxWebSocketClientMessage / 2 + 1, 'a'));
  const std::string next = ServerFrame(0x00, std::string(kMaxWebSocketClientMessage / 2 + 1, 'b'));
  const std::string all = half + next;
  int64_t offset = 0;
  const uint8_t* bytes = nullptr;
  int64_t count = 0;
  bool text = false;
  // A single call takes in the first fragment, which completes no message and so gives no event,
  // and then meets the second.
  EXPECT_EQ(reader.Next(reinterpret_cast<const uint8_t*>(all.data()), static_cast<int64_t>(all.size()), &offset, &bytes,
                        &count, &text),
            WebSocketMessageReader::kError);
  // The offset stands at the start of the second frame: the first was consumed, the refused one
  // was not.
  EXPECT_EQ(offset, static_cast<int64_t>(half.size()));
}

}  // namespace websocket_client_test
}  // namespace
