// WebSocket URLs and frames, and WebSocket servers as scripts see them: the opening handshake
// (missing headers, names in any case, a request over several reads, frames sent before the
// answer, upgrades that stall), text frames of every length form, fragments (many small ones
// too), pings, close frames, oversize frames, the runner's handshake over binary messages, and a
// running game's server over the letter cases of the upgrade request's values.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "net/Function_Network.h"
#include "net/Network_Server.h"
#include "net/WebSocket_Frames.h"
#include "net_fixture.h"
#include "net_peer.h"
#include "platform/window.h"

namespace {
namespace websocket_test {

using testing_net::g_events;
using testing_net::NetTest;
using testing_net::Peer;
using testing_net::Words;

script::Function fn_net_record("net_record");

QVL_EVENT(obj_ws_listen, Other, 68) {
  QVL_FRAME;
  script::Call(self, other, fn_net_record, script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")}));
}

TEST(WebSocketUrlTest, ParsesAsTheSocketLayerNeedsIt) {
  struct Case {
    const char* url;
    bool defaultSecure;
    int32_t secure;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"ws://example", false, 0, "example", 80, "/"},
      {"wss://example", false, 1, "example", 443, "/"},
      {"ws://example:9000", false, 0, "example", 9000, "/"},
      {"ws://example:9000/chat?x=1", false, 0, "example", 9000, "/chat?x=1"},
      {"example:9000/chat", true, 1, "example", 9000, "/chat"},
      {"example", false, 0, "example", 80, "/"},
      {"ws:///example:0", false, 0, "example", 0, "/"},
  };
  for (const Case& c : cases) {
    const WebSocketURL u = WebSocketURL::Parse(c.url, c.defaultSecure);
    EXPECT_EQ(u.secure, c.secure) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
  for (const char* bad : {"wsx://example", "WS://example", "ws://", "ws://:80", "ws://example:", "ws://example:70000",
                          "ws://example:80x", "://example", ""}) {
    try {
      WebSocketURL::Parse(bad, false);
      ADD_FAILURE() << bad << " parsed";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + bad + "'");
    }
  }
}

TEST(WebSocketFrameTest, EncodesOneWholeFrame) {
  struct Case {
    int64_t length;
    int64_t header;
    uint8_t second;
  };
  const Case cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
  for (const Case& c : cases) {
    const std::string payload(static_cast<size_t>(c.length), 'p');
    std::string out(static_cast<size_t>(c.header + c.length), '\0');
    int64_t capacity = c.header + c.length - 1;
    EXPECT_FALSE(WebSocket_EncodeFrame(reinterpret_cast<uint8_t*>(out.data()), &capacity,
                                       reinterpret_cast<const uint8_t*>(payload.data()), c.length, false, true));
    EXPECT_EQ(capacity, c.header + c.length) << "the exact size needed";
    EXPECT_EQ(out, std::string(out.size(), '\0')) << "nothing written";
    capacity = static_cast<int64_t>(out.size());
    ASSERT_TRUE(WebSocket_EncodeFrame(reinterpret_cast<uint8_t*>(out.data()), &capacity,
                                      reinterpret_cast<const uint8_t*>(payload.data()), c.length, false, c.length % 2));
    EXPECT_EQ(capacity, c.header + c.length);
    EXPECT_EQ(uint8_t(out[0]), c.length % 2 ? 0x81 : 0x82);
    EXPECT_EQ(uint8_t(out[1]), c.second);
    if (c.header == 4) {
      EXPECT_EQ((uint8_t(out[2]) << 8) | uint8_t(out[3]), c.length);
    }
    if (c.header == 10) {
      EXPECT_EQ(std::string(out.data() + 2, 8), std::string("\0\0\0\0\0\1\0\0", 8));
    }
    EXPECT_EQ(out.substr(static_cast<size_t>(c.header)), payload);
  }
  // Masked: the key stands before the payload, which is XORed with it.
  const std::string payload = "hello";
  std::string out(11, '\0');
  int64_t capacity = 11;
  ASSERT_TRUE(WebSocket_EncodeFrame(reinterpret_cast<uint8_t*>(out.data()), &capacity,
                                    reinterpret_cast<const uint8_t*>(payload.data()), 5, true, false));
  EXPECT_EQ(uint8_t(out[1]), 0x80 | 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(char(out[6 + i] ^ out[2 + i % 4]), payload[i]);
}

TEST(WebSocketDecoderTest, AMessageAboveTheLimitDropsTheClient) {
  tdServer server(true);
  tdSocket client(eSocketType_ws);
  client.m_server = &server;
  client.m_state = kSocketStateConnected;
  // Two fragments that fit the limit one by one but not together (unmasked: the test's own bytes).
  auto header = [](uint8_t first, uint64_t n) {
    std::string h{static_cast<char>(first), static_cast<char>(127)};
    for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<char>(n >> s));
    return h;
  };
  const uint64_t half = kMaxWebSocketMessage / 2 + 1;
  std::string bytes = header(0x01, half) + std::string(half, 'a') + header(0x80, half) + std::string(half, 'b');
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = cursor + bytes.size();
  const uint8_t* message = nullptr;
  int32_t length = 0;
  bool text = false;
  EXPECT_EQ(client.DecodeWebSocketFrame(&cursor, &end, &message, &length, &text), kFrameDrop);
  // Two bytes less in the second fragment: exactly the limit, which is allowed.
  bytes = header(0x01, half) + std::string(half, 'a') + header(0x80, half - 2) + std::string(half - 2, 'b');
  cursor = reinterpret_cast<const uint8_t*>(bytes.data());
  end = cursor + bytes.size();
  ASSERT_EQ(client.DecodeWebSocketFrame(&cursor, &end, &message, &length, &text), kFrameMessage);
  EXPECT_EQ(length, kMaxWebSocketMessage);
  EXPECT_TRUE(text);
}

// A WebSocket client of the tests: upgrade requests, masked frames, server frames read back.
std::string ClientFrame(int opcode, const std::string& payload, bool fin = true) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const uint64_t n = payload.size();
  if (n <= 125) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(key, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

const char kRequest[] =
    "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// The answer to kRequest's key (the RFC's example).
const char kAcceptLine[] = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

// One frame the server sent: {opcode byte, payload}.
std::pair<int, std::string> ReadFrame(Peer& peer) {
  const std::string head = peer.Receive(2);
  if (head.size() < 2) return {-1, ""};
  uint64_t n = uint8_t(head[1]) & 0x7F;
  if (n == 126) {
    const std::string l = peer.Receive(2);
    n = (uint8_t(l[0]) << 8) | uint8_t(l[1]);
  } else if (n == 127) {
    const std::string l = peer.Receive(8);
    n = 0;
    for (char c : l) n = n << 8 | uint8_t(c);
  }
  return {uint8_t(head[0]), peer.Receive(n)};
}

class WebSocketServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_ws_listen", -1,
                                    {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_ws_listen_Other_68")})}));
    Object_BuildEventLists();
    Create(0);
  }
  // A WebSocket server (raw unless told) on a free port.
  int32_t Server(bool raw = true) {
    port_ = testing_net::FreePort();
    const int32_t slot = static_cast<int32_t>(Call(raw ? "network_create_server_raw" : "network_create_server",
                                                   {eSocketType_ws, port_, 4}));
    EXPECT_GE(slot, 0);
    return slot;
  }
  // Connects, sends the request bytes in the given pieces and reads the answer's header block.
  std::string Upgrade(Peer& peer, std::initializer_list<std::string> pieces) {
    EXPECT_TRUE(peer.Connect(port_));
    for (const std::string& p : pieces) {
      peer.Send(p);
      SomeFrames(5);
    }
    // The answer comes in one write: once it is there, it is read up to its blank line only.
    FramesUntil([&] { return peer.Waiting(); });
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const std::string c = peer.Receive(1);
      if (c.empty()) break;
      answer += c;
    }
    return answer;
  }
  uint16_t port_ = 0;
};

TEST_F(WebSocketServerTest, RequestsWithoutTheNeededHeadersAreDroppedWithoutAnEvent) {
  struct Case {
    std::string request, reason;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n\r\n", "'Connection' was not sent"},
      {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n", "'Upgrade' was not sent"},
      {"GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
       "'Upgrade' is not 'websocket'"},
      {"GET / HTTP/1.1\r\nConnection: close\r\nSec-WebSocket-Key: a\r\n\r\n", "'Connection' does not contain 'Upgrade'"},
      {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
      {"GET " + std::string(9000, 'a'), "request too long"},
  };
  Server();
  for (const Case& c : cases) {
    TakeDebug();
    Peer peer;
    ASSERT_TRUE(peer.Connect(port_));
    peer.Send(c.request);
    ASSERT_TRUE(FramesUntil([&] { return Printed("WS handshake failed"); })) << c.reason;
    EXPECT_NE(debug.text.find("WS handshake failed (" + c.reason + ")."), std::string::npos) << debug.text;
    EXPECT_TRUE(peer.ClosedByPeer()) << c.reason;
    SomeFrames(3);
    EXPECT_TRUE(g_events.empty()) << c.reason;
  }
}

TEST_F(WebSocketServerTest, TheUpgradeIsAnsweredForARequestSplitOverReadsAndNamesInAnyCase) {
  const int32_t server = Server();
  std::string lower = kRequest;
  for (const char* name : {"Upgrade:", "Connection:", "Sec-WebSocket-Key:"}) {
    const size_t at = lower.find(name);
    for (size_t i = at; lower[i] != ':'; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  }
  const std::string request = kRequest;
  const std::initializer_list<std::string> ways[] = {
      {request},
      {request.substr(0, 20), request.substr(20, 50), request.substr(70)},
      {lower},
  };
  for (const auto& pieces : ways) {
    g_events.clear();
    Peer peer;
    const std::string answer = Upgrade(peer, pieces);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find(kAcceptLine), std::string::npos) << answer;
    ASSERT_TRUE(EventsUntil(1));
    EXPECT_EQ(g_events[0].Int("type"), 1);
    EXPECT_EQ(g_events[0].Int("id"), server);
    EXPECT_EQ(g_events[0].Get("ip"), "127.0.0.1");
    peer.Close();
    ASSERT_TRUE(EventsUntil(2));
    EXPECT_EQ(g_events[1].Int("type"), 2);
  }
}

TEST_F(WebSocketServerTest, FramesArriveAsWholeMessages) {
  Server();
  Peer peer;
  Upgrade(peer, {kRequest});
  ASSERT_TRUE(EventsUntil(1));
  g_events.clear();
  // Text frames of every length form; a binary frame; one message in three fragments.
  for (size_t n : {size_t(125), size_t(126), size_t(65536)}) {
    const std::string payload(n, static_cast<char>('a' + n % 26));
    peer.Send(ClientFrame(1, payload));
    ASSERT_TRUE(EventsUntil(g_events.size() + 1)) << n;
    EXPECT_EQ(g_events.back().Int("type"), 3);
    EXPECT_EQ(g_events.back().Int("size"), static_cast<int>(n));
    EXPECT_EQ(g_events.back().Int("message_type"), 2);
    EXPECT_EQ(g_events.back().bytes, payload);
  }
  peer.Send(ClientFrame(2, "bin"));
  ASSERT_TRUE(EventsUntil(4));
  EXPECT_EQ(g_events.back().Int("message_type"), 1);
  peer.Send(ClientFrame(1, "one ", false) + ClientFrame(0, "two ", false));
  SomeFrames(5);
  peer.Send(ClientFrame(0, "three"));
  ASSERT_TRUE(EventsUntil(5));
  EXPECT_EQ(g_events.back().bytes, "one two three");
  EXPECT_EQ(g_events.back().Int("message_type"), 2);
  SomeFrames(5);
  EXPECT_EQ(g_events.size(), 5u) << "the fragments make one event";

  // A ping is answered with its payload; the data frame behind it in the same read still arrives.
  peer.Send(ClientFrame(9, "are you there") + ClientFrame(1, "after the ping"));
  ASSERT_TRUE(EventsUntil(6));
  EXPECT_EQ(g_events.back().bytes, "after the ping");
  const auto pong = ReadFrame(peer);
  EXPECT_EQ(pong.first, 0x8A);
  EXPECT_EQ(pong.second, "are you there");
}

TEST_F(WebSocketServerTest, ScriptsAnswerInTextOrBinaryFrames) {
  Server();
  Peer peer;
  Upgrade(peer, {kRequest});
  ASSERT_TRUE(EventsUntil(1));
  const int32_t client = g_events[0].Int("socket");
  const int32_t buffer = BufferOf("reply");
  EXPECT_EQ(Call("network_send_raw", {client, buffer, 5, 2}), 5);
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x81, "reply"}));
  EXPECT_EQ(Call("network_send_raw", {client, buffer, 5, 1}), 5);
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, "reply"}));
  // A framed packet on a WebSocket socket counts its payload only.
  EXPECT_EQ(Call("network_send_packet", {client, buffer, 5}), 5);
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, testing_net::Framed("reply")}));
}

TEST_F(WebSocketServerTest, ClosingAndOversizeFramesDropTheClient) {
  const int32_t server = Server();
  struct Case {
    std::string frame, printed;
  };
  const Case cases[] = {
      {ClientFrame(8, std::string("\x03\xe8", 2)), "Connection closed, error code 1000."},
      {ClientFrame(8, ""), "Connection closed, no error."},
      {ClientFrame(5, "x"), "Unknown WebSocket opcode 5"},
      // A 64-bit length far beyond the limit: the client is dropped before anything is buffered.
      {std::string("\x81\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10), "above the limit"},
  };
  for (const Case& c : cases) {
    g_events.clear();
    TakeDebug();
    Peer peer;
    Upgrade(peer, {kRequest});
    ASSERT_TRUE(EventsUntil(1));
    peer.Send(c.frame);
    ASSERT_TRUE(EventsUntil(2)) << c.printed;
    EXPECT_TRUE(Printed(c.printed)) << debug.text;
    EXPECT_EQ(g_events[1].Int("type"), 2);
    EXPECT_EQ(g_events[1].Int("id"), server);
    EXPECT_EQ(g_events[1].Int("socket"), g_events[0].Int("socket"));
    EXPECT_TRUE(peer.ClosedByPeer());
  }
}

TEST_F(WebSocketServerTest, AClientThatLeavesBeforeItsUpgradeIsForgottenWithoutAnEvent) {
  Server();
  {
    Peer peer;
    ASSERT_TRUE(peer.Connect(port_));
    peer.Send("GET / HTTP/1.1\r\n");  // never finished
    SomeFrames(5);
  }
  ASSERT_TRUE(FramesUntil([&] { return Printed("Disconnected"); }));
  SomeFrames(5);
  EXPECT_TRUE(g_events.empty());
}

// Many small fragments make one message (the area grows by half at least, not by each fragment).
TEST_F(WebSocketServerTest, AMessageOfManySmallFragmentsArrivesWhole) {
  Server();
  Peer peer;
  Upgrade(peer, {kRequest});
  ASSERT_TRUE(EventsUntil(1));
  std::string frames, message;
  constexpr int kFragments = 50000;
  for (int i = 0; i < kFragments; ++i) {
    const std::string piece = "f" + std::to_string(i % 100000) + ";";
    message += piece;
    frames += ClientFrame(i == 0 ? 2 : 0, piece, i == kFragments - 1);
  }
  ASSERT_TRUE(peer.Send(frames));
  ASSERT_TRUE(EventsUntil(2, 10000));
  EXPECT_EQ(g_events[1].Int("message_type"), 1);
  EXPECT_EQ(g_events[1].Int("size"), static_cast<int>(message.size()));
  EXPECT_TRUE(g_events[1].bytes == message) << "the fragments' bytes in order";
  SomeFrames(3);
  EXPECT_EQ(g_events.size(), 2u);
}

// A client need not wait for the answer: frames sent right behind the request, in its last read
// or in the same one, are decoded once the upgrade is done.
TEST_F(WebSocketServerTest, FramesSentBeforeTheAnswerAreKept) {
  const std::string request = kRequest;
  const std::string early = ClientFrame(1, "early") + ClientFrame(9, "ping") + ClientFrame(2, "second");
  const std::initializer_list<std::string> ways[] = {
      {request + early},
      {request.substr(0, 30), request.substr(30) + early},
  };
  Server();
  for (const auto& pieces : ways) {
    g_events.clear();
    Peer peer;
    const std::string answer = Upgrade(peer, pieces);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    ASSERT_TRUE(EventsUntil(3));
    EXPECT_EQ(g_events[0].Int("type"), 1);
    EXPECT_EQ(g_events[1].bytes, "early");
    EXPECT_EQ(g_events[1].Int("message_type"), 2);
    EXPECT_EQ(g_events[2].bytes, "second");
    EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x8A, "ping"}));
    peer.Close();
    ASSERT_TRUE(EventsUntil(4));
    EXPECT_EQ(g_events[3].Int("type"), 2);
  }
  // On a server that runs the runner's handshake, the answer record may come before the hello.
  g_events.clear();
  Server(false);
  Peer peer;
  Upgrade(peer, {request + ClientFrame(2, Words({kHandshakeSig1, kHandshakeSig2, 16, 0}))});
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("type"), 1);
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, std::string("QV:Zeruve-Connect\0", 18)}));
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, Words({kHandshakeSig3, kHandshakeSig4, 12})}));
}

// An upgrade not completed within 30 s gives its slot back; a younger one stays. The clock is not
// waited for: the clients' accept times are set back.
TEST_F(WebSocketServerTest, StalledUpgradesAreDroppedAfterThirtySeconds) {
  const int32_t server = Server();
  Peer stalled[3];
  for (Peer& p : stalled) {
    ASSERT_TRUE(p.Connect(port_));
    p.Send("GET / HTTP/1.1\r\nUpgrade: websocket\r\n");  // never finished
  }
  tdServer* s = SocketTable_Slot(server)->server;
  ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 3; }));
  SomeFrames(3);
  std::vector<int32_t> slots;
  int back = 0;
  for (tdSocket* c : s->m_clients->clients) {
    if (c == nullptr || c == s->m_listen) continue;
    slots.push_back(c->m_index);
    // Two are past the limit, the third is a second short of it.
    c->m_connectStart -= back++ < 2 ? kWebSocketUpgradeMicros + 1000000 : kWebSocketUpgradeMicros - 1000000;
  }
  TakeDebug();
  Frame();
  EXPECT_EQ(s->m_clientCount, 1);
  int dropped = 0;
  for (int32_t slot : slots) dropped += SocketTable_Slot(slot)->used ? 0 : 1;
  EXPECT_EQ(dropped, 2) << "their slots are free";
  size_t printed = 0;
  for (size_t at = 0; (at = debug.text.find("WS handshake failed (not completed within 30 s).", at)) != std::string::npos;
       ++at)
    ++printed;
  EXPECT_EQ(printed, 2u) << debug.text;
  int closed = 0;
  for (Peer& p : stalled) closed += p.ClosedByPeer(200) ? 1 : 0;
  EXPECT_EQ(closed, 2);
  SomeFrames(3);
  EXPECT_TRUE(g_events.empty()) << "no event for a client that never connected";
  // The slots serve new clients.
  Peer fresh;
  Upgrade(fresh, {kRequest});
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("type"), 1);
}

TEST_F(WebSocketServerTest, TheRunnersHandshakeRunsOverBinaryMessages) {
  const int32_t server = Server(false);
  Peer peer;
  Upgrade(peer, {kRequest});
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, std::string("QV:Zeruve-Connect\0", 18)}));
  SomeFrames(5);
  EXPECT_TRUE(g_events.empty()) << "no event before the handshake";
  peer.Send(ClientFrame(2, Words({kHandshakeSig1, kHandshakeSig2, 16, 0})));
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("type"), 1);
  EXPECT_EQ(g_events[0].Int("id"), server);
  EXPECT_EQ(ReadFrame(peer), (std::pair<int, std::string>{0x82, Words({kHandshakeSig3, kHandshakeSig4, 12})}));
  peer.Send(ClientFrame(2, testing_net::Framed("game data")));
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].bytes, "game data");
  EXPECT_EQ(g_events[1].Int("message_type"), 1);
}

// The opening handshake of a running game's WebSocket server over the letter cases of the
// Upgrade and Connection values (their names too): HTTP makes them case-insensitive, so each
// spelling is answered; values that are not websocket or name no Upgrade are refused.
uint16_t g_wsRunnerPort = 0;
std::atomic<bool> g_wsRunnerDone{false};

}  // namespace websocket_test
}  // namespace

QVL_EVENT(obj_wsrun, Create, 0) {
  QVL_FRAME;
  testing_runner::CallBuiltin(self, "network_create_server_raw", {int(eSocketType_ws), websocket_test::g_wsRunnerPort, 4});
}
QVL_EVENT(obj_wsrun, Step, 0) {
  QVL_FRAME;
  if (websocket_test::g_wsRunnerDone) testing_runner::CallBuiltin(self, "game_end", {});
}

namespace {
namespace websocket_test {

class WebSocketRunnerTest : public testing_runner::RunnerFolderTest {
 protected:
  WebSocketRunnerTest() : RunnerFolderTest("websocket_runner_test_") {}

  struct Row {
    const char* upgrade;     // the Upgrade line
    const char* connection;  // the Connection line
    bool answered;
  };
  static constexpr Row kRows[] = {
      {"Upgrade: websocket", "connection: upgrade", true},
      {"Upgrade: WebSocket", "Connection: Upgrade", true},
      {"upgrade: WEBSOCKET", "CONNECTION: keep-alive, UPGRADE", true},
      {"UPGRADE: websocket", "Connection: keep-alive, uPgRaDe", true},
      {"Upgrade: websocket", "Connection: Upgrade", true},
      {"Upgrade: h2c", "Connection: Upgrade", false},
      {"Upgrade: websocket", "Connection: keep-alive", false},
  };

  // The client: one connection a row (the first waits for the server), the request with the row's
  // two lines, and the first line of the answer ("" when the server closed without one), written
  // to g_answers a line each.
  static inline std::string g_answers;
  static void Client() {
    std::ofstream out(g_answers);
    bool first = true;
    for (const Row& row : kRows) {
      Peer peer;
      bool connected = peer.Connect(g_wsRunnerPort);
      // The runner opens its server while it starts: tried for up to a minute.
      for (int i = 0; first && !connected && i < 2400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        connected = peer.Connect(g_wsRunnerPort);
      }
      first = false;
      peer.Send(std::string("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n") + row.upgrade + "\r\n" + row.connection +
                "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
      std::string answer;
      while (answer.find("\r\n") == std::string::npos) {
        const std::string c = peer.Receive(1, 5000);
        if (c.empty()) break;
        answer += c;
      }
      out << answer.substr(0, answer.find("\r\n")) << '\n';
    }
    out.close();
    g_wsRunnerDone = true;
  }
};

using WebSocketRunnerDeathTest = WebSocketRunnerTest;

TEST_F(WebSocketRunnerDeathTest, TheUpgradeAndConnectionValuesAreReadInAnyCase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "ws.win", testing_runner::OneObjectGame("ws_game", testing_runner::HandlerObject("obj_wsrun", {{kEventCreate, 0}, {kEventStep, 0}})));
  g_answers = (dir_ / "answers.txt").string();
  g_wsRunnerPort = testing_net::FreePort();
  const auto run = [&] {
    std::thread client(Client);
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = testing_runner::RunRunner({"-game", game, "-outputdebugstring"});
    client.join();
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "WS handshake failed \\('Upgrade' is not 'websocket'\\)(.|\n)*"
              "WS handshake failed \\('Connection' does not contain 'Upgrade'\\)");
  std::vector<std::string> answers;
  std::ifstream in(g_answers);
  for (std::string line; std::getline(in, line);) answers.push_back(line);
  ASSERT_EQ(answers.size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(std::string(kRows[i].upgrade) + " / " + kRows[i].connection);
    EXPECT_EQ(answers[i], kRows[i].answered ? "HTTP/1.1 101 Switching Protocols" : "");
  }
}

}  // namespace websocket_test
}  // namespace
