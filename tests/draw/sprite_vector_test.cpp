// Vector sprites: blocks of formats 4 and 8 written by the datapack library and read back (items,
// fills, gradient textures, embedded bitmaps, masks), blocks the reader refuses, the vertices drawing
// emits with the colour transforms, and clip-depth masks drawn through the stencil buffer on the
// offscreen device.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/Code_Args.h"
#include "core/Console.h"
#include "core/capture_console.h"
#include "datapack/Chunks.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "draw/Sprite_Runtime.h"
#include "draw/Sprite_Vector.h"
#include "draw_fixture.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/image_encoders.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"

namespace {
namespace sprite_vector_test {

using datapack::VectorBlockInfo;
using datapack::VectorFillInfo;
using datapack::VectorFrameInfo;
using datapack::VectorInstanceInfo;
using datapack::VectorItemInfo;
using datapack::VectorMeshInfo;

// Points, bounds and the shifts in instance matrices are written in twips, 20 to the pixel, so a
// side of 32 pixels is 640.
constexpr float kTwips = 20;

// A shape item: a w x h rectangle (pixels) at (x, y) in one solid colour, two triangles.
VectorItemInfo Rect(int32_t id, float x, float y, float w, float h, VectorFillInfo fill) {
  VectorMeshInfo m;
  m.styles = {0, 0, -1};
  // The corners are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  m.fillPoints = {x * kTwips, y * kTwips, (x + w) * kTwips, y * kTwips, x * kTwips, (y + h) * kTwips,
                  (x + w) * kTwips, (y + h) * kTwips};
  // The two triangles share the diagonal from 1 to 2. These six indexes are why the drawing tests
  // expect six vertices for a rectangle.
  m.fillTriangles = {0, 1, 2, 2, 1, 3};
  VectorItemInfo item;
  item.id = id;
  item.subshapes.resize(1);
  item.subshapes[0].fills = {fill};
  item.subshapes[0].meshes = {m};
  return item;
}
// The colour has alpha in the top byte, then blue, green and red in the lowest, so 0xFF0000FF is
// opaque red.
VectorFillInfo Solid(uint32_t colour) {
  VectorFillInfo f;
  f.colour = colour;
  return f;
}
// The item is a position in the block's item list, not an item id: Instance(0, 1) draws the first
// item even when its id is 1. A clipDepth above 0 makes the instance a mask for the depths up to
// that value.
VectorInstanceInfo Instance(int32_t item, int32_t depth, int32_t clipDepth = 0) {
  VectorInstanceInfo in;
  in.item = item;
  in.depth = depth;
  in.clipDepth = clipDepth;
  return in;
}
VectorBlockInfo Block(uint32_t version, std::vector<VectorItemInfo> items, std::vector<VectorInstanceInfo> instances,
                      float side = 32) {
  VectorBlockInfo b;
  b.version = version;
  b.items = std::move(items);
  // The bounds go axis by axis, low then high, in twips. Masks and the sprite's width and height
  // keep their defaults unless a test sets them on the returned block.
  b.bounds = {0, side * kTwips, 0, side * kTwips};
  b.frames.resize(1);
  b.frames[0].instances = std::move(instances);
  return b;
}

// Fixture for tests that read blocks and look at the emitted vertices or the textures' pixels in
// memory, without reading back a rendered surface. The globals changed in SetUp are put back in
// TearDown, so one test's state does not reach the next.
class VectorTest : public testing_draw::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Sprite_Init();
    Sprite_InstallVectorDrawing();
    // With culling off, a draw is emitted wherever it lands, so a test may pick positions freely.
    g_CullingDisabled = 1;
  }
  void TearDown() override {
    g_CullingDisabled = 0;
    // This undoes the installing of the vector drawing. The sprites are dropped before the
    // textures, and the base fixture goes last.
    g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
    Sprite_Init();
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
    DrawTest::TearDown();
  }
  // Writes the block with the library, then reads it back into a new run-time sprite whose origin
  // is xo, yo. The result is null when the reader refuses the block, so tests check it before use.
  CSprite* Read(const VectorBlockInfo& info, int32_t xo = 0, int32_t yo = 0) {
    // The bytes sit in a member so that they outlive this call while the test uses the sprite. The
    // next Read replaces them.
    bytes_ = datapack::WriteVectorBlock(info);
    const int32_t index = Sprite_CreateNew();
    CSprite* s = Sprite_Data(index);
    if (!s->LoadVectorShapes(bytes_.data(), bytes_.size(), xo, yo)) return nullptr;
    s->type = kSpriteVector;
    return s;
  }
  static uint32_t TexturePixel(int32_t id, int32_t x, int32_t y) {
    const GRTexture* t = GR_Texture_GetObject(id);
    uint32_t p = 0;
    // Reads the copy of the pixels kept in memory, at four bytes each, row after row. Nothing is
    // checked, so the id must name a texture with pixels and the point must lie inside it. The
    // first byte ends up lowest: bytes 5, 6, 7, 8 read as 0x08070605.
    std::memcpy(&p, t->pixels + (size_t(y) * size_t(t->width) + size_t(x)) * 4, 4);
    return p;
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(VectorTest, BlocksOfFormats4And8AreReadWithTheirFillsAndTextures) {
  VectorFillInfo linear;
  linear.type = 2;
  // Each stop is a position from 0 to 255 and a colour, and the ramp's texel at x 0 and x 255 must
  // match the two ends exactly.
  linear.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
  VectorFillInfo oneStop = linear;
  oneStop.stops = {{128, 0xFF3366CCu}};
  VectorFillInfo radial = linear;
  radial.gradientKind = 1;
  // The last stop is at 200, short of 255, so the texture's corners lie beyond it and must hold
  // its colour.
  radial.stops = {{0, 0xFF0000FFu}, {200, 0xFF00FF00u}};
  VectorFillInfo bitmapFill;
  bitmapFill.type = 3;
  bitmapFill.bitmapId = 7;
  VectorFillInfo missingBitmap = bitmapFill;
  // No item has the id 99, so this fill must be read with no bitmap rather than make the whole
  // block fail.
  missingBitmap.bitmapId = 99;
  VectorItemInfo pixels;
  pixels.type = 2;
  pixels.id = 7;
  pixels.bitmapKind = 6;
  pixels.bitmapWidth = 2;
  pixels.bitmapHeight = 1;
  // Two pixels of four bytes. The second, 5 6 7 8, is the one compared below.
  pixels.data = {1, 2, 3, 4, 5, 6, 7, 8};
  VectorItemInfo shape = Rect(1, 0, 0, 8, 8, linear);
  VectorFillInfo unknownType;
  unknownType.type = 9;
  shape.subshapes[0].fills = {linear, oneStop, radial, bitmapFill, missingBitmap, unknownType};
  for (uint32_t version : {4u, 8u}) {
    SCOPED_TRACE(version);
    // The bitmap item comes before the shape, because a fill finds its bitmap among the items
    // already read. The shape is therefore item 1, which is what the instance names.
    VectorBlockInfo b = Block(version, {pixels, shape}, {Instance(1, 1)});
    b.masks = {datapack::PackVectorMask({"##..", "..##"})};
    b.width = 4, b.height = 2;
    CSprite* s = Read(b, 1, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->vectorItemCount, 2);
    const VectorItem& bitmap = s->vectorItems->items[0];
    const std::vector<VectorFillStyle>& fills = s->vectorItems->items[1].subshapes[0].fills;
    ASSERT_EQ(fills.size(), 6u);
    EXPECT_EQ(fills[0].tpeIndex, -1);
    // The id 7 has been turned into the position of the bitmap in the item list, 0.
    EXPECT_EQ(fills[3].bitmapIndex, 0);
    EXPECT_EQ(fills[4].bitmapIndex, -1) << "no earlier item has the id";
    EXPECT_EQ(fills[5].type, kVectorFillNone);
    // Gradient textures: the linear ramp, a single stop everywhere, the radial corners at the last stop.
    EXPECT_EQ(TexturePixel(fills[0].texture, 0, 0), 0xFF000000u);
    EXPECT_EQ(TexturePixel(fills[0].texture, 255, 0), 0xFFFFFFFFu);
    for (int x : {0, 100, 255}) EXPECT_EQ(TexturePixel(fills[1].texture, x, 0), 0xFF3366CCu);
    EXPECT_EQ(TexturePixel(fills[2].texture, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(TexturePixel(fills[2].texture, 31, 31), 0xFF0000FFu) << "the centre takes the first stop";
    if (version < 8) {
      ASSERT_GE(bitmap.texture, 0);
      EXPECT_EQ(TexturePixel(bitmap.texture, 1, 0), 0x08070605u);
    } else {
      EXPECT_EQ(bitmap.texture, -1) << "format 8 bitmaps name a frame entry";
    }
    // The masks: runs continue from one row into the next.
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->collisionKind, kCollisionPrecise);
    ASSERT_EQ(s->maskCount, 1);
    // Each row starts on a new byte with its leftmost pixel in the highest bit: "##.." is 1100
    // 0000, or 0xC0, and "..##" is 0011 0000, or 0x30.
    EXPECT_EQ(s->masks[0].data[0], 0xC0);
    EXPECT_EQ(s->masks[0].data[1], 0x30);
    EXPECT_EQ(s->frameCount, 1);
    // Both legs are 31 pixels, and the root of 31 x 31 + 31 x 31 is about 43.84.
    EXPECT_EQ(s->cullRadius, 43) << "from the origin (1, 1) to the corner (32, 32), truncated";
  }
  // A missing gradient gives 0 and must not be followed as a pointer.
  EXPECT_FLOAT_EQ(VectorGradient_ColourAt(nullptr, 5), 0);
}

TEST_F(VectorTest, EmbeddedBitmapsOfEveryKindDecode) {
  // JPEG is lossy, so the cases that use this image give no exact colour to compare.
  const gfx_test::Bytes jpeg = gfx_test::EncodeJpeg(2, 2, 3, gfx_test::Bytes(2 * 2 * 3, 200));
  const gfx_test::Bytes png =
      gfx_test::EncodePng(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, gfx_test::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8});
  gfx_test::GifImage gif;
  gif.width = gif.height = 2;
  gif.globalMap = {{10, 20, 30}, {40, 50, 60}};
  gfx_test::GifFrame frame;
  frame.width = frame.height = 2;
  // Pixel (1, 0) uses entry 1 of the colour map, 40 50 60, which with full alpha reads as
  // 0xFF3C3228.
  frame.raster = {0, 1, 1, 0};
  gif.frames = {frame};
  const gfx_test::Bytes gifBytes = gfx_test::EncodeGif(gif);
  // Kind 2's alpha: one zlib-deflated byte per pixel.
  const uint8_t alphaPlain[4] = {0, 64, 128, 255};
  // Deflated data can be longer than such a short input, so the buffer starts with room to spare
  // and is cut to the size compress reports.
  std::vector<uint8_t> alpha(64);
  uLongf alphaSize = alpha.size();
  ASSERT_EQ(compress(alpha.data(), &alphaSize, alphaPlain, 4), Z_OK);
  alpha.resize(alphaSize);
  struct Case {
    int32_t kind;
    std::vector<uint8_t> data, alpha, palette;
    uint32_t pixel1;  // of pixel (1, 0); 0 for "any", the alpha checked apart
  };
  // In the kind 8 row the indexes are padded to four bytes a row, so pixel (1, 0) is the second
  // byte, index 0, and takes the palette's first entry 9 8 7 255: 0xFF070809. The kind 9 row holds
  // the pixels themselves, four bytes each.
  const Case cases[] = {
      {0, std::vector<uint8_t>(jpeg.begin(), jpeg.end()), {}, {}, 0},  // no tables: the data alone
      {1, std::vector<uint8_t>(jpeg.begin(), jpeg.end()), {}, {}, 0},
      {2, std::vector<uint8_t>(jpeg.begin(), jpeg.end()), alpha, {}, 0},
      {3, std::vector<uint8_t>(png.begin(), png.end()), {}, {}, 0x08070605u},
      {4, std::vector<uint8_t>(gifBytes.begin(), gifBytes.end()), {}, {}, 0xFF3C3228u},
      {8, {1, 0, 0, 0, 0, 1, 0, 0}, {}, {9, 8, 7, 255, 6, 5, 4, 255}, 0xFF070809u},
      {9, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, 0x08070605u},
  };
  for (const Case& c : cases) {
    VectorItemInfo item;
    item.type = 2;
    item.bitmapKind = c.kind;
    item.bitmapWidth = item.bitmapHeight = 2;
    item.data = c.data, item.alpha = c.alpha, item.palette = c.palette;
    // No instance is needed, since the textures are made while the block is read. Format 4 is used
    // because format 8 bitmaps get no texture of their own.
    CSprite* s = Read(Block(4, {item}, {}));
    ASSERT_NE(s, nullptr) << c.kind;
    const VectorItem& read = s->vectorItems->items[0];
    ASSERT_GE(read.texture, 0) << c.kind;
    EXPECT_EQ(read.width, 2);
    if (c.pixel1 != 0) {
      EXPECT_EQ(TexturePixel(read.texture, 1, 0), c.pixel1) << c.kind;
    }
    if (c.kind == 2) {
      // The alpha bytes run row by row: (1, 0) is the second, 64, and (1, 1) the fourth, 255.
      EXPECT_EQ(TexturePixel(read.texture, 1, 0) >> 24, 64u);
      EXPECT_EQ(TexturePixel(read.texture, 1, 1) >> 24, 255u);
    }
  }
  // A kind past 9 and data that does not decode leave the item without a texture.
  VectorItemInfo odd;
  odd.type = 2;
  odd.bitmapKind = 10;
  odd.data = {1, 2, 3};
  // Read's result is used without a check here: an undecodable bitmap costs the item its texture
  // but does not make the reader refuse the block.
  EXPECT_EQ(Read(Block(4, {odd}, {}))->vectorItems->items[0].texture, -1);
  odd.bitmapKind = 3;
  EXPECT_EQ(Read(Block(4, {odd}, {}))->vectorItems->items[0].texture, -1);
}

TEST_F(VectorTest, BlocksThatDoNotHoldTogetherAreRefused) {
  VectorItemInfo shape = Rect(1, 0, 0, 8, 8, Solid(0xFFFFFFFFu));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each shape case starts again from the good shape, so exactly one thing is wrong in it.
  VectorItemInfo bad = shape;
  bad.subshapes[0].meshes[0].fillTriangles[2] = 4;  // four points
  cases.push_back({"triangle index", datapack::WriteVectorBlock(Block(4, {bad}, {}))});
  bad = shape;
  // Edge ends index the same four points, so 9 is out of range.
  bad.subshapes[0].meshes[0].fillEdges = {0, 9};
  cases.push_back({"edge index", datapack::WriteVectorBlock(Block(4, {bad}, {}))});
  bad = shape;
  bad.subshapes[0].meshes[0].fillAAPairs = {0, 5};
  cases.push_back({"anti-alias pair", datapack::WriteVectorBlock(Block(6, {bad}, {}))});
  VectorItemInfo palette;
  palette.type = 2;
  palette.bitmapKind = 5;
  palette.bitmapWidth = 3;
  palette.bitmapHeight = 2;
  // Rows of three indexes are padded to four bytes, so two rows need eight and only four are
  // given.
  palette.data = {0, 1, 2, 0};  // one padded row of two
  cases.push_back({"palette rows", datapack::WriteVectorBlock(Block(4, {palette}, {}))});
  std::vector<uint8_t> whole = datapack::WriteVectorBlock(Block(4, {shape}, {Instance(0, 1)}));
  cases.push_back({"cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 8)});
  std::vector<uint8_t> huge = whole;
  const uint32_t items = 0x40000000u;
  // The item count is stored at byte 4. A count of 2 to the power 30 cannot fit in this block, so
  // the reader has to refuse it.
  std::memcpy(huge.data() + 4, &items, 4);
  cases.push_back({"item count", huge});
  for (const Case& c : cases) {
    CSprite* s = Sprite_Data(Sprite_CreateNew());
    EXPECT_FALSE(s->LoadVectorShapes(c.bytes.data(), c.bytes.size(), 0, 0)) << c.what;
    // A refused block must leave no half-read items on the sprite.
    EXPECT_EQ(s->vectorItems, nullptr) << c.what;
  }
  EXPECT_FALSE(Sprite_Data(0)->LoadVectorShapes(nullptr, 0, 0, 0));
  // Palette indexes past the palette and mask runs past the mask are cut, not refused.
  palette.data = {0, 9, 0, 0, 1, 0, 0, 0};
  // Index 9 is past the two entries, so pixel (1, 0) stays 0. The second row begins at byte 4 with
  // index 1, so (0, 1) takes 40 50 60 255, read as 0xFF3C3228.
  palette.palette = {10, 20, 30, 255, 40, 50, 60, 255};
  VectorBlockInfo ok = Block(4, {palette}, {});
  // These runs cover more than the four pixels of a 2 x 2 mask. The mask is filled to its end and
  // the rest is dropped, which leaves two bits set in each row: 0xC0.
  ok.masks = {{0xFF, 0xFF, 0xFF}};
  ok.width = 2, ok.height = 2;
  CSprite* s = Read(ok);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(TexturePixel(s->vectorItems->items[0].texture, 1, 0), 0u);
  EXPECT_EQ(TexturePixel(s->vectorItems->items[0].texture, 0, 1), 0xFF3C3228u);
  EXPECT_EQ(s->masks[0].data[0], 0xC0);
  EXPECT_EQ(s->masks[0].data[1], 0xC0);
}

TEST_F(VectorTest, DrawingPlacesTheFrameAndAppliesTheColourTransform) {
  VectorInstanceInfo tinted = Instance(0, 1);
  tinted.colour = {256, 256, 128, 256, 0, 10, 0, 0};  // blue, green, red x0.5, alpha; green + 10
  tinted.matrix = {1, 0, 40, 0, 1, 0, 0, 0, 1};         // 40 twips (2 pixels) to the right
  CSprite* s = Read(Block(4, {Rect(1, 0, 0, 4, 2, Solid(0xFF204080u))}, {tinted}), 1, 0);
  ASSERT_NE(s, nullptr);
  // The scale is 2 across and 3 down with no rotation, so a mix-up of the two axes would show in
  // the expected positions.
  s->DrawExt(0, 100, 50, 2, 3, 0, 0xFFFFFF, 1);
  const std::vector<testing_draw::DrawnShape> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].vertices.size(), 6u);
  EXPECT_EQ(drawn[0].format, kVertexFormatColour);
  // Point (0, 0) of the shape: 2 pixels right by the instance, minus the origin, scaled, moved.
  EXPECT_FLOAT_EQ(drawn[0].vertices[0].x, 100 + (2 - 1) * 2.0f);
  EXPECT_FLOAT_EQ(drawn[0].vertices[0].y, 50);
  // Vertex 2 is the bottom left corner, 2 pixels down in the shape, which the scale of 3 puts at
  // 56.
  EXPECT_FLOAT_EQ(drawn[0].vertices[2].y, 50 + 2 * 3.0f);
  // Red 0x80 x 255 >> 8 = 127, halved: 63; green 0x40 x 255 >> 8 = 63, plus 10; blue 0x20 -> 31;
  // alpha 255 x 255 >> 8 = 254.
  EXPECT_EQ(drawn[0].vertices[0].colour, 0xFE1F493Fu);
  // A frame index of -1 draws the last frame; an empty frame table draws nothing.
  s->DrawExt(-1, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  // The size is 1 and not 2, because Drawn hands over only what was drawn since it was last
  // called.
  EXPECT_EQ(Drawn().size(), 1u);
}

TEST_F(VectorTest, AnOversizedMeshIsSkippedWithItsMessage) {
  VectorItemInfo big = Rect(1, 0, 0, 4, 4, Solid(0xFFFFFFFFu));
  // The copy is taken before the first mesh is enlarged, so this one keeps its four points.
  VectorMeshInfo second = big.subshapes[0].meshes[0];
  // That makes 70000 points of two floats. The triangles still use the first four only, so it is
  // the number of points that is too large. The reader accepts the block, and the limit is applied
  // when drawing.
  big.subshapes[0].meshes[0].fillPoints.resize(70000 * 2, 0.0f);
  big.subshapes[0].meshes.push_back(second);
  CSprite* s = Read(Block(4, {big}, {Instance(0, 1)}));
  ASSERT_NE(s, nullptr);
  testing_core::CaptureConsole console;
  // The console is swapped for the one draw only, so the captured text must be exactly the single
  // message.
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  s->DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  DebugConsole = saved;
  EXPECT_EQ(console.text, "SWF subshape has too many verts!!\n");
  const std::vector<testing_draw::DrawnShape> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].vertices.size(), 6u) << "the next mesh still draws";
}

// The stencil masks on the offscreen device.
class VectorPixelsGl : public gfx_test::OffscreenWorldTest {
 protected:
  void SetUp() override {
    OffscreenWorldTest::SetUp();
    // A skip raised in the base SetUp returns from that function only, so it has to be checked
    // here before the device is used.
    if (IsSkipped()) return;
    VertexBuilder_CreateDefaultShaders();
    GR_CreateWhiteTexture();
    Draw_InitState();
    Sprite_Init();
    Sprite_InstallVectorDrawing();
    surface_ = GR_Surface_Create(kSide, kSide, -1, kSurfaceRGBA8);
    ASSERT_GE(surface_, 0);
    ASSERT_TRUE(GR_Surface_PushTarget(0, surface_));
    // Untouched pixels now read as exactly 0, which is how the tests recognise a place where
    // nothing was drawn.
    Draw_Clear(0);
  }
  void TearDown() override {
    // surface_ is still -1 when SetUp was skipped or the surface could not be made, and then no
    // target was pushed. Otherwise the surface stops being the target before it is freed.
    if (surface_ >= 0) {
      GR_Surface_PopTarget();
      GR_Surface_Free(surface_, true);
    }
    g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
    Sprite_Init();
    GR_Texture_FreeAll();
    GR_FreeDefaultTextures();
    g_TextureDrawNeighbours = TextureDrawNeighbours_Defaults();
    g_RenderNeighbours = GR_RenderNeighbours_Defaults();
    OffscreenWorldTest::TearDown();
  }
  // Each channel within 2 of the expected one (fills multiply by 255 / 256).
  static bool Near(uint32_t pixel, uint32_t expected) {
    for (int shift = 0; shift < 32; shift += 8) {
      // The channels are compared as signed ints so that the difference may go below zero. A full
      // channel can come out as 255 x 255 >> 8 = 254, which is within the limit.
      const int a = int((pixel >> shift) & 0xFF), b = int((expected >> shift) & 0xFF);
      if (a - b > 2 || b - a > 2) return false;
    }
    return true;
  }
  uint32_t At(int x, int y) {
    // Vertices still waiting in the builder must reach the surface before it is read.
    VertexBuilder_Flush();
    auto* p = reinterpret_cast<uint32_t*>(
        GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_GetTexture(surface_)), 0, 0, kSide, kSide));
    // A failed read gives 1, which differs from the 0 of an empty pixel and from the opaque
    // colours expected, so it cannot pass for a result.
    if (p == nullptr) return 1;
    const uint32_t v = p[y * kSide + x];
    Code_Free(p);
    return v;
  }
  static constexpr int32_t kSide = 32;
  // Stays -1 until SetUp has made the surface.
  int32_t surface_ = -1;
};

TEST_F(VectorPixelsGl, AClipDepthMaskClipsTheInstancesUpToItsDepth) {
  // The mask covers the left half; red fills everything at depth 3 (clipped); blue the bottom band at
  // depth 6 (the mask is gone by then); the stencil is back at 0 afterwards.
  const VectorBlockInfo b = Block(4,
                                  {Rect(1, 0, 0, 16, 32, Solid(0xFFFFFFFFu)), Rect(2, 0, 0, 32, 32, Solid(0xFF0000FFu)),
                                   Rect(3, 0, 24, 32, 8, Solid(0xFFFF0000u))},
                                  {Instance(0, 2, 5), Instance(1, 3), Instance(2, 6)});
  const std::vector<uint8_t> bytes = datapack::WriteVectorBlock(b);
  CSprite* s = Sprite_Data(Sprite_CreateNew());
  ASSERT_TRUE(s->LoadVectorShapes(bytes.data(), bytes.size(), 0, 0));
  s->type = kSpriteVector;
  g_CullingDisabled = 1;
  s->DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  g_CullingDisabled = 0;
  // The mask's own fill is white, so red here also shows that the mask shape itself is not
  // painted.
  EXPECT_PRED2(Near, At(4, 4), 0xFF0000FFu) << "red inside the mask";
  EXPECT_EQ(At(28, 4), 0x00000000u) << "nothing outside it";
  EXPECT_PRED2(Near, At(4, 28), 0xFFFF0000u);
  EXPECT_PRED2(Near, At(28, 28), 0xFFFF0000u) << "the deeper instance draws unclipped";
  // The stencil was restored: a second draw of the red square alone covers everything.
  const VectorBlockInfo red = Block(4, {Rect(1, 0, 0, 32, 32, Solid(0xFF00FF00u))}, {Instance(0, 1)});
  const std::vector<uint8_t> redBytes = datapack::WriteVectorBlock(red);
  CSprite* r = Sprite_Data(Sprite_CreateNew());
  ASSERT_TRUE(r->LoadVectorShapes(redBytes.data(), redBytes.size(), 0, 0));
  r->type = kSpriteVector;
  g_CullingDisabled = 1;
  r->DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  g_CullingDisabled = 0;
  // The first draw left this pixel empty because it lies outside the mask, so a stencil left over
  // from that draw would clip it again.
  EXPECT_PRED2(Near, At(28, 4), 0xFF00FF00u);
}

TEST_F(VectorPixelsGl, GradientFillsDrawTheirOwnTextures) {
  // A 32-pixel square around the shape origin; the gradient matrix maps it onto the whole texture.
  VectorFillInfo oneStop;
  oneStop.type = 2;
  oneStop.stops = {{0, 0xFF00C0FFu}};
  // The square's 640 twips become 32768 units, 51.2 for each twip, so its edges at -320 and 320
  // land on -16384 and 16384.
  oneStop.matrix = {32768.0f / 640, 0, 0, 0, 32768.0f / 640, 0, 0, 0, 1};
  VectorFillInfo radial = oneStop;
  radial.gradientKind = 1;
  radial.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  for (uint32_t version : {4u, 8u}) {
    for (const VectorFillInfo& fill : {oneStop, radial}) {
      SCOPED_TRACE(std::to_string(version) + (fill.gradientKind == 1 ? " radial" : " one stop"));
      const VectorBlockInfo b = Block(version, {Rect(1, -16, -16, 32, 32, fill)}, {Instance(0, 1)});
      const std::vector<uint8_t> bytes = datapack::WriteVectorBlock(b);
      CSprite* s = Sprite_Data(Sprite_CreateNew());
      ASSERT_TRUE(s->LoadVectorShapes(bytes.data(), bytes.size(), 0, 0));
      s->type = kSpriteVector;
      // The four rounds share one surface, and without the clear a round that drew nothing could
      // pass on the pixels of the one before.
      Draw_Clear(0);
      g_CullingDisabled = 1;
      // The square reaches from -16 to 16 around its origin, so drawing it at (16, 16) covers the
      // whole surface.
      s->DrawExt(0, 16, 16, 1, 1, 0, 0xFFFFFF, 1);
      g_CullingDisabled = 0;
      if (fill.gradientKind == 0) {
        for (int p : {1, 16, 30}) EXPECT_PRED2(Near, At(p, p), 0xFF00C0FFu) << p;
      } else {
        // A corner is about 22.6 pixels from the middle, while the edges are only 16 away.
        EXPECT_PRED2(Near, At(0, 0), 0xFFFF0000u) << "the corners lie past the last stop";
        EXPECT_PRED2(Near, At(31, 0), 0xFFFF0000u);
        const uint32_t middle = At(16, 16);
        // Red is the lowest byte. The pixel's centre is not exactly the gradient's, so the test
        // asks for nearly full red instead of equality.
        EXPECT_GT(middle & 0xFF, 0xE0u) << std::hex << middle << ": the middle is near the first stop";
      }
    }
  }
}

TEST_F(VectorPixelsGl, ThePlaceholderIsADiscInTheDrawColour) {
  Draw_SetColour(0x00FF00);
  const int32_t index = Sprite_CreateNew();
  EXPECT_EQ(Sprite_MakePlaceholder(index), index);
  const CSprite* s = Sprite_Data(index);
  ASSERT_EQ(s->frameCount, 1);
  EXPECT_EQ(s->width, 64);
  ASSERT_EQ(s->bitmapCount, 1);
  int32_t bytes = 0;
  const uint32_t* p = s->bitmaps[0]->GetData(&bytes);
  // The pixels are indexed as y x 64 + x, so this is the point (32, 32) of the 64-pixel-wide
  // frame.
  EXPECT_EQ(p[32 * 64 + 32] >> 24, 0xFFu) << "the middle is covered";
  EXPECT_EQ(p[0] >> 24, 0u) << "the corner is not";
  EXPECT_EQ(GR_Surface_GetTarget(), surface_) << "the target is put back";
}

}  // namespace sprite_vector_test
}  // namespace
