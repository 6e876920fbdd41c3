// Image_QOI: the runner's compact "qoif" image format and its bzip2-packed "qoz2" container.
#include <bzlib.h>

#include <cstring>

#include "core/Memory_Manager.h"
#include "gfx/Image_Decode.h"

namespace {

constexpr uint32_t kQoifMagic = 0x716F6966;
constexpr uint32_t kQoz2Magic = 0x716F7A32;
constexpr size_t kHeaderBytes = 12;
// The longest run one stream byte can stand for: 011nnnnn m repeats up to 8,224 pixels in
// two bytes. A header naming more pixels than its stream can hold is refused unallocated.
constexpr uint64_t kMaxPixelsPerStreamByte = 8224 / 2;
// The longest operation (1111RGBA and four bytes) gives one pixel for 5 bytes; the packed
// image may carry a few bytes after its last pixel.
constexpr uint64_t kMaxStreamBytesPerPixel = 5;
constexpr uint64_t kStreamSlackBytes = 64;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Sign-extends the low `bits` bits of v.
int SignExtend(unsigned v, int bits) {
  unsigned m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return static_cast<int>(v ^ m) - static_cast<int>(m);
}

struct Pixel {
  uint8_t r, g, b, a;
};

// Decodes a "qoif" image; null when the header or stream is not a whole image.
uint8_t* DecodeQoif(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (size < kHeaderBytes || ReadU32(data) != kQoifMagic) return nullptr;
  uint32_t w = ReadU16(data + 4), h = ReadU16(data + 6);
  if (!Image_SizeAllowed(w, h)) return nullptr;
  uint64_t total = uint64_t{w} * h;
  const uint8_t* p = data + kHeaderBytes;
  const uint8_t* end = data + size;
  if (total > static_cast<uint64_t>(end - p) * kMaxPixelsPerStreamByte) return nullptr;

  auto* out = static_cast<uint8_t*>(QV_ALLOC(total * 4));
  Pixel table[64] = {};
  Pixel px{0, 0, 0, 255};
  uint64_t produced = 0;
  while (produced < total) {
    if (p == end) {
      QV_FREE(out);
      return nullptr;
    }
    uint8_t op = *p++;
    uint64_t repeat = 1;
    bool store = true;
    if ((op & 0xC0) == 0x00) {
      px = table[op & 63];
      store = false;
    } else if ((op & 0xE0) == 0x40) {
      repeat = (op & 0x1F) + 1;
      store = false;
    } else if ((op & 0xE0) == 0x60) {
      if (p == end) break;
      repeat = ((uint64_t{op & 0x1Fu} << 8) | *p++) + 33;
      store = false;
    } else if ((op & 0xC0) == 0x80) {
      px.r = static_cast<uint8_t>(px.r + SignExtend(op >> 4, 2));
      px.g = static_cast<uint8_t>(px.g + SignExtend(op >> 2, 2));
      px.b = static_cast<uint8_t>(px.b + SignExtend(op, 2));
    } else if ((op & 0xE0) == 0xC0) {
      if (p == end) break;
      uint8_t gb = *p++;
      px.r = static_cast<uint8_t>(px.r + SignExtend(op, 5));
      px.g = static_cast<uint8_t>(px.g + SignExtend(gb >> 4, 4));
      px.b = static_cast<uint8_t>(px.b + SignExtend(gb, 4));
    } else if ((op & 0xF0) == 0xE0) {
      if (end - p < 2) break;
      unsigned v = (unsigned{op} << 16) | (unsigned{p[0]} << 8) | p[1];
      p += 2;
      px.r = static_cast<uint8_t>(px.r + SignExtend(v >> 15, 5));
      px.g = static_cast<uint8_t>(px.g + SignExtend(v >> 10, 5));
      px.b = static_cast<uint8_t>(px.b + SignExtend(v >> 5, 5));
      px.a = static_cast<uint8_t>(px.a + SignExtend(v, 5));
    } else {
      int needed = ((op >> 3) & 1) + ((op >> 2) & 1) + ((op >> 1) & 1) + (op & 1);
      if (end - p < needed) break;
      if (op & 8) px.r = *p++;
      if (op & 4) px.g = *p++;
      if (op & 2) px.b = *p++;
      if (op & 1) px.a = *p++;
    }
    if (store) table[(px.r ^ px.g ^ px.b ^ px.a) & 63] = px;
    // A run never writes beyond the image.
    if (repeat > total - produced) repeat = total - produced;
    uint8_t* o = out + produced * 4;
    for (uint64_t i = 0; i < repeat; ++i, o += 4) std::memcpy(o, &px, 4);
    produced += repeat;
  }
  if (produced < total) {  // the stream ended inside an operation
    QV_FREE(out);
    return nullptr;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return out;
}

// Unpacks a bzip2 stream of at most `limit` bytes. The block grows with what actually comes
// out, so a header that states a large size costs nothing until the data delivers it. Null
// for damaged or cut-short data and for more data than stated.
uint8_t* Unpack(const uint8_t* source, size_t sourceLength, size_t limit, size_t* length) {
  constexpr size_t kFirstBlockBytes = 64 * 1024;
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 1) != BZ_OK) return nullptr;
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(source));
  bz.avail_in = static_cast<unsigned int>(sourceLength);
  size_t capacity = limit < kFirstBlockBytes ? limit : kFirstBlockBytes;
  auto* out = static_cast<uint8_t*>(QV_ALLOC(capacity));
  size_t used = 0;
  bool ok = false;
  for (;;) {
    bz.next_out = reinterpret_cast<char*>(out + used);
    bz.avail_out = static_cast<unsigned int>(capacity - used);
    int rc = BZ2_bzDecompress(&bz);
    used = capacity - bz.avail_out;
    if (rc == BZ_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != BZ_OK) break;
    if (bz.avail_out == 0) {
      if (capacity == limit) break;  // more than stated
      capacity = capacity > limit / 2 ? limit : capacity * 2;
      out = static_cast<uint8_t*>(QV_REALLOC(out, capacity));
    } else if (bz.avail_in == 0) {
      break;  // the data ends inside the stream
    }
  }
  BZ2_bzDecompressEnd(&bz);
  if (!ok) {
    QV_FREE(out);
    return nullptr;
  }
  *length = used;
  return out;
}

}  // namespace

uint8_t* Image_DecodeQOI(const void* data, size_t size, int32_t* width, int32_t* height) {
  *width = *height = -1;
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || size < kHeaderBytes) return nullptr;
  uint32_t magic = ReadU32(b);
  if (magic == kQoifMagic) return DecodeQoif(b, size, width, height);
  if (magic != kQoz2Magic) return nullptr;

  // The packed image can be no longer than an image of the container's size needs; the
  // pixel block is sized later from the unpacked header, the one whose size is answered.
  uint32_t w = ReadU16(b + 4), h = ReadU16(b + 6), unpackedSize = ReadU32(b + 8);
  if (!Image_SizeAllowed(w, h)) return nullptr;
  uint64_t longest = kHeaderBytes + uint64_t{w} * h * kMaxStreamBytesPerPixel + kStreamSlackBytes;
  if (unpackedSize < kHeaderBytes || unpackedSize > longest || size - kHeaderBytes > UINT32_MAX) return nullptr;
  // The source is what follows the header, not the whole container.
  size_t unpackedLength = 0;
  uint8_t* unpacked = Unpack(b + kHeaderBytes, size - kHeaderBytes, unpackedSize, &unpackedLength);
  if (unpacked == nullptr) return nullptr;
  uint8_t* pixels = DecodeQoif(unpacked, unpackedLength, width, height);
  QV_FREE(unpacked);
  return pixels;
}

bool Image_ProbeQOISize(const void* data, size_t size, int32_t* width, int32_t* height) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || size < 8) return false;
  *width = ReadU16(b + 4);
  *height = ReadU16(b + 6);
  return true;
}
