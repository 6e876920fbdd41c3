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
#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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
inline constexpr int8_t kBufferTypeSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
inline int32_t Buffer_SizeOf(int32_t type) {
  return static_cast<uint32_t>(type) < sizeof kBufferTypeSizes ? kBufferTypeSizes[type] : 0;
}
// IEEE 754 binary16 from a double (ties away from zero, subnormals truncated) and back.
uint16_t Buffer_HalfFromDouble(double d);
double Buffer_HalfToDouble(uint16_t h);

// How typed writes store a number and typed reads make their result, shared by the full routines
// and the inline paths of IBuffer.
namespace buffer_codec {

// Real_TruncToInt64 in one instruction where the processor's conversion gives the same answer
// (it yields INT64_MIN for NaN and everything outside the range, as Real_TruncToInt64 does).
inline int64_t TruncToInt64(double d) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvttsd_si64(_mm_set_sd(d));
#else
  return Real_TruncToInt64(d);
#endif
}

// A number as the integer argument readers take it: truncated toward zero; outside the range,
// the low bits of the 64-bit truncation (for an unsigned read, of the signed 32-bit one below 0,
// which is INT32_MIN below -2^31).
inline int32_t NumberToInt32(double d) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(d))));
}
inline uint32_t NumberToUInt32(double d) {
  if (d <= -2147483649.0) return static_cast<uint32_t>(INT32_MIN);
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(d)));
}

template <typename T>
inline void Store(uint8_t* to, T x) {
  std::memcpy(to, &x, sizeof x);
}
template <typename T>
inline T Load(const uint8_t* from) {
  T x;
  std::memcpy(&x, from, sizeof x);
  return x;
}

// The Buffer_SizeOf(type) bytes of a number as a numeric data type (not string or text).
inline void EncodeNumber(int32_t type, double d, uint8_t* to) {
  switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
      *to = static_cast<uint8_t>(NumberToInt32(d));
      return;
    case eBuffer_Bool:
      *to = d > 0.5 ? 1 : 0;
      return;
    case eBuffer_U16:
      Store(to, static_cast<uint16_t>(NumberToUInt32(d)));
      return;
    case eBuffer_S16:
      Store(to, static_cast<uint16_t>(NumberToInt32(d)));
      return;
    case eBuffer_F16:
      Store(to, Buffer_HalfFromDouble(d));
      return;
    case eBuffer_U32:
      Store(to, NumberToUInt32(d));
      return;
    case eBuffer_S32:
      Store(to, NumberToInt32(d));
      return;
    case eBuffer_F32:
      Store(to, static_cast<float>(d));
      return;
    case eBuffer_F64:
      Store(to, d);
      return;
    case eBuffer_U64:
      Store(to, Real_TruncToInt64(d));
      return;
    default:
      return;
  }
}

// An int32 value in one 8-byte store of the payload (a consumer's 8-byte read then forwards).
inline void InitInt32(RValue* out, int32_t i) {
  out->v64 = static_cast<int64_t>(static_cast<uint32_t>(i));
  out->flags = 0;
  out->kind = kKindInt32;
}

// The value of the bytes of a numeric data type, into raw storage; the number 0 for other types.
inline void Decode(int32_t type, const uint8_t* b, RValue* out) {
  switch (type) {
    case eBuffer_U8:
    case eBuffer_Bool:
      InitInt32(out, b[0]);
      return;
    case eBuffer_S8:
      InitInt32(out, static_cast<int8_t>(b[0]));
      return;
    case eBuffer_U16:
      InitInt32(out, Load<uint16_t>(b));
      return;
    case eBuffer_S16:
      InitInt32(out, Load<int16_t>(b));
      return;
    case eBuffer_F16:
      RValue_InitReal(out, Buffer_HalfToDouble(Load<uint16_t>(b)));
      return;
    case eBuffer_U32:
      RValue_InitInt64(out, Load<uint32_t>(b));
      return;
    case eBuffer_S32:
      InitInt32(out, Load<int32_t>(b));
      return;
    case eBuffer_F32:
      RValue_InitReal(out, Load<float>(b));
      return;
    case eBuffer_F64:
      RValue_InitReal(out, Load<double>(b));
      return;
    case eBuffer_U64:
      RValue_InitInt64(out, Load<int64_t>(b));
      return;
    default:
      RValue_InitReal(out, 0.0);
      return;
  }
}

// The bytes of a numeric data type as a number: the value Decode makes, converted.
inline double DecodeNumber(int32_t type, const uint8_t* b) {
  switch (type) {
    case eBuffer_U8:
    case eBuffer_Bool:
      return b[0];
    case eBuffer_S8:
      return static_cast<int8_t>(b[0]);
    case eBuffer_U16:
      return Load<uint16_t>(b);
    case eBuffer_S16:
      return Load<int16_t>(b);
    case eBuffer_F16:
      return Buffer_HalfToDouble(Load<uint16_t>(b));
    case eBuffer_U32:
      return Load<uint32_t>(b);
    case eBuffer_S32:
      return Load<int32_t>(b);
    case eBuffer_F32:
      return Load<float>(b);
    case eBuffer_F64:
      return Load<double>(b);
    case eBuffer_U64:
      return static_cast<double>(Load<int64_t>(b));
    default:
      return 0.0;
  }
}

}  // namespace buffer_codec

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
  // Checks of saved records before they are read: move past `bytes` bytes, or past one
  // NUL-terminated text; false (the position unchanged) when the used bytes do not hold them.
  bool SkipBytes(int64_t bytes);
  bool SkipText();

  // Used size := min(max(used size, end), size).
  void UpdateUsed(int64_t end) {
    if (end > m_UsedSize) m_UsedSize = static_cast<int32_t>(end < m_Size ? end : m_Size);
  }

  // Write and Read of a number in the common case, inline and without the virtual call: a
  // standard buffer, a numeric data type, the position aligned and the whole value inside the
  // buffer. There they do exactly what Write and Read do and return true (the result code is 0);
  // otherwise they change nothing and return false, and the caller takes the full routine.
  bool WriteNumberInline(int32_t type, const RValue* value) {
    return (value->kind & kRValueKindMask) == kKindNumber && WriteNumberInline(type, value->val);
  }
  bool WriteNumberInline(int32_t type, double d) {
    const int32_t pos = m_Position;  // read once: the stored bytes may alias it for the compiler
    const int32_t n = InlineSpan(type, pos);
    if (n == 0) return false;
    if (type == eBuffer_F16) __builtin_unreachable();  // lets the compiler drop the half-float call
    const int32_t used = m_UsedSize;
    buffer_codec::EncodeNumber(type, d, m_pData + pos);
    m_Position = pos + n;
    if (pos + n > used) m_UsedSize = pos + n;  // the used-size update: the end is inside
    return true;
  }
  // The result is raw storage: it receives the value without being released first.
  bool ReadNumberInline(int32_t type, RValue* result) {
    const int32_t pos = m_Position;
    const int32_t n = InlineSpan(type, pos);
    if (n == 0) return false;
    if (type == eBuffer_F16) __builtin_unreachable();
    const uint8_t* at = m_pData + pos;
    m_Position = pos + n;
    buffer_codec::Decode(type, at, result);
    return true;
  }

  // ReadNumberInline with the value converted to a number, as DecodeNumber converts it, for
  // callers that take the result as a number: no script value is made.
  [[gnu::always_inline]] bool ReadNumberInline(int32_t type, double* result) {
    const int32_t pos = m_Position;
    const int32_t n = InlineSpan(type, pos);
    if (n == 0) return false;
    if (type == eBuffer_F16) __builtin_unreachable();
    *result = buffer_codec::DecodeNumber(type, m_pData + pos);
    m_Position = pos + n;
    return true;
  }

  // A number through the typed routines, for the runner's own sequential writers and readers
  // (saves, value records): the inline paths when they apply, without a script value or the
  // virtual call; otherwise Write and Read, with the same results and effects.
  int32_t WriteNumber(int32_t type, double d) {
    if (WriteNumberInline(type, d)) return kBufferOk;
    return WriteNumberFull(type, d);
  }
  // The number of a numeric data type read, as Read leaves it in its result converted to a number
  // (-3 past the end, 0 for a type that names no number).
  double ReadNumber(int32_t type) {
    const int32_t pos = m_Position;
    const int32_t n = InlineSpan(type, pos);
    if (n == 0) return ReadNumberFull(type);
    if (type == eBuffer_F16) __builtin_unreachable();
    const double d = buffer_codec::DecodeNumber(type, m_pData + pos);
    m_Position = pos + n;
    return d;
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

 protected:
  uint32_t m_InlineMask = 0;

 public:
  RValue m_Scratch;
  bool m_OwnsData = true;
  int32_t m_InUse = 0;  // pending asynchronous loads into this buffer
  // Sounds made from this buffer's bytes (they play them in place): buffer_delete and buffer_resize
  // refuse while any exists.
  int32_t m_SoundRefs = 0;
  void AddSoundRef() { ++m_SoundRefs; }
  // The count after the release (below 0 only for a release without its reference).
  int32_t ReleaseSoundRef() { return --m_SoundRefs; }

 protected:
  // The byte count of a numeric type when the inline paths apply at the position, else 0. Every
  // buffer of type fast is a Buffer_Fast (its constructors see to it) and is left to its own
  // Write and Read; all others run IBuffer's. Half floats take the full routines: their conversions are calls, and a call
  // anywhere in the inline paths would cost every caller a stack frame.
  int32_t InlineSpan(int32_t type, int32_t position) const {
    const int32_t n = type == eBuffer_F16 ? 0 : Buffer_SizeOf(type);
    const uint32_t pos = static_cast<uint32_t>(position);  // a negative position stays out of range
    if (n == 0 || uint64_t{pos} + static_cast<uint32_t>(n) > static_cast<uint32_t>(m_Size)) return 0;
    const uint32_t mask = m_InlineMask;
    if (mask != 0 && (((pos + static_cast<uint32_t>(m_WrapPhase)) | kInlineFastBit) & mask) != 0) return 0;
    return n;
  }
  // The alignment test of the inline paths in one mask (m_InlineMask, beside the fields those
  // paths read): alignment - 1, and for a fast buffer also a bit that the tested position always
  // has, so that fast buffers never pass. A mask of 0 (alignment 1, the usual case) skips the
  // test. Type and alignment are fixed at construction, and so is the mask.
  static constexpr uint32_t kInlineFastBit = 0x80000000u;
  void SetInlineMask() {
    m_InlineMask = static_cast<uint32_t>(m_Alignment - 1) | (m_Type == eBuffer_Fast ? kInlineFastBit : 0);
  }
  int32_t WriteNumberFull(int32_t type, double d);
  double ReadNumberFull(int32_t type);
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
  // The type is always fast, whatever is asked (the inline paths of IBuffer rely on it).
  Buffer_Fast(int32_t size, int32_t, int32_t alignment) : IBuffer(size, eBuffer_Fast, alignment) {}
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
