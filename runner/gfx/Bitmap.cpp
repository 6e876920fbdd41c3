// Bitmap: TBitmap, BitmapLoader and CBitmap32, the CPU-side images of sprite frames and masks.
#include "gfx/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/Memory_Manager.h"
#include "gfx/Image_Decode.h"

namespace {

// Bytes 12 to 51 of a block, so the 12 bytes in front plus these 40 give kBitmapHeaderBytes, 52.
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kAlphaMask = 0xFF000000u;
constexpr uint32_t kColourMask = 0x00FFFFFFu;
constexpr uint32_t kSmoothStep = 32;  // alpha an edge pixel loses per transparent neighbour

// Assembles the value byte by byte, lowest first, so p needs no alignment. Each byte is widened to
// 32 bits unsigned before its shift, which keeps a high top byte from reaching a sign bit.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Works in 64 bits so that the multiplications cannot overflow for any 32-bit width. A format
// outside 1 to 6 is counted as four bytes per pixel, in step with the default of FormatForBits.
int64_t StrideFor(int32_t format, int64_t width) {
  switch (format) {
    case 1: return width / 8;
    case 2: return width / 2;
    case 3: return width;
    case 4:
    case 5: return width * 2;
    case 6: return width * 3;
    default: return width * 4;
  }
}

int32_t FormatForBits(uint32_t bits) {
  switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
  }
}

// Header fields of a block, or false when the block cannot hold what its header describes
// in the given pixel format.
struct BlockLayout {
  int32_t width, height, format;
  uint32_t offset;
  int64_t stride;
};
// Turns the header of an untrusted-length block into a layout, writing *out only on success.
// Callers may therefore use the offset and stride as lying within size bytes.
bool ReadLayout(const uint8_t* block, size_t size, bool formatFromHeader, BlockLayout* out) {
  if (block == nullptr || size < kBitmapHeaderBytes) return false;
  auto w = static_cast<int32_t>(ReadU32(block + 16)), h = static_cast<int32_t>(ReadU32(block + 20));
  uint32_t bits = static_cast<uint32_t>(block[26] | block[27] << 8);
  uint32_t offset = ReadU32(block + 8);
  if (!Image_SizeAllowed(w, h) || offset < kBitmapHeaderBytes) return false;
  // SetData passes false and treats the pixels as 32-bit whatever the header says; Assign passes
  // true and follows the bit count.
  int32_t format = formatFromHeader ? FormatForBits(bits) : 7;
  int64_t stride = StrideFor(format, w);
  // The offset is tested first so that size - offset cannot wrap below zero. A 10 x 5 image in
  // format 7 has a stride of 40 and needs 200 bytes, so with offset 52 the block must hold at
  // least 252.
  if (offset > size || static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) > size - offset) return false;
  *out = BlockLayout{w, h, format, offset, stride};
  return true;
}

// Gives the new holder a block of its own, since both TBitmap and BitmapLoader free theirs on
// destruction.
uint8_t* CopyBlock(const uint8_t* block, size_t size) {
  auto* copy = static_cast<uint8_t*>(QV_ALLOC(size));
  std::memcpy(copy, block, size);
  return copy;
}

}  // namespace

void Bitmap_WriteHeader(uint8_t* block, int32_t width, int32_t height, uint16_t bitsPerPixel) {
  // Zeroing first covers the fields not written below, among them the compression field and the
  // high byte of the planes count.
  std::memset(block, 0, kBitmapHeaderBytes);
  WriteU32(block + 8, kBitmapHeaderBytes);
  WriteU32(block + 12, kInfoHeaderBytes);
  WriteU32(block + 16, static_cast<uint32_t>(width));
  WriteU32(block + 20, static_cast<uint32_t>(height));
  block[24] = 1;  // planes
  block[26] = static_cast<uint8_t>(bitsPerPixel);
  block[27] = static_cast<uint8_t>(bitsPerPixel >> 8);
}

// ---- TBitmap ----

TBitmap::~TBitmap() {
  if (m_block != nullptr) QV_FREE(m_block);
}

// Must follow each change of width or format, because GetScanLine sizes the block and steps
// between rows by m_stride.
void TBitmap::UpdateStride() { m_stride = static_cast<int32_t>(StrideFor(m_format, m_width)); }

void TBitmap::SetWidth(int32_t width) {
  m_width = width;
  ++m_changes;
  UpdateStride();
}

void TBitmap::SetHeight(int32_t height) {
  m_height = height;
  ++m_changes;
  UpdateStride();
}

void TBitmap::SetPixelFormat(int32_t format) {
  m_format = format;
  ++m_changes;
  UpdateStride();
}

// Returns the start of the pixels, not of the requested row; the row's address goes out through
// rowPointer. Both out parameters may be null. The first call fixes the block size from the
// current stride and height, so size and format have to be set before it.
uint8_t* TBitmap::GetScanLine(int32_t row, uint8_t** rowPointer, int32_t* stride) {
  if (m_block == nullptr) {
    if (!Image_SizeAllowed(m_width, m_height)) {
      // On this path stride is left unwritten, which is why callers start it at 0.
      if (rowPointer != nullptr) *rowPointer = nullptr;
      return nullptr;
    }
    m_blockSize = static_cast<size_t>(m_stride) * static_cast<size_t>(m_height) + kBitmapHeaderBytes;
    m_block = static_cast<uint8_t*>(QV_CALLOC(m_blockSize));
    WriteU32(m_block + 8, kBitmapHeaderBytes);
    m_pixels = m_block + kBitmapHeaderBytes;
  }
  if (stride != nullptr) *stride = m_stride;
  // Rows outside the bitmap have no pointer.
  if (rowPointer != nullptr)
    *rowPointer = row >= 0 && row < m_height ? m_pixels + static_cast<size_t>(row) * m_stride : nullptr;
  return m_pixels;
}

// Drops the pixels but keeps width, height, format and stride, so the next GetScanLine allocates a
// zeroed block of the same shape.
void TBitmap::FreeData() {
  if (m_block != nullptr) QV_FREE(m_block);
  m_block = nullptr;
  m_pixels = nullptr;
  m_blockSize = 0;
  ++m_changes;
}

// Takes ownership on success and on failure alike, so the caller must not touch the block
// afterwards if it is refused. The old block is freed before the new one is read, so the two must
// be different allocations.
void TBitmap::SetData(uint8_t* block, size_t size) {
  if (m_block != nullptr) QV_FREE(m_block);
  m_block = nullptr;
  m_pixels = nullptr;
  m_blockSize = 0;
  BlockLayout layout{};
  if (!ReadLayout(block, size, false, &layout)) {
    // A refused block leaves the previous width, height and format in place, with no pixels behind
    // them.
    if (block != nullptr) QV_FREE(block);
    return;
  }
  m_block = block;
  m_blockSize = size;
  m_pixels = block + layout.offset;
  m_width = layout.width;
  m_height = layout.height;
  m_format = 7;
  m_stride = static_cast<int32_t>(layout.stride);
}

// The existing pixels go first, so assigning null or the bitmap itself simply empties it.
void TBitmap::Assign(IBitmap* other) {
  FreeData();
  if (other == nullptr || other == this) return;
  m_width = other->GetWidth();
  m_height = other->GetHeight();
  m_format = other->GetPixelFormat();
  UpdateStride();
  // IBitmap offers no access to the block, so any other implementation passes on only its size and
  // format.
  auto* source = dynamic_cast<TBitmap*>(other);
  BlockLayout layout{};
  if (source == nullptr || !ReadLayout(source->m_block, source->m_blockSize, true, &layout)) return;
  m_block = CopyBlock(source->m_block, source->m_blockSize);
  m_blockSize = source->m_blockSize;
  // The pointer is rebuilt from the copy's own base; the source's m_pixels points into the
  // source's block.
  m_pixels = m_block + layout.offset;
  // The header's values replace those taken from the getters. A source whose format field says 7
  // but whose header says 24 bits yields a copy in format 6.
  m_width = layout.width;
  m_height = layout.height;
  m_format = layout.format;
  m_stride = static_cast<int32_t>(layout.stride);
}

// ---- BitmapLoader ----

BitmapLoader::~BitmapLoader() {
  if (m_block != nullptr) QV_FREE(m_block);
}

// With m_count at 1 only index 0 gives a bitmap. Each call returns a new object that the caller
// deletes, and SetData adopts the copy, so the loader can be asked again or destroyed first.
TBitmap* BitmapLoader::MakeBitmap(int32_t index) {
  if (index < 0 || index >= m_count || m_block == nullptr) return nullptr;
  auto* bitmap = new TBitmap();
  bitmap->SetData(CopyBlock(m_block, m_size), m_size);
  return bitmap;
}

BitmapLoader* BitmapLoader_Create(const uint8_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || !Image_SizeAllowed(width, height)) return nullptr;
  // The caller's buffer must hold this many bytes; a 2 x 2 image reads 16 and makes a block of 68.
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* block = static_cast<uint8_t*>(QV_ALLOC(kBitmapHeaderBytes + bytes));
  Bitmap_WriteHeader(block, width, height, 32);
  std::memcpy(block + kBitmapHeaderBytes, pixels, bytes);
  return new BitmapLoader(block, kBitmapHeaderBytes + bytes);
}

// ---- CBitmap32 ----

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour) {
  if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
  // Red and blue change places between the argument and the stored word: colour 0x0000FF has r =
  // 255 and is stored as 0xFFFF0000.
  uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  std::fill(m_pixels, m_pixels + static_cast<size_t>(m_width) * m_height, kAlphaMask | r << 16 | g << 8 | b);
}

CBitmap32::~CBitmap32() { Reset(); }

void CBitmap32::Reset() {
  if (m_pixels != nullptr) QV_FREE(m_pixels);
  m_pixels = nullptr;
  m_valid = false;
  m_width = m_height = m_byteSize = 0;
}

// Discards the current image before checking the size, so a refusal leaves the object empty and
// invalid.
bool CBitmap32::Allocate(int32_t width, int32_t height) {
  Reset();
  // m_byteSize is a signed 32-bit count, so the product is formed in 64 bits and capped. By this
  // test alone a 23170 x 23170 image fits and a 23171 x 23171 one does not.
  if (!Image_SizeAllowed(width, height) || uint64_t{4} * width * height > INT32_MAX) return false;
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
  m_pixels = static_cast<uint32_t*>(QV_CALLOC(static_cast<size_t>(m_byteSize)));
  m_valid = true;
  return true;
}

void CBitmap32::FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Reset();
  if (bitmap == nullptr) return;
  int32_t format = bitmap->GetPixelFormat();
  if (format == 6 || format == 7) {
    FromTBitmapCore(bitmap, removeBackground, smooth);
    return;
  }
  // Other formats are read through a copy that takes its format from the block header.
  TBitmap copy;
  // If the copy's format is still neither 6 nor 7, FromTBitmapCore refuses it and this image stays
  // invalid.
  copy.Assign(bitmap);
  FromTBitmapCore(&copy, removeBackground, smooth);
}

// Reads pixel by pixel and makes each one opaque, ignoring any alpha byte in the source.
// FromTBitmapRows, by contrast, keeps the source's alpha.
void CBitmap32::FromTBitmapCore(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Reset();
  if (bitmap == nullptr) return;
  int32_t format = bitmap->GetPixelFormat();
  if ((format != 6 && format != 7) || !Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return;
  size_t step = format == 6 ? 3 : 4;
  for (int32_t y = 0; y < m_height; ++y) {
    uint8_t* row = nullptr;
    int32_t stride = 0;
    bitmap->GetScanLine(y, &row, &stride);
    // Rows shorter than the declared width would be read past their end, so one bad row discards
    // the whole image.
    if (row == nullptr || stride < static_cast<int64_t>(m_width) * static_cast<int64_t>(step)) {
      Reset();
      return;
    }
    uint32_t* out = m_pixels + static_cast<size_t>(y) * m_width;
    for (int32_t x = 0; x < m_width; ++x) {
      const uint8_t* p = row + x * step;
      // The first source byte becomes the lowest: bytes 0x10, 0x20, 0x30 give 0xFF302010.
      out[x] = kAlphaMask | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
  }
  bitmap->EndScanLine();
  BackgroundSteps(removeBackground, smooth);
}

// Accepts format 7 only and copies whole rows, so pixels that come in with alpha 0 already count
// as transparent in BackgroundSteps.
void CBitmap32::FromTBitmapRows(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Reset();
  if (bitmap == nullptr || bitmap->GetPixelFormat() != 7 || !Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return;
  for (int32_t y = 0; y < m_height; ++y) {
    uint8_t* row = nullptr;
    int32_t stride = 0;
    bitmap->GetScanLine(y, &row, &stride);
    if (row == nullptr || stride < static_cast<int64_t>(m_width) * 4) {
      Reset();
      return;
    }
    std::memcpy(m_pixels + static_cast<size_t>(y) * m_width, row, static_cast<size_t>(m_width) * 4);
  }
  bitmap->EndScanLine();
  BackgroundSteps(removeBackground, smooth);
}

void CBitmap32::FromTBitmapChoice(IBitmap* bitmap, bool removeBackground, bool smooth, bool byRows) {
  if (byRows)
    FromTBitmapRows(bitmap, removeBackground, smooth);
  else
    FromTBitmap(bitmap, removeBackground, smooth);
}

// Removal runs before smoothing because smoothing looks for pixels with alpha 0, which removal
// creates. Both work in place.
void CBitmap32::BackgroundSteps(bool removeBackground, bool smooth) {
  if (!m_valid || m_width < 1 || m_height < 1) return;
  int32_t w = m_width, h = m_height;
  auto at = [&](int32_t x, int32_t y) -> uint32_t& { return m_pixels[static_cast<size_t>(y) * w + x]; };
  if (removeBackground) {
    // The key is the colour of the first pixel in the last stored row. Alpha is left out of the
    // comparison, and every match in the image is cleared, including areas enclosed by the
    // subject.
    uint32_t key = at(0, h - 1) & kColourMask;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      if ((m_pixels[i] & kColourMask) == key) m_pixels[i] &= kColourMask;
    // Transparent pixels take the colour of an opaque neighbour so that filtering at the
    // edges does not pull in the background colour.
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t& p = at(x, y);
        if ((p & kAlphaMask) != 0) continue;
        const uint32_t* from = nullptr;
        if (x > 0 && (at(x - 1, y) & kAlphaMask) != 0) from = &at(x - 1, y);
        else if (x + 1 < w && (at(x + 1, y) & kAlphaMask) != 0) from = &at(x + 1, y);
        else if (y > 0 && (at(x, y - 1) & kAlphaMask) != 0) from = &at(x, y - 1);
        else if (y + 1 < h && (at(x, y + 1) & kAlphaMask) != 0) from = &at(x, y + 1);
        // Only the colour is taken and alpha stays 0, so a filled pixel never serves as a source
        // itself. The colour therefore spreads just one pixel outwards, whatever the scan order.
        if (from != nullptr) p = *from & kColourMask;
      }
    }
  }
  if (smooth) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if ((at(x, y) & kAlphaMask) != 0) continue;
        // The window is clamped to the image and covers up to eight neighbours, diagonals
        // included. The centre pixel has alpha 0 and falls below kSmoothStep, so it is not
        // changed.
        for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny) {
          for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
            uint32_t& n = at(nx, ny);
            uint32_t alpha = n >> 24;
            // Reductions add up, one for each transparent neighbour. A pixel at 255 with two of
            // them ends at 191; with eight it stops at 31 after seven steps, so it never becomes
            // transparent and cannot erode its own neighbours.
            if (alpha >= kSmoothStep) n = (n & kColourMask) | (alpha - kSmoothStep) << 24;
          }
        }
      }
    }
  }
}

// Goes through Allocate, so an invalid source or a refused size leaves this image empty. CopyFrom
// instead mirrors the source's fields as they are, without a size check.
void CBitmap32::Copy(const CBitmap32& other) {
  if (&other == this) return;
  Reset();
  if (!other.m_valid || !Allocate(other.m_width, other.m_height)) return;
  std::memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_byteSize));
}

void CBitmap32::CopyFrom(const CBitmap32& other) {
  if (&other == this) return;
  Reset();
  m_valid = other.m_valid;
  m_width = other.m_width;
  m_height = other.m_height;
  m_byteSize = other.m_byteSize;
  if (other.m_pixels != nullptr && other.m_byteSize > 0) {
    m_pixels = static_cast<uint32_t*>(QV_ALLOC(static_cast<size_t>(m_byteSize)));
    std::memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_byteSize));
  }
}

// The rectangle must lie wholly inside the source; it is not clipped, and a misfit leaves this
// image empty. The sums are made in 64 bits so that a large x or width cannot wrap past the test.
void CBitmap32::SubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (&source == this) return;
  Reset();
  if (!source.m_valid || x < 0 || y < 0 || width < 1 || height < 1 ||
      int64_t{x} + width > source.m_width || int64_t{y} + height > source.m_height)
    return;
  if (!Allocate(width, height)) return;
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(m_pixels + static_cast<size_t>(row) * width,
                source.m_pixels + static_cast<size_t>(y + row) * source.m_width + x, static_cast<size_t>(width) * 4);
}

// Any alpha above 0 counts as opaque. The edges are inclusive pixel positions, so a single opaque
// pixel at (3, 2) gives left = right = 3 and top = bottom = 2. An invalid image gives all zeros.
BitmapBounds* CBitmap32::GetOpaqueBounds() const {
  auto* bounds = static_cast<BitmapBounds*>(QV_CALLOC(sizeof(BitmapBounds)));
  if (!m_valid || m_width < 1 || m_height < 1) return bounds;
  // Starting from the opposite corners lets min and max close in on the pixels. If none is opaque
  // these values remain, so a transparent 8 x 4 image answers left 7, top 3, right 0, bottom 0.
  int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
  for (int32_t y = 0; y < m_height; ++y) {
    for (int32_t x = 0; x < m_width; ++x) {
      if ((m_pixels[static_cast<size_t>(y) * m_width + x] & kAlphaMask) == 0) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  *bounds = BitmapBounds{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                         static_cast<float>(bottom)};
  return bounds;
}

TBitmap* CBitmap32::ToTBitmap() const {
  if (!m_valid) return nullptr;
  auto* bitmap = new TBitmap();
  bitmap->SetPixelFormat(7);
  bitmap->SetWidth(m_width);
  bitmap->SetHeight(m_height);
  uint8_t* row = nullptr;
  if (bitmap->GetScanLine(0, &row, nullptr) == nullptr) {
    delete bitmap;
    return nullptr;
  }
  // One copy is enough because format 7 rows are width * 4 bytes without padding, the same layout
  // as m_pixels.
  std::memcpy(row, m_pixels, static_cast<size_t>(m_byteSize));
  bitmap->EndScanLine();
  return bitmap;
}

// Uses the other image's brightness as a mask over the area both share, aligned at pixel (0, 0);
// pixels outside it keep their alpha.
void CBitmap32::AlphaFromBitmap(const CBitmap32* other) {
  if (!m_valid || other == nullptr || !other->m_valid) return;
  int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = m_pixels[static_cast<size_t>(y) * m_width + x];
      uint32_t o = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
      uint32_t mask = ((o & 0xFF) + ((o >> 8) & 0xFF) + ((o >> 16) & 0xFF)) / 3;
      // Taking the smaller value means the mask can only lower alpha. Colour bytes 200, 100 and 0
      // average 100, so alpha 255 becomes 100 while alpha 50 stays 50.
      uint32_t alpha = std::min(p >> 24, mask);
      p = (p & kColourMask) | alpha << 24;
    }
  }
}

// A refused size leaves the image as it was, unlike Allocate, which would empty it.
void CBitmap32::Resize(int32_t width, int32_t height) {
  if (!m_valid || (width == m_width && height == m_height) || !Image_SizeAllowed(width, height) ||
      uint64_t{4} * width * height > INT32_MAX)
    return;
  auto* pixels = static_cast<uint32_t*>(QV_CALLOC(static_cast<size_t>(width) * height * 4));
  for (int32_t y = 0; y < height; ++y) {
    int64_t sy = int64_t{y} * m_height / height;
    for (int32_t x = 0; x < width; ++x) {
      // Division rounds down, so going from 2 to 4 columns reads source columns 0, 0, 1, 1, and
      // from 4 to 2 reads 0 and 2.
      int64_t sx = int64_t{x} * m_width / width;
      if (sx < m_width && sy < m_height)
        pixels[static_cast<size_t>(y) * width + x] = m_pixels[static_cast<size_t>(sy) * m_width + sx];
    }
  }
  // The old pixels can go only now, since the loop above samples them using the old width and
  // height.
  QV_FREE(m_pixels);
  m_pixels = pixels;
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
}
