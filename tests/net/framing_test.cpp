// Packet splitting without a network: framed streams cut at every byte, debugger packets passed
// whole, malformed headers (sizes that would wrap, debugger totals below their header), datagrams
// delivered whole when they do not frame, the handshake answer and raw bytes; and the hex dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture_console.h"
#include "core/Console.h"
#include "net/Network_Server.h"
#include "net/Network_Socket.h"
#include "net_peer.h"

namespace {
namespace framing_test {

using testing_net::Framed;
using testing_net::Words;

// Every packet UnpackQVS gives for the bytes, in order.
std::vector<std::string> Split(tdSocket* s, const std::string& bytes) {
  std::vector<std::string> out;
  const uint8_t* c = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* e = c + bytes.size();
  const uint8_t* packet = nullptr;
  int32_t length = 0;
  for (int guard = 0; guard < 1000 && UnpackQVS(s, &c, &e, &packet, &length); ++guard)
    out.emplace_back(reinterpret_cast<const char*>(packet), static_cast<size_t>(length));
  return out;
}

std::string DebugPacket(const std::string& body) {
  return Words({0xBE11C0DE, 44, static_cast<uint32_t>(44 + body.size())}) + std::string(32, 'd') + body;
}

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DebugConsole;
    DebugConsole = &console_;
  }
  void TearDown() override { DebugConsole = saved_; }
  testing_core::CaptureConsole console_;

 private:
  tagIConsole* saved_ = nullptr;
};

TEST_F(FramingTest, AStreamCutAtEveryByteGivesTheSamePackets) {
  const std::string stream = Framed("first") + Framed("") + DebugPacket("dbg") + Framed(std::string(300, 'x'));
  const std::vector<std::string> expected = {"first", "", DebugPacket("dbg"), std::string(300, 'x')};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    tdSocket s(eSocketType_tcp);
    std::vector<std::string> got = Split(&s, stream.substr(0, cut));
    for (const std::string& p : Split(&s, stream.substr(cut))) got.push_back(p);
    EXPECT_EQ(got, expected) << "cut at " << cut;
    EXPECT_EQ(s.m_partialPacket.length, 0);
  }
  // Three reads: a packet's header, its first payload byte, the rest.
  tdSocket s(eSocketType_tcp);
  const std::string one = Framed("abc");
  EXPECT_TRUE(Split(&s, one.substr(0, 12)).empty());
  EXPECT_TRUE(Split(&s, one.substr(12, 1)).empty());
  EXPECT_EQ(Split(&s, one.substr(13)), std::vector<std::string>{"abc"});
  EXPECT_EQ(console_.text, "");
}

TEST_F(FramingTest, MalformedHeadersOnAStreamAreDiscardedWithAWarning) {
  const std::string malformed[] = {
      "GET / HTTP/1.1\r\n\r\n",                                   // another protocol
      Words({0xDEADC0DE, 12, 0xFFFFFFF8u}) + "tail",             // the size would wrap past 32 bits
      Words({0xDEADC0DE, 12, 0x7FFFFFF4u + 1}),                  // past the largest packet
      Words({0xBE11C0DE, 44, 0}) + std::string(40, 'z'),         // a total of 0 never moves on
      Words({0xBE11C0DE, 44, 43}) + std::string(40, 'z'),        // a total below its own header
  };
  for (const std::string& bytes : malformed) {
    tdSocket s(eSocketType_tcp);
    s.m_index = 7;
    console_.text.clear();
    EXPECT_TRUE(Split(&s, bytes).empty());
    EXPECT_NE(console_.text.find("WARNING: Discarding malformed data on socket 7 - are you mixing raw/non-raw network APIs?\n"),
              std::string::npos);
    EXPECT_EQ(s.m_partialPacket.length, 0) << "nothing is kept";
    // The socket stays usable: the next packet parses afresh.
    EXPECT_EQ(Split(&s, Framed("next")), std::vector<std::string>{"next"});
  }
}

TEST_F(FramingTest, DatagramsThatDoNotFrameAreDeliveredWhole) {
  struct Case {
    std::string datagram, packet;
  };
  const Case cases[] = {
      {Framed("payload"), "payload"},
      {"short", "short"},
      {Words({0x12345678, 12, 3}) + "abc", Words({0x12345678, 12, 3}) + "abc"},
      {Words({0xDEADC0DE, 12, 50}) + "abc", Words({0xDEADC0DE, 12, 50}) + "abc"},
      {Words({0xDEADC0DE, 12, 0xFFFFFFF8u}) + "abc", Words({0xDEADC0DE, 12, 0xFFFFFFF8u}) + "abc"},
  };
  for (int32_t type : {1, 4, 5})
    for (const Case& c : cases) {
      tdSocket s(type);
      const std::vector<std::string> got = Split(&s, c.datagram);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0], c.packet) << type;
    }
  EXPECT_EQ(console_.text, "");
}

TEST_F(FramingTest, ServerClientsSplitByTheirState) {
  tdServer server(false);
  // Waiting for the handshake answer: the first 16 bytes, however they arrive, then frames.
  tdSocket answer(eSocketType_tcp);
  answer.m_server = &server;
  answer.m_state = kSocketStateHandshake;
  const std::string record = Words({1, 2, 16, 0});
  EXPECT_TRUE(Split(&answer, record.substr(0, 10)).empty());
  EXPECT_EQ(Split(&answer, record.substr(10) + "more"), std::vector<std::string>{record});
  EXPECT_EQ(answer.m_partialPacket.length, 4) << "what follows waits for the handler to move the state on";
  answer.m_state = kSocketStateConnected;
  EXPECT_EQ(Split(&answer, Framed("x").substr(4)).size(), 0u) << "\"more\" is no header: discarded";

  // Waiting for the opening handshake, and raw sockets: whatever arrives is one packet.
  tdSocket upgrade(eSocketType_ws);
  upgrade.m_server = &server;
  upgrade.m_state = kSocketStateWebSocket;
  EXPECT_EQ(Split(&upgrade, "GET /"), std::vector<std::string>{"GET /"});
  tdSocket raw(eSocketType_tcp);
  raw.m_raw = true;
  EXPECT_EQ(Split(&raw, Framed("x")), std::vector<std::string>{Framed("x")});
  EXPECT_TRUE(Split(&raw, "").empty());
}

TEST_F(FramingTest, HexDumpPrintsSixteenBytesALine) {
  std::string bytes = "ABCdef-012 \n";
  for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<char>(0xF0 + i));
  console_.HexDump(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(console_.text,
            "00000000 ::  41 42 43 64 65 66 2d 30 31 32 20 0a f0 f1 f2 f3\t A B C d e f . 0 1 2 . . . . . .\n"
            "00000010 ::  f4 f5\t . .\n");
}

}  // namespace framing_test
}  // namespace
