// Image decoding: every format and variant to RGBA, the size probes, halving, the decode
// jobs, and damaged files refused without a crash or a leak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/Code_Args.h"
#include "core/Console.h"
#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "core/error_fixture.h"
#include "gfx/Image_Decode.h"
#include "gfx/image_encoders.h"

#include <zlib.h>
#include <chrono>
#include <thread>
#include <mutex>

namespace {

using namespace gfx_test;

// Stands in for the debug console and gathers the output in `text`, so tests can compare the
// messages the decoders print.
class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  // Formats into a fixed buffer, so one message is cut at 1023 characters. Messages are appended,
  // and a test sees all those printed since it began.
  void Output(const char* fmt, ...) override {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
    va_end(ap);
    text += buffer;
  }
  std::string text;
};

class ImageDecodeTest : public testing_core::ErrorTest {
 protected:
  // Points the global console at this fixture's own and sets the texture scale to 1, so no test
  // begins with halving switched on. The framework builds a new fixture for each test, so
  // `console_` starts empty.
  void SetUp() override {
    ErrorTest::SetUp();
    saved_ = DebugConsole;
    DebugConsole = &console_;
    g_ImageTextureScale = 1;
  }
  // ReadPNG_Free releases the pixels that Image_LoadPNG keeps, which the tests do not free
  // themselves. The console pointer has to be put back before `console_` is destroyed with the
  // fixture, or it would dangle.
  void TearDown() override {
    ReadPNG_Free();
    DebugConsole = saved_;
    g_ImageTextureScale = 1;
    ErrorTest::TearDown();
  }
  QuietConsole console_;

 private:
  tagIConsole* saved_ = nullptr;
};

// Decodes by the first bytes, as the texture code chooses its decoder.
Bytes Decode(const Bytes& data, int32_t* w, int32_t* h) {
  uint8_t* pixels = nullptr;
  switch (Image_Identify(data.data(), data.size())) {
    case ImageKind::kPNG: pixels = Image_DecodePNG(data.data(), data.size(), w, h, false); break;
    case ImageKind::kGIF: pixels = ReadGIF(data.data(), data.size(), w, h, 0, false); break;
    case ImageKind::kJPEG: pixels = ReadJPEG(data.data(), data.size(), w, h); break;
    case ImageKind::kQOI: pixels = Image_DecodeQOI(data.data(), data.size(), w, h); break;
    // Data of another kind gets the same answer as a refused image, sizes of -1 and no pixels, so
    // the damaged-file test can check both alike. RAW pages end here too.
    default: *w = *h = -1; return Bytes();
  }
  if (pixels == nullptr) return Bytes();
  // The width is widened first so that the byte count is worked out in size_t and not in 32-bit
  // integers.
  Bytes out(pixels, pixels + static_cast<size_t>(*w) * *h * 4);
  Code_Free(pixels);
  return out;
}

// One row of the decoding table. `make` is a function so that the encoder runs inside the loop,
// where the case's name is already attached to any failure.
struct DecodeCase {
  const char* name;
  std::function<Bytes()> make;
  int32_t width, height;
  Bytes pixels;
  int tolerance;  // per channel, for the lossy format
};

// Splits 16-bit samples into bytes, high byte first as PNG stores them: 0x0101 becomes 1, 1. It
// serves grey and RGBA samples alike.
Bytes Grey16(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t s : v) {
    b.push_back(static_cast<uint8_t>(s >> 8));
    b.push_back(static_cast<uint8_t>(s));
  }
  return b;
}

// Gives a braced colour list its type, which the nested braces of the GIF cases need.
std::vector<GifColorType> Map(std::initializer_list<GifColorType> c) { return c; }

Bytes Repeat(const Bytes& one, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.insert(b.end(), one.begin(), one.end());
  return b;
}

TEST_F(ImageDecodeTest, EveryFormatAndVariantDecodesToRgba) {
  // Expected pixels of the last case, where the outer header says 1 x 1 but the packed image is 3
  // x 1 and its size must win.
  const Bytes stripe = Rgba({{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 255, 0, 255}});
  const DecodeCase cases[] = {
      {"png rgba", [] { return EncodePng(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {1, 2, 3, 4, 250, 251, 252, 0}); },
       2, 1, Rgba({{1, 2, 3, 4}, {250, 251, 252, 0}}), 0},
      {"png rgb gets opaque alpha", [] { return EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6}); },
       2, 1, Rgba({{1, 2, 3, 255}, {4, 5, 6, 255}}), 0},
      {"png grey becomes opaque rgb", [] { return EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {10, 200}); },
       2, 1, Rgba({{10, 10, 10, 255}, {200, 200, 200, 255}}), 0},
      {"png grey with alpha", [] { return EncodePng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {77, 9}); },
       1, 1, Rgba({{77, 77, 77, 9}}), 0},
      {"png 16-bit grey", [] { return EncodePng(3, 1, PNG_COLOR_TYPE_GRAY, 16, false, Grey16({0, 0xFFFF, 0x8080})); },
       3, 1, Rgba({{0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}}), 0},
      {"png 16-bit rgba", [] { return EncodePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, Grey16({0xFFFF, 0, 0x8080, 0x0101})); },
       1, 1, Rgba({{255, 0, 128, 1}}), 0},
      {"png 1-bit grey", [] { return EncodePng(4, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0xA0}); },
       4, 1, Rgba({{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}), 0},
      {"png 2-bit grey", [] { return EncodePng(4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {0x1B}); },
       4, 1, Rgba({{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}), 0},
      {"png palette with tRNS keeps transparency",
       [] { return EncodePng(3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2}, {{9, 8, 7}, {1, 2, 3}, {4, 5, 6}}, {0, 128}); },
       3, 1, Rgba({{9, 8, 7, 0}, {1, 2, 3, 128}, {4, 5, 6, 255}}), 0},
      {"png palette without tRNS is opaque",
       [] { return EncodePng(2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0}, {{9, 8, 7}, {1, 2, 3}}, {}); },
       2, 1, Rgba({{1, 2, 3, 255}, {9, 8, 7, 255}}), 0},
      {"png 2-bit palette", [] { return EncodePng(2, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {0x90}, {{0, 0, 0}, {0, 0, 0}, {50, 60, 70}}, {}); },
       2, 1, Rgba({{50, 60, 70, 255}, {0, 0, 0, 255}}), 0},
      {"png interlaced", [] {
         Bytes rows;
         // Fills 27 samples rising by 9, from 0 to 234, so no two are equal and a pixel put in the
         // wrong place by the interlace passes shows up.
         for (int i = 0; i < 9 * 3; ++i) rows.push_back(static_cast<uint8_t>(i * 9));
         return EncodePng(3, 3, PNG_COLOR_TYPE_RGB, 8, true, rows);
       },
       3, 3,
       [] {
         Bytes b;
         // Pixel i starts at sample 3 * i, whose value is i * 27: the last pixel is 216, 225, 234.
         for (int i = 0; i < 9; ++i) b.insert(b.end(), {uint8_t(i * 27), uint8_t(i * 27 + 9), uint8_t(i * 27 + 18), 255});
         return b;
       }(),
       0},
      {"jpeg grey", [] { return EncodeJpeg(8, 8, 1, Bytes(64, 128)); }, 8, 8, Repeat(Rgba({{128, 128, 128, 255}}), 64), 1},
      {"jpeg colour", [] { return EncodeJpeg(8, 8, 3, Repeat({200, 40, 90}, 64)); }, 8, 8, Repeat(Rgba({{200, 40, 90, 255}}), 64), 3},
      {"gif global table", [] { return EncodeGif({2, 1, Map({{1, 2, 3}, {4, 5, 6}}), {{0, 0, 2, 1, false, {}, {1, 0}, -1}}}); },
       2, 1, Rgba({{4, 5, 6, 255}, {1, 2, 3, 255}}), 0},
      {"gif transparent index", [] { return EncodeGif({3, 1, Map({{1, 2, 3}, {4, 5, 6}}), {{0, 0, 3, 1, false, {}, {0, 1, 0}, 0}}}); },
       3, 1, Rgba({{1, 2, 3, 0}, {4, 5, 6, 255}, {1, 2, 3, 0}}), 0},
      {"gif local table wins", [] {
         // The frame's index 0 is (1, 1, 1) in the global table and (7, 8, 9) in the local one, so
         // the result tells which table was used.
         return EncodeGif({1, 1, Map({{1, 1, 1}, {2, 2, 2}}), {{0, 0, 1, 1, false, Map({{7, 8, 9}, {0, 0, 0}}), {0}, -1}}});
       },
       1, 1, Rgba({{7, 8, 9, 255}}), 0},
      {"gif frame smaller than the screen", [] { return EncodeGif({3, 2, Map({{1, 2, 3}, {4, 5, 6}}), {{1, 1, 2, 1, false, {}, {1, 1}, -1}}}); },
       3, 2, Rgba({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {4, 5, 6, 255}, {4, 5, 6, 255}}), 0},
      {"gif interlaced", [] {
         // The rows are listed top to bottom, and the expected pixels follow the same order. An
         // interlaced file of six rows stores them as 0, 4, 2, 1, 3, 5, so the decoder has to put
         // them back.
         Bytes raster = {0, 1, 2, 3, 0, 1};
         return EncodeGif({1, 6, Map({{0, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30}}), {{0, 0, 1, 6, true, {}, raster, -1}}});
       },
       1, 6, Rgba({{0, 0, 0, 255}, {10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}, {0, 0, 0, 255}, {10, 10, 10, 255}}), 0},
      {"qoif one channel then a run", [] { return Qoif(3, 1, {0xF8, 0x80, 0x41}); }, 3, 1,
       Rgba({{128, 0, 0, 255}, {128, 0, 0, 255}, {128, 0, 0, 255}}), 0},
      {"qoif small differences", [] { return Qoif(3, 1, {0xFE, 10, 20, 30, 0xBF, 0xA0}); }, 3, 1,
       Rgba({{10, 20, 30, 255}, {9, 19, 29, 255}, {7, 19, 29, 255}}), 0},
      {"qoif table recall", [] {
         // (1, 2, 4, 255) hashes to (1 ^ 2 ^ 4 ^ 255) & 63 = 56.
         return Qoif(3, 1, {0xFF, 1, 2, 4, 255, 0xF8, 99, 0x38});
       },
       3, 1, Rgba({{1, 2, 4, 255}, {99, 2, 4, 255}, {1, 2, 4, 255}}), 0},
      {"qoif two- and three-byte differences", [] {
         // 110 11111, 1000 0111: R -1, G -8, B +7; then 1110 00001 11111 00010 10000: R +1, G -1, B +2, A -16.
         return Qoif(3, 1, {0xFE, 100, 100, 100, 0xDF, 0x87, 0xE0, 0xFC, 0x50});
       },
       3, 1, Rgba({{100, 100, 100, 255}, {99, 92, 107, 255}, {100, 91, 109, 239}}), 0},
      {"qoif long run clipped to the image", [] { return Qoif(40, 1, {0xFE, 5, 6, 7, 0x7F, 0xFF}); }, 40, 1,
       Repeat(Rgba({{5, 6, 7, 255}}), 40), 0},
      {"qoz2 wraps a qoif image", [] { return Qoz2(3, 1, Qoif(3, 1, {0xF8, 0x80, 0x41})); }, 3, 1,
       Rgba({{128, 0, 0, 255}, {128, 0, 0, 255}, {128, 0, 0, 255}}), 0},
      {"qoz2 answers the packed image's size", [] { return Qoz2(1, 1, Qoif(3, 1, {0xFE, 10, 20, 30, 0xFE, 200, 100, 50, 0xFE, 0, 255, 0})); }, 3, 1, stripe, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.make();
    // An empty result here means the encoder failed, which must not be mistaken for a decoder
    // fault.
    ASSERT_FALSE(data.empty());
    int32_t w = 0, h = 0;
    Bytes px = Decode(data, &w, &h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    // The lengths must agree before the loop below indexes both buffers. With a tolerance of 0 the
    // comparison is exact.
    ASSERT_EQ(px.size(), c.pixels.size());
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], c.pixels[i], c.tolerance) << "byte " << i;
  }
}

// ---- damaged files ----

// A PNG whose header names another size, its checksum made right again.
Bytes PngWithSize(uint32_t w, uint32_t h) {
  Bytes b = EncodePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {1, 2, 3, 4});
  for (int i = 0; i < 4; ++i) {
    // The PNG header's data starts at byte 16, after the 8-byte signature, the chunk length and
    // the chunk type. Width and height follow as four bytes each, high byte first: 40000 is
    // written as 0, 0, 0x9C, 0x40.
    b[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    b[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  // The checksum covers the 4-byte type and the 13 data bytes, 17 in all from byte 12, and is
  // stored at byte 29. Left stale, it would get the file refused for its checksum and the size
  // would go untested.
  uLong crc = crc32(0, b.data() + 12, 17);
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return b;
}

// Takes a copy, so the sample it is given stays whole. `drop` must not exceed the length, or the
// subtraction wraps.
Bytes Truncated(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// XOR with a non-zero value changes the byte whatever it held. `at` must lie inside the data.
Bytes Flipped(Bytes b, size_t at) {
  b[at] ^= 0x55;
  return b;
}

Bytes SampleJpeg() { return EncodeJpeg(16, 16, 3, Repeat({10, 200, 30}, 256)); }

// A GIF by hand: a 1 x 1 screen with a 2-colour table whose one pixel has index `index`
// (LZW codes clear, index, end at 3 bits).
Bytes HandGif(uint8_t index, bool withImage) {
  // The screen flags 0x80 announce a global table of two colours, here (1, 1, 1) and (2, 2, 2).
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1, 1, 1, 2, 2, 2};
  if (withImage) {
    // Packs the three codes from the lowest bit up. For index 3 this is 4 + 24 + 320 = 348, stored
    // as bytes 0x5C and 0x01. Three-bit codes can express index 3 although the table ends at 1,
    // which is the damage one case needs.
    unsigned bits = 4u | (unsigned{index} << 3) | (5u << 6);
    // An image block at (0, 0) of size 1 x 1 with no local table, followed by the minimum code
    // size 2, a data block of two bytes and the closing 0.
    Bytes image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), 0};
    b.insert(b.end(), image.begin(), image.end());
  }
  b.push_back(0x3B);
  return b;
}

// A JPEG with one quantisation table and no frame, so it is well formed but names no size. The
// segment length 0x43 is 67: two bytes for itself, one for the table's id and 64 entries.
Bytes JpegTablesOnly() {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) b.push_back(1);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

TEST_F(ImageDecodeTest, DamagedFilesAreRefused) {
  // This image and the next two are sound; the cases below damage copies of them, so a refusal
  // comes from the damage and not from the sample.
  const Bytes png = EncodePng(4, 4, PNG_COLOR_TYPE_RGB, 8, false, Bytes(48, 7));
  const Bytes gif = EncodeGif({2, 2, Map({{1, 2, 3}, {4, 5, 6}}), {{0, 0, 2, 2, false, {}, {0, 1, 1, 0}, -1}}});
  const Bytes qoi = Qoif(2, 1, {0xFE, 1, 2, 3, 0x40});
  Bytes cmyk = EncodeJpeg(8, 8, 4, Bytes(256, 90));
  // The large sizes test the arithmetic as well as the limits. 40000 x 30000 is 1.2 billion
  // pixels, which fits in 32 bits, but at four bytes a pixel it is 4.8 billion bytes, which does
  // not.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"png truncated", Truncated(png, 20)},
      {"png damaged checksum", Flipped(png, png.size() - 20)},
      {"png of 65535 x 65535", PngWithSize(65535, 65535)},
      {"png of 40000 x 30000", PngWithSize(40000, 30000)},
      {"jpeg truncated", Truncated(SampleJpeg(), SampleJpeg().size() / 2)},
      {"jpeg of tables only", JpegTablesOnly()},
      {"jpeg cmyk", cmyk},
      {"gif truncated", Truncated(gif, 6)},
      {"gif without an image", HandGif(0, false)},
      {"gif colour index beyond its table", HandGif(3, true)},
      {"qoif stream ends early", Qoif(3, 1, {0xFE, 1, 2, 3})},
      {"qoif operation cut short", Qoif(1, 1, {0xFF, 1, 2})},
      {"qoif zero width", Qoif(0, 1, {0xFE, 1, 2, 3})},
      {"qoif 65535 x 65535 from a few bytes", Qoif(65535, 65535, {0x7F, 0xFF, 0x7F, 0xFF})},
      {"qoif bad magic", Flipped(qoi, 0)},
      {"qoz2 damaged packed data", Flipped(Qoz2(2, 1, qoi), 20)},
      {"qoz2 packed data cut short", Truncated(Qoz2(2, 1, qoi), 8)},
      {"qoz2 stated size beyond any image of its size", Qoz2(2, 1, qoi, 0x7FFFFFFF)},
      {"qoz2 stated size below a header", Qoz2(2, 1, qoi, 4)},
      {"qoz2 of 65535 x 65535", Qoz2(65535, 65535, qoi)},
      {"unknown start", Bytes{'B', 'M', 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sizes start at 0, so the -1 checked below must have been written during the refused
    // decode.
    int32_t w = 0, h = 0;
    EXPECT_TRUE(Decode(c.data, &w, &h).empty());
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
  }
  // The console text has gathered over all the cases, so this shows that the messages were printed
  // at least once, not which case printed them.
  EXPECT_NE(console_.text.find("ReadPNG :: a PNG error occured\n"), std::string::npos);
  EXPECT_NE(console_.text.find("ReadGIF :: a GIF error occured\n"), std::string::npos);
}

// The library reads ahead of its last rows: a file whose data stops just before the end marker
// has every row and decodes as the whole file does, in one scan or in several. Cut short inside
// its rows, it is still refused.
TEST_F(ImageDecodeTest, JpegWithoutItsEndMarkerDecodes) {
  Bytes samples;
  // Varied colours give the compressed rows enough data that a cut of 40 bytes falls inside them.
  // The casts wrap the values to 8 bits.
  for (int i = 0; i < 24 * 20; ++i) samples.insert(samples.end(), {uint8_t(i * 7), uint8_t(i * 3), uint8_t(255 - i)});
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes whole = EncodeJpeg(24, 20, 3, samples, progressive);
    // Makes sure the file ends in the two-byte end marker, so dropping two bytes below removes the
    // marker and nothing of the picture.
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    ASSERT_EQ(whole.back(), JPEG_EOI);
    int32_t w = 0, h = 0;
    const Bytes expected = Decode(whole, &w, &h);
    ASSERT_EQ(expected.size(), size_t(24 * 20 * 4));
    const Bytes open = Truncated(whole, 2);
    // Compared with the decode of the whole file, not with the samples, so the loss of the JPEG
    // coding plays no part.
    EXPECT_EQ(Decode(open, &w, &h), expected);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 20);
    EXPECT_TRUE(Decode(Truncated(whole, 40), &w, &h).empty());
    EXPECT_EQ(w, -1);
  }
}

// Headers that name large sizes over a few bytes of data take no blocks of those sizes: the
// heap never grows by anything near what they name.
TEST_F(ImageDecodeTest, LargeClaimsOverLittleDataTakeNoLargeBlocks) {
  // The first case claims 16384 * 16384 * 4 bytes, exactly 1 GiB, but packs a 2 x 1 image and must
  // decode as that. The second has too few operations for its size and must be refused.
  struct Case {
    const char* name;
    Bytes data;
    int32_t width;  // -1: refused
  } cases[] = {
      {"qoz2 stating 1 GiB unpacked", Qoz2(16384, 16384, Qoif(2, 1, {0xFE, 1, 2, 3, 0x40}), 1 << 30), 2},
      {"qoif of 16384 x 16384 from 4 bytes", Qoif(16384, 16384, {0x7F, 0xFF, 0x7F, 0xFF}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The heap's peak is compared, not its current use, so a large block that is taken and
    // released within the call still counts. The allowance is 1 MiB.
    uint64_t before = MemoryManager::GetHeapFigures().peak;
    int32_t w = 0, h = 0;
    uint8_t* pixels = Image_DecodeQOI(c.data.data(), c.data.size(), &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_LT(MemoryManager::GetHeapFigures().peak, before + (uint64_t{1} << 20));
    if (pixels != nullptr) Code_Free(pixels);
  }
}

TEST_F(ImageDecodeTest, NotAPngSaysSo) {
  int32_t w = 0, h = 0;
  // A sound GIF is handed straight to the PNG decoder, without the identifying step, so the
  // refusal rests on the signature. The exact comparison below also rules out any further message.
  Bytes gif = HandGif(0, true);
  EXPECT_EQ(Image_DecodePNG(gif.data(), gif.size(), &w, &h, false), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(console_.text, "Not a PNG\n");
}

TEST_F(ImageDecodeTest, JpegLibraryErrorIsARuntimeErrorAndLeaksNothing) {
  Bytes jpeg = SampleJpeg();
  // Finds the baseline frame header, marker 0xFF 0xC0. Zero can stand for not found, because a
  // JPEG begins with its start marker. The marker and the segment length take two bytes each,
  // which puts the sample precision at `sof + 4`.
  size_t sof = 0;
  for (size_t i = 0; i + 4 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) sof = i;
  ASSERT_NE(sof, 0u);
  jpeg[sof + 4] = 7;  // sample precision
  int32_t w = 0, h = 0;
  // The damage must surface as a runtime error carrying the library's own text, while the width
  // still reads -1 afterwards. The size probe below meets the same file without an error being
  // expected and just answers false.
  std::string message = testing_core::ErrorOf([&] { EXPECT_EQ(ReadJPEG(jpeg.data(), jpeg.size(), &w, &h), nullptr); });
  EXPECT_NE(message.find("precision"), std::string::npos) << message;
  EXPECT_EQ(w, -1);
  EXPECT_FALSE(Image_ProbeJPEGSize(jpeg.data(), jpeg.size(), &w, &h));
}

// ---- probes ----

TEST_F(ImageDecodeTest, ProbesAnswerTheSize) {
  // The damaged variant loses 20 bytes from its end, which leaves the header and its size in
  // place. The probe must refuse it all the same, so a readable header is not enough.
  Bytes png = EncodePng(5, 3, PNG_COLOR_TYPE_RGB, 8, false, Bytes(45, 1));
  Bytes jpeg = EncodeJpeg(9, 4, 1, Bytes(36, 1));
  // The single frame is 1 x 1 on a 7 x 6 screen, so the expected 7 x 6 shows that the probe
  // answers the screen and not the frame.
  Bytes gif = EncodeGif({7, 6, Map({{0, 0, 0}, {1, 1, 1}}), {{0, 0, 1, 1, false, {}, {1}, -1}}});
  Bytes qoz = Qoz2(11, 2, Qoif(11, 2, {0x75, 0xFF}));
  struct Case {
    const char* name;
    // The four probes share this signature, which lets one loop drive them all.
    bool (*probe)(const void*, size_t, int32_t*, int32_t*);
    Bytes data;
    bool ok;
    int32_t w, h;
  } cases[] = {
      {"png", Image_ProbePNGSize, png, true, 5, 3},
      {"png damaged", Image_ProbePNGSize, Truncated(png, 20), false, 0, 0},
      {"jpeg", Image_ProbeJPEGSize, jpeg, true, 9, 4},
      {"jpeg tables only", Image_ProbeJPEGSize, JpegTablesOnly(), false, 0, 0},
      {"gif screen", Image_ProbeGIFSize, gif, true, 7, 6},
      {"gif damaged", Image_ProbeGIFSize, Bytes{'G', 'I', 'F'}, false, 0, 0},
      {"qoz2 outer header", Image_ProbeQOISize, qoz, true, 11, 2},
      {"qoi too short", Image_ProbeQOISize, Bytes{1, 2, 3}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = 0, h = 0;
    ASSERT_EQ(c.probe(c.data.data(), c.data.size(), &w, &h), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

// ---- RAW pages ----

TEST_F(ImageDecodeTest, RawPagesAreBoundedByTheirData) {
  // Builds a page from a 16-byte header, the magic and three 32-bit values, followed by the given
  // number of pixel bytes. The count is separate from the size so that the two can disagree.
  auto raw = [](uint32_t w, uint32_t h, uint32_t kind, size_t pixelBytes) {
    Bytes b = {'R', 'A', 'W', ' '};
    PutU32(b, w);
    PutU32(b, h);
    PutU32(b, kind);
    b.resize(b.size() + pixelBytes, 0xAB);
    return b;
  };
  // Kind 0 takes four bytes a pixel and kind 1 takes two, so 2 x 2 needs 16 or 8, and 15 is one
  // short. For 4294967295 x 2 the byte count cut to 32 bits would be -8 as a signed number, which
  // a plain comparison with the length would let through.
  struct Case {
    const char* name;
    Bytes data;
    bool ok;
  } cases[] = {
      {"32-bit", raw(2, 2, 0, 16), true},
      {"16-bit", raw(2, 2, 1, 8), true},
      {"pixels cut short", raw(2, 2, 0, 15), false},
      {"65535 x 65535", raw(65535, 65535, 0, 4), false},
      {"4294967295 x 2 would wrap", raw(0xFFFFFFFF, 2, 0, 16), false},
      {"header cut short", Bytes{'R', 'A', 'W', ' ', 1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawImage image{};
    // The kind is told from the first bytes alone, so even a page with a cut header is still RAW.
    // Refusing it is left to Image_ReadRaw.
    EXPECT_EQ(Image_Identify(c.data.data(), c.data.size()), ImageKind::kRaw);
    ASSERT_EQ(Image_ReadRaw(c.data.data(), c.data.size(), &image), c.ok);
    if (c.ok) {
      EXPECT_EQ(image.width, 2);
      // The answer points into the caller's data just past the header, so that data must outlive
      // the image.
      EXPECT_EQ(image.pixels, c.data.data() + 16);
    }
  }
}

// ---- halving and the synchronous PNG path ----

TEST_F(ImageDecodeTest, HalvingAveragesTwoByTwoBlocksAndDropsOddEdges) {
  Bytes rows;
  // Pixel i is (i * 10, i, 0, 255), so an average shows which source pixels went into it.
  for (int i = 0; i < 15; ++i) rows.insert(rows.end(), {uint8_t(i * 10), uint8_t(i), 0, 255});
  Bytes png = EncodePng(5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows);
  g_ImageTextureScale = 2;
  int32_t w = 0, h = 0;
  // Halving 5 x 3 gives 2 x 1, dropping the fifth column and the third row. The pixels stay with
  // the loader and are released in TearDown, unlike the Image_DecodePNG results below, which the
  // caller frees.
  uint8_t* px = Image_LoadPNG(png.data(), png.size(), &w, &h, true);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // Pixels 0, 1, 5, 6 and 2, 3, 7, 8 of the source.
  EXPECT_EQ(px[0], (0 + 10 + 50 + 60) / 4);
  // The red sum is 120 / 4 = 30 and the green sum 12 / 4 = 3; the second output pixel, at byte 4,
  // has red 200 / 4 = 50.
  EXPECT_EQ(px[1], (0 + 1 + 5 + 6) / 4);
  EXPECT_EQ(px[4], (20 + 30 + 70 + 80) / 4);
  // A scale of 4 takes 8 x 8 down to 2 x 2.
  g_ImageTextureScale = 4;
  Bytes grey = EncodePng(8, 8, PNG_COLOR_TYPE_GRAY, 8, false, Bytes(64, 3));
  uint8_t* small = Image_DecodePNG(grey.data(), grey.size(), &w, &h, true);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  Code_Free(small);
  // The scale is still 4 here, but the last argument is false, so the image keeps its full size.
  uint8_t* full = Image_DecodePNG(grey.data(), grey.size(), &w, &h, false);
  EXPECT_EQ(w, 8);
  Code_Free(full);
}

TEST_F(ImageDecodeTest, EachLoadDecodesItsOwnData) {
  Bytes red = EncodePng(1, 1, PNG_COLOR_TYPE_RGB, 8, false, {255, 0, 0});
  Bytes blue = EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 8, false, {0, 0, 255, 0, 0, 255});
  int32_t w = 0, h = 0;
  uint8_t* a = Image_LoadPNG(red.data(), red.size(), &w, &h, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 255);
  uint8_t* b = Image_LoadPNG(blue.data(), blue.size(), &w, &h, false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(b[2], 255);
  // Freeing twice must do no harm, as TearDown frees once more.
  ReadPNG_Free();
  ReadPNG_Free();
  // Five bytes are fewer than the 8-byte PNG signature, so nothing is decoded and no pixels from
  // the earlier loads may be returned.
  EXPECT_EQ(Image_LoadPNG(red.data(), 5, &w, &h, false), nullptr);
  EXPECT_EQ(w, -1);
}

// ---- decode jobs ----

struct JobResult {
  std::mutex lock;
  int calls = 0;
  int32_t w = 0, h = 0;
  bool flag = false;
  Bytes pixels;
};

// The callback owns the pixels it receives, so it copies them and frees them. Null pixels mean a
// failed decode, and the sizes are recorded then as well. `calls` is counted, not just set, so a
// repeated callback would be noticed.
void RecordResult(uint8_t* pixels, int32_t w, int32_t h, void* user, bool flag) {
  auto* r = static_cast<JobResult*>(user);
  std::lock_guard<std::mutex> guard(r->lock);
  ++r->calls;
  r->w = w;
  r->h = h;
  r->flag = flag;
  if (pixels != nullptr) {
    r->pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    Code_Free(pixels);
  }
}

class ImageJobTest : public ImageDecodeTest {
 protected:
  // The workers are running before the manager is published through the global pointer, so a
  // queued job finds a thread to take it.
  void SetUp() override {
    ImageDecodeTest::SetUp();
    saved_ = g_pJobManager;
    jobs_.InitWithWorkers(2);
    jobs_.StartWorkers();
    g_pJobManager = &jobs_;
  }
  // The workers are stopped first, while the fixture's console is still installed, because a
  // decode still running may print to it. The base class then restores that console.
  void TearDown() override {
    jobs_.Shutdown();
    g_pJobManager = saved_;
    ImageDecodeTest::TearDown();
  }
  // Polls for up to 2000 * 5 ms = 10 seconds and returns silently if no result comes; the caller's
  // check of `calls` reports that. The inner block releases the mutex before sleeping, so the
  // callback can take it.
  static void WaitFor(JobResult& r) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.calls > 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  JobManager jobs_;

 private:
  JobManager* saved_ = nullptr;
};

TEST_F(ImageJobTest, JobsDecodeEveryFormatAndReportFailures) {
  // The scale is set for the whole table, yet just the PNG case expects a smaller image; the JPEG,
  // GIF and QOI cases expect their full sizes.
  g_ImageTextureScale = 2;
  // Two white columns and two black ones in both rows, so halving 4 x 2 to 2 x 1 gives one white
  // and one black pixel with no mixing.
  Bytes png16 = EncodePng(4, 2, PNG_COLOR_TYPE_GRAY, 16, false, Grey16({0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0}));
  Bytes jpeg = EncodeJpeg(8, 8, 1, Bytes(64, 60));
  // Index 0 is transparent and its table colour is (90, 90, 90). The middle pixel must take (30,
  // 60, 90) from its neighbours and keep alpha 0.
  Bytes gif = EncodeGif({3, 1, Map({{90, 90, 90}, {30, 60, 90}}), {{0, 0, 3, 1, false, {}, {1, 0, 1}, 0}}});
  Bytes qoi = Qoif(2, 1, {0xFE, 1, 2, 3, 0x40});
  Bytes broken = Truncated(png16, 20);
  using Queue = bool (*)(const void*, size_t, ImageDecodeCallback, void*, int32_t, bool);
  struct Case {
    const char* name;
    Queue queue;
    // Held by reference, so the encoded images above must outlive the table.
    const Bytes& data;
    int32_t w, h;
    // The flag expected at the callback. All the requests pass true: JPEG and QOI hand it back
    // unchanged, while PNG and GIF report false.
    bool flag;
    size_t at;  // pixel checked
    Bytes pixel;
  } cases[] = {
      // 16-bit grey is widened to 4 bytes a pixel before the halving.
      {"png 16-bit grey, halved", Image_DecodePNGAsync, png16, 2, 1, false, 0, Rgba({{255, 255, 255, 255}})},
      {"jpeg keeps the flag for the receiver", Image_DecodeJPEGAsync, jpeg, 8, 8, true, 0, Rgba({{60, 60, 60, 255}})},
      {"gif bleeds a transparent pixel from its neighbours", Image_DecodeGIFAsync, gif, 3, 1, false, 1, Rgba({{30, 60, 90, 0}})},
      {"qoi", Image_DecodeQOIAsync, qoi, 2, 1, true, 0, Rgba({{1, 2, 3, 255}})},
      {"damaged png", Image_DecodePNGAsync, broken, -1, -1, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobResult result;
    // Queueing succeeds even for the damaged file, whose failure arrives later through the
    // callback with sizes of -1. The job holds a pointer to `result`, so the wait must come before
    // it goes out of scope.
    ASSERT_TRUE(c.queue(c.data.data(), c.data.size(), RecordResult, &result, -1, true));
    WaitFor(result);
    std::lock_guard<std::mutex> guard(result.lock);
    ASSERT_EQ(result.calls, 1);
    EXPECT_EQ(result.w, c.w);
    EXPECT_EQ(result.h, c.h);
    EXPECT_EQ(result.flag, c.flag);
    // An empty expected pixel marks the failure case, which has no pixels to look at. The margin
    // of 1 is for the lossy JPEG.
    if (!c.pixel.empty()) {
      ASSERT_GE(result.pixels.size(), 4 * c.at + 4);
      for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(result.pixels[4 * c.at + i], c.pixel[i], 1);
    }
  }
}

// Each request lacks one thing: a length, the data, the callback or the job manager. The bytes are
// a PNG throughout, which does not matter, as the refusal comes before any decoding.
TEST_F(ImageJobTest, RequestsWithoutDataOrCallbackQueueNothing) {
  Bytes png = EncodePng(1, 1, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3});
  JobResult result;
  EXPECT_FALSE(Image_DecodePNGAsync(png.data(), 0, RecordResult, &result, -1, false));
  EXPECT_FALSE(Image_DecodeQOIAsync(nullptr, 10, RecordResult, &result, -1, false));
  EXPECT_FALSE(Image_DecodeGIFAsync(png.data(), png.size(), nullptr, &result, -1, false));
  g_pJobManager = nullptr;
  EXPECT_FALSE(Image_DecodeJPEGAsync(png.data(), png.size(), RecordResult, &result, -1, false));
  g_pJobManager = &jobs_;
  // Gives a job queued by mistake time to run, so that the count below would show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.calls, 0);
}

}  // namespace
