// Support_Stream: ByteStream growth, typed reads and writes, hexadecimal text and zlib inflation.
#include "data/Support_Stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/IBuffer.h"

namespace {

constexpr const char* kSourcePath = "data/Support_Stream.cpp";
// Inflation feeds and drains zlib in pieces of this size.
constexpr int64_t kInflatePiece = 16 * 1024;

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit. The terminator also gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The count is widened to 64 bits before the multiplication, so two large 32-bit factors cannot
// wrap to a small block.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager::Alloc(uint64_t{items} * size, kSourcePath, __LINE__, true);
}
void ZFree(voidpf, voidpf p) { MemoryManager::Free(p); }

}  // namespace

// Free has to run before m_notOwner is cleared: it consults the old flag, and a view's bytes would
// otherwise be freed as if they were owned. A capacity of zero or less leaves m_data null, and the
// first write allocates.
void ByteStream::Init(int64_t capacity) {
  Free();
  m_notOwner = false;
  m_cursor = 0;
  m_capacity = capacity > 0 ? capacity : 0;
  if (m_capacity > 0)
    m_data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(m_capacity), kSourcePath, __LINE__, false));
}

// The old buffer is released under its old ownership before the flag is set; the other way round
// an owned buffer would be lost. The bytes must outlive the view.
void ByteStream::View(const void* bytes, int64_t size) {
  Free();
  m_notOwner = true;
  m_data = static_cast<uint8_t*>(const_cast<void*>(bytes));
  m_capacity = size;
  m_cursor = 0;
}

// The cursor and m_notOwner keep their values, so a freed view still refuses to grow until Init is
// called.
void ByteStream::Free() {
  if (!m_notOwner) MemoryManager::Free(m_data);
  m_data = nullptr;
  m_capacity = 0;
}

// Converts leading digit pairs and stops at the first pair that is incomplete or not hexadecimal:
// "4A6" gives the single byte 0x4A. Null or empty text leaves the stream as it was; text without a
// valid first pair empties it.
void ByteStream::FromHex(const char* text) {
  if (text == nullptr || *text == 0) return;
  int64_t pairs = 0;
  while (text[2 * pairs] != 0 && text[2 * pairs + 1] != 0 && HexDigit(text[2 * pairs]) >= 0 &&
         HexDigit(text[2 * pairs + 1]) >= 0)
    ++pairs;
  Init(pairs);
  for (int64_t i = 0; i < pairs; ++i)
    m_data[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
}

char* ByteStream::ToHex() const {
  if (m_cursor <= 0) return nullptr;
  // The cursor can stand beyond the buffer after a Seek or a failed fixed write, so the length is
  // cut to the capacity.
  const int64_t n = std::min(m_cursor, m_capacity);
  auto* out = static_cast<char*>(MemoryManager::Alloc(static_cast<uint64_t>(n) * 2 + 1, kSourcePath, __LINE__, false));
  static const char kDigits[] = "0123456789ABCDEF";
  for (int64_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[m_data[i] >> 4];
    out[2 * i + 1] = kDigits[m_data[i] & 15];
  }
  out[2 * n] = 0;
  return out;
}

bool ByteStream::Reserve(int64_t n) {
  if (m_cursor + n <= m_capacity) return true;
  if (m_notOwner) return false;
  // Doubling keeps repeated small writes cheap, and the maximum covers a write larger than that.
  // With capacity 4, cursor 4 and n = 8 the new capacity is max(8, 12) = 12.
  const int64_t capacity = std::max(m_capacity * 2, m_cursor + n);
  auto* data = static_cast<uint8_t*>(MemoryManager::Realloc(m_data, static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  // m_data and m_capacity change only after Realloc has succeeded, so a failed growth leaves the
  // stream's fields untouched.
  if (data == nullptr) return false;
  m_data = data;
  m_capacity = capacity;
  return true;
}

int64_t ByteStream::WriteBytes(const void* bytes, int64_t count) {
  if (bytes == nullptr || count <= 0 || !Reserve(count)) return 0;
  std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(count));
  m_cursor += count;
  return count;
}

// The cursor moves by n even when nothing is stored: WriteInt on a two-byte view leaves the bytes
// alone and the cursor at 4. The range is tested again after Reserve because Reserve also answers
// true for a negative cursor.
void ByteStream::WriteFixed(const void* bytes, int32_t n) {
  if (Reserve(n) && m_cursor >= 0 && m_cursor + n <= m_capacity) std::memcpy(m_data + m_cursor, bytes, n);
  m_cursor += n;
}

void ByteStream::WriteInt(uint32_t v) { WriteFixed(&v, 4); }
void ByteStream::WriteInt64(uint64_t v) { WriteFixed(&v, 8); }
void ByteStream::WriteDouble(double v) { WriteFixed(&v, 8); }

// Stores a u32 length and then the characters without a terminator, the form ReadString expects.
// "ab" takes 6 bytes; null is stored as length 0.
void ByteStream::WriteString(const char* text) {
  const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  WriteInt(length);
  WriteBytes(text, length);
}

// Returns what was actually copied, which may be less than count: with 3 bytes left, a request for
// 8 gives 3.
int64_t ByteStream::ReadBytes(void* target, int64_t count) {
  if (target == nullptr || m_cursor < 0 || m_cursor >= m_capacity || count <= 0) return 0;
  const int64_t n = std::min(count, m_capacity - m_cursor);
  std::memcpy(target, m_data + m_cursor, static_cast<size_t>(n));
  m_cursor += n;
  return n;
}

bool ByteStream::ReadFixed(void* out, int32_t n) {
  if (m_cursor < 0 || m_capacity - m_cursor < n) return false;
  std::memcpy(out, m_data + m_cursor, n);
  m_cursor += n;
  return true;
}

// A result of 0 can mean a stored zero or too few bytes; only an unmoved cursor tells them apart.
uint32_t ByteStream::ReadInt() {
  uint32_t v = 0;
  return ReadFixed(&v, 4) ? v : 0;
}

uint64_t ByteStream::ReadInt64() {
  uint64_t v = 0;
  return ReadFixed(&v, 8) ? v : 0;
}

double ByteStream::ReadDouble() {
  double v = 0;
  return ReadFixed(&v, 8) ? v : 0.0;
}

char* ByteStream::ReadString() {
  int64_t length = ReadInt();
  // A stored length beyond the end is cut to the bytes that remain, which also bounds the
  // allocation.
  if (m_cursor >= 0 && m_cursor <= m_capacity) length = std::min(length, m_capacity - m_cursor);
  if (length <= 0) return nullptr;
  // ReadBytes fills only length bytes, so the terminator in the extra byte has to come from the
  // allocation itself.
  auto* text = static_cast<char*>(MemoryManager::Alloc(static_cast<uint64_t>(length) + 1, kSourcePath, __LINE__, true));
  ReadBytes(text, length);
  return text;
}

// Origins 0, 1 and 2 count from the start, the cursor and the capacity; another value changes
// nothing. The result is not range-checked, so the read methods test the cursor themselves.
int64_t ByteStream::Seek(int64_t offset, int32_t origin) {
  if (origin == 0) m_cursor = offset;
  else if (origin == 1) m_cursor += offset;
  else if (origin == 2) m_cursor = m_capacity + offset;
  return m_cursor;
}

int32_t ByteStream::Inflate(ByteStream* target, int64_t limit) {
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
  uint8_t window[kInflatePiece];
  int32_t result = Z_DATA_ERROR;  // the source running out first
  int64_t produced = 0;
  bool done = false;
  // Each round hands zlib one piece and moves the cursor past all of it, so after the end of the
  // zlib data the cursor may already be beyond bytes that follow it.
  while (!done && m_cursor >= 0 && m_cursor < m_capacity) {
    const int64_t piece = std::min(kInflatePiece, m_capacity - m_cursor);
    z.next_in = m_data + m_cursor;
    z.avail_in = static_cast<uInt>(piece);
    m_cursor += piece;
    do {
      z.next_out = window;
      z.avail_out = static_cast<uInt>(kInflatePiece);
      int rc = inflate(&z, Z_NO_FLUSH);
      const int64_t out = kInflatePiece - z.avail_out;
      produced += out;
      // The limit is tested before the window is written, so the piece that crosses it does not
      // reach the target. Earlier pieces stay there, and the caller has to discard them on an
      // error.
      if (produced > limit) rc = Z_DATA_ERROR;
      if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
      if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
        result = rc;
        done = true;
        break;
      }
      target->WriteBytes(window, out);
      if (rc == Z_STREAM_END) {
        result = Z_OK;
        done = true;
        break;
      }
    } while (z.avail_out == 0);
  }
  inflateEnd(&z);
  return result;
}

ByteStream* ZDecompressStream(ByteStream* source) {
  uint32_t length = 0;
  // With fewer than four bytes left no length is read, and the zero length selects the whole
  // source below.
  const bool hasLength = source->m_cursor >= 0 && source->m_capacity - source->m_cursor >= 4;
  if (hasLength) length = source->ReadInt();
  ByteStream temp;
  if (length != 0) {
    // A length past the end only views what is there.
    const int64_t available = std::min<int64_t>(length, source->m_capacity - source->m_cursor);
    temp.View(source->m_data + source->m_cursor, available);
    source->m_cursor += available;
  } else {
    source->m_cursor = 0;
    temp.Init(0);
    // Growing from capacity 0 makes temp's capacity exactly the source size, which matters because
    // Buffer_InflateLimit is given that capacity. The write leaves the cursor at the end, hence
    // the reset to 0.
    temp.WriteBytes(source->m_data, source->m_capacity);
    temp.m_cursor = 0;
    source->m_cursor = source->m_capacity;
  }
  DebugConsole->Output("ZDecompressStream %d\n", static_cast<int32_t>(length));
  auto* result = new ByteStream();
  result->Init(0);
  if (temp.Inflate(result, Buffer_InflateLimit(temp.m_capacity)) != Z_OK) {
    delete result;
    return nullptr;
  }
  DebugConsole->Output("Done ZDecompressStream\n");
  // Growth doubles the capacity; the stream's size is what was inflated, not the spare room.
  result->m_capacity = result->m_cursor;
  result->m_cursor = 0;
  return result;
}
