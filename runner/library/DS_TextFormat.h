// DS_TextFormat: the hexadecimal text form of data structures (ds_*_write and ds_*_read):
// a little-endian byte stream of a tag, counts and kind-tagged values.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Value.h"
#include "data/Support_Stream.h"

// Value encodings a reader can be asked for: the builtins' legacy flag, or the one that
// the record's tag (X01, X02, X03) names.
enum DsValueMode : int32_t {
  kDsValueLegacy,
  kDsValueX01,
  kDsValueX02,
  kDsValueCurrent,
};

// Record tags of the current version; readers accept tag - 2 to tag.
constexpr int32_t kDsTagStack = 103;
constexpr int32_t kDsTagQueue = 203;
constexpr int32_t kDsTagList = 303;
constexpr int32_t kDsTagMap = 403;
constexpr int32_t kDsTagPriority = 503;
constexpr int32_t kDsTagGrid = 603;

class DsByteWriter {
 public:
  void WriteInt(int32_t v);
  void WriteReal(double v);
  void WriteInt64(int64_t v);
  // An int of the byte length, then the bytes, without a NUL.
  void WriteString(const char* text);
  // Two upper-case hex digits per byte in memory-manager memory; the caller frees it.
  char* ToHex() const;

 private:
  ByteStream m_stream;
};

// Reads past the end give zeros: a read that starts at the end gives 0, one that runs
// past it keeps the bytes that are there and zeros for the rest.
class DsByteReader {
 public:
  // Takes the longest leading run of complete pairs of hex digits.
  explicit DsByteReader(const char* hex);
  int32_t ReadInt();
  double ReadReal();
  int64_t ReadInt64();
  // A text of the stored length (cut to the bytes left); a length of 0 or less is empty.
  void ReadString(std::vector<char>* text);
  size_t Remaining() const { return static_cast<size_t>(m_stream.m_capacity - m_stream.m_cursor); }
  // A count read from the stream, bounded by what the rest of the stream can hold when
  // each item takes at least itemBytes; damaged counts never size huge storage.
  int32_t BoundCount(int32_t count, size_t itemBytes) const;

 private:
  void Read(void* out, size_t n);
  ByteStream m_stream;
};

// Appends one value in the current encoding (marks are not written).
void DS_WriteValue(DsByteWriter* stream, const RValue* value);
// Replaces value (its old content released) by the next value of the stream.
void DS_ReadValue(RValue* value, DsByteReader* stream, DsValueMode mode);
// The mode of a record tag (X01 to X03 of its hundred); the legacy flag wins.
DsValueMode DS_ModeOfTag(int32_t tag, bool legacy);
// Decodes hex pairs up to the next ':' or ',' or the end into a new NUL-terminated text
// (memory-manager memory) and leaves the cursor at that character.
char* DS_HexToString(const char** cursor);
