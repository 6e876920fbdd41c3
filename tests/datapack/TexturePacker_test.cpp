// The texture packer through the datapack command: PNG frames and embedded images are cropped to
// their drawn part, placed apart on pages no larger than asked, keep their pixels on the page
// images, and images that cannot be read or placed are refused with the manifest key.
#include <png.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "PackCommandTest.h"
#include "datapack/TexturePacker.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace texture_packer_test {

namespace fs = std::filesystem;

// Each test writes small PNG files into the fixture's directory, runs Pack on a JSON manifest that
// names them, and checks the result. The first test keeps its source images in memory, so the same
// pixels serve as input and as expected output. It follows the offsets in the packed file from the
// TPAG and TXTR chunks to the regions and page images, decodes the pages and compares them with
// the sources. The second test expects each faulty manifest to end with result 1, its own message
// and no output file.
struct Rgba {
  int32_t w, h;
  std::vector<uint8_t> px;
  // Pixels lie row by row, four bytes each: in a 10 wide image (3, 2) starts at byte (2 * 10 + 3)
  // * 4 = 92. There is no range check, so callers must stay inside w x h.
  uint8_t* at(int32_t x, int32_t y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

// Transparent (all zero) with an opaque block at (bx, by) of bw x bh whose pixels encode their place.
Rgba Block(int32_t w, int32_t h, int32_t bx, int32_t by, int32_t bw, int32_t bh, uint8_t tag) {
  Rgba img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 0)};
  for (int32_t y = by; y < by + bh; ++y)
    for (int32_t x = bx; x < bx + bw; ++x) {
      uint8_t* p = img.at(x, y);
      // The products may wrap: x = 13 gives 260, stored as 4. For the sizes used here, up to 14,
      // each coordinate still gets a value of its own, so a shifted or mirrored copy shows up.
      p[0] = uint8_t(x * 20);
      p[1] = uint8_t(y * 20);
      p[2] = tag;
      // Alpha starts at 128 and reaches 154 at (13, 13), so no pixel of a block is ever
      // transparent and the crop must keep the whole block.
      p[3] = uint8_t(128 + x + y);
    }
  return img;
}

class TexturePackerTest : public PackCommandTest {
 protected:
  void WritePng(const std::string& name, const Rgba& img) {
    const std::vector<uint8_t> png = datapack::EncodePngRGBA(img.w, img.h, img.px);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Pack reads it.
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
};

// Mirrors a TPAG record byte for byte: eleven 16-bit fields without padding, copied whole by
// RegionAt, so neither their order nor their type may change. x to h place the region on its page,
// tx and ty say where it sat in the full fw x fh image.
struct Region {
  int16_t x, y, w, h, tx, ty, tw, th, fw, fh, page;
};

Region RegionAt(const std::vector<uint8_t>& image, uint32_t offset) {
  Region r;
  std::memcpy(&r, image.data() + offset, sizeof r);
  return r;
}

// Gives the pixels as RGBA rows without gaps, or an empty vector when libpng refuses the data; w
// and h are written only on success.
std::vector<uint8_t> DecodePng(const uint8_t* data, size_t size, int32_t* w, int32_t* h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return {};
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which works out the buffer size from it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
  *w = int32_t(img.width);
  *h = int32_t(img.height);
  return out;
}

TEST_F(TexturePackerTest, FramesAreCroppedPlacedApartAndKeepTheirPixels) {
  // The order matters: regions come out as sprite frames in manifest order, then embedded images,
  // and regions[i] is checked against sources[i] and names[i].
  std::vector<Rgba> sources = {Block(10, 8, 3, 2, 4, 3, 1),   // spr_a frame 0: a block inside
                               Block(10, 8, 0, 0, 10, 8, 2),  // spr_a frame 1: all drawn
                               Block(6, 12, 0, 0, 0, 0, 3),   // spr_b: nothing drawn
                               Block(14, 14, 0, 0, 14, 14, 4), Block(5, 5, 0, 0, 5, 5, 5)};
  const char* names[] = {"a0.png", "a1.png", "b.png", "big.png", "fallback.png"};
  for (size_t i = 0; i < sources.size(); ++i) WritePng(names[i], sources[i]);
  ASSERT_EQ(Pack(R"({"header": {}, "texturePages": {"size": 16},
      "sprites": [{"name": "spr_a", "frames": ["a0.png", "a1.png"]}, {"name": "spr_b", "frames": ["b.png"]},
                  {"name": "spr_big", "frames": ["big.png"]}],
      "embeddedImages": [{"name": "tex_fallbacktexture", "image": "fallback.png"}]})"),
            0)
      << errors_;
  const std::vector<uint8_t> image = Packed();

  const ChunkAt tpag = FindChunk(image, "TPAG");
  ASSERT_EQ(U32At(image, tpag.data), 5u);
  std::vector<Region> regions;
  // The chunk holds a count, then one offset per region, counted from the start of the whole file
  // rather than of the chunk.
  for (uint32_t i = 0; i < 5; ++i) regions.push_back(RegionAt(image, U32At(image, tpag.data + 4 + 4 * i)));
  const ChunkAt txtr = FindChunk(image, "TXTR");
  ASSERT_EQ(U32At(image, txtr.data), 2u);  // the 14 x 14 image leaves no room for the 10 x 8 ones
  std::vector<std::vector<uint8_t>> pages;
  std::vector<int32_t> pageW, pageH;
  for (uint32_t p = 0; p < 2; ++p) {
    const uint32_t rec = U32At(image, txtr.data + 4 + 4 * p);
    int32_t w = 0, h = 0;
    // A page record holds the PNG's byte length at +8, its width at +12 and the file offset of its
    // data at +24.
    pages.push_back(DecodePng(image.data() + U32At(image, rec + 24), U32At(image, rec + 8), &w, &h));
    ASSERT_FALSE(pages.back().empty());
    EXPECT_EQ(uint32_t(w), U32At(image, rec + 12));
    EXPECT_LE(w, 16);
    EXPECT_LE(h, 16);
    pageW.push_back(w);
    pageH.push_back(h);
  }

  // The zeros for x, y and page are not compared, since the packer may place regions where it
  // likes. Frame a0 shrinks to its 4 x 3 block at (3, 2) but keeps its full size of 10 x 8; the
  // empty b.png still gets a 1 x 1 region.
  const Region want[] = {{0, 0, 4, 3, 3, 2, 4, 3, 10, 8, 0}, {0, 0, 10, 8, 0, 0, 10, 8, 10, 8, 0},
                         {0, 0, 1, 1, 0, 0, 1, 1, 6, 12, 0}, {0, 0, 14, 14, 0, 0, 14, 14, 14, 14, 0},
                         {0, 0, 5, 5, 0, 0, 5, 5, 5, 5, 0}};
  for (size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Region& r = regions[i];
    EXPECT_EQ(std::tie(r.w, r.h, r.tx, r.ty, r.tw, r.th, r.fw, r.fh),
              std::tie(want[i].w, want[i].h, want[i].tx, want[i].ty, want[i].tw, want[i].th, want[i].fw, want[i].fh));
    // Stops the test here, because the page number indexes the vectors below.
    ASSERT_TRUE(r.page == 0 || r.page == 1);
    EXPECT_LE(r.x + r.w, pageW[size_t(r.page)]);
    EXPECT_LE(r.y + r.h, pageH[size_t(r.page)]);
    for (size_t j = 0; j < i; ++j) {
      const Region& o = regions[j];
      // Regions may touch: one that covers x 0 to 9 and one that starts at x = 10 are apart.
      const bool apart = o.page != r.page || r.x >= o.x + o.w || o.x >= r.x + r.w || r.y >= o.y + o.h || o.y >= r.y + r.h;
      EXPECT_TRUE(apart) << "overlaps " << names[j];
    }
    // The region on the page is the source's drawn part, pixel for pixel.
    Rgba page{pageW[size_t(r.page)], pageH[size_t(r.page)], pages[size_t(r.page)]};
    // For b.png this compares the single transparent pixel, so the page must hold four zero bytes
    // there.
    for (int32_t y = 0; y < r.h; ++y)
      for (int32_t x = 0; x < r.w; ++x)
        ASSERT_EQ(std::memcmp(page.at(r.x + x, r.y + y), sources[i].at(r.tx + x, r.ty + y), 4), 0) << x << "," << y;
  }
  // Beside or below a 14 x 14 image a 16 x 16 page has only 2 pixels left, too few for 10 x 8.
  EXPECT_NE(regions[3].page, regions[1].page);

  // The embedded image names its region.
  const ChunkAt embi = FindChunk(image, "EMBI");
  EXPECT_EQ(U32At(image, embi.data), 1u);
  ASSERT_EQ(U32At(image, embi.data + 4), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + U32At(image, embi.data + 8)), "tex_fallbacktexture");
  // Both chunks hold the same file offset, that of the fifth region, because the embedded image
  // comes after the four frames.
  EXPECT_EQ(U32At(image, embi.data + 12), U32At(image, tpag.data + 4 + 4 * 4));
  // The sprite chunk reads back in the runner.
  ASSERT_TRUE(Load(image)) << LastError();
}

TEST_F(TexturePackerTest, ImagesThatCannotBeReadOrPlacedAreRefused) {
  WritePng("a.png", Block(10, 8, 0, 0, 10, 8, 1));
  WritePng("small.png", Block(4, 4, 0, 0, 4, 4, 1));
  // This file exists but holds no PNG data, which separates the decoding message from the one for
  // a file that cannot be opened.
  std::ofstream(dir_ / "text.png") << "not an image";
  const std::string dir = dir_.string();
  // Each manifest breaks one rule. With only a width of 3 given, the height comes from the frame,
  // hence "3 x 8" in the message; a page of size 8 is too narrow for the 10 wide image.
  const struct {
    std::string manifest, expect;
  } cases[] = {
      {R"({"header": {}, "sprites": [{"name": "s", "frames": ["nope.png"]}]})",
       "datapack: sprites[0].frames[0]: cannot open " + dir + "/nope.png"},
      {R"({"header": {}, "sprites": [{"name": "s", "frames": ["text.png"]}]})",
       "datapack: sprites[0].frames[0]: " + dir + "/text.png: not a readable PNG image"},
      {R"({"header": {}, "sprites": [{"name": "s", "frames": [3]}]})", "datapack: sprites[0].frames[0]: must be a string"},
      {R"({"header": {}, "sprites": [{"name": "s", "frames": ["a.png", "small.png"]}]})",
       "datapack: sprites[0].frames[1]: 4 x 4 differs from the sprite's 10 x 8"},
      {R"({"header": {}, "sprites": [{"name": "s", "width": 3, "frames": ["a.png"]}]})",
       "datapack: sprites[0].frames[0]: 10 x 8 differs from the sprite's 3 x 8"},
      {R"({"header": {}, "texturePages": {"size": 8}, "sprites": [{"name": "s", "frames": ["a.png"]}]})",
       "datapack: sprites[0].frames[0] (a.png): its drawn part (10 x 8) does not fit a 8 x 8 texture page"},
      {R"({"header": {}, "texturePages": {"size": 0}})", "datapack: texturePages.size: must be 1 to 16384"},
      {R"({"header": {}, "texturePages": {"side": 8}})", "datapack: texturePages: unknown key \"side\""},
      {R"({"header": {}, "embeddedImages": [{"name": "e"}]})", "datapack: embeddedImages[0]: needs an \"image\""},
      {R"({"header": {}, "embeddedImages": [{"image": "a.png"}]})", "datapack: embeddedImages[0]: needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(Pack(c.manifest), 1);
    // Searches for the message as a part of the error text, so other output around it does no
    // harm.
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

}  // namespace texture_packer_test
}  // namespace
