// Run-time fonts: FreeType fonts found in the system font folders (DejaVu Sans), their glyph table
// and kerning, the glyph cache (rendering on first use, eviction, the flush before a cell used in
// this frame is reused, growth of the cells, SDF on and off, glyphs larger than the texture), the
// table's slots, and sprite fonts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "draw_fixture.h"
#include "font_fixture.h"
#include "gfx/Graphics_Texture.h"

namespace testing_draw {
namespace {
namespace font_freetype {

namespace fs = std::filesystem;
constexpr const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FreeTypeTest : public FontDataTest, public DrawRecording {
 protected:
  void SetUp() override {
    FontDataTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    Start();
    // The user's font folder holds the test's fonts.
    home_ = fs::temp_directory_path() / ("font_freetype_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(home_ / "fonts");
    fs::copy_file(kDejaVu, home_ / "fonts" / "DejaVuSans.ttf");
    std::ofstream(home_ / "fonts" / "broken.ttf") << "not a font";
    const char* saved = std::getenv("XDG_DATA_HOME");
    savedHome_ = saved != nullptr ? saved : "";
    hadHome_ = saved != nullptr;
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    Font_InitFreeType();
  }
  void TearDown() override {
    Font_Reset();
    if (hadHome_) setenv("XDG_DATA_HOME", savedHome_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(home_);
    Stop();
    world_.reset();
    FontDataTest::TearDown();
  }
  std::string Console() { return world_->console.text; }
  // The alpha of a pixel of a FreeType font's cache texture.
  static uint32_t CacheAlpha(const CFontQV* f, int32_t x, int32_t y) {
    const auto* px = reinterpret_cast<const uint32_t*>(f->cache.pixels);
    return px[size_t(y) * size_t(f->cache.textureWidth) + size_t(x)] >> 24;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  fs::path home_;
  std::string savedHome_;
  bool hadHome_ = false;
};

TEST_F(FreeTypeTest, FontsComeFromTheSystemFolders) {
  const int32_t f = Font_Add("DejaVuSans", 12, true, false, -5, 300);
  ASSERT_EQ(f, 0) << Console();
  EXPECT_STREQ(Font_GetName(f), "__newfont0");
  CFontQV* font = Font_Data(f);
  EXPECT_TRUE(font->IsFreeType());
  EXPECT_STREQ(font->faceName, "DejaVuSans");
  EXPECT_EQ(font->first, 0);
  EXPECT_EQ(font->last, 255);
  EXPECT_TRUE(font->bold);
  EXPECT_EQ(font->antialias, 3);
  EXPECT_FLOAT_EQ(font->texelInset, 0);
  EXPECT_GT(font->lineHeight, 12);
  EXPECT_GT(font->glyphCount, 3000);  // every code below U+10000 of the face, plus the space
  EXPECT_EQ(font->glyphs[0]->character, ' ');  // sorted: the added space comes first (the face has no controls)
  const FontGlyph* space = font->FindGlyph(' ');
  ASSERT_NE(space, nullptr);
  EXPECT_GT(space->shift, 0);
  // Not cached until drawn.
  const FontGlyph* a = font->glyphs[1000];
  EXPECT_EQ(a->x, -1);
  // Kerning pairs for characters of first..last.
  const FontGlyph* v = font->FindGlyph('V');
  ASSERT_NE(CFontQV::FindKerning(v, 'A'), nullptr);
  EXPECT_LT(CFontQV::FindKerning(v, 'A')->amount, 0);
  EXPECT_EQ(Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127), 1);  // the name as given
}

TEST_F(FreeTypeTest, FontsThatCannotBeOpenedLeaveTheTableAsItWas) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"nowhere", "FreeType :: unable to find font file nowhere\n"},
      // A folder part is never looked for in the system folders, even where it would lead to a font.
      {"../fonts/DejaVuSans", "FreeType :: unable to find font file ../fonts/DejaVuSans\n"},
      {"fonts/DejaVuSans", "FreeType :: unable to find font file fonts/DejaVuSans\n"},
      {"broken", ":: Unable to open font file broken\n"},
      {"DejaVuSans", "FreeType :: error = 00000017(23) :: Unable to set font pixel size\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_->console.text.clear();
    // (A size whose 26.6 value is out of FreeType's range is refused as FreeType refuses a size.)
    EXPECT_EQ(Font_Add(c.name, std::string(c.name) == "DejaVuSans" ? 1e30f : 12, false, false, 32, 127), -1);
    // (The save and bundle areas refuse the names first, on the same console.)
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(Console().find("FreeType"), Console().rfind("FreeType"));
    EXPECT_EQ(Font_SlotCount(), 0);
  }
}

TEST_F(FreeTypeTest, DeletedSlotsStayEmpty) {
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Font_Add("DejaVuSans", 8, false, false, 32, 40), i);
  EXPECT_TRUE(Font_Delete(3));
  EXPECT_FALSE(Font_Delete(3));
  EXPECT_STREQ(Font_GetName(3), "<undefined>");
  EXPECT_EQ(Font_Add("DejaVuSans", 8, false, false, 32, 40), 5);
  EXPECT_EQ(Font_Count(), 5);
  EXPECT_EQ(Font_Find("__newfont5"), 5);
  EXPECT_EQ(Font_Find("__newfont3"), -1);
}

TEST_F(FreeTypeTest, GlyphsAreRenderedIntoTheCacheOnFirstUse) {
  CFontQV* font = Font_Data(Font_Add("DejaVuSans", 16, false, false, 32, 127));
  ASSERT_NE(font, nullptr);
  FontGlyph* g = font->FindGlyph('A');
  ASSERT_NE(g, nullptr);
  EXPECT_GE(g->x, 2);
  EXPECT_GE(g->y, 2);
  EXPECT_GT(g->w, 5);
  // Some pixel of the glyph box is opaque, the padding around it is clear.
  uint32_t most = 0;
  for (int32_t y = 0; y < g->h; ++y)
    for (int32_t x = 0; x < g->w; ++x) most = std::max(most, CacheAlpha(font, g->x + x, g->y + y));
  EXPECT_EQ(most, 255u);
  EXPECT_EQ(CacheAlpha(font, g->x - 1, g->y - 1), 0u);
  // Drawn through the font's own texture with the glyph's cell.
  GR_Text_SetFont(0);
  GR_Text_Draw(0, 0, "A", -1, -1);
  const auto drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].texture, GR_Texture_GetObject(font->ownTexture));
}

TEST_F(FreeTypeTest, ReusingACellOfThisFrameFlushesTheBatchFirst) {
  CFontQV* font = Font_Data(Font_Add("DejaVuSans", 10, false, false, 32, 127));
  ASSERT_NE(font, nullptr);
  // One pass over every glyph sets the cells to their largest size.
  for (int32_t i = 0; i < font->glyphCount; ++i) font->FindGlyph(font->glyphs[i]->character);
  ASSERT_LT(font->cache.cellCount, font->glyphCount);  // more glyphs than cells: some were evicted
  VertexBuilder_EndFrame();
  Drawn();
  GR_Text_SetFont(0);
  GR_Text_Draw(0, 0, "A", -1, -1);
  FontGlyph* a = font->FindGlyph('A');
  ASSERT_NE(a->x, -1);
  // Cells of earlier frames are reused without a flush; A's cell, used in this frame, only after one.
  int32_t i = 0;
  for (; i < font->glyphCount && a->x != -1; ++i) {
    if (font->glyphs[i]->character == 'A') continue;
    font->FindGlyph(font->glyphs[i]->character);
    if (a->x != -1) {
      ASSERT_TRUE(recorder.records.empty()) << "flushed before A's cell was reused";
    }
  }
  EXPECT_EQ(a->x, -1);
  EXPECT_EQ(recorder.records.size(), 1u);
}

TEST_F(FreeTypeTest, ALargerGlyphReLaysTheGrid) {
  CFontQV* font = Font_Data(Font_Add("DejaVuSans", 12, false, false, 32, 127));
  FontGlyph* dot = font->FindGlyph('.');
  ASSERT_NE(dot->x, -1);
  const int32_t cells = font->cache.cellCount;
  font->FindGlyph('W');
  EXPECT_EQ(dot->x, -1);  // evicted by the new layout
  EXPECT_LT(font->cache.cellCount, cells);
}

TEST_F(FreeTypeTest, SDFOnAndOff) {
  CFontQV* font = Font_Data(Font_Add("DejaVuSans", 24, false, false, 32, 127));
  const int32_t plain = font->FindGlyph('A')->w;
  font->SetSDFSpread(6);
  font->SetSDFEnabled(true);
  FontGlyph* a = font->glyphs[0];
  for (int32_t i = 0; i < font->glyphCount; ++i)
    if (font->glyphs[i]->character == 'A') a = font->glyphs[i];
  EXPECT_EQ(a->x, -1);  // switching evicts every glyph
  Font_BeginSDF(font);  // the renderer takes the font's spread
  Font_EndSDF();
  EXPECT_EQ(Font_CurrentSpread(), 6);
  EXPECT_EQ(font->FindGlyph('A')->w, plain + 2 * 6);
  font->SetSDFEnabled(false);
  EXPECT_EQ(font->FindGlyph('A')->w, plain);
}

// A distance-field font drawn in a game without the distance-field shader: its raw fields are drawn,
// and the debug console says why, once a run (once again after the next game-data load).
TEST_F(FreeTypeTest, ADistanceFieldWithoutItsShaderIsToldOnce) {
  Font_InitSDFShader();  // a game data without the shader
  const int32_t index = Font_Add("DejaVuSans", 24, false, false, 32, 127);
  Font_Data(index)->SetSDFEnabled(true);
  GR_Text_SetFont(index);
  const auto told = [&] {
    const std::string text = Console();
    size_t n = 0;
    for (size_t at = text.find("no distance-field shader"); at != std::string::npos;
         at = text.find("no distance-field shader", at + 1))
      ++n;
    return n;
  };
  GR_Text_Draw(0, 0, "A", -1, -1);
  GR_Text_Draw(0, 0, "B", -1, -1);
  EXPECT_EQ(told(), 1u) << Console();
  EXPECT_NE(Console().find("Font __newfont0 is drawn with its distance field on"), std::string::npos) << Console();
  EXPECT_NE(Console().find("\"sdfSpread\""), std::string::npos) << "what to do about it";
  EXPECT_FALSE(Drawn().empty()) << "the raw fields are drawn still";
  Font_InitSDFShader();
  GR_Text_Draw(0, 0, "A", -1, -1);
  EXPECT_EQ(told(), 2u);
  // A font without its field on says nothing.
  Font_Data(index)->SetSDFEnabled(false);
  Font_InitSDFShader();
  GR_Text_Draw(0, 0, "A", -1, -1);
  EXPECT_EQ(told(), 2u);
}

TEST_F(FreeTypeTest, GlyphsLargerThanTheCacheAreClipped) {
  CFontQV* font = Font_Data(Font_Add("DejaVuSans", 1000, false, false, 32, 127));
  ASSERT_NE(font, nullptr);
  const FontGlyph* w = font->FindGlyph('W');
  ASSERT_NE(w, nullptr);
  EXPECT_GT(w->w, font->cache.textureWidth);
  EXPECT_EQ(font->cache.cellCount, 1);
  EXPECT_EQ(w->x, 2);
}

// A 5-frame sprite 8 x 10 whose frames' page entries are 2, 4, 6, 8 and 10 pixels wide.
void LoadSprite(std::vector<uint8_t>* image, int32_t texture) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "spritefont";
  datapack::WriteHeader(form.Add("GEN8"), header);
  std::vector<datapack::TPageEntryInfo> entries(5);
  for (int16_t k = 0; k < 5; ++k) {
    entries[size_t(k)].targetX = k;
    entries[size_t(k)].width = entries[size_t(k)].targetWidth = int16_t(2 * (k + 1));
    entries[size_t(k)].height = entries[size_t(k)].targetHeight = 10;
    entries[size_t(k)].page = int16_t(texture);
  }
  const std::vector<datapack::Label> labels = datapack::WriteTPageEntries(form.Add("TPAG"), entries);
  datapack::SpriteInfo s;
  s.name = "spr_letters";
  s.width = 8;
  s.height = 10;
  s.frameCount = 5;
  s.frameEntries = {0, 1, 2, 3, 4};
  datapack::WriteSprites(form.Add("SPRT"), {s}, true, labels);
  form.AddStrings();
  *image = form.Build();
  const GameDataImage view{image->data(), image->size()};
  for (size_t pos = 8; pos + 8 <= image->size();) {
    uint32_t n;
    std::memcpy(&n, image->data() + pos + 4, 4);
    if (std::memcmp(image->data() + pos, "GEN8", 4) == 0) GEN8_Load(image->data() + pos + 8, n, view);
    if (std::memcmp(image->data() + pos, "SPRT", 4) == 0) {
      ASSERT_TRUE(Sprite_Load(image->data() + pos + 8, n, view));
    }
    pos += 8 + n;
  }
}

TEST_F(FreeTypeTest, SpriteFonts) {
  Sprite_Init();
  std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFF);
  const int32_t texture = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
  std::vector<uint8_t> image;
  LoadSprite(&image, texture);
  // Three characters on five frames: A, B, C and an appended space as wide as the widest.
  const int32_t f = Font_AddSpriteExt(0, "ABC", true, 1);
  ASSERT_GE(f, 0);
  CFontQV* font = Font_Data(f);
  EXPECT_STREQ(font->faceName, "spr_letters");
  ASSERT_EQ(font->glyphCount, 4);
  EXPECT_EQ(font->glyphs[0]->character, ' ');
  EXPECT_EQ(font->FindGlyph('B')->shift, 4 + 1);  // proportional: the entry's width and the separation
  EXPECT_EQ(font->FindGlyph('B')->offset, -1);
  EXPECT_EQ(font->FindGlyph('C')->w, 2);           // the frame index
  EXPECT_EQ(font->FindGlyph(' ')->shift, 6 + 1);
  EXPECT_EQ(font->lineHeight, 10);
  EXPECT_EQ(font->first, ' ');
  // Not proportional: every glyph is the sprite's width.
  CFontQV* fixed = Font_Data(Font_AddSprite(0, 'a', false, 0));
  ASSERT_EQ(fixed->glyphCount, 6);
  EXPECT_EQ(fixed->FindGlyph('e')->shift, 8);
  // A space beyond the frames gets no glyph: spaces then have none (no U+25AF either).
  CFontQV* noSpace = Font_Data(Font_AddSpriteExt(0, "ABCDE F", true, 0));
  EXPECT_EQ(noSpace->glyphCount, 5);
  EXPECT_EQ(noSpace->FindGlyph(' '), nullptr);
  // Replacing keeps the slot's name; a sprite without frames is refused.
  EXPECT_TRUE(Font_ReplaceSpriteExt(f, 0, "XY", false, 0));
  EXPECT_EQ(Font_Data(f)->glyphCount, 3);
  EXPECT_FALSE(Font_ReplaceSprite(99, 0, 'a', false, 0));
  const int32_t empty = Sprite_CreateNew();
  EXPECT_EQ(Font_AddSprite(empty, 'a', false, 0), -1);
  // Drawn frame by frame through the sprite.
  GR_Text_SetFont(f);
  GR_Text_Draw(0, 0, "XY", -1, -1);
  size_t vertices = 0;
  for (const DrawnShape& shape : Drawn()) vertices += shape.vertices.size();
  EXPECT_EQ(vertices, 12u);  // two frames
  Sprite_Init();
  GR_Texture_Free(texture);
}

}  // namespace font_freetype
}  // namespace
}  // namespace testing_draw
