// IBuffer: the runner's byte buffer (fixed, grow, wrap, fast and vertex-buffer types) with its typed
// reads and writes, range operations, files, digests, base64 and zlib compression.
//
// Invariants between calls:
// - 0 <= used size <= size; every write raises the used size to min(max(used, end of write), size);
// - data is the raw block rounded up to the alignment (a power of two, 1..1024), except for a
//   buffer made over given memory, whose data is that memory;
// - only grow buffers change size by themselves; wrap buffers take offsets modulo the size;
// - all sizes and positions are signed 32-bit; sums of a position and a count are formed in
//   64 bits before they are compared, so no range check overflows.
#pragma once
#include <cstdint>

#include "core/Value.h"

enum BufferType : int32_t {
  eBuffer_Fixed = 0,
  eBuffer_Grow = 1,
  eBuffer_Wrap = 2,
  eBuffer_Fast = 3,
  eBuffer_VBuffer = 4,  // behaves as fixed
};

enum BufferDataType : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_Bool = 10,
  eBuffer_String = 11,
  eBuffer_U64 = 12,
  eBuffer_Text = 13,
};

constexpr int32_t kBufferMaxAlignment = 1024;
// Results of the typed operations.
constexpr int32_t kBufferOk = 0;
constexpr int32_t kBufferBadType = -1;
constexpr int32_t kBufferOutOfRange = -2;
constexpr int32_t kBufferBadArgument = -4;
// The number a read past the end leaves in its result.
constexpr double kBufferReadPastEnd = -3.0;

// Byte size of a data type: 0 for string, text and numbers that name no type.
int32_t Buffer_SizeOf(int32_t type);
// IEEE 754 binary16 from a double (ties away from zero, subnormals truncated) and back.
uint16_t Buffer_HalfFromDouble(double d);
double Buffer_HalfToDouble(uint16_t h);

class IBuffer {
 public:
  IBuffer(int32_t size, int32_t type, int32_t alignment);
  // InitEmpty: an empty owning grow buffer without a block.
  IBuffer();
  // Over given memory (not re-aligned); owns it (memory manager) when told.
  IBuffer(void* data, int32_t size, bool owns, int32_t type, int32_t alignment);
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // The operations in their fixed slot order; Buffer_Fast replaces Write, Read, Peek and Poke.
  virtual ~IBuffer();
  virtual int32_t Write(int32_t type, const RValue* value);
  virtual int32_t WriteBytes(int32_t one, const void* bytes, int32_t count);
  virtual int32_t Read(int32_t type, RValue* result);
  virtual int32_t Seek(int32_t origin, int32_t offset);
  virtual void Peek(int32_t offset, int32_t type, RValue* result);
  virtual void Poke(int32_t offset, int32_t type, const RValue* value);
  virtual bool Save(const char* name, int32_t offset, int32_t size);
  virtual int32_t Load(const char* name, int32_t srcOffset, int32_t srcSize, int32_t destOffset);
  virtual void Base64Encode(RValue* result, int32_t offset, int32_t size);
  virtual bool Base64Decode(const char* text, int32_t offset, int32_t size);
  virtual void MD5(RValue* result, int32_t offset, int32_t size);
  virtual void SHA1(RValue* result, int32_t offset, int32_t size);
  virtual void CRC32(RValue* result, int32_t offset, int32_t size);
  virtual int32_t Resize(int32_t newSize);
  virtual void Copy(int32_t offset, int32_t size, IBuffer* target, int32_t targetOffset);
  virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t elementLength,
                    bool zeroGaps);
  virtual void GetSurface(int32_t surface);
  virtual int32_t SetSurface(int32_t surface, int32_t offset);
  virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outSize);
  virtual uint8_t* Decompress(int32_t* outSize);

  // Raw moves for the file layer, zip and sockets; both return the bytes moved.
  int32_t ReadData(void* target, int32_t elementSize, int32_t count);
  int32_t WriteData(const void* source, int32_t elementSize, int32_t count);
  // A string read into a new memory-manager copy, or null; and a string write (null: "\x04").
  char* ReadString();
  int32_t WriteString(const char* text);
  // A signed 32-bit read converted as an integer argument.
  int32_t ReadInt32Value();

  // Used size := min(max(used size, end), size).
  void UpdateUsed(int64_t end) {
    if (end > m_UsedSize) m_UsedSize = static_cast<int32_t>(end < m_Size ? end : m_Size);
  }
  bool IsWrap() const { return m_Type == eBuffer_Wrap; }
  bool IsGrow() const { return m_Type == eBuffer_Grow; }

  uint8_t* m_pRawData = nullptr;
  int32_t m_AllocSize = 0;
  uint8_t* m_pData = nullptr;
  int32_t m_Size = 0;
  int32_t m_Alignment = 1;
  int32_t m_Type = eBuffer_Grow;
  int32_t m_Position = 0;
  int32_t m_UsedSize = 0;
  int32_t m_WrapPhase = 0;
  RValue m_Scratch;
  bool m_OwnsData = true;
  int32_t m_InUse = 0;  // pending asynchronous loads into this buffer

 protected:
  // Aligns the position for a typed read or write; false when it lies past the end (a grow
  // buffer may lie past it when writing).
  bool AlignPosition(bool forWrite);
  bool AlignPositionSlow(bool forWrite);
  // Grows a grow buffer by doubling until `needed` bytes fit; false when that passes 2 GB.
  bool GrowToHold(int64_t needed);
  // Wrap buffers: the offset brought into 0..size-1 (size > 0).
  int32_t WrapOffset(int64_t offset) const;
  void NextWrap();  // position 0 and the wrap phase carried over
};

// Types 0, 1, 2 and 4.
class Buffer_Standard final : public IBuffer {
 public:
  using IBuffer::IBuffer;
};

// Type 3: u8 only, no alignment, growth or wrapping.
class Buffer_Fast final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  int32_t Write(int32_t type, const RValue* value) override;
  int32_t Read(int32_t type, RValue* result) override;
  void Peek(int32_t offset, int32_t type, RValue* result) override;
  void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// Range copy into a buffer (behind Copy, Load, Base64Decode and asynchronous loads): returns the
// end position in the target, or -1.
int32_t Buffer_CopyMemory(IBuffer* target, const void* source, int32_t sourceLength, int32_t sourceOffset,
                          int32_t count, int32_t targetOffset, bool mayGrow, bool targetWraps, bool sourceWraps);
// The same range rules between two plain blocks.
int32_t Buffer_CopyMemoryRaw(void* target, int32_t targetLength, const void* source, int32_t sourceLength,
                             int32_t sourceOffset, int32_t count, int32_t targetOffset, bool targetWraps,
                             bool sourceWraps);

// Upper bound of what a zlib stream of n input bytes can inflate to: deflate cannot expand data
// by more than 1032:1, so anything larger is a damaged or hostile stream.
int64_t Buffer_InflateLimit(int64_t inputBytes);
