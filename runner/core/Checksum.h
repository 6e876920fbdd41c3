// Checksum: the runner's CRC-32, MD5, MurmurHash3 (32-bit) and base64.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 with the reflected polynomial 0xEDB88320, register starting at 0xFFFFFFFF and
// returned without the final inversion: the complement of the standard CRC-32.
void CRC32_InitTable();
uint32_t CRC32_Buffer(const void* bytes, int32_t length);  // 0xFFFFFFFF for a length of 0 or less
uint32_t CRC32_String(const char* text);                  // 0xFFFFFFFF for null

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

// MurmurHash3_x86_32.
uint32_t MurmurHash3_32(const void* bytes, uint32_t length, uint32_t seed);

// Base64 (RFC 4648 alphabet, '=' padding).
// Writes the text and a terminating zero; a buffer smaller than 4 * ceil(length / 3) + 1
// reports a runtime error and nothing is written past it.
void Base64_Encode(const void* bytes, int32_t length, char* out, int32_t size);
int32_t Base64_DecodedSize(const char* text);  // 0 or less: nothing to decode
// Stops at '=', at a character outside the alphabet or at the end; writes only what fits
// (size - 1 bytes and a terminating zero with zeroTerminate). Returns the bytes written.
int32_t Base64_Decode(const char* text, int32_t size, void* out, bool zeroTerminate);
