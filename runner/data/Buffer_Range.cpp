// Buffer_Range: the whole-range operations of IBuffer: files, base64, MD5, SHA-1 and CRC-32 digests,
// zlib compression and pixel copies between a buffer and a surface.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Sha1.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"

namespace {

constexpr const char* kSourcePath = "data/Buffer_Range.cpp";

// Decompress multiplies its output block by this whenever it is full: the bytes copied by growing
// stay below 4/3 of the output, and fewer pages are touched only to be dropped than with doubling.
constexpr int64_t kInflateGrowth = 4;

// Bytes per pixel of the surface formats.
constexpr int32_t kSurfaceRgba8 = 6, kSurfaceR16F = 9, kSurfaceR32F = 10, kSurfaceRgba4 = 11, kSurfaceRg8 = 13,
                  kSurfaceRgba16F = 14, kSurfaceRgba32F = 15;

// The used range: offset clamped into it, size < 0 the whole used size, limited to what is left.
bool UsedRange(const IBuffer* b, int32_t offset, int32_t size, int32_t* from, int32_t* count) {
  if (b->m_UsedSize <= 0) {
    *from = 0;
    *count = 0;
    return false;
  }
  *from = std::clamp(offset, 0, b->m_UsedSize - 1);
  const int32_t room = b->m_UsedSize - *from;
  *count = size < 0 ? b->m_UsedSize : std::min(size, room);
  *count = std::min(*count, room);
  return *count > 0;
}

// The digest range: each piece of the range in order (a wrap buffer continues at offset 0).
template <typename Sink>
void DigestRange(const IBuffer* b, int32_t offset, int32_t size, Sink sink) {
  if (b->m_Size <= 0) return;
  if (size < 0) size = b->m_Size;
  if (b->m_Type == eBuffer_Wrap) {
    int64_t at = offset % b->m_Size;
    if (at < 0) at += b->m_Size;
    int64_t left = size;
    while (left > 0) {
      const int64_t piece = std::min<int64_t>(left, b->m_Size - at);
      sink(b->m_pData + at, static_cast<uint32_t>(piece));
      left -= piece;
      at = 0;
    }
    return;
  }
  const int32_t from = std::clamp(offset, 0, b->m_Size - 1);
  const int32_t count = std::min(size, b->m_Size - from);
  if (count > 0) sink(b->m_pData + from, static_cast<uint32_t>(count));
}

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager::Alloc(uint64_t{items} * size, kSourcePath, __LINE__, true);
}
void ZFree(voidpf, voidpf p) { MemoryManager::Free(p); }

}  // namespace

int32_t Buffer_SurfaceFormatSize(int32_t format) {
  switch (format) {
    case kSurfaceRgba8:
    case kSurfaceR32F:
      return 4;
    case kSurfaceR16F:
    case kSurfaceRgba4:
    case kSurfaceRg8:
      return 2;
    case kSurfaceRgba16F:
      return 8;
    case kSurfaceRgba32F:
      return 16;
    default:
      return 1;
  }
}

// ---- files ----

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
  int32_t from = 0, count = 0;
  UsedRange(this, offset, size, &from, &count);
  std::vector<uint8_t> bytes(m_pData + from, m_pData + from + count);
  return LoadSave_WriteSaveFile(name, bytes.data(), count);
}

int32_t IBuffer::Load(const char* name, int32_t srcOffset, int32_t srcSize, int32_t destOffset) {
  if (name == nullptr || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return 0;
  int32_t fileSize = 0;
  void* file = nullptr;
  if (LoadSave_SaveFileExists(name))
    file = LoadSave_ReadSaveFile(name, &fileSize);
  else if (LoadSave_BundleFileExists(name))
    file = LoadSave_ReadBundleFile(name, &fileSize);
  else
    return 0;
  if (file == nullptr) return 0;
  if (fileSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(file);
    if (srcSize < 0) srcSize = fileSize;
    srcOffset = std::clamp(srcOffset, 0, fileSize - 1);
    int64_t count = std::min<int64_t>(srcSize, fileSize - srcOffset);
    if (destOffset < 0) destOffset = 0;
    if (m_Type == eBuffer_Grow) {
      const int64_t end = int64_t{destOffset} + count;
      if (end <= INT32_MAX) {
        if (end > m_Size) Resize(static_cast<int32_t>(end));
        std::memcpy(m_pData + destOffset, bytes + srcOffset, static_cast<size_t>(count));
        UpdateUsed(end);
      }
    } else if (m_Size > 0 && m_Type == eBuffer_Wrap) {
      Buffer_CopyMemory(this, bytes + srcOffset, static_cast<int32_t>(count), 0, static_cast<int32_t>(count),
                        destOffset % m_Size, false, true, false);
    } else if (m_Size > 0 && destOffset < m_Size) {
      count = std::min<int64_t>(count, m_Size - destOffset);
      std::memcpy(m_pData + destOffset, bytes + srcOffset, static_cast<size_t>(count));
      UpdateUsed(int64_t{destOffset} + count);
    }
  }
  MemoryManager::Free(file);
  return 1;
}

// ---- base64 ----

void IBuffer::Base64Encode(RValue* result, int32_t offset, int32_t size) {
  int32_t from = 0, count = 0;
  UsedRange(this, offset, size, &from, &count);
  const int64_t capacity = int64_t{count} * 4 / 3 + 4;
  std::vector<char> text(static_cast<size_t>(capacity), '\0');
  if (count > 0) Base64_Encode(m_pData + from, count, text.data(), static_cast<int32_t>(capacity));
  RValue_FreeIfManaged(result);
  Code_InitString(result, text.data());
}

bool IBuffer::Base64Decode(const char* text, int32_t offset, int32_t size) {
  if (text == nullptr) return false;
  const int32_t decodedSize = Base64_DecodedSize(text);
  if (decodedSize <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(decodedSize) + 1);
  const int32_t n = Base64_Decode(text, decodedSize + 1, bytes.data(), false);
  if (n <= 0) return false;
  Buffer_CopyMemory(this, bytes.data(), n, 0, size, offset, m_Type == eBuffer_Grow || m_Size == 0,
                    m_Type == eBuffer_Wrap, false);
  return true;
}

// ---- digests ----

void IBuffer::MD5(RValue* result, int32_t offset, int32_t size) {
  if (result == nullptr || m_Size <= 0) return;
  MD5Context ctx;
  MD5_Init(&ctx);
  DigestRange(this, offset, size, [&](const uint8_t* p, uint32_t n) { MD5_Update(&ctx, p, n); });
  MD5_Final(&ctx);
  char text[33];
  MD5_DigestText(&ctx, text);
  RValue_FreeIfManaged(result);
  Code_InitString(result, text);
}

void IBuffer::SHA1(RValue* result, int32_t offset, int32_t size) {
  if (result == nullptr) return;
  Sha1Context ctx;
  Sha1_Reset(&ctx);
  DigestRange(this, offset, size, [&](const uint8_t* p, uint32_t n) { Sha1_Update(&ctx, p, n); });
  Sha1_Final(&ctx);
  char text[41];
  Sha1_DigestText(&ctx, text);
  RValue_FreeIfManaged(result);
  Code_InitString(result, text);
}

// A wrap buffer's range continues at offset 0, as the other digests do.
void IBuffer::CRC32(RValue* result, int32_t offset, int32_t size) {
  if (result == nullptr) return;
  std::vector<uint8_t> bytes;
  DigestRange(this, offset, size, [&](const uint8_t* p, uint32_t n) { bytes.insert(bytes.end(), p, p + n); });
  const uint32_t crc = CRC32_Buffer(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)));
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, static_cast<double>(crc));
}

// ---- surfaces ----

void IBuffer::GetSurface(int32_t surface) {
  BufferSurfaceInfo info;
  if (!g_BufferNeighbours.surfaceInfo(surface, &info) || !info.hasTexture) return;
  auto* pixels = static_cast<uint8_t*>(g_BufferNeighbours.surfaceReadPixels(surface));
  if (pixels == nullptr) return;
  const int64_t row = int64_t{info.width} * Buffer_SurfaceFormatSize(info.format);
  if (row <= INT32_MAX)
    for (int32_t y = 0; y < info.height; ++y) WriteBytes(1, pixels + row * y, static_cast<int32_t>(row));
  MemoryManager::Free(pixels);
}

int32_t IBuffer::SetSurface(int32_t surface, int32_t offset) {
  BufferSurfaceInfo info;
  if (!g_BufferNeighbours.surfaceInfo(surface, &info) || !info.hasTexture) return 0;
  const int64_t needed =
      int64_t{offset} + int64_t{info.height} * Buffer_SurfaceFormatSize(info.format) * int64_t{info.width};
  if (offset < 0 || m_Size < needed) return static_cast<int32_t>(std::min<int64_t>(needed, INT32_MAX));
  g_BufferNeighbours.surfaceWritePixels(surface, m_pData + offset);
  return 0;
}

// ---- compression ----

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outSize) {
  *outSize = 0;
  int32_t from = 0, count = 0;
  if (!UsedRange(this, offset, size, &from, &count)) return nullptr;
  std::vector<uint8_t> source(m_pData + from, m_pData + from + count);
  uLongf length = static_cast<uLongf>(compressBound(static_cast<uLong>(count)));
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(length, kSourcePath, __LINE__, false));
  if (compress(block, &length, source.data(), static_cast<uLong>(count)) != Z_OK) {
    MemoryManager::Free(block);
    return nullptr;
  }
  block = static_cast<uint8_t*>(MemoryManager::Realloc(block, length, kSourcePath, __LINE__));
  *outSize = static_cast<int32_t>(length);
  return block;
}

uint8_t* IBuffer::Decompress(int32_t* outSize) {
  *outSize = 0;
  if (m_pData == nullptr || m_UsedSize <= 0) return nullptr;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  const int init = inflateInit(&z);
  if (init != Z_OK) {
    DebugConsole->Output("inflateInit failed with error:%d\n", init);
    return nullptr;
  }
  // The output starts at max(8 KB, twice the input) and grows geometrically whenever it is full,
  // so growing costs time in proportion to the output (a fixed step copies the output over and
  // over: minutes for 64 MB). It never grows past what a valid stream of this input could produce
  // nor past the 2 GB a buffer can hold.
  const int64_t limit = std::min<int64_t>(Buffer_InflateLimit(m_UsedSize), INT32_MAX);
  int64_t capacity = std::min(std::max<int64_t>(8192, int64_t{m_UsedSize} * 2), limit);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(capacity), kSourcePath, __LINE__, false));
  z.next_in = m_pData;
  z.avail_in = static_cast<uInt>(m_UsedSize);
  int rc = Z_OK;
  for (;;) {
    z.next_out = block + z.total_out;
    z.avail_out = static_cast<uInt>(capacity - static_cast<int64_t>(z.total_out));
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK && z.avail_out == 0) {
      if (capacity >= limit) {
        rc = Z_DATA_ERROR;  // longer than any valid stream of this input
        break;
      }
      const int64_t grown = std::min(capacity * kInflateGrowth, limit);
      // A fresh block without clearing: every byte up to the output's end is written before it is read.
      auto* larger = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(grown), kSourcePath, __LINE__, false));
      std::memcpy(larger, block, static_cast<size_t>(z.total_out));
      MemoryManager::Free(block);
      block = larger;
      capacity = grown;
      continue;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR) rc = Z_DATA_ERROR;  // input ended before the stream did
    break;
  }
  if (rc != Z_STREAM_END) {
    DebugConsole->Output("inflate failed with error:%d %s\n", rc, z.msg != nullptr ? z.msg : "");
    inflateEnd(&z);
    MemoryManager::Free(block);
    return nullptr;
  }
  *outSize = static_cast<int32_t>(z.total_out);
  inflateEnd(&z);
  return block;
}
