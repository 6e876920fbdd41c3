// Text drawing and measuring over a packed FONT record: the line splitter's table, measuring,
// alignment, the glyph quads with their texture coordinates, kerning and corner ids as the vertex
// builder receives them, the transformed and colour forms, and the text blocks' layout.
#include <cmath>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/capture_console.h"
#include "draw/Draw_Colour.h"
#include "draw/Font_Builtin.h"
#include "draw_fixture.h"
#include "font_fixture.h"
#include "gfx/Graphics_Texture.h"

namespace testing_draw {
namespace {
namespace graphics_text {

constexpr int32_t kPageWidth = 256, kPageHeight = 128;

class TextTest : public FontDataTest, public DrawRecording {
 protected:
  void SetUp() override {
    FontDataTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    Start();
    std::vector<uint32_t> pixels(size_t(kPageWidth) * kPageHeight, 0xFFFFFFFF);
    texture_ = GR_Texture_CreateFromData(kPageWidth, kPageHeight, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
    Pack p;
    p.entries = {Entry(100, 50, 64, 32, int16_t(texture_))};
    datapack::FontGlyphInfo b = Glyph('b', 20, 5, 6, 6);
    b.kerning = {{'a', -2}};
    datapack::FontInfo f = Font({Glyph(' ', 0, 0, 0, 3), Glyph('W', 30, 9, 6, 10), Glyph('a', 10, 4, 6, 5, 1), b,
                                 Glyph('z', 40, 4, 6, 0)});
    f.lineHeight = 8;
    p.fonts = {f};
    ASSERT_TRUE(Load(p)) << GameData_LastLoadError();
    GR_Text_SetFont(0);
    savedOutput_ = OutputConsole;
    OutputConsole = &output_;
  }
  void TearDown() override {
    OutputConsole = savedOutput_;
    Stop();
    world_.reset();
    FontDataTest::TearDown();
  }
  static std::vector<std::string> Lines(const char* text, int32_t width) {
    TStringList list;
    GR_Text_SplitLines(text, width, &list);
    std::vector<std::string> out;
    for (TextBlockLine* l = list.head; l != nullptr; l = l->next) {
      std::string s;
      for (const uint32_t* c = l->text; *c != 0; ++c) s += char(*c);
      out.push_back(s);
    }
    return out;
  }
  // The glyph quads drawn since the last call: their six vertices each.
  std::vector<std::vector<DrawnVertex>> Quads() {
    std::vector<std::vector<DrawnVertex>> out;
    for (const DrawnShape& s : Drawn())
      for (size_t v = 0; v + 6 <= s.vertices.size(); v += 6)
        out.emplace_back(s.vertices.begin() + long(v), s.vertices.begin() + long(v) + 6);
    return out;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  int32_t texture_ = -1;
  testing_core::CaptureConsole output_;
  tagIConsole* savedOutput_ = nullptr;
};

TEST_F(TextTest, SplitTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    int32_t width;
    V lines;
  };
  const Case cases[] = {
      {"a\r\nb", -1, {"a", "b"}},
      {"a\n\rb", -1, {"a", "b"}},
      {"a\nb", -1, {"a", "b"}},
      {"a\rb", -1, {"a", "b"}},
      {"a\n\nb", -1, {"a", "", "b"}},
      {"abc\n", -1, {"abc"}},
      {"", -1, {}},
      {"a\r\nb", 100, {"a", "b"}},
      // A first word wider than the limit stays whole on its own line.
      {"aaaaa bb", 12, {"aaaaa", "bb"}},
      // Breaks at the last space that fits; trailing spaces are cut.
      {"ab ab ab", 16, {"ab", "ab", "ab"}},
      // Spaces at a line's start are skipped when measuring but stay part of its text.
      {"ab   ab", 16, {"ab", " ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(c.width);
    EXPECT_EQ(Lines(c.text, c.width), c.lines);
  }
  EXPECT_TRUE(output_.text.empty());
}

TEST_F(TextTest, UnableToFitStopsTheSplit) {
  EXPECT_TRUE(Lines("ab", 2).empty());
  EXPECT_EQ(output_.text, "string \"ab\" with width 2 - unable to fit\ncallstack - \n");
  output_.text.clear();
  // The lines before the one that cannot fit are kept.
  EXPECT_EQ(Lines("a\nW", 7), std::vector<std::string>{"a"});
  EXPECT_NE(output_.text.find("with width 7"), std::string::npos);
  output_.text.clear();
  GR_Text_Draw(0, 0, "ab", -1, 0);
  EXPECT_TRUE(Quads().empty());
  EXPECT_NE(output_.text.find("with width 0 - unable to fit"), std::string::npos);
}

TEST_F(TextTest, Measuring) {
  EXPECT_EQ(GR_Text_Width("a\nab", -1), 11);
  EXPECT_EQ(GR_Text_Width("", -1), 0);
  EXPECT_EQ(GR_Text_Height("a\nab\nb", -1, -1), 24);
  EXPECT_EQ(GR_Text_Height("a\nab\nb", 0, -1), 8);  // separation 0 stays 0 here
  EXPECT_EQ(GR_Text_Height("a\nab\nb", 3, -1), 14);
  EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
  // A deleted current font measures with the built-in font (monospaced, 9 pixels a character).
  Font_Delete(0);
  EXPECT_EQ(GR_Text_Width("ab", -1), 18);
}

TEST_F(TextTest, BuiltinFonts) {
  // The embedded description: rendered at build time, its image a texture of its own.
  std::unique_ptr<CFontQV> embedded(Font_CreateEmbedded(Font_EmbeddedDescription()));
  ASSERT_NE(embedded, nullptr);
  EXPECT_FLOAT_EQ(embedded->size, 11);
  EXPECT_TRUE(embedded->bold);
  EXPECT_EQ(embedded->antialias, 2);
  EXPECT_EQ(embedded->first, 32);
  EXPECT_EQ(embedded->last, 127);
  EXPECT_GE(embedded->glyphCount, 95);
  EXPECT_EQ(embedded->FindGlyph('M')->shift, embedded->FindGlyph('i')->shift);
  EXPECT_GE(embedded->ownTexture, 0);
  EXPECT_EQ(embedded->pageEntry->tp, embedded->ownTexture);
  EXPECT_GT(embedded->lineHeight, 11);
  // The legacy table over the debug overlay's texture: the space at (0, 32, 13, 13), "!" after it.
  std::unique_ptr<CFontQV> legacy(Font_CreateLegacy(texture_));
  ASSERT_NE(legacy, nullptr);
  EXPECT_STREQ(legacy->faceName, "debug");
  EXPECT_EQ(legacy->last, 136);
  const FontGlyph* space = legacy->FindGlyph(' ');
  const FontGlyph* bang = legacy->FindGlyph('!');
  EXPECT_EQ((std::vector<int>{space->x, space->y, space->w, space->h}), (std::vector<int>{0, 32, 13, 13}));
  EXPECT_EQ((std::vector<int>{bang->x, bang->y, bang->w, bang->h}), (std::vector<int>{13, 32, 11, 13}));
  EXPECT_EQ(legacy->lineHeight, 13);
  legacy.reset();
  EXPECT_EQ(Font_CreateLegacy(-1), nullptr);
}

TEST_F(TextTest, GlyphQuadsAndTextureCoordinates) {
  GR_Text_Draw(20, 30, "a", -1, -1);
  const auto quads = Quads();
  ASSERT_EQ(quads.size(), 1u);
  const auto& q = quads[0];
  // The glyph box widened by one texel on each side, plus the half-texel inset.
  EXPECT_FLOAT_EQ(q[0].x, 19.5f);
  EXPECT_FLOAT_EQ(q[0].y, 28.5f);
  EXPECT_FLOAT_EQ(q[2].x, 26.5f);
  EXPECT_FLOAT_EQ(q[2].y, 37.5f);
  EXPECT_FLOAT_EQ(q[0].u, 108.5f / kPageWidth);
  EXPECT_FLOAT_EQ(q[0].v, 48.5f / kPageHeight);
  EXPECT_FLOAT_EQ(q[2].u, 115.5f / kPageWidth);
  EXPECT_FLOAT_EQ(q[2].v, 57.5f / kPageHeight);
  // Two triangles: TL TR BR, BR BL TL.
  EXPECT_EQ(q[1].x, q[2].x);
  EXPECT_EQ(q[3].x, q[2].x);
  EXPECT_EQ(q[4].x, q[0].x);
  EXPECT_EQ(q[5].x, q[0].x);
  EXPECT_EQ(q[0].colour, Draw_GetColour());
}

TEST_F(TextTest, KerningAndTheFallbackAdvance) {
  GR_Text_Draw(0, 0, "ab", -1, -1);
  auto quads = Quads();
  ASSERT_EQ(quads.size(), 2u);
  // 'b' kerns by -2 after 'a' (advance 5): its left edge at 5 - 2 - 1.5.
  EXPECT_FLOAT_EQ(quads[1][0].x, 1.5f);
  // A character without a glyph resets the preceding glyph: no kerning across it.
  GR_Text_Draw(0, 0, "a?b", -1, -1);
  quads = Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_FLOAT_EQ(quads[1][0].x, 3.5f);
}

TEST_F(TextTest, Alignment) {
  struct Case {
    int32_t h, v;
    float x, y;  // top-left of the first quad for "ab" (width 11) at (100, 100), two lines
  };
  const Case cases[] = {
      {0, 0, 100 - 1.5f + 1, 98.5f},
      {1, 0, 100 - 5 - 1.5f + 1, 98.5f},  // odd width 11: shifted by the truncated half
      {2, 0, 100 - 11 - 1.5f + 1, 98.5f},
      {0, 1, 100 - 1.5f + 1, 98.5f - 4 - 4},
      {0, 2, 100 - 1.5f + 1, 98.5f - 8 - 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h * 10 + c.v);
    GR_Text_SetHAlign(c.h);
    GR_Text_SetVAlign(c.v);
    GR_Text_Draw(100, 100, "ab\nab", -1, -1);
    const auto quads = Quads();
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_FLOAT_EQ(quads[0][0].x, c.x);
    EXPECT_FLOAT_EQ(quads[0][0].y, c.y);
    EXPECT_FLOAT_EQ(quads[2][0].y, c.y + 8);
  }
  GR_Text_SetHAlign(7);
  EXPECT_EQ(GR_Text_GetHAlign(), 0);
  GR_Text_ResetState();
  EXPECT_EQ(GR_Text_GetVAlign(), 0);
  EXPECT_EQ(GR_Text_GetFont(), -1);
}

TEST_F(TextTest, CornerIds) {
  Draw_SetColour(0xFFFFFF);
  Draw_SetCornerIds(true);
  GR_Text_Draw(0, 0, "a", -1, -1);
  const auto quads = Quads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0][0].colour & 0x010001u, 0u);         // top-left: 0
  EXPECT_EQ(quads[0][1].colour & 0x010001u, 0x000001u);  // top-right: 1
  EXPECT_EQ(quads[0][2].colour & 0x010001u, 0x010000u);  // bottom-right: 2
  EXPECT_EQ(quads[0][4].colour & 0x010001u, 0x010001u);  // bottom-left: 3
}

TEST_F(TextTest, TransformedForms) {
  // Angles below 0.001 degrees take the unrotated path: the same quad as the plain form's.
  GR_Text_DrawTransformed(20, 30, "a", -1, -1, 1, 1, 0.0005f);
  auto quads = Quads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0][0].x, 19.5f);
  EXPECT_FLOAT_EQ(quads[0][0].y, 28.5f);
  EXPECT_FLOAT_EQ(quads[0][2].x, 26.5f);
  // Doubled: left = (offset - 1) x 2 + x - inset, right = left + 2 x inset + (w + 2) x 2.
  GR_Text_DrawTransformed(20, 30, "a", -1, -1, 2, 2, 0);
  quads = Quads();
  EXPECT_FLOAT_EQ(quads[0][0].x, 19.5f);
  EXPECT_FLOAT_EQ(quads[0][2].x, 19.5f + 1 + 12);
  EXPECT_FLOAT_EQ(quads[0][2].y, 30 - 2 - 0.5f + 1 + 16);
  // A quarter turn: the line runs up the screen, its glyphs' tops face left.
  GR_Text_DrawTransformed(20, 30, "ab", -1, -1, 1, 1, 90);
  quads = Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_NEAR(quads[1][0].y - quads[0][0].y, -2.0f, 1e-4);  // advance 5, kerning -2, offsets 1 and 0
  EXPECT_NEAR(quads[0][1].y - quads[0][0].y, -6.0f, 1e-4);  // top edge: w + 2 along the line
  EXPECT_NEAR(quads[0][4].x - quads[0][0].x, 8.0f + 1, 1e-4);  // left edge: h + 2, insets apart
}

TEST_F(TextTest, ColourFormsGradeAcrossTheLine) {
  GR_Text_DrawColour(0, 0, "aW", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1);
  auto quads = Quads();
  ASSERT_EQ(quads.size(), 2u);
  // W = 15: 'a' from 0 to 5/15, 'W' from 5/15 to 1.
  EXPECT_EQ(quads[0][0].colour & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(quads[0][1].colour & 0xFFFFFF, Colour_Merge(0x0000FF, 0xFF0000, 5.0f / 15));
  EXPECT_EQ(quads[1][1].colour & 0xFFFFFF, 0xFF0000u);
  // A line of width 0 takes its left colours (no division by 0).
  GR_Text_DrawColour(0, 0, "z", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x00FF00, 1);
  quads = Quads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0][1].colour & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(quads[0][2].colour & 0xFFFFFF, 0x00FF00u);
  // Separation 0 draws every line at the same y; -1 spaces them by the line height.
  GR_Text_DrawColour(0, 0, "a\na", 0, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  quads = Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_FLOAT_EQ(quads[0][0].y, quads[1][0].y);
  GR_Text_DrawColour(0, 0, "a\na", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  quads = Quads();
  EXPECT_FLOAT_EQ(quads[1][0].y - quads[0][0].y, 8);
}

TEST_F(TextTest, BlocksWrapAndJustify) {
  TStringList block;
  float w = 0, h = 0;
  // A blank line between paragraphs is one break; two spaces collapse to one.
  GR_Text_LayoutBlock("ab  ab ab\n\nW", &block, 25, 100, 3, true, 0, 2, 5, &w, &h);
  ASSERT_EQ(block.count, 3);
  const TextBlockLine* l0 = block.head;
  const TextBlockLine* l1 = l0->next;
  const TextBlockLine* l2 = l1->next;
  std::string first;
  for (const uint32_t* c = l0->text; *c != 0; ++c) first += char(*c);
  EXPECT_EQ(first, "ab ab");
  EXPECT_EQ(l0->wordCount, 2);
  EXPECT_FLOAT_EQ(l0->width, 11 + 3 + 11);
  EXPECT_FALSE(l0->lastOfParagraph);
  EXPECT_FLOAT_EQ(l0->wordSpacing, 0);  // full already
  EXPECT_TRUE(l1->lastOfParagraph);
  EXPECT_FLOAT_EQ(l1->wordSpacing, 0);  // the last line of a paragraph is not justified
  EXPECT_FLOAT_EQ(l1->y, 10);
  EXPECT_FLOAT_EQ(l2->y, 10 + 10 + 5);
  EXPECT_FLOAT_EQ(h, 25 + 8);
  EXPECT_FLOAT_EQ(w, 25);
  // Justified: the extra room is shared between the words of a line that is not the last.
  GR_Text_LayoutBlock("ab ab ab", &block, 30, 0, 3, true, 0, 0, 0, nullptr, nullptr);
  ASSERT_EQ(block.count, 2);
  EXPECT_FLOAT_EQ(block.head->wordSpacing, 5);
  // A box narrower than a word: the word is a line of its own, wider than the box.
  GR_Text_LayoutBlock("WWW a", &block, 12, 0, 0, true, 0, 0, 0, &w, nullptr);
  ASSERT_EQ(block.count, 2);
  EXPECT_FLOAT_EQ(block.head->width, 30);
  EXPECT_FLOAT_EQ(w, 30);
  // Without wrapping the paragraph spacing never changes the height; lines align to the widest.
  GR_Text_LayoutBlock("a\nab", &block, 0, 0, 2, false, 0, 1, 50, &w, &h);
  ASSERT_EQ(block.count, 2);
  EXPECT_FLOAT_EQ(h, 8 + 1 + 8);
  EXPECT_FLOAT_EQ(block.head->x, 11 - 5);
  // Vertical placement in the box (wrapping only): bottom.
  GR_Text_LayoutBlock("a", &block, 50, 40, 0x200, true, 0, 0, 0, nullptr, &h);
  EXPECT_FLOAT_EQ(block.head->y, 40 - 8);
  GR_Text_DrawBlock(0, 0, &block, 0);
  EXPECT_EQ(Quads().size(), 1u);
}

}  // namespace graphics_text
}  // namespace
}  // namespace testing_draw
