// PNG writing: what is written reads back exactly, folders are made, failures answer 0.
#include <gtest/gtest.h>

#include "core/Code_Args.h"
#include "data/data_fixture.h"
#include "gfx/Image_Decode.h"
#include "gfx/Image_WritePNG.h"
#include "gfx/image_encoders.h"

namespace {

using gfx_test::Bytes;

class PngWriteTest : public FileAreaTest {
 protected:
  // Decodes the saved file to 4 bytes a pixel. A failed decode gives an empty result, which cannot
  // equal the expected pixels.
  Bytes ReadBack(const char* name, int32_t* w, int32_t* h) {
    std::string file = Read(save / name);
    uint8_t* px = Image_DecodePNG(file.data(), file.size(), w, h, false);
    if (px == nullptr) return Bytes();
    Bytes out(px, px + static_cast<size_t>(*w) * *h * 4);
    // The decoder's buffer belongs to the caller, so it is released once its pixels are copied.
    Code_Free(px);
    return out;
  }
};

TEST_F(PngWriteTest, WrittenPixelsReadBackExactly) {
  struct Case {
    const char* name;
    int32_t w, h;
    Bytes pixels;
  } cases[] = {
      {"one.png", 1, 1, {255, 0, 0, 128}},
      {"shots/day1/many.png", 7, 5,
       [] {
         Bytes b;
         // The shifted term keeps the pattern from being a plain ramp: i = 8 gives 296 + 1 = 297,
         // stored as 41.
         for (int i = 0; i < 7 * 5 * 4; ++i) b.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write_png_file(c.name, c.pixels.data(), c.w, c.h), 1);
    std::string file = Read(save / c.name);
    ASSERT_GT(file.size(), 8u);
    // Fixed PNG offsets: 8 signature bytes, 8 of chunk length and type, then 4 each for width and
    // height put the depth at 24 and the colour type at 25.
    EXPECT_EQ(file[25], 6);  // colour type RGBA
    EXPECT_EQ(file[24], 8);  // bit depth
    int32_t w = 0, h = 0;
    EXPECT_EQ(ReadBack(c.name, &w, &h), c.pixels);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(PngWriteTest, FailuresAnswerZero) {
  uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_EQ(write_png_file(nullptr, pixel, 1, 1), 0);
  EXPECT_EQ(write_png_file("", pixel, 1, 1), 0);
  // Clearing leaves only the next call's message to compare, including whether it ends in a
  // newline.
  console.text.clear();
  EXPECT_EQ(write_png_file("empty.png", pixel, 0, 1), 0);
  EXPECT_EQ(console.text, "[write_png_file] Error during writing header\n");
  console.text.clear();
  EXPECT_EQ(write_png_file("nopixels.png", nullptr, 1, 1), 0);
  EXPECT_EQ(console.text, "[write_png_file] Error during writing bytes");
}

}  // namespace
