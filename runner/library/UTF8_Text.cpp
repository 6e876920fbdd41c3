// UTF8_Text: the byte-level UTF-8 routines shared by the string builtins and text handling.
#include "library/UTF8_Text.h"

#include <utf8proc.h>

#include <cstring>

namespace {

// Lower-case form for the case-insensitive comparison (Unicode simple case mapping, independent of
// the process locale).
uint32_t LowerCase(uint32_t c) {
  return c <= 0x10FFFF ? static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))) : c;
}

}  // namespace

int32_t UTF8_CharBytes(const char* p) {
  const int32_t n = UTF8_SequenceLength(static_cast<unsigned char>(*p));
  if (*p == 0) return 0;
  for (int32_t i = 1; i < n; ++i)
    if (p[i] == 0) return i;  // a truncated sequence ends at the terminator
  return n;
}

uint32_t UTF8_PeekChar(const char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned char b = s[0];
  const int32_t n = UTF8_CharBytes(p);
  if (b < 0x80 || n < 2) return b < 0x80 ? b : 0;  // a lone lead byte before the NUL reads as 0
  // Continuation bytes that the terminator cut off count as 0.
  const uint32_t c1 = s[1] & 0x3F;
  const uint32_t c2 = n > 2 ? (s[2] & 0x3F) : 0;
  const uint32_t c3 = n > 3 ? (s[3] & 0x3F) : 0;
  switch (UTF8_SequenceLength(b)) {
    case 2:
      return ((b & 0x1Fu) << 6) + c1;
    case 3:
      return ((b & 0x0Fu) << 12) + (c1 << 6) + c2;
    default:
      return ((b & 0x07u) << 18) + (c1 << 12) + (c2 << 6) + c3;
  }
}

uint32_t UTF8_GetChar(const char** cursor) {
  const uint32_t c = UTF8_PeekChar(*cursor);
  *cursor += UTF8_CharBytes(*cursor);
  return c;
}

int32_t UTF8_EncodedLength(uint32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

void UTF8_PutChar(char** cursor, uint32_t c) {
  auto* out = reinterpret_cast<unsigned char*>(*cursor);
  switch (UTF8_EncodedLength(c)) {
    case 1:
      out[0] = static_cast<unsigned char>(c);
      break;
    case 2:
      out[0] = static_cast<unsigned char>(0xC0 + ((c >> 6) & 0x1F));
      out[1] = static_cast<unsigned char>(0x80 + (c & 0x3F));
      break;
    case 3:
      out[0] = static_cast<unsigned char>(0xE0 + ((c >> 12) & 0x0F));
      out[1] = static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 + (c & 0x3F));
      break;
    default:
      out[0] = static_cast<unsigned char>(0xF0 + ((c >> 18) & 0x07));
      out[1] = static_cast<unsigned char>(0x80 + ((c >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 + (c & 0x3F));
      break;
  }
  *cursor += UTF8_EncodedLength(c);
}

// The aligned word reads may touch bytes after the terminator inside the last word: the address
// sanitizer would take those for overflows.
__attribute__((no_sanitize_address)) int64_t UTF8_Length(const char* text) {
  // Byte by byte up to 8-byte alignment, then whole aligned words: a zero byte is found with
  // (w - 0x01..01) & ~w & 0x80..80, and the continuation bytes (10xxxxxx) of a word are counted
  // from bit 7 set and bit 6 clear, summed by the multiply. An aligned word never crosses a page,
  // so reading past the terminator inside the last word is safe; that word is finished bytewise.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int64_t bytes = 0, continuation = 0;
  while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    if (*p == 0) return bytes - continuation;
    continuation += (*p & 0xC0) == 0x80;
    ++bytes;
    ++p;
  }
  for (;;) {
    uint64_t w;
    w = *reinterpret_cast<const uint64_t*>(p);  // aligned: the build turns strict aliasing off
    if (((w - kOnes) & ~w & kHighs) != 0) break;
    continuation += static_cast<int64_t>(((((~w) >> 6) & (w >> 7) & kOnes) * kOnes) >> 56);
    bytes += 8;
    p += 8;
  }
  while (*p != 0) {
    continuation += (*p & 0xC0) == 0x80;
    ++bytes;
    ++p;
  }
  return bytes - continuation;
}

int32_t UTF8_StrNCmp(const char* a, const char* b, int32_t n) {
  for (;;) {
    const int32_t ca = static_cast<int32_t>(UTF8_GetChar(&a));
    const int32_t cb = static_cast<int32_t>(UTF8_GetChar(&b));
    if (ca != cb || n <= 1) return ca - cb;
    --n;
    if (ca == 0) return 0;
  }
}

int32_t UTF8_StrICmp(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    if (LowerCase(ca) != LowerCase(cb) || ca == 0) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
}

const char* UTF8_FindLastOf(const char* text, char c1, char c2) {
  const char* p = text + std::strlen(text);
  const auto matches = [&](const char* at) {
    const int32_t c = static_cast<int32_t>(UTF8_PeekChar(at));
    return c == static_cast<signed char>(c1) || c == static_cast<signed char>(c2);
  };
  for (;;) {
    if (matches(p)) return p;
    if (p == text) return nullptr;
    --p;
    // Back over continuation bytes to the first byte of the previous sequence.
    while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  }
}

bool UTF8_IsWhitespaceCode(uint32_t c) {
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x2060: case 0x3000: case 0xFEFF:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200D);
  }
}

bool UTF8_IsWhitespace(const char* p) { return UTF8_IsWhitespaceCode(UTF8_PeekChar(p)); }
