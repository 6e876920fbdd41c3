// TextBuilder: a growable text for formatted output (operator errors, listings, handshakes).
//
// A plain record: storage comes from Code_Alloc and is released by Free only.
#pragma once
#include <cstdint>

struct RValue;

struct TextBuilder {
  static constexpr int32_t kFormatBytes = 4096;  // one Append is cut to this

  char* data = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;

  // Makes room for n more bytes and returns the write position (data + length).
  char* Reserve(int32_t n);
  // Grows so that needed more bytes fit: capacity x 3/2 (needed x 3/2 from empty), raised
  // to (length + needed) x 3/2 when that is still too small.
  void Grow(int32_t needed);
  // Appends the formatted text; returns its length.
  int32_t Append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendValue(const RValue* value);
  const char* Text() const { return data != nullptr ? data : ""; }
  void Free();
};
