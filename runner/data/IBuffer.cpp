// IBuffer: construction, typed reads and writes with alignment and wrapping, seek, peek and poke,
// resize, copy and fill of the runner's byte buffers, and the fast buffer's u8-only forms.
#include "data/IBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/Code_Args.h"
#include "core/Memory_Manager.h"

namespace {

// Passed with __LINE__ to the memory manager by each allocation in this namespace's users, the
// sizing constructor and Resize.
constexpr const char* kSourcePath = "data/IBuffer.cpp";

// Doubles from 1 until the request is reached or the cap stops it: 3 gives 4, and 0 or a negative
// request gives 1. The position code masks with alignment - 1, which works because the result is a
// power of two.
int32_t RoundAlignment(int32_t requested) {
  int32_t a = 1;
  while (a < requested && a < kBufferMaxAlignment) a <<= 1;
  return a;
}

// Moves the pointer forward by at most alignment - 1 bytes (0x1009 with 16 gives 0x1010), so a
// block with `alignment` spare bytes still holds the full size behind the result.
uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
  const uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + mask) & ~mask);
}

// A plain range test, so it relies on the type constants running without a hole from u8 to text.
bool ValidType(int32_t type) { return type >= eBuffer_U8 && type <= eBuffer_Text; }
bool IsTextType(int32_t type) { return type == eBuffer_String || type == eBuffer_Text; }

// An integer argument with the number case inline.
int32_t ValueInt32(const RValue* v) {
  return (v->kind & kRValueKindMask) == kKindNumber ? buffer_codec::NumberToInt32(v->val) : Code_GetArgInt32(v, 0);
}

// A value as the bytes of a data type. Numbers go to `bytes` (n bytes); string and text give
// their text in *text (n = its length, plus the NUL for string). False for a string without text.
// A number value takes the shared number path; other kinds go through the argument readers,
// which read a number the same way.
bool Encode(int32_t type, const RValue* v, uint8_t bytes[8], int32_t* n, const char** text) {
  *text = nullptr;
  // Text goes first because its length comes from the value; the fixed size looked up below
  // applies to numbers.
  if (IsTextType(type)) {
    if (RValue_GetKind(v) == kKindString && RValue_StringText(v) == nullptr) return false;
    *text = Code_GetArgString(v, 0);
    *n = static_cast<int32_t>(std::strlen(*text)) + (type == eBuffer_String ? 1 : 0);
    return true;
  }
  *n = Buffer_SizeOf(type);
  // A type without a size is refused here, so the switch's default case is left to mean u64.
  if (*n == 0) return false;
  if ((v->kind & kRValueKindMask) == kKindNumber) {
    buffer_codec::EncodeNumber(type, v->val, bytes);
    return true;
  }
  switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
      // The cast keeps the low byte, so 300 is stored as 44 and -1 as 255; both signednesses can
      // share the case.
      bytes[0] = static_cast<uint8_t>(Code_GetArgInt32(v, 0));
      break;
    case eBuffer_Bool:
      bytes[0] = Code_GetArgBool(v, 0) ? 1 : 0;
      break;
    case eBuffer_U16:
      buffer_codec::Store(bytes, static_cast<uint16_t>(Code_GetArgUInt32(v, 0)));
      break;
    // Stored through an unsigned 16-bit value: the two bytes are the same as for the signed one,
    // as -2 becomes 0xFFFE.
    case eBuffer_S16:
      buffer_codec::Store(bytes, static_cast<uint16_t>(Code_GetArgInt32(v, 0)));
      break;
    case eBuffer_F16:
      buffer_codec::Store(bytes, Buffer_HalfFromDouble(Code_GetArgReal(v, 0)));
      break;
    case eBuffer_U32:
      buffer_codec::Store(bytes, Code_GetArgUInt32(v, 0));
      break;
    case eBuffer_S32:
      buffer_codec::Store(bytes, Code_GetArgInt32(v, 0));
      break;
    case eBuffer_F32:
      buffer_codec::Store(bytes, Code_GetArgFloat(v, 0));
      break;
    case eBuffer_F64:
      buffer_codec::Store(bytes, Code_GetArgReal(v, 0));
      break;
    default:  // u64
      buffer_codec::Store(bytes, RValue_ToInt64(v));
      break;
  }
  return true;
}

// A string value of the bytes from `from` up to the first NUL or `end`; its length in *length.
void DecodeText(const uint8_t* from, const uint8_t* end, RValue* out, int32_t* length) {
  // The search is bounded by `end`, since buffer bytes need not contain a NUL at all.
  const void* nul = std::memchr(from, 0, static_cast<size_t>(end - from));
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - from) : static_cast<size_t>(end - from);
  // The copy supplies the closing NUL that Code_InitString needs when the text runs up to the end
  // of the block.
  const std::string text(reinterpret_cast<const char*>(from), n);
  Code_InitString(out, text.c_str());
  *length = static_cast<int32_t>(n);
}

// The 1, 2, 4 or 8 bytes of a number, without a call into the C library.
[[gnu::always_inline]] inline void CopySmall(uint8_t* to, const uint8_t* from, int32_t n) {
  // Constant sizes let the compiler turn each memcpy into a plain move. Any n other than 1, 2 or 4
  // copies 8 bytes, so callers must pass the size of a number type.
  switch (n) {
    case 1:
      *to = *from;
      break;
    case 2:
      std::memcpy(to, from, 2);
      break;
    case 4:
      std::memcpy(to, from, 4);
      break;
    default:
      std::memcpy(to, from, 8);
      break;
  }
}

// Releases what the result held before overwriting it; a string left there would otherwise leak.
void SetResult(RValue* result, double d) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, d);
}

}  // namespace

// ---- sizes and half floats ----

uint16_t Buffer_HalfFromDouble(double d) {
  // signbit also sees the sign of -0.0, which a comparison with zero would lose.
  const uint16_t sign = std::signbit(d) ? 0x8000 : 0;
  if (std::isnan(d)) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    const bool quiet = (bits & (uint64_t{1} << 51)) != 0;
    return quiet ? (sign | 0x7E00) : (sign | 0x7C00);
  }
  const double a = std::fabs(d);
  // 65520 lies halfway between 65504, the largest finite half, and 65536. Cutting here also keeps
  // the rounding carry below from pushing the exponent to 31, which is reserved for infinity and
  // NaN.
  if (a >= 65520.0) return sign | 0x7C00;  // also infinity
  // 2^-14 is the smallest normal half; smaller values have no implicit leading one and take the
  // last line of the function.
  if (a >= 0x1p-14) {
    int e;
    const double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    int32_t exponent = e - 1;
    // Doubling m gives [1, 2); the leading one is implicit in the format, and the rest is scaled
    // to 10 bits. For 1.5, frexp gives 0.75 and e = 1, so the exponent is 0, the mantissa 512 and
    // the result 0x3E00.
    double mantissa = (m * 2.0 - 1.0) * 1024.0;
    int32_t bits = static_cast<int32_t>(std::floor(mantissa + 0.5));  // ties away from zero
    // Rounding can fill the mantissa completely: 1.9998 rounds to 1024, which becomes mantissa 0
    // with the next exponent, that is 2.0 (0x4000).
    if (bits == 1024) {
      bits = 0;
      ++exponent;
    }
    return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | bits);
  }
  // Subnormal: the mantissa shifted down without rounding; below 2^-24 nothing is left.
  return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::floor(a * 0x1p24)));
}

double Buffer_HalfToDouble(uint16_t h) {
  const bool negative = (h & 0x8000) != 0;
  const int32_t exponent = (h >> 10) & 0x1F;
  const int32_t mantissa = h & 0x3FF;
  float f;
  // Exponent 0 holds zero and the subnormals, in steps of 2^-24. Normal values get the implicit
  // bit 0x400 back: 0x3E00 has exponent 15 and mantissa 512, so 1536 * 2^-10 = 1.5.
  if (exponent == 0)
    f = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    f = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else
    f = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  // Negating at the end, rather than in the mantissa, keeps -0.0 negative.
  return negative ? -static_cast<double>(f) : static_cast<double>(f);
}

// Deflate cannot expand its input by more than about 1032 to 1; the extra 64 KiB leaves room for
// tiny inputs. 100 input bytes give a limit of 168736.
int64_t Buffer_InflateLimit(int64_t inputBytes) { return inputBytes * 1032 + 64 * 1024; }

// ---- construction ----

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
  RValue_InitUndefined(&m_Scratch);
  m_Alignment = RoundAlignment(alignment);
  m_Type = type;
  if (size < 0) size = 0;
  // One alignment more than asked for, so that AlignUp can move the start without losing usable
  // bytes; 64-bit, because the sum can pass the largest int32.
  const uint64_t bytes = static_cast<uint64_t>(size) + static_cast<uint64_t>(m_Alignment);
  m_pRawData = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, kSourcePath, __LINE__, true));
  m_AllocSize = static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX));
  m_pData = AlignUp(m_pRawData, m_Alignment);
  m_Size = size;
  SetInlineMask();
}

IBuffer::IBuffer() { RValue_InitUndefined(&m_Scratch); }

// Wraps a block that already exists. The data pointer is used as it is, without AlignUp, so
// alignment counts from the start of the block. With `owns` the block must come from the memory
// manager, because the destructor and Resize free it there.
IBuffer::IBuffer(void* data, int32_t size, bool owns, int32_t type, int32_t alignment) {
  RValue_InitUndefined(&m_Scratch);
  m_Alignment = RoundAlignment(alignment);
  m_Type = type;
  m_pRawData = static_cast<uint8_t*>(data);
  m_pData = m_pRawData;
  m_Size = size < 0 ? 0 : size;
  m_AllocSize = m_Size;
  m_OwnsData = owns;
  SetInlineMask();
}

IBuffer::~IBuffer() {
  // m_pRawData is the address the allocator returned; m_pData may lie some bytes further on and
  // must not be freed.
  if (m_OwnsData) MemoryManager::Free(m_pRawData);
  RValue_FreeIfManaged(&m_Scratch);
  m_pRawData = m_pData = nullptr;
  m_Size = m_UsedSize = 0;
}

// ---- position helpers ----

int32_t IBuffer::WrapOffset(int64_t offset) const {
  // The remainder of a negative number is negative in C++, so a size is added: with size 10,
  // offset -3 becomes 7. The size must not be zero.
  int64_t r = offset % m_Size;
  if (r < 0) r += m_Size;
  return static_cast<int32_t>(r);
}

// Alignment in a wrap buffer counts along the endless stream, not from the block's start, and
// m_WrapPhase holds the stream offset of byte 0 modulo the alignment. With size 10 and alignment
// 4, the first wrap gives phase 2, so the aligned positions are then 2 and 6.
void IBuffer::NextWrap() {
  m_Position = 0;
  m_WrapPhase = (m_Size + m_WrapPhase) % m_Alignment;
}

[[gnu::always_inline]] inline bool IBuffer::AlignPosition(bool forWrite) {
  // Already aligned and inside: the common case of sequential access.
  if (m_Position >= 0 && m_Position < m_Size &&
      ((static_cast<uint32_t>(m_Position) + static_cast<uint32_t>(m_WrapPhase)) & static_cast<uint32_t>(m_Alignment - 1)) == 0)
    return true;
  return AlignPositionSlow(forWrite);
}

bool IBuffer::AlignPositionSlow(bool forWrite) {
  const int64_t mask = m_Alignment - 1;
  // Rounds the stream offset up and converts it back to a block position: alignment 4, phase 2 and
  // position 3 give 8 - 2 = 6.
  int64_t pos = ((int64_t{m_Position} + m_WrapPhase + mask) & ~mask) - m_WrapPhase;
  if (pos >= m_Size) {
    if (m_Type == eBuffer_Wrap && m_Size > 0) {
      while (pos >= m_Size) {
        pos -= m_Size;
        // What the position loses the phase gains, modulo the alignment, so the position stays
        // aligned through the wrap.
        m_WrapPhase = (m_Size + m_WrapPhase) % m_Alignment;
      }
    } else if (!(forWrite && m_Type == eBuffer_Grow)) {
      m_Position = static_cast<int32_t>(std::min<int64_t>(pos, INT32_MAX));
      return false;
    }
  }
  if (pos > INT32_MAX) return false;
  m_Position = static_cast<int32_t>(pos);
  return true;
}

// Doubles the size, starting from 4 for an empty buffer, so a long run of small writes causes few
// reallocations: size 10 with 25 needed goes to 20 and then 40. The sum is kept in 64 bits so that
// the doubling cannot overflow.
bool IBuffer::GrowToHold(int64_t needed) {
  if (needed > INT32_MAX) return false;
  int64_t size = m_Size > 0 ? m_Size : 4;
  while (size < needed) size *= 2;
  if (size > INT32_MAX) size = INT32_MAX;  // the last doubling stops at the largest size
  Resize(static_cast<int32_t>(size));
  return true;
}

// ---- typed reads and writes ----

int32_t IBuffer::Write(int32_t type, const RValue* value) {
  // Tries the inline number path first; what it declines comes through the full path below.
  if (WriteNumberInline(type, value)) return kBufferOk;
  // Alignment comes before the type check, so a position out of range is reported ahead of a bad
  // type, and a bad type may still leave the position aligned.
  if (!AlignPosition(true)) return kBufferOutOfRange;
  if (!ValidType(type)) return kBufferBadType;
  uint8_t bytes[8];
  int32_t n = 0;
  const char* text = nullptr;
  if (!Encode(type, value, bytes, &n, &text)) return kBufferBadType;
  const uint8_t* from = text ? reinterpret_cast<const uint8_t*>(text) : bytes;
  // Computed in 64 bits, as position plus text length can pass the largest int32.
  const int64_t end = int64_t{m_Position} + n;
  if (end > m_Size) {
    if (m_Type == eBuffer_Grow) {
      if (!GrowToHold(end)) return kBufferOutOfRange;
    } else if (m_Type != eBuffer_Wrap || m_Size <= 0) {
      return kBufferOutOfRange;
    }
  }
  if (end <= m_Size) {
    if (text == nullptr)
      CopySmall(m_pData + m_Position, bytes, n);
    else
      std::memcpy(m_pData + m_Position, from, static_cast<size_t>(n));
    // The position may now equal the size. A wrap buffer is not wrapped here; the next access does
    // it while aligning.
    m_Position = static_cast<int32_t>(end);
    UpdateUsed(end);
    return kBufferOk;
  }
  // Wrap buffer: byte by byte around the end.
  for (int32_t i = 0; i < n; ++i) {
    // A value may straddle the end: a u32 at position 8 of a 10-byte buffer goes to bytes 8, 9, 0
    // and 1. The used size is updated before NextWrap clears the position, or the last byte of the
    // block would not count.
    m_pData[m_Position++] = from[i];
    UpdateUsed(m_Position);
    if (m_Position >= m_Size) NextWrap();
  }
  return kBufferOk;
}

int32_t IBuffer::Read(int32_t type, RValue* result) {
  RValue value;
  // Decodes into a local value first, so the old content of the result is released only once there
  // is something to replace it.
  if (ReadNumberInline(type, &value)) {
    RValue_FreeIfManaged(result);
    *result = value;
    return kBufferOk;
  }
  // Makes the result a real 0 up front; the failure paths below then need to set only its number.
  SetResult(result, 0.0);
  if (!AlignPosition(false)) {
    result->val = kBufferReadPastEnd;
    return -1;
  }
  if (IsTextType(type)) {
    int32_t length = 0;
    RValue_FreeIfManaged(result);
    DecodeText(m_pData + m_Position, m_pData + m_Size, result, &length);
    // The extra 1 steps over the NUL. A text that ran to the end of the block without one leaves
    // the position one past the size.
    m_Position = static_cast<int32_t>(std::min<int64_t>(int64_t{m_Position} + length + 1, INT32_MAX));
    return kBufferOk;
  }
  if (!ValidType(type)) return -1;
  const int32_t n = Buffer_SizeOf(type);
  const int64_t end = int64_t{m_Position} + n;
  if (end <= m_Size) {
    buffer_codec::Decode(type, m_pData + m_Position, result);
    m_Position = static_cast<int32_t>(end);
    return kBufferOk;
  }
  if (m_Type != eBuffer_Wrap) {
    result->val = kBufferReadPastEnd;
    return -1;
  }
  // Collects the bytes of a value that straddles the end into one piece, because Decode reads from
  // contiguous memory.
  uint8_t bytes[8];
  for (int32_t i = 0; i < n; ++i) {
    bytes[i] = m_pData[m_Position++];
    if (m_Position >= m_Size) NextWrap();
  }
  buffer_codec::Decode(type, bytes, result);
  return kBufferOk;
}

int32_t IBuffer::WriteNumberFull(int32_t type, double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return Write(type, &v);
}

// The status of Read is dropped, so after a failure the caller gets the number Read left in the
// value: kBufferReadPastEnd for a read beyond the end, 0 for a bad type.
double IBuffer::ReadNumberFull(int32_t type) {
  RValue v;
  RValue_InitUndefined(&v);
  Read(type, &v);
  const double d = RValue_ToReal(&v);
  RValue_FreeIfManaged(&v);
  return d;
}

// Copies raw bytes at the position without aligning it. It does not wrap either: a wrap buffer
// refuses a run that passes its end, as a fixed one does.
int32_t IBuffer::WriteBytes(int32_t one, const void* bytes, int32_t count) {
  if (one != 1) return kBufferBadArgument;
  if (count <= 0) return count == 0 ? kBufferOk : kBufferOutOfRange;
  const int64_t end = int64_t{m_Position} + count;
  if (end > m_Size) {
    if (m_Type != eBuffer_Grow || end > INT32_MAX) return kBufferOutOfRange;
    // Takes the larger of twice the size and the needed end: with size 100, position 90 and 20
    // bytes, the end is 110 and the buffer grows to 200.
    Resize(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{m_Size} * 2, end), INT32_MAX)));
  }
  std::memcpy(m_pData + m_Position, bytes, static_cast<size_t>(count));
  m_Position = static_cast<int32_t>(end);
  UpdateUsed(end);
  return kBufferOk;
}

int32_t IBuffer::Seek(int32_t origin, int32_t offset) {
  switch (origin) {
    case 0:
      // The position is not limited to the size; a later access decides whether a place beyond the
      // end is allowed.
      m_Position = std::max(offset, 0);
      m_WrapPhase = 0;
      break;
    case 1: {
      int64_t pos = int64_t{m_Position} + offset;
      if (m_Type == eBuffer_Wrap && m_Size > 0) {
        while (pos < 0) {
          pos += m_Size;
          // The inverse of the step in NextWrap: with size 10 and alignment 4, phase 2 goes back
          // to 0. Adding the alignment first keeps the remainder from turning negative.
          m_WrapPhase = (m_Alignment + m_WrapPhase - m_Size % m_Alignment) % m_Alignment;
        }
        while (pos >= m_Size) {
          pos -= m_Size;
          m_WrapPhase = (m_Size + m_WrapPhase) % m_Alignment;
        }
      } else if (pos < 0) {
        pos = 0;
      }
      m_Position = static_cast<int32_t>(std::min<int64_t>(pos, INT32_MAX));
      break;
    }
    case 2:
      // The offset counts backwards from the end: in 100 bytes, 10 gives position 90, more than
      // 100 gives 0, and a negative offset gives the end itself.
      m_Position = m_Size - std::min(m_Size, std::max(offset, 0));
      m_WrapPhase = 0;
      break;
    default:
      break;
  }
  return m_Position;
}

// Reads at an offset without aligning it or touching the position. The early returns leave the
// result as it was, so the caller must have initialised it.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* result) {
  if (offset < 0 || !ValidType(type) || m_Size <= 0) return;
  if (m_Type == eBuffer_Wrap) offset = WrapOffset(offset);
  if (IsTextType(type)) {
    if (offset >= m_Size) return;
    int32_t length = 0;
    RValue_FreeIfManaged(result);
    DecodeText(m_pData + offset, m_pData + m_Size, result, &length);
    return;
  }
  const int32_t n = Buffer_SizeOf(type);
  RValue_FreeIfManaged(result);
  if (int64_t{offset} + n <= m_Size) {
    buffer_codec::Decode(type, m_pData + offset, result);
    return;
  }
  // The old result has already been released, so it must be given a new value before leaving.
  if (m_Type != eBuffer_Wrap) {
    RValue_InitUndefined(result);
    return;
  }
  uint8_t bytes[8];
  for (int32_t i = 0; i < n; ++i) bytes[i] = m_pData[(offset + i) % m_Size];
  buffer_codec::Decode(type, bytes, result);
}

// Writes at an offset without moving the position. It does not enlarge a grow buffer: a value that
// does not fit is dropped whole.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (offset < 0 || !ValidType(type) || m_Size <= 0) return;
  if (m_Type == eBuffer_Wrap) offset = WrapOffset(offset);
  uint8_t bytes[8];
  int32_t n = 0;
  const char* text = nullptr;
  if (!Encode(type, value, bytes, &n, &text)) return;
  const uint8_t* from = text ? reinterpret_cast<const uint8_t*>(text) : bytes;
  const int64_t end = int64_t{offset} + n;
  if (end <= m_Size) {
    std::memcpy(m_pData + offset, from, static_cast<size_t>(n));
  } else if (m_Type == eBuffer_Wrap) {
    for (int32_t i = 0; i < n; ++i) m_pData[(int64_t{offset} + i) % m_Size] = from[i];
  } else {
    return;
  }
  UpdateUsed(end);
}

// Uses m_Scratch as the target of the read. It is set back to undefined after being freed, so the
// next use or the destructor does not release the same text again.
int32_t IBuffer::ReadInt32Value() {
  Read(eBuffer_S32, &m_Scratch);
  const int32_t v = Code_GetArgInt32(&m_Scratch, 0);
  RValue_FreeIfManaged(&m_Scratch);
  RValue_InitUndefined(&m_Scratch);
  return v;
}

// The limit is the used size, not the block size, so bytes that were never written cannot be
// skipped. On false the position is unchanged.
bool IBuffer::SkipBytes(int64_t bytes) {
  if (bytes < 0 || m_Position < 0 || int64_t(m_Position) + bytes > m_UsedSize) return false;
  m_Position += int32_t(bytes);
  return true;
}

// Needs a NUL within the used bytes and stops just after it; without one the position stays where
// it was.
bool IBuffer::SkipText() {
  const int32_t pos = m_Position;
  if (pos < 0 || pos >= m_UsedSize) return false;
  const void* nul = std::memchr(m_pData + pos, 0, size_t(m_UsedSize - pos));
  if (nul == nullptr) return false;
  m_Position = int32_t(static_cast<const uint8_t*>(nul) - m_pData) + 1;
  return true;
}

// The text is duplicated because the scratch value that holds it is released before returning. The
// caller owns the copy, which is null when the read left no text.
char* IBuffer::ReadString() {
  Read(eBuffer_String, &m_Scratch);
  char* copy = nullptr;
  if (const char* t = RValue_StringText(&m_Scratch)) copy = String_Duplicate(t);
  RValue_FreeIfManaged(&m_Scratch);
  RValue_InitUndefined(&m_Scratch);
  return copy;
}

int32_t IBuffer::WriteString(const char* text) {
  RValue_FreeIfManaged(&m_Scratch);
  // A null text is written as the single byte 4 and a NUL, so it reads back differently from an
  // empty text.
  Code_InitString(&m_Scratch, text != nullptr ? text : "\x04");
  const int32_t r = Write(eBuffer_String, &m_Scratch);
  RValue_FreeIfManaged(&m_Scratch);
  RValue_InitUndefined(&m_Scratch);
  return r;
}

// ---- raw moves ----

int32_t IBuffer::ReadData(void* target, int32_t elementSize, int32_t count) {
  const int64_t total = int64_t{elementSize} * count;
  if (total <= 0 || m_Size <= 0) return 0;
  auto* out = static_cast<uint8_t*>(target);
  if (m_Type == eBuffer_Wrap) {
    if (total > INT32_MAX) return 0;
    int32_t pos = WrapOffset(m_Position);
    for (int64_t done = 0; done < total;) {
      // Each piece stops at the end of the block, and a request larger than the buffer goes round
      // again: size 10, position 7 and 15 bytes give pieces of 3, 10 and 2, and the position ends
      // at 2.
      const int64_t piece = std::min<int64_t>(total - done, m_Size - pos);
      std::memcpy(out + done, m_pData + pos, static_cast<size_t>(piece));
      done += piece;
      pos = static_cast<int32_t>((pos + piece) % m_Size);
    }
    m_Position = pos;
    return static_cast<int32_t>(total);
  }
  const int64_t n = std::min<int64_t>(total, std::max<int64_t>(int64_t{m_Size} - m_Position, 0));
  if (n <= 0) return 0;
  std::memcpy(out, m_pData + m_Position, static_cast<size_t>(n));
  m_Position += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t IBuffer::WriteData(const void* source, int32_t elementSize, int32_t count) {
  const int64_t total = int64_t{elementSize} * count;
  if (total <= 0) {
    // Writing nothing still counts everything before the position as used.
    UpdateUsed(m_Position);
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(source);
  if (m_Type == eBuffer_Wrap) {
    if (m_Size <= 0 || total > INT32_MAX) return 0;
    int32_t pos = WrapOffset(m_Position);
    for (int64_t done = 0; done < total;) {
      const int64_t piece = std::min<int64_t>(total - done, m_Size - pos);
      std::memcpy(m_pData + pos, in + done, static_cast<size_t>(piece));
      UpdateUsed(pos + piece);
      done += piece;
      pos = static_cast<int32_t>((pos + piece) % m_Size);
    }
    m_Position = pos;
    return static_cast<int32_t>(total);
  }
  int64_t n = total;
  const int64_t end = int64_t{m_Position} + total;
  if (m_Type == eBuffer_Grow) {
    if (end > INT32_MAX) return 0;
    // Grows to exactly the end of the data, unlike Write and WriteBytes, which leave room for
    // more.
    if (end > m_Size) Resize(static_cast<int32_t>(end));
  } else {
    n = std::min<int64_t>(total, std::max<int64_t>(int64_t{m_Size} - m_Position, 0));
  }
  if (n <= 0) return 0;
  std::memcpy(m_pData + m_Position, in, static_cast<size_t>(n));
  m_Position += static_cast<int32_t>(n);
  UpdateUsed(m_Position);
  return static_cast<int32_t>(n);
}

// ---- resize, copy, fill ----

int32_t IBuffer::Resize(int32_t newSize) {
  if (newSize < 0) return m_UsedSize;
  const uint64_t bytes = static_cast<uint64_t>(newSize) + static_cast<uint64_t>(m_Alignment);
  auto* raw = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, kSourcePath, __LINE__, false));
  uint8_t* data = AlignUp(raw, m_Alignment);
  const int32_t keep = std::min(m_Size, newSize);
  if (keep > 0) std::memcpy(data, m_pData, static_cast<size_t>(keep));
  // Clears what lies beyond the kept bytes, so added space reads as zero.
  std::memset(data + keep, 0, static_cast<size_t>(newSize - keep));
  // A borrowed block stays with its owner; from here on the buffer holds a block of its own and
  // must free it.
  if (m_OwnsData) MemoryManager::Free(m_pRawData);
  m_OwnsData = true;
  m_pRawData = raw;
  m_pData = data;
  m_AllocSize = static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX));
  m_Size = newSize;
  // A position at or past the new size starts over at 0, so a caller that grows in order to write
  // must ask for more than its position.
  if (m_Position >= newSize) {
    m_Position = 0;
    m_WrapPhase = 0;
  }
  m_UsedSize = std::min(std::max(m_UsedSize, m_Position), newSize);
  return m_UsedSize;
}

void IBuffer::Copy(int32_t offset, int32_t size, IBuffer* target, int32_t targetOffset) {
  if (target == nullptr || m_Size <= 0) return;
  int32_t from = offset;
  if (m_Type == eBuffer_Wrap)
    from = WrapOffset(offset);
  else
    from = std::clamp(offset, 0, m_Size - 1);
  // Counts from the used size, so unwritten bytes are not copied: with 50 bytes used, offset 40
  // and size 30 copy 10 bytes.
  const int32_t room = m_UsedSize - from;
  const int32_t count = size < 0 ? room : std::min(size, room);
  if (count <= 0) return;
  Buffer_CopyMemory(target, m_pData, m_Size, from, count, targetOffset,
                    target->m_Type == eBuffer_Grow || target->m_Size == 0, target->m_Type == eBuffer_Wrap,
                    m_Type == eBuffer_Wrap);
}

// Repeats one encoded element over a range, leaving the position alone. A positive elementLength
// sets a fixed step from the start and cuts longer elements to it; otherwise each element begins
// at the next aligned offset. With u8, alignment 4 and 10 bytes from offset 0, elements land at 0,
// 4 and 8.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t elementLength,
                   bool zeroGaps) {
  if (m_Size <= 0 || !ValidType(type)) return;
  uint8_t bytes[8];
  int32_t n = 0;
  const char* text = nullptr;
  if (!Encode(type, value, bytes, &n, &text)) return;
  const uint8_t* element = text ? reinterpret_cast<const uint8_t*>(text) : bytes;
  if (size < 0) size = m_Size;
  int64_t start = offset;
  if (m_Type == eBuffer_Wrap) {
    start = WrapOffset(offset);
  } else {
    if (offset < 0 || offset >= m_Size) return;
    size = std::min(size, m_Size - offset);
  }
  const int64_t end = start + size;
  const int64_t length = elementLength > 0 ? std::min(n, elementLength) : n;
  // An empty element (the empty text) would never advance.
  if (length <= 0) return;
  const bool wrap = m_Type == eBuffer_Wrap;
  // Offsets run on past the size in a wrap buffer and are reduced only when a byte is stored; the
  // used size is capped at the block's size instead.
  auto put = [&](int64_t at, uint8_t b) { m_pData[wrap ? at % m_Size : at] = b; };
  auto mark = [&](int64_t at) { UpdateUsed(wrap ? std::min<int64_t>(at, m_Size) : at); };
  const int64_t mask = m_Alignment - 1;
  int64_t cur = start;
  int64_t next = elementLength > 0 ? start : ((start + mask) & ~mask);
  for (;;) {
    const int64_t gapEnd = std::min(next, end);
    if (zeroGaps)
      for (int64_t i = cur; i < gapEnd; ++i) put(i, 0);
    // The gap before an element counts as used even when it is not zeroed.
    if (gapEnd > cur) mark(gapEnd);
    // Elements are written whole or not at all; bytes left between `next` and the end keep their
    // content.
    if (next + length > end) break;
    if (!wrap) {
      std::memcpy(m_pData + next, element, static_cast<size_t>(length));
    } else {
      for (int64_t i = 0; i < length; ++i) put(next + i, element[i]);
    }
    mark(next + length);
    cur = next + length;
    next = elementLength > 0 ? next + elementLength : ((cur + mask) & ~mask);
  }
}

// ---- fast buffers ----

int32_t Buffer_Fast::Write(int32_t type, const RValue* value) {
  if (type != eBuffer_U8) return kBufferBadArgument;
  if (m_Position < 0 || m_Position >= m_Size) return kBufferOutOfRange;
  m_pData[m_Position] = static_cast<uint8_t>(ValueInt32(value));
  ++m_Position;
  UpdateUsed(m_Position);
  return kBufferOk;
}

// The result is a real 0 on failure, and the reason is given by the return value alone.
int32_t Buffer_Fast::Read(int32_t type, RValue* result) {
  SetResult(result, 0.0);
  if (type != eBuffer_U8) return kBufferBadArgument;
  if (m_Position < 0 || m_Position >= m_Size) return kBufferOutOfRange;
  result->val = m_pData[m_Position++];
  return kBufferOk;
}

// Unlike the general Peek, it sets the result to 0 even when it refuses the type or the offset.
void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* result) {
  SetResult(result, 0.0);
  if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
  result->val = m_pData[offset];
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
  m_pData[offset] = static_cast<uint8_t>(ValueInt32(value));
  UpdateUsed(int64_t{offset} + 1);
}

// ---- range copies ----

namespace {

// Copies count bytes in pieces that stop at whichever end comes first; `onPiece` sees each
// piece's end in the target. Returns the end position in the target.
template <typename OnPiece>
int32_t CopyPieces(uint8_t* target, int32_t targetLength, const uint8_t* source, int32_t sourceLength,
                   int32_t s, int32_t t, int64_t count, bool targetWraps, OnPiece onPiece) {
  while (count > 0) {
    int64_t piece = std::min<int64_t>(count, int64_t{sourceLength} - s);
    if (targetWraps) piece = std::min<int64_t>(piece, int64_t{targetLength} - t);
    // memmove, because source and target may be ranges of the same buffer that overlap.
    std::memmove(target + t, source + s, static_cast<size_t>(piece));
    s += static_cast<int32_t>(piece);
    if (s >= sourceLength) s = 0;
    t += static_cast<int32_t>(piece);
    // Called before the position returns to 0, so a piece that reaches the end reports the full
    // length. With a 10-byte source from 4, an 8-byte target from 6 and 9 bytes, the pieces are 2,
    // 4 and 3, and the result is 7.
    onPiece(t);
    if (targetWraps && t >= targetLength) t = 0;
    count -= piece;
  }
  return t;
}

}  // namespace

// Brings offsets and count into range, grows the target if allowed, and leaves the copying to
// CopyPieces. Returns the end position in the target, or -1 when nothing could be copied to it. A
// negative count means the source's whole length.
int32_t Buffer_CopyMemory(IBuffer* target, const void* source, int32_t sourceLength, int32_t sourceOffset,
                          int32_t count, int32_t targetOffset, bool mayGrow, bool targetWraps, bool sourceWraps) {
  if (target == nullptr || source == nullptr || sourceLength < 1) return -1;
  int64_t n = count < 0 ? sourceLength : count;
  if (sourceWraps) {
    int64_t r = sourceOffset % sourceLength;
    sourceOffset = static_cast<int32_t>(r < 0 ? r + sourceLength : r);
  } else {
    sourceOffset = std::clamp(sourceOffset, 0, sourceLength - 1);
    // A source that does not wrap is cut at its end; one that does may be repeated when the count
    // exceeds its length.
    n = std::min<int64_t>(n, sourceLength - sourceOffset);
  }
  targetOffset = std::max(targetOffset, 0);
  // The flag alone is not enough: a target of another type falls through to the fixed-size rules.
  if (mayGrow && target->m_Type == eBuffer_Grow) {
    const int64_t end = int64_t{targetOffset} + n;
    if (end > INT32_MAX) return -1;
    if (end > target->m_Size) target->Resize(static_cast<int32_t>(end));
    targetWraps = false;
  } else {
    if (target->m_Size < 1) return -1;
    if (targetWraps) {
      targetOffset %= target->m_Size;
    } else {
      if (targetOffset >= target->m_Size) return -1;
      // CopyPieces does not check the end of a target that does not wrap, so the count must be cut
      // here.
      n = std::min<int64_t>(n, int64_t{target->m_Size} - targetOffset);
    }
  }
  // A source inside the target's own block may have moved with a resize; callers never pass one.
  return CopyPieces(target->m_pData, target->m_Size, static_cast<const uint8_t*>(source), sourceLength, sourceOffset,
                    targetOffset, n, targetWraps, [&](int32_t end) { target->UpdateUsed(end); });
}

// The same copy between plain blocks, with no growth and no used size to update. A negative offset
// into a wrapping target counts back from its end, -3 in 10 bytes being 7, whereas
// Buffer_CopyMemory raises it to 0.
int32_t Buffer_CopyMemoryRaw(void* target, int32_t targetLength, const void* source, int32_t sourceLength,
                             int32_t sourceOffset, int32_t count, int32_t targetOffset, bool targetWraps,
                             bool sourceWraps) {
  if (target == nullptr || source == nullptr || targetLength < 1 || sourceLength < 1) return -1;
  int64_t n = count < 0 ? sourceLength : count;
  if (sourceWraps) {
    int64_t r = sourceOffset % sourceLength;
    sourceOffset = static_cast<int32_t>(r < 0 ? r + sourceLength : r);
  } else {
    sourceOffset = std::clamp(sourceOffset, 0, sourceLength - 1);
    n = std::min<int64_t>(n, sourceLength - sourceOffset);
  }
  if (targetWraps) {
    int64_t r = targetOffset % targetLength;
    targetOffset = static_cast<int32_t>(r < 0 ? r + targetLength : r);
  } else {
    targetOffset = std::max(targetOffset, 0);
    if (targetOffset >= targetLength) return -1;
    n = std::min<int64_t>(n, int64_t{targetLength} - targetOffset);
  }
  return CopyPieces(static_cast<uint8_t*>(target), targetLength, static_cast<const uint8_t*>(source), sourceLength,
                    sourceOffset, targetOffset, n, targetWraps, [](int32_t) {});
}
