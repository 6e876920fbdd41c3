// Network_Reliable: RELY_SendData, RELY_Receive, the peer rings, acknowledgements and resends.
#include "net/Network_Reliable.h"

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "net/Function_Network.h"

namespace {

constexpr float kAckInterval = 1.0f;     // seconds between acknowledgements of a peer
constexpr float kResendInterval = 3.0f;  // seconds before an unacknowledged datagram goes again
// A peer is acknowledged at once when its ring holds this many pending numbers, before the
// next one would wrap the ring and lose them all.
constexpr int32_t kRelyMaxPending = kRelyRingSize - 1;

struct RelyPeer {
  std::string address;
  int32_t port = 0;
  int32_t slot = 0;
  uint32_t received[kRelyRingSize] = {};
  uint8_t ackedUpTo = 0;  // first entry not yet acknowledged
  uint8_t write = 0;      // next entry to fill
  int64_t lastAck = 0;
  int32_t Pending() const { return (int32_t(write) - int32_t(ackedUpTo) + kRelyRingSize) % kRelyRingSize; }
};

struct ResendEntry {
  uint32_t sequence = 0;
  int32_t buffer = -1;
  std::string host;
  int32_t port = 0;
  int32_t slot = 0;
  int64_t sentAt = 0;
};

uint32_t g_sequence = 1;  // shared by every socket of the process
std::vector<std::unique_ptr<RelyPeer>> g_peers;
std::list<ResendEntry> g_resends;

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

float SecondsSince(int64_t then, int64_t now) { return static_cast<float>(now - then) / 1000000.0f; }

// A new fast buffer holding a sequenced datagram of `type` around the body, CRC filled in.
int32_t BuildDatagram(uint8_t type, uint32_t sequence, const uint8_t* body, int32_t size) {
  const int32_t total = size + kRelySequencedHeader;
  const int32_t index = Buffer_Create(total, 3, 1);
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return -1;
  uint8_t* p = b->m_pData;
  std::memset(p, 0, kRelySequencedHeader);
  p[4] = type;
  StoreU32(p + 8, sequence);
  if (size > 0) std::memcpy(p + kRelySequencedHeader, body, static_cast<size_t>(size));
  StoreU32(p, CRC32_Buffer(p + kRelyCrcSize, total - kRelyCrcSize));
  b->m_UsedSize = total;
  return index;
}

void QueueResend(int32_t slot, const char* host, int32_t port, int32_t buffer, uint32_t sequence) {
  g_resends.push_back(ResendEntry{sequence, buffer, host != nullptr ? host : "", port, slot, Timing_GetMicroseconds()});
}

void SendAck(RelyPeer& peer) {
  const int32_t n = peer.Pending();
  if (n == 0) return;
  std::vector<uint8_t> numbers(static_cast<size_t>(n) * 4);
  for (int32_t i = 0; i < n; ++i) StoreU32(&numbers[size_t(i) * 4], peer.received[(peer.ackedUpTo + i) % kRelyRingSize]);
  const uint32_t sequence = g_sequence++;
  const int32_t buffer = BuildDatagram(kRelyAck, sequence, numbers.data(), n * 4);
  if (buffer >= 0) {
    RELY_SendDatagram(peer.slot, peer.address.c_str(), peer.port, buffer, -1);
    QueueResend(peer.slot, peer.address.c_str(), peer.port, buffer, sequence);
  }
  peer.ackedUpTo = peer.write;
  peer.lastAck = Timing_GetMicroseconds();
}

RelyPeer& FindPeer(int32_t slot, const char* sender, int32_t port) {
  for (auto& p : g_peers)
    if (p->port == port && p->slot == slot && p->address == sender) return *p;
  auto peer = std::make_unique<RelyPeer>();
  peer->address = sender;
  peer->port = port;
  peer->slot = slot;
  peer->lastAck = Timing_GetMicroseconds();
  g_peers.push_back(std::move(peer));
  return *g_peers.back();
}

}  // namespace

int32_t RELY_SendDatagram(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size) {
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) return -1;
  return Network_SendUDP(slot, host, port, buffer, size < 0 ? b->m_UsedSize : size, false);
}

int32_t RELY_SendData(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size) {
  IBuffer* source = Buffer_Get(buffer);
  if (source == nullptr || size < 0 || size > source->m_Size || size > INT32_MAX - kRelySequencedHeader) return -1;
  const uint32_t sequence = g_sequence++;
  const int32_t datagram = BuildDatagram(kRelyData, sequence, source->m_pData, size);
  if (datagram < 0) return -1;
  const int32_t sent = RELY_SendDatagram(slot, host, port, datagram, size + kRelySequencedHeader);
  QueueResend(slot, host, port, datagram, sequence);
  if (sent > kRelySequencedHeader) return sent - kRelySequencedHeader;
  return sent >= 0 ? -4 : sent;
}

bool RELY_Register(int32_t slot, const char* sender, int32_t senderPort, uint32_t sequence) {
  RelyPeer& peer = FindPeer(slot, sender, senderPort);
  // Every entry is looked at, four at a time into four separate flags with no early exit, which
  // the compiler turns into wide compares (a scan of the ring per datagram).
  uint32_t seen[4] = {};
  int32_t i = 0;
  for (; i + 4 <= kRelyRingSize; i += 4)
    for (int32_t lane = 0; lane < 4; ++lane) seen[lane] |= peer.received[i + lane] == sequence;
  for (; i < kRelyRingSize; ++i) seen[0] |= peer.received[i] == sequence;
  if ((seen[0] | seen[1] | seen[2] | seen[3]) != 0) {
    DebugConsole->Output("Already received packet %d from %s:%d\n", static_cast<int32_t>(sequence), sender, senderPort);
    return false;
  }
  peer.received[peer.write] = sequence;
  peer.write = static_cast<uint8_t>((peer.write + 1) % kRelyRingSize);
  if (peer.Pending() >= kRelyMaxPending) SendAck(peer);
  return true;
}

// Datagrams shorter than their header are dropped: their fields (and the CRC's range) would
// lie past their end.
const uint8_t* RELY_Receive(int32_t slot, const uint8_t* datagram, int32_t length, const char* sender,
                            int32_t senderPort, int32_t* payloadLength) {
  *payloadLength = 0;
  auto malformed = [&](const char* why) -> const uint8_t* {
    DebugConsole->Output("RELY: malformed packet from %s:%d (%s).  discarding!\n", sender, senderPort, why);
    return nullptr;
  };
  if (length < kRelyUnsequencedHeader) return malformed("too short");
  if (CRC32_Buffer(datagram + kRelyCrcSize, length - kRelyCrcSize) != LoadU32(datagram)) {
    DebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender, senderPort);
    return nullptr;
  }
  const uint8_t type = datagram[4];
  if (type == kRelyUnsequenced) {
    *payloadLength = length - kRelyUnsequencedHeader;
    return datagram + kRelyUnsequencedHeader;
  }
  if (type != kRelyData && type != kRelyAck) return malformed("unknown type");
  if (length < kRelySequencedHeader) return malformed("too short");
  const uint32_t sequence = LoadU32(datagram + 8);
  if (!RELY_Register(slot, sender, senderPort, sequence)) return nullptr;
  if (type == kRelyData) {
    *payloadLength = length - kRelySequencedHeader;
    return datagram + kRelySequencedHeader;
  }
  for (int32_t i = 0; i < length / 4 - 3; ++i) {
    const uint32_t acked = LoadU32(datagram + kRelySequencedHeader + 4 * i);
    for (auto it = g_resends.begin(); it != g_resends.end(); ++it)
      if (it->sequence == acked) {
        Buffer_Delete(it->buffer);
        g_resends.erase(it);
        break;
      }
  }
  return nullptr;
}

// Every expired entry goes again in one pass: a successful resend moves it to the tail with a
// fresh time (so the pass meets it again only after the entries it passed), a failed one is
// dropped, and the pass ends at the first entry sent less than the interval ago.
void RELY_Timers() {
  const int64_t now = Timing_GetMicroseconds();
  for (auto& peer : g_peers)
    if (SecondsSince(peer->lastAck, now) > kAckInterval) SendAck(*peer);
  const size_t due = g_resends.size();
  for (size_t i = 0; i < due && !g_resends.empty(); ++i) {
    auto it = g_resends.begin();
    if (!(SecondsSince(it->sentAt, now) > kResendInterval)) break;
    ResendEntry entry = std::move(*it);
    g_resends.erase(it);
    if (RELY_SendDatagram(entry.slot, entry.host.c_str(), entry.port, entry.buffer, -1) < 0) {
      Buffer_Delete(entry.buffer);
      continue;
    }
    entry.sentAt = now;
    g_resends.push_back(std::move(entry));
  }
}

void RELY_Shutdown() {
  for (ResendEntry& e : g_resends) Buffer_Delete(e.buffer);
  g_resends.clear();
  g_peers.clear();
}
