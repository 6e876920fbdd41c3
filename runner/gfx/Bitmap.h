// Bitmaps: CPU-side images of the sprite code: TBitmap (a header block and pixel rows in one
// of several pixel formats), BitmapLoader (decoded 32-bit images handed out as TBitmaps) and
// CBitmap32 (plain 32-bit pixels with background removal, smoothing, cropping and resizing).
#pragma once
#include <cstddef>
#include <cstdint>

// The block shared by TBitmap and BitmapLoader: a 52-byte header, then the pixel rows.
// Bytes 8-11 hold the pixels' offset (52); bytes 12-51 a 40-byte bitmap info header
// (size, width, height, planes u16, bits per pixel u16, compression, then zeros).
constexpr size_t kBitmapHeaderBytes = 52;
// Builds a 32-bit header for width x height in the first 52 bytes of block.
void Bitmap_WriteHeader(uint8_t* block, int32_t width, int32_t height, uint16_t bitsPerPixel);

class IBitmap {
 public:
  virtual ~IBitmap() = default;
  virtual void SetWidth(int32_t width) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetPixelFormat(int32_t format) = 0;
  virtual int32_t GetPixelFormat() = 0;
  virtual uint8_t* GetScanLine(int32_t row, uint8_t** rowPointer, int32_t* stride) = 0;
  virtual void EndScanLine() = 0;
  virtual void Assign(IBitmap* other) = 0;
  virtual void FreeData() = 0;
  virtual void* GetData() = 0;
  virtual void SetData(uint8_t* block, size_t size) = 0;
};

// Pixel formats: 1 (1 bit), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24), 7 (32 bits); rows unpadded.
class TBitmap final : public IBitmap {
 public:
  TBitmap() = default;
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetWidth(int32_t width) override;
  int32_t GetWidth() override { return m_width; }
  void SetHeight(int32_t height) override;
  int32_t GetHeight() override { return m_height; }
  void SetPixelFormat(int32_t format) override;
  int32_t GetPixelFormat() override { return m_format; }
  // Allocates the zeroed block on first use; null when the size cannot be held.
  uint8_t* GetScanLine(int32_t row, uint8_t** rowPointer, int32_t* stride) override;
  void EndScanLine() override {}
  void Assign(IBitmap* other) override;
  void FreeData() override;
  void* GetData() override { return m_reserved; }
  // Adopts the block (freed with the memory manager). A block whose header does not
  // describe pixels that fit inside it is freed and the bitmap left without pixels.
  void SetData(uint8_t* block, size_t size) override;

  const uint8_t* Block() const { return m_block; }
  size_t BlockSize() const { return m_blockSize; }
  int32_t Stride() const { return m_stride; }
  int32_t ChangeCount() const { return m_changes; }

 private:
  void UpdateStride();

  uint8_t* m_block = nullptr;
  void* m_reserved = nullptr;
  uint8_t* m_pixels = nullptr;
  size_t m_blockSize = 0;
  int32_t m_format = 7;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_stride = 0;
  int32_t m_changes = -1;
};

class IBitmapLoader {
 public:
  virtual ~IBitmapLoader() = default;
  virtual bool IsStrip() = 0;
  virtual int32_t GetImageCount() = 0;
  virtual TBitmap* MakeBitmap(int32_t index) = 0;
};

class BitmapLoader final : public IBitmapLoader {
 public:
  BitmapLoader(uint8_t* block, size_t size) : m_block(block), m_size(size) {}
  ~BitmapLoader() override;
  BitmapLoader(const BitmapLoader&) = delete;
  BitmapLoader& operator=(const BitmapLoader&) = delete;

  // False: the sprite loader cuts the image as a strip.
  bool IsStrip() override { return false; }
  int32_t GetImageCount() override { return m_count; }
  TBitmap* MakeBitmap(int32_t index) override;

 private:
  uint8_t* m_block;
  size_t m_size;
  int32_t m_count = 1;
  int32_t m_word = 1;
};

// One image of width x height RGBA pixels (copied); null for a size that cannot be held.
BitmapLoader* BitmapLoader_Create(const uint8_t* pixels, int32_t width, int32_t height);

// Opaque bounds as answered by CBitmap32::GetOpaqueBounds.
struct BitmapBounds {
  float left, top, right, bottom;
};

// A pixel word's alpha is its top byte; the other bytes keep the order of their source.
class CBitmap32 {
 public:
  CBitmap32() = default;
  // Sizes below 1 become 1; every pixel is colour 0xBBGGRR, opaque, stored as 0xFFRRGGBB.
  CBitmap32(int32_t width, int32_t height, uint32_t colour);
  virtual ~CBitmap32();
  CBitmap32(const CBitmap32&) = delete;
  CBitmap32& operator=(const CBitmap32&) = delete;

  void FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
  void FromTBitmapCore(IBitmap* bitmap, bool removeBackground, bool smooth);
  void FromTBitmapRows(IBitmap* bitmap, bool removeBackground, bool smooth);
  void FromTBitmapChoice(IBitmap* bitmap, bool removeBackground, bool smooth, bool byRows);
  void Copy(const CBitmap32& other);
  void CopyFrom(const CBitmap32& other);
  void SubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
  // A new record the caller frees (Code_Free).
  BitmapBounds* GetOpaqueBounds() const;
  TBitmap* ToTBitmap() const;
  uint32_t* GetData(int32_t* byteSize) const {
    *byteSize = m_byteSize;
    return m_pixels;
  }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  bool IsValid() const { return m_valid; }
  void AlphaFromBitmap(const CBitmap32* other);
  // Nearest-pixel resize; sizes below 1 are refused.
  void Resize(int32_t width, int32_t height);

 private:
  void Reset();
  bool Allocate(int32_t width, int32_t height);  // zeroed pixels; false (and invalid) for a size too big
  void BackgroundSteps(bool removeBackground, bool smooth);

  bool m_valid = false;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_byteSize = 0;
  uint32_t* m_pixels = nullptr;
};
