// UTF8_Text: reading and writing UTF-8 text one code point at a time, counting characters, finding
// the last path separator, comparing by code point and recognising white space.
//
// Text is NUL-terminated and not validated: a first byte announces how many continuation bytes
// follow, and only their low bits are used. A sequence cut short by the terminator decodes from the
// bytes that are there and never steps over the NUL.
#pragma once
#include <cstdint>

// Byte length of a character from its first byte: < 0x80 one, 0xF0-0xF7 four, other bytes with
// bit 5 set three, the rest two (so stray continuation bytes 0x80-0x9F take two).
inline int32_t UTF8_SequenceLength(unsigned char first) {
  if (first < 0x80) return 1;
  if ((first & 0xF8) == 0xF0) return 4;
  return (first & 0x20) != 0 ? 3 : 2;
}

// The byte length of the character at p, cut at the terminator: 0 at the NUL itself.
int32_t UTF8_CharBytes(const char* p);
// The start of the next character: p advanced by its sequence length, never past the NUL.
inline const char* UTF8_Next(const char* p) { return p + UTF8_CharBytes(p); }

// Decodes the code point at *cursor and advances it past the sequence.
uint32_t UTF8_GetChar(const char** cursor);
uint32_t UTF8_PeekChar(const char* p);
// Writes the encoding of c (1 to 4 bytes, no terminator) at *cursor and advances it.
void UTF8_PutChar(char** cursor, uint32_t c);
// Number of bytes PutChar writes for c.
int32_t UTF8_EncodedLength(uint32_t c);

// Characters before the NUL: the byte count minus the continuation bytes (0x80-0xBF).
int64_t UTF8_Length(const char* text);
// Code-point comparisons: the difference of the first differing pair (first minus second).
int32_t UTF8_StrNCmp(const char* a, const char* b, int32_t n);
int32_t UTF8_StrICmp(const char* a, const char* b);
// The last position whose code point equals c1 or c2 (the NUL counts as 0); null when none.
const char* UTF8_FindLastOf(const char* text, char c1, char c2);
bool UTF8_IsWhitespace(const char* p);
bool UTF8_IsWhitespaceCode(uint32_t c);
