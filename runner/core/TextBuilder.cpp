// TextBuilder: growth by half again, formatted appends and value texts.
#include "core/TextBuilder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Value_Text.h"

namespace {
// Builds one growing NUL-terminated text. Both appends make their piece in a temporary buffer,
// have Reserve find room for it and its NUL, then advance length by the text alone, so the next
// append overwrites that NUL. Growing moves the block, which ends the use of earlier pointers into
// it.
constexpr int32_t kValueTextFirstBytes = 256;
}

void TextBuilder::Grow(int32_t needed) {
  int64_t grown = (capacity != 0 ? int64_t{capacity} : int64_t{needed}) * 3 / 2;
  // With capacity 16, length 10 and needed 41, half again gives 24, short of 51, so the size
  // becomes 76.
  if (grown < int64_t{length} + needed) grown = (int64_t{length} + needed) * 3 / 2;
  char* fresh = static_cast<char*>(Code_Alloc(static_cast<size_t>(grown)));
  if (data != nullptr) {
    std::memcpy(fresh, data, static_cast<size_t>(capacity));
    Code_Free(data);
  } else {
    fresh[0] = 0;
  }
  data = fresh;
  capacity = static_cast<int32_t>(grown);
}

char* TextBuilder::Reserve(int32_t n) {
  if (capacity - length - 1 < n) Grow(n);
  return data + length;
}

int32_t TextBuilder::Append(const char* fmt, ...) {
  char text[kFormatBytes];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // vsnprintf returns the uncut length, so a 5000-byte result counts as the 4095 bytes that fit
  // before the NUL.
  int32_t len = n < 0 ? 0 : (n < kFormatBytes ? n : kFormatBytes - 1);
  char* at = Reserve(len + 1);
  std::memcpy(at, text, static_cast<size_t>(len) + 1);
  length += len;
  return len;
}

void TextBuilder::AppendValue(const RValue* value) {
  char* start = static_cast<char*>(Code_Alloc(kValueTextFirstBytes));
  start[0] = 0;
  char* pos = start;
  int32_t cap = kValueTextFirstBytes;
  // Frees the temporary text even when the value's text raises an error.
  struct Temp {
    // Points at start itself, because RValue_AppendText gets &start and may replace the block.
    char** p;
    ~Temp() { Code_Free(*p); }
  } temp{&start};
  RValue_AppendText(&pos, &start, &cap, value);
  int32_t len = static_cast<int32_t>(pos - start);
  char* at = Reserve(len + 1);
  std::memcpy(at, start, static_cast<size_t>(len) + 1);
  length += len;
}

void TextBuilder::Free() {
  if (data != nullptr) Code_Free(data);
  data = nullptr;
  capacity = 0;
  length = 0;
}
