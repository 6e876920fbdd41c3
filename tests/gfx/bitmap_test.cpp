// Bitmaps: TBitmap blocks and formats, the loader, and CBitmap32's conversions, background
// removal, smoothing, cropping, bounds and resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Code_Args.h"
#include "gfx/Bitmap.h"

namespace {

// Pixels are words with alpha in the top byte, then blue, green and red in the lowest, so OR-ing
// this onto a 0xBBGGRR value makes it fully opaque.
constexpr uint32_t kOpaque = 0xFF000000u;

// A 32-bit TBitmap holding the given words, rows from the top.
TBitmap* Make32(int32_t w, int32_t h, const std::vector<uint32_t>& words) {
  // The caller owns the result and deletes it. One copy through row 0's pointer fills every row,
  // which works because 32-bit rows have no padding; words must therefore hold no more than w * h
  // entries.
  auto* b = new TBitmap();
  b->SetPixelFormat(7);
  b->SetWidth(w);
  b->SetHeight(h);
  uint8_t* row = nullptr;
  b->GetScanLine(0, &row, nullptr);
  std::memcpy(row, words.data(), words.size() * 4);
  return b;
}

std::vector<uint32_t> Pixels(const CBitmap32& b) {
  // GetData reports its size in bytes, hence the division by 4 to count pixels.
  int32_t size = 0;
  uint32_t* p = b.GetData(&size);
  return std::vector<uint32_t>(p, p + size / 4);
}

TEST(TBitmapTest, StrideFollowsTheFormatAndChangesAreCounted) {
  // Indexed by pixel format, with slot 0 unused. At 16 pixels wide, 2 bytes a row means 1 bit per
  // pixel, 8 means 4, 16 means 8, 32 means 16 (formats 4 and 5), 48 means 24 and 64 means 32.
  const int32_t strides[8] = {0, 2, 8, 16, 32, 32, 48, 64};
  TBitmap b;
  EXPECT_EQ(b.ChangeCount(), -1);
  b.SetWidth(16);
  b.SetHeight(2);
  for (int32_t format = 1; format <= 7; ++format) {
    b.SetPixelFormat(format);
    EXPECT_EQ(b.Stride(), strides[format]) << format;
  }
  // The count starts at -1, and two size changes plus seven format changes bring it to 8.
  EXPECT_EQ(b.ChangeCount(), 8);
  uint8_t* row = nullptr;
  int32_t stride = 0;
  uint8_t* pixels = b.GetScanLine(1, &row, &stride);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(row, pixels + 64);
  // A 52-byte header, then two rows of 64 bytes.
  EXPECT_EQ(b.BlockSize(), 52u + 128u);
  b.GetScanLine(2, &row, &stride);
  EXPECT_EQ(row, nullptr);  // outside the bitmap
  b.FreeData();
  EXPECT_EQ(b.Block(), nullptr);
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(TBitmapTest, SetDataRefusesABlockSmallerThanItsHeader) {
  auto block = [](int32_t w, int32_t h, size_t size) {
    auto* b = static_cast<uint8_t*>(Code_Alloc(size));
    std::memset(b, 0, size);
    Bitmap_WriteHeader(b, w, h, 32);
    return b;
  };
  TBitmap ok;
  ok.SetData(block(2, 2, 52 + 16), 52 + 16);
  EXPECT_EQ(ok.GetWidth(), 2);
  EXPECT_NE(ok.Block(), nullptr);
  TBitmap shortBlock;
  // A 2x2 image at 32 bits needs 16 bytes after the header, so this block is one byte short.
  shortBlock.SetData(block(2, 2, 52 + 15), 52 + 15);
  EXPECT_EQ(shortBlock.Block(), nullptr);
  TBitmap huge;
  // The pixels would take 65535 * 65535 * 4 = 17179344900 bytes. Cut to a signed 32-bit value that
  // is -524284, which would pass a plain "fits in the block" comparison, so the size check has to
  // be done in wider arithmetic.
  huge.SetData(block(65535, 65535, 60), 60);
  EXPECT_EQ(huge.Block(), nullptr);
}

TEST(TBitmapTest, LoaderHandsOutCopiesOfItsOneImage) {
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BitmapLoader* loader = BitmapLoader_Create(pixels, 2, 1);
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->IsStrip());
  EXPECT_EQ(loader->GetImageCount(), 1);
  EXPECT_EQ(loader->MakeBitmap(1), nullptr);
  TBitmap* b = loader->MakeBitmap(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 2);
  EXPECT_EQ(b->GetPixelFormat(), 7);
  EXPECT_EQ(std::memcmp(b->Block() + 52, pixels, 8), 0);
  // Assign takes the format from the header's bits per pixel.
  TBitmap copy;
  copy.Assign(b);
  EXPECT_EQ(copy.GetPixelFormat(), 7);
  EXPECT_EQ(std::memcmp(copy.Block() + 52, pixels, 8), 0);
  CBitmap32 c;
  c.FromTBitmap(b, false, false);
  // Without the alpha choice the source's fourth byte is replaced: bytes 1, 2, 3, 4 read as
  // 0x04030201 and come out as 0xFF030201.
  EXPECT_EQ(Pixels(c), (std::vector<uint32_t>{kOpaque | 0x030201, kOpaque | 0x070605}));
  CBitmap32 rows;
  rows.FromTBitmapChoice(b, false, false, true);  // alpha kept
  EXPECT_EQ(Pixels(rows), (std::vector<uint32_t>{0x04030201, 0x08070605}));
  delete b;
  delete loader;
}

TEST(CBitmap32Test, ColourConstructorClampsTheSize) {
  CBitmap32 b(0, -3, 0x332211);
  EXPECT_EQ(b.GetWidth(), 1);
  EXPECT_EQ(b.GetHeight(), 1);
  // The constructor takes its colour with red in the high byte, the reverse of the stored order,
  // so 0x332211 is stored as 0x112233 with full alpha.
  EXPECT_EQ(Pixels(b), std::vector<uint32_t>{0xFF112233u});
}

TEST(CBitmap32Test, BackgroundRemovalBleedsAndSmoothing) {
  const uint32_t key = kOpaque | 0x00FF00, red = kOpaque | 0x0000FF, blue = kOpaque | 0xFF0000;
  // In the removal case the top right key pixel takes red from its left, and the bottom left one,
  // having no left neighbour, takes blue from its right. In the smoothing cases an opaque pixel
  // loses 32 of alpha per transparent neighbour: 255 becomes 223 with one and 191 with two.
  struct Case {
    const char* name;
    int32_t w, h;
    std::vector<uint32_t> in;
    bool remove, smooth;
    std::vector<uint32_t> out;
  } cases[] = {
      // The key is the last row's first pixel; matches lose alpha and take the colour of
      // their first opaque neighbour (left, right, up, down).
      {"removal", 2, 2, {red, key, key, blue}, true, false, {red, 0x0000FF, 0xFF0000, blue}},
      {"nothing asked", 2, 2, {red, key, key, blue}, false, false, {red, key, key, blue}},
      {"smoothing next to one and two transparent pixels", 3, 1, {0x00000000u | 0xFF, blue, 0x000000FF}, false, true,
       {0x000000FF, (191u << 24) | 0xFF0000, 0x000000FF}},
      {"smoothing of one neighbour", 2, 1, {0x000000FF, blue}, false, true, {0x000000FF, (223u << 24) | 0xFF0000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap* t = Make32(c.w, c.h, c.in);
    CBitmap32 b;
    b.FromTBitmapRows(t, c.remove, c.smooth);
    EXPECT_EQ(Pixels(b), c.out);
    delete t;
  }
}

TEST(CBitmap32Test, FormatsOtherThan24And32BitsAreInvalid) {
  TBitmap eight;
  eight.SetPixelFormat(3);
  eight.SetWidth(2);
  eight.SetHeight(2);
  CBitmap32 b;
  b.FromTBitmap(&eight, false, false);
  EXPECT_FALSE(b.IsValid());
  // A null source is accepted and leaves the bitmap invalid.
  b.FromTBitmap(nullptr, false, false);
  EXPECT_FALSE(b.IsValid());
  TBitmap rgb;
  rgb.SetPixelFormat(6);
  rgb.SetWidth(1);
  rgb.SetHeight(1);
  uint8_t* row = nullptr;
  rgb.GetScanLine(0, &row, nullptr);
  row[0] = 9, row[1] = 8, row[2] = 7;
  b.FromTBitmap(&rgb, false, false);
  // 24-bit bytes keep their order, the first landing in the lowest byte, and alpha is filled in as
  // opaque.
  EXPECT_EQ(Pixels(b), std::vector<uint32_t>{kOpaque | 0x070809});
}

TEST(CBitmap32Test, SubRectBoundsResizeAlphaAndExport) {
  std::vector<uint32_t> words(16);
  // Each pixel's colour is its own index, y * 4 + x, so the expected values below show which
  // source pixel was taken.
  for (uint32_t i = 0; i < 16; ++i) words[i] = kOpaque | i;
  TBitmap* t = Make32(4, 4, words);
  CBitmap32 src;
  src.FromTBitmapRows(t, false, false);
  delete t;

  CBitmap32 sub;
  // Arguments are left, top, width and height: the first pixel is 2 * 4 + 1 = 9, and the rectangle
  // ends exactly on the right and bottom edges.
  sub.SubRect(src, 1, 2, 3, 2);
  EXPECT_EQ(Pixels(sub), (std::vector<uint32_t>{kOpaque | 9, kOpaque | 10, kOpaque | 11, kOpaque | 13, kOpaque | 14, kOpaque | 15}));
  // In turn: past the right edge (2 + 3 > 4), past the bottom (3 + 2 > 4), a negative left, an
  // empty width and an enormous width. A refusal also drops the picture that sub held before.
  const int32_t bad[][4] = {{2, 0, 3, 1}, {0, 3, 1, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 2147483647, 1}};
  for (const auto& r : bad) {
    sub.SubRect(src, r[0], r[1], r[2], r[3]);
    EXPECT_FALSE(sub.IsValid()) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
  }

  CBitmap32 resized;
  resized.CopyFrom(src);
  resized.Resize(2, 2);
  // Halving takes every second column and row without blending.
  EXPECT_EQ(Pixels(resized), (std::vector<uint32_t>{kOpaque | 0, kOpaque | 2, kOpaque | 8, kOpaque | 10}));
  int32_t bytes = 0;
  resized.GetData(&bytes);
  EXPECT_EQ(bytes, 16);
  // Unlike a refused SubRect, a refused Resize keeps the old picture.
  resized.Resize(0, 5);  // refused
  EXPECT_EQ(resized.GetWidth(), 2);

  CBitmap32 clear(8, 4, 0);
  clear.AlphaFromBitmap(&clear);  // black mask: alpha 0 everywhere
  BitmapBounds* none = clear.GetOpaqueBounds();
  // With no opaque pixel, left and top stay at the last column and row while right and bottom stay
  // 0, so left > right marks an empty result. The caller releases the bounds with Code_Free.
  EXPECT_EQ(none->left, 7);
  EXPECT_EQ(none->top, 3);
  EXPECT_EQ(none->right, 0);
  EXPECT_EQ(none->bottom, 0);
  Code_Free(none);
  BitmapBounds* all = src.GetOpaqueBounds();
  // Right and bottom are inclusive: 3 is the last column of a width of 4.
  EXPECT_EQ(all->right, 3);
  EXPECT_EQ(all->bottom, 3);
  Code_Free(all);

  CBitmap32 mask(4, 4, 0x303030);  // (48 + 48 + 48) / 3 = 48
  CBitmap32 masked;
  masked.Copy(src);
  masked.AlphaFromBitmap(&mask);
  EXPECT_EQ(Pixels(masked)[5], (48u << 24) | 5);

  TBitmap* back = masked.ToTBitmap();
  ASSERT_NE(back, nullptr);
  uint32_t first = 0;
  // Skips the 52-byte header and five 4-byte pixels to reach pixel 5, whose alpha must survive the
  // export.
  std::memcpy(&first, back->Block() + 52 + 4 * 5, 4);
  EXPECT_EQ(first, (48u << 24) | 5);
  delete back;
  CBitmap32 invalid;
  EXPECT_EQ(invalid.ToTBitmap(), nullptr);
}

}  // namespace
