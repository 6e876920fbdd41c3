// Checksum: the runner's CRC-32, MD5, MurmurHash3 (32-bit) and base64.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// CRC-32 with the reflected polynomial 0xEDB88320, register starting at 0xFFFFFFFF and
// returned without the final inversion: the complement of the standard CRC-32.
void CRC32_InitTable();
uint32_t CRC32_Buffer(const void* bytes, int32_t length);  // 0xFFFFFFFF for a length of 0 or less
uint32_t CRC32_String(const char* text);                  // 0xFFFFFFFF for null
// CRC32_Buffer over the eight bytes of a word as memory holds it (least significant first), in one step.
uint32_t CRC32_EightBytes(uint64_t bytes);

// MD5 (RFC 1321).
struct MD5Context {
  uint32_t count[2];  // bit count, low word first
  uint32_t state[4];
  uint8_t buffer[64];
  uint8_t digest[16];
};
void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length);
void MD5_Final(MD5Context* ctx);
// The digest as 32 lower-case hexadecimal digits and a terminating zero.
void MD5_DigestText(const MD5Context* ctx, char out[33]);

// MurmurHash3_x86_32. Inline: the name maps hash every name they look up with it.
inline uint32_t MurmurHash3_32(const void* bytes, uint32_t length, uint32_t seed) {
  constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  const auto* data = static_cast<const uint8_t*>(bytes);
  uint32_t h = seed;
  const uint32_t blocks = length / 4;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + i * 4, 4);
    k = std::rotl(k * c1, 15) * c2;
    h ^= k;
    h = std::rotl(h, 13) * 5 + 0xe6546b64;
  }
  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= std::rotl(k * c1, 15) * c2;
  }
  h ^= length;
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// Base64 (RFC 4648 alphabet, '=' padding).
// Writes the text and a terminating zero; a buffer smaller than 4 * ceil(length / 3) + 1
// reports a runtime error and nothing is written past it.
void Base64_Encode(const void* bytes, int32_t length, char* out, int32_t size);
int32_t Base64_DecodedSize(const char* text);  // 0 or less: nothing to decode
// Stops at '=', at a character outside the alphabet or at the end; writes only what fits
// (size - 1 bytes and a terminating zero with zeroTerminate). Returns the bytes written.
int32_t Base64_Decode(const char* text, int32_t size, void* out, bool zeroTerminate);
