// Hand-built bytecode words for the interpreter tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace vmtest {

inline uint32_t Word(uint8_t op, uint32_t first = 0, uint32_t second = 0, uint32_t low = 0) {
  return uint32_t(op) << 24 | (second & 0xF) << 20 | (first & 0xF) << 16 | (low & 0xFFFF);
}
// The offset is kept as 23-bit two's complement, so a backward branch of -1 stores 0x7FFFFF and
// bit 23 stays clear.
inline uint32_t Branch(uint8_t op, int32_t words) { return uint32_t(op) << 24 | (uint32_t(words) & 0x7FFFFF); }

struct Code {
  std::vector<uint8_t> bytes;
  // Appends the word in host byte order and returns the object so that calls chain.
  Code& Add(uint32_t word) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &word, 4);
    return *this;
  }
  int32_t Size() const { return int32_t(bytes.size()); }
};

}  // namespace vmtest
