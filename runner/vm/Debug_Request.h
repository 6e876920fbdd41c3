// Debug_Request: reading a debugger request's fields (bounds-checked) and the writers of the data
// replies (frame update, game data description, instances, structs, arrays, state, watches).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

class tdSocket;

// Reads little-endian fields of one request; a field past the end reads as 0 and marks the reader
// short, so no count or length in a packet is used beyond the packet.
class DebugReader {
 public:
  DebugReader(const uint8_t* bytes, int32_t length) : m_bytes(bytes), m_length(length < 0 ? 0 : length) {}
  int32_t Remaining() const { return m_length - m_at; }
  bool Short() const { return m_short; }
  void Skip(int32_t n) {
    if (n < 0 || n > Remaining()) {
      m_short = true;
      m_at = m_length;
      return;
    }
    m_at += n;
  }
  uint32_t U32() {
    uint32_t v = 0;
    if (!Take(&v, 4)) return 0;
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  uint64_t U64() {
    uint64_t v = 0;
    if (!Take(&v, 8)) return 0;
    return v;
  }
  // n bytes from the request, or null (and short) when it does not hold them.
  const uint8_t* Bytes(int32_t n) {
    if (n < 0 || n > Remaining()) {
      m_short = true;
      m_at = m_length;
      return nullptr;
    }
    const uint8_t* p = m_bytes + m_at;
    m_at += n;
    return p;
  }

 private:
  bool Take(void* out, int32_t n) {
    const uint8_t* p = Bytes(n);
    if (p == nullptr) return false;
    std::memcpy(out, p, size_t(n));
    return true;
  }
  const uint8_t* m_bytes;
  int32_t m_length;
  int32_t m_at = 0;
  bool m_short = false;
};

class DebugWriter;

// The payloads of the data requests (1, 7, 8, 10, 11, 12, 13, 16, 17, 18), after the reply header.
void Debug_WriteRequestReply(uint32_t command, std::vector<uint8_t>& reply, DebugReader& request);
// Command 2: the game data description, sent as a reply of its own.
void Debug_SendDataDescription(tdSocket* socket);
// The whole reply of command 2 (header included) into out.
void Debug_WriteDataDescription(std::vector<uint8_t>& out);
// Command 10: one value per watch snippet of the request.
void Debug_EvaluateWatches(DebugReader& request, DebugWriter& reply);

void Debug_ReadCommand(uint32_t command, std::vector<uint8_t>& reply, DebugReader& request);
