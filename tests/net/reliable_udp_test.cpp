// Reliable UDP between two sockets of the runner over loopback, through the twin's datagram shim
// (which sees, alters, loses or repeats datagrams) and with a test clock: delivery once, send
// results, acknowledgements after a second clearing several entries, resends after three seconds
// of what the receiver dropped, duplicates, raw, short and unknown datagrams, one sequence counter
// for every socket, and the acknowledgement that comes before a peer's ring would wrap.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Timing.h"
#include "net/Network_Reliable.h"
#include "net_fixture.h"
#include "net_peer.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace {
namespace reliable_udp_test {

using testing_net::g_events;
using testing_net::g_twin;
using testing_net::NetTest;
using testing_net::Peer;

script::Function fn_net_record("net_record");

QVL_EVENT(obj_rely_listen, Other, 68) {
  QVL_FRAME;
  script::Call(self, other, fn_net_record, script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")}));
}

// The clock moves only by the test's Advance; waits return at once.
using testing_clock::TestClock;

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
std::string Le32(uint32_t v) { return testing_net::Words({v}); }

// A reliable datagram as a peer would build it, with its CRC.
std::string Datagram(uint8_t type, const std::string& rest) {
  std::string body = std::string(1, static_cast<char>(type)) + std::string(3, '\0') + rest;
  return Le32(CRC32_Buffer(body.data(), static_cast<int32_t>(body.size()))) + body;
}

struct Sent {
  uint16_t port;
  std::string bytes;
  int Type() const { return bytes.size() > 4 ? uint8_t(bytes[4]) : -1; }
  uint32_t Sequence() const { return bytes.size() >= 12 ? U32(bytes, 8) : 0; }
};

class ReliableUdpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_rely_listen", -1,
                                    {testing_objects::Handler(kEventOther, 68, "qvl_Object_obj_rely_listen_Other_68")})}));
    Object_BuildEventLists();
    Create(0);
    TestClock::Install({.start = 5000000, .longestSleep = 0, .waitsMove = false});
    g_twin.datagramShim = [this](uint16_t port, std::string& bytes) {
      sent_.push_back({port, bytes});
      return shim_ ? shim_(port, bytes) : 1;
    };
  }
  void TearDown() override {
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    NetTest::TearDown();
  }
  // A datagram socket on a free port, reliable unless told.
  int32_t Udp(uint16_t* port, bool reliable = true) {
    *port = testing_net::FreePort(true);
    const int32_t slot = static_cast<int32_t>(Call("network_create_socket_ext", {eSocketType_udp, *port}));
    EXPECT_GE(slot, 0);
    if (reliable) Call("network_set_config", {2, slot});
    return slot;
  }
  double SendUdp(int32_t from, uint16_t to, const std::string& payload) {
    return Call("network_send_udp", {from, "127.0.0.1", to, BufferOf(payload.empty() ? "-" : payload),
                                     static_cast<int>(payload.size())});
  }
  std::vector<Sent> SentTo(uint16_t port, int type) const {
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.port == port && s.Type() == type) out.push_back(s);
    return out;
  }
  static void Advance(double seconds) { TestClock::counter += static_cast<int64_t>(seconds * 1e6); }

  std::vector<Sent> sent_;
  std::function<int(uint16_t, std::string&)> shim_;
};

TEST_F(ReliableUdpTest, DataArrivesOnceAndOneAcknowledgementAfterASecondClearsEverything) {
  uint16_t pa = 0, pb = 0;
  const int32_t a = Udp(&pa), b = Udp(&pb);
  const std::string hundred(100, 'h');
  EXPECT_EQ(SendUdp(a, pb, hundred), 100);
  EXPECT_EQ(SendUdp(a, pb, ""), -4);
  EXPECT_EQ(SendUdp(a, pb, "third"), 5);
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[0].Int("id"), b);
  EXPECT_EQ(g_events[0].bytes, hundred);
  EXPECT_EQ(g_events[1].bytes, "third");
  const auto data = SentTo(pb, 1);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].bytes.size(), 112u) << "raw: no packet header";

  // The acknowledgement waits for more than a second after the first datagram came.
  SomeFrames(3);
  Advance(1.0);
  SomeFrames(3);
  EXPECT_TRUE(SentTo(pa, 2).empty());
  Advance(0.001);
  ASSERT_TRUE(FramesUntil([&] { return !SentTo(pa, 2).empty(); }));
  const Sent ack = SentTo(pa, 2)[0];
  ASSERT_EQ(ack.bytes.size(), 24u);
  EXPECT_EQ(U32(ack.bytes, 12), data[0].Sequence());
  EXPECT_EQ(U32(ack.bytes, 16), data[1].Sequence());
  EXPECT_EQ(U32(ack.bytes, 20), data[2].Sequence());
  SomeFrames(5);  // a takes the acknowledgement

  // Nothing of the data goes again; only the acknowledgements are acknowledged in turn.
  Advance(3.5);
  SomeFrames(5);
  EXPECT_EQ(SentTo(pb, 1).size(), 3u);
  EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(ReliableUdpTest, DamagedDatagramsAreResentAfterThreeSecondsAndDuplicatesDeliveredOnce) {
  uint16_t pa = 0, pb = 0;
  const int32_t a = Udp(&pa);
  Udp(&pb);
  shim_ = [&](uint16_t port, std::string& bytes) {
    if (port == pb && bytes.size() > 12 && bytes.substr(12) == "one" && SentTo(pb, 1).size() == 1) bytes[0] ^= 0x5A;
    return 1;
  };
  EXPECT_EQ(SendUdp(a, pb, "one"), 3);
  ASSERT_TRUE(FramesUntil([&] { return Printed("does not match"); }));
  EXPECT_TRUE(Printed("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(pa) + " does not match, discarding!\n"));
  Advance(3.0);
  SomeFrames(3);
  EXPECT_TRUE(g_events.empty()) << "not before three seconds have passed";
  Advance(0.001);
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].bytes, "one");

  // The same datagram twice.
  shim_ = [&](uint16_t port, std::string& bytes) { return port == pb && bytes.size() > 12 && bytes.substr(12) == "two" ? 2 : 1; };
  EXPECT_EQ(SendUdp(a, pb, "two"), 3);
  ASSERT_TRUE(EventsUntil(2));
  ASSERT_TRUE(FramesUntil([&] { return Printed("Already received packet"); }));
  const uint32_t sequence = SentTo(pb, 1).back().Sequence();
  EXPECT_TRUE(Printed("Already received packet " + std::to_string(sequence) + " from 127.0.0.1:" + std::to_string(pa) + "\n"));
  SomeFrames(5);
  EXPECT_EQ(g_events.size(), 2u);
}

// The standard CRC-32 (reflected 0xEDB88320, register from all ones, the result inverted), bit by bit.
uint32_t StandardCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= uint8_t(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The wire form peers rely on: the checksum field holds the CRC-32 register without its final
// inversion, the complement of the standard CRC-32 of the bytes after it; a peer that sends the
// standard value is discarded.
TEST_F(ReliableUdpTest, TheChecksumSentIsTheComplementOfTheStandardCrc32) {
  ASSERT_EQ(StandardCrc32("123456789"), 0xCBF43926u);  // the standard check value
  uint16_t pa = 0, pb = 0;
  const int32_t a = Udp(&pa);
  Udp(&pb);
  EXPECT_EQ(SendUdp(a, pb, "payload"), 7);
  ASSERT_TRUE(EventsUntil(1));
  const auto data = SentTo(pb, 1);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(U32(data[0].bytes, 0), ~StandardCrc32(data[0].bytes.substr(4)));
  Peer peer;
  peer.OpenUdp();
  const std::string body = std::string(1, '\0') + std::string(3, '\0') + "standard";
  TakeDebug();
  peer.SendTo(pb, Le32(StandardCrc32(body)) + body);
  ASSERT_TRUE(FramesUntil([&] { return Printed("does not match"); }));
  peer.SendTo(pb, Le32(~StandardCrc32(body)) + body);
  ASSERT_TRUE(EventsUntil(2));
  EXPECT_EQ(g_events[1].bytes, "standard");
}

TEST_F(ReliableUdpTest, RawShortAndUnknownDatagramsAreDropped) {
  uint16_t pb = 0, pc = 0;
  const int32_t b = Udp(&pb);
  const int32_t c = Udp(&pc, false);
  EXPECT_EQ(Call("network_send_udp_raw", {c, "127.0.0.1", pb, BufferOf("plain bytes"), 11}), 11);
  ASSERT_TRUE(FramesUntil([&] { return Printed("does not match"); }));
  Peer peer;
  peer.OpenUdp();
  struct Case {
    std::string bytes, printed;
  };
  const Case cases[] = {
      {"abc", "(too short)"},
      {Datagram(1, "ab").substr(0, 7), "(too short)"},
      {Datagram(1, "ab"), "(too short)"},  // 10 bytes: no room for a sequence number
      {Datagram(2, "abc"), "(too short)"},
      {Datagram(7, "four"), "(unknown type)"},
  };
  for (const Case& k : cases) {
    TakeDebug();
    peer.SendTo(pb, k.bytes);
    ASSERT_TRUE(FramesUntil([&] { return Printed("RELY: malformed packet from 127.0.0.1:" + std::to_string(peer.Port()) + " " + k.printed + ".  discarding!\n"); }))
        << k.printed << debug.text;
  }
  SomeFrames(3);
  EXPECT_TRUE(g_events.empty());
  // An unsequenced datagram is delivered as it is, and never acknowledged.
  peer.SendTo(pb, Datagram(0, "abc"));
  ASSERT_TRUE(EventsUntil(1));
  EXPECT_EQ(g_events[0].Int("id"), b);
  EXPECT_EQ(g_events[0].bytes, "abc");
}

TEST_F(ReliableUdpTest, EverySocketTakesFromOneSequenceCounter) {
  uint16_t pa = 0, pb = 0;
  const int32_t a = Udp(&pa), b = Udp(&pb);
  for (int i = 0; i < 3; ++i) {
    SendUdp(a, pb, "from a");
    SendUdp(b, pa, "from b");
  }
  ASSERT_TRUE(EventsUntil(6));
  std::vector<uint32_t> numbers;
  for (const Sent& s : sent_) numbers.push_back(s.Sequence());
  ASSERT_EQ(numbers.size(), 6u);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(ReliableUdpTest, APeerIsAcknowledgedBeforeItsRingWraps) {
  uint16_t pb = 0;
  Udp(&pb);
  Peer peer;
  peer.OpenUdp();
  constexpr uint32_t kFirst = 1000000;
  for (uint32_t i = 0; i < 254; ++i) {
    peer.SendTo(pb, Datagram(1, Le32(kFirst + i) + "x"));
    if (i % 32 == 31) SomeFrames(1);  // keep within the receive queue
  }
  // No time passes: the acknowledgement is due to the ring, not the clock.
  std::string ack;
  ASSERT_TRUE(FramesUntil([&] {
    ack = peer.ReceiveDatagram(0);
    return !ack.empty();
  }));
  ASSERT_EQ(ack.size(), 12u + 254u * 4u);
  EXPECT_EQ(uint8_t(ack[4]), 2);
  for (uint32_t i = 0; i < 254; ++i) ASSERT_EQ(U32(ack, 12 + 4 * i), kFirst + i);
  EXPECT_EQ(g_events.size(), 254u);
  // The numbers stay known: a repeat is a duplicate.
  TakeDebug();
  peer.SendTo(pb, Datagram(1, Le32(kFirst + 5) + "x"));
  ASSERT_TRUE(FramesUntil([&] { return Printed("Already received packet 1000005"); }));
}

}  // namespace reliable_udp_test
}  // namespace
