// FONT and BGND records packed with the writer and read back: both font layouts, the range word,
// glyph lookup with its fallback, kerning, measuring, tilesets, and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "draw/Background_Class.h"
#include "draw/Font_Main.h"
#include "font_fixture.h"
#include "room/Room_Draw.h"
#include "gfx/Graphics_Texture.h"

namespace testing_draw {
namespace {
namespace font_record {

using FontRecordTest = FontDataTest;

// Each case packs the same font with different header versions and raw field values, then checks
// how the reader turned them into usable ones. The passes load over one another without a reset,
// so a count of 1 at the end of each also shows that a load replaces the earlier fonts.
TEST_F(FontRecordTest, BothLayoutsReadBack) {
  struct Case {
    uint8_t version;
    float size;
    int32_t lineHeight;
    uint32_t range;
    float wantSize;
    int32_t wantLineHeight, wantFirst, wantCharset, wantAntialias, wantAscender;
  };
  // The range word packs three values. In 0x03010020 the low 16 bits are 0x0020, so first is 32;
  // the next byte is the charset, 1; the top byte is 3 and reads back as antialias 2, one less
  // than stored. A top byte of 0 stays 0 instead of going to -1.
  const Case cases[] = {
      // Before 17 the size is an integer and the line height the tallest glyph.
      {16, 12.7f, 40, 0x03010020, 12.0f, 9, 32, 1, 2, 0},
      // From 17 a negative size reads positive and the stored line height counts.
      {17, -12.5f, 14, 0x03010020, 12.5f, 14, 32, 1, 2, 3},
      // Line height 0: the tallest glyph; charset and antialias bytes 0 leave the defaults.
      {17, 10.0f, 0, 0x00000041, 10.0f, 9, 65, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    Pack p;
    p.version = c.version;
    p.entries = {Entry(100, 50, 64, 32)};
    // The heights 7 and 9 differ so that a line height of 9 can only come from the tallest glyph,
    // not from the first one or from the stored 14 or 40.
    datapack::FontInfo f = Font({Glyph('a', 0, 5, 7, 6), Glyph('b', 6, 5, 9, 6)});
    f.size = c.size;
    f.bold = true;
    f.rangeWord = c.range;
    f.last = 200;
    f.xScale = 2;
    f.lineHeight = c.lineHeight;
    f.ascender = 3;
    f.ascenderOffset = 1;
    // The empty first slot keeps its index, so the font lands at index 1. Font_Count leaves such
    // slots out and gives 1 here, which makes it no upper bound for font indices.
    p.fonts = {std::nullopt, f};
    ASSERT_TRUE(Load(p)) << GameData_LastLoadError();
    EXPECT_FALSE(Font_Exists(0));
    EXPECT_STREQ(Font_GetName(0), "<undefined>");
    EXPECT_EQ(Font_Find("fnt"), 1);
    CFontQV* font = Font_Data(1);
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->size, c.wantSize);
    EXPECT_EQ(font->lineHeight, c.wantLineHeight);
    EXPECT_EQ(font->first, c.wantFirst);
    EXPECT_EQ(font->charset, c.wantCharset);
    EXPECT_EQ(font->antialias, c.wantAntialias);
    EXPECT_EQ(font->ascender, c.wantAscender);
    EXPECT_EQ(font->last, 200);
    EXPECT_TRUE(font->bold);
    EXPECT_FALSE(font->italic);
    EXPECT_STREQ(font->faceName, "Face");
    // The width comes from the page entry, 64, and not from its x position of 100 or from the
    // glyph boxes.
    EXPECT_EQ(font->pageWidth, 64);
    EXPECT_EQ(font->TextHeight(), c.wantLineHeight);
    EXPECT_EQ(Font_Count(), 1);
  }
}

TEST_F(FontRecordTest, MissingCharactersFallBackToTheBoxGlyph) {
  Pack p;
  p.entries = {Entry(0, 0, 64, 32)};
  // The box glyph's shift of 4 differs from the 6 of 'a', so a measured width tells whether the
  // fallback was used.
  p.fonts = {Font({Glyph('a', 0, 5, 7, 6), Glyph(0x25AF, 6, 5, 7, 4)}), Font({Glyph('a', 0, 5, 7, 6)})};
  ASSERT_TRUE(Load(p));
  CFontQV* with = Font_Data(0);
  CFontQV* without = Font_Data(1);
  EXPECT_EQ(with->FindGlyph('z')->character, 0x25AF);
  EXPECT_EQ(with->FindGlyph(0x1F600)->character, 0x25AF);  // above U+FFFF: never its own glyph
  EXPECT_EQ(without->FindGlyph('z'), nullptr);
  const uint32_t text[] = {'a', 'z', 'a', 0};
  // With the box glyph the text measures 6 + 4 + 6 = 16. Without one the missing character adds
  // nothing and the two 'a' give 12.
  EXPECT_EQ(with->TextWidth(text, 0), 16);
  EXPECT_EQ(without->TextWidth(text, 0), 12);
}

TEST_F(FontRecordTest, TextWidthTruncatesBetweenCharacters) {
  Pack p;
  p.entries = {Entry(0, 0, 64, 32)};
  datapack::FontInfo f = Font({Glyph('a', 0, 5, 7, 5), Glyph('b', 6, 5, 7, 6)});
  f.xScale = 1.5f;
  p.fonts = {f};
  ASSERT_TRUE(Load(p));
  CFontQV* font = Font_Data(0);
  const uint32_t one[] = {'a', 0}, two[] = {'a', 'b', 0};
  // 5 x 1.5 is 7.5, truncated to 7. The separation of 2 is left out because the terminating 0
  // follows.
  EXPECT_EQ(font->TextWidth(one, 2), 7);
  EXPECT_EQ(font->TextWidth(two, 2), 18);  // truncate(truncate(7.5) + 2) = 9, then 6 x 1.5 + 9
  EXPECT_FLOAT_EQ(font->TextWidthN(two, 1, 2), 7.5f + 2);  // spacing: the next character is not 0
  // The float variant keeps the fraction, 18.5 against the 18 of TextWidth. 'b' is followed by the
  // terminator, so only one separation counts.
  EXPECT_FLOAT_EQ(font->TextWidthN(two, 2, 2), 7.5f + 2 + 9);
  EXPECT_EQ(font->TextWidth(nullptr, 0), 0);
}

// Scales from a damaged record measure as far as 32 bits reach: NaN as 0, huge ones at the ends.
TEST_F(FontRecordTest, DamagedScalesMeasureWithoutOverflow) {
  Pack p;
  p.entries = {Entry(0, 0, 64, 32)};
  datapack::FontInfo f = Font({Glyph('a', 0, 5, 7, 5)});
  f.xScale = 1e30f;
  f.yScale = std::nanf("");
  p.fonts = {f};
  ASSERT_TRUE(Load(p));
  CFontQV* font = Font_Data(0);
  const uint32_t text[] = {'a', 'a', 0};
  // One 'a' already exceeds the 32-bit range. The second checks that adding to a width already at
  // the limit stays there instead of wrapping to a negative value.
  EXPECT_EQ(font->TextWidth(text, 0), INT32_MAX);
  EXPECT_EQ(font->TextHeight(), 0);
  // GR_Text_Height measures with the current font, so the damaged one has to be selected first.
  GR_Text_SetFont(0);
  // Three lines have two separations of 2000000000 between them, and the NaN scale makes the text
  // height 0. The sum 4000000000 does not fit a signed 32-bit value and wraps to -294967296.
  EXPECT_EQ(GR_Text_Height("a\na\na", 2000000000, -1), int32_t(uint32_t(4000000000u)));
}

TEST_F(FontRecordTest, KerningMatchesCharactersFromU8000) {
  Pack p;
  p.entries = {Entry(0, 0, 64, 32)};
  datapack::FontGlyphInfo b = Glyph('b', 0, 5, 7, 6);
  // The writer's field is signed, hence the casts. Sign extension would turn 0x8001 into
  // 0xFFFF8001, which matches no character. The pairs ascend when read as unsigned values; as
  // signed ones they would be out of order.
  b.kerning = {{'a', -2}, {int16_t(0x8001), 3}, {int16_t(0xFFFE), 4}};
  p.fonts = {Font({Glyph('a', 0, 5, 7, 6), b})};
  ASSERT_TRUE(Load(p));
  const FontGlyph* g = Font_Data(0)->FindGlyph('b');
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->kerningCount, 3);
  ASSERT_NE(CFontQV::FindKerning(g, 'a'), nullptr);
  EXPECT_EQ(CFontQV::FindKerning(g, 'a')->amount, -2);
  // The pairs are read unsigned: characters from U+8000 on still match.
  ASSERT_NE(CFontQV::FindKerning(g, 0x8001), nullptr);
  EXPECT_EQ(CFontQV::FindKerning(g, 0x8001)->amount, 3);
  ASSERT_NE(CFontQV::FindKerning(g, 0xFFFE), nullptr);
  EXPECT_EQ(CFontQV::FindKerning(g, 'c'), nullptr);
}

// The offset of the first glyph record of font 0 inside the FONT chunk's data.
uint32_t FirstGlyphSlot(uint8_t* font) {
  // Font 0's entry in the offset table sits at byte 4 of the chunk data. Its value counts from the
  // start of the file, so callers add it to image_.data() and not to the chunk pointer.
  uint32_t record;
  std::memcpy(&record, font + 4, 4);
  return record;
}

// A good image is loaded first, then patched in place and read again without repacking, so a
// failure comes from the patched bytes. The patches add up, and the byte offsets used fit the
// version 17 layout that Pack defaults to.
TEST_F(FontRecordTest, DamagedGlyphTablesAreLoadErrors) {
  Pack p;
  p.entries = {Entry(0, 0, 64, 32)};
  p.fonts = {Font({Glyph('a', 0, 5, 7, 6)})};
  ASSERT_TRUE(Load(p));
  uint32_t size = 0;
  uint8_t* chunk = Chunk("FONT", &size);
  const uint32_t record = FirstGlyphSlot(chunk);  // a file offset
  uint32_t glyph;
  // Byte 60 of the record is the first entry of its glyph offset table, right after the glyph
  // count at byte 56. The two bytes at 14 in the glyph are its kerning count, set to 65535 below.
  std::memcpy(&glyph, image_.data() + record + 60, 4);
  // A kerning count past the end of the file.
  image_[glyph + 14] = 0xFF;
  image_[glyph + 15] = 0xFF;
  // Clearing first makes sure that the message checked next was left by this read and not by an
  // earlier one.
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Read(true, false));
  EXPECT_NE(std::strstr(GameData_LastLoadError(), "FONT chunk"), nullptr) << GameData_LastLoadError();
  // A glyph offset outside the file.
  const uint32_t outside = uint32_t(image_.size()) + 4;
  std::memcpy(image_.data() + record + 60, &outside, 4);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Read(true, false));
  EXPECT_NE(std::strstr(GameData_LastLoadError(), "font glyph"), nullptr) << GameData_LastLoadError();
  // A glyph count that runs past the chunk.
  const uint32_t many = 0x40000000;
  // At 4 bytes an offset, 0x40000000 glyphs need exactly 2^32 bytes, which is 0 in 32-bit
  // arithmetic. A bounds check that multiplied in 32 bits would let this count through.
  std::memcpy(image_.data() + record + 56, &many, 4);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Read(true, false));
}

TEST_F(FontRecordTest, BackgroundsAndTilesetsReadBack) {
  datapack::BackgroundInfo tiles;
  tiles.name = "tiles";
  tiles.transparent = true;
  tiles.entry = 0;
  tiles.tileWidth = 16;
  tiles.tileHeight = 8;
  tiles.separatorX = 2;
  tiles.separatorY = 1;
  tiles.columns = 4;
  tiles.framesPerTile = 2;
  tiles.tileCount = 3;
  tiles.frameLengthUs = 250000;
  // The table holds framesPerTile x tileCount entries, here 2 x 3 = 6. Change the three together.
  tiles.frames = {0, 0, 1, 2, 2, 0};
  datapack::BackgroundInfo old = tiles;
  old.name = "old";
  old.blockVersion = 1;
  datapack::BackgroundInfo bare;
  bare.name = "bare";
  struct Case {
    int32_t generation;
    int32_t wantTiles;  // of "tiles"
  };
  // The generation decides whether the writer and the reader use the tile fields. Generation 1
  // therefore reads back no tiles, while the size, which comes from the page entry, stays 80 x 40.
  for (const Case& c : {Case{2, 3}, Case{1, 0}}) {
    SCOPED_TRACE(c.generation);
    Pack p;
    p.generation = c.generation;
    p.entries = {Entry(0, 0, 80, 40)};
    p.backgrounds = {tiles, std::nullopt, old, bare};
    ASSERT_TRUE(Load(p)) << GameData_LastLoadError();
    // Unlike Font_Count, this count includes the empty slot.
    EXPECT_EQ(Background_Count(), 4);
    EXPECT_EQ(Background_Find("old"), 2);
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_STREQ(Background_GetName(9), "<undefined>");
    const CBackground* b = Background_Data(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 80);
    EXPECT_EQ(b->GetHeight(), 40);
    EXPECT_TRUE(b->transparent);
    EXPECT_EQ(b->tileCount, c.wantTiles);
    if (c.wantTiles > 0) {
      EXPECT_EQ(b->tileWidth, 16);
      EXPECT_EQ(b->tileSeparatorY, 1);
      EXPECT_EQ(b->tileColumns, 4);
      EXPECT_EQ(b->framesPerTile, 2);
      EXPECT_EQ(b->frameLength, 250000);
      ASSERT_NE(b->frames, nullptr);
      // Frame takes an index into the flat table, not a tile number: entry 3 of 0, 0, 1, 2, 2, 0
      // is 2.
      EXPECT_EQ(b->Frame(3), 2u);
      // Room drawing reads its tilesets from this table.
      TilesetDrawInfo t;
      ASSERT_TRUE(RoomDrawNeighbours_Defaults().tileset(0, &t));
      EXPECT_EQ(t.tileWidth, 16);
      EXPECT_EQ(t.vSeparator, 1);
      EXPECT_EQ(t.columns, 4);
      EXPECT_EQ(t.tileCount, 3);
      EXPECT_EQ(t.frameLengthMicros, 250000);
      EXPECT_EQ(t.background, b) << "the frame table read where it lies";
      EXPECT_FALSE(RoomDrawNeighbours_Defaults().tileset(3, &t)) << "a background without tiles";
    }
    EXPECT_EQ(Background_Data(2)->tileCount, 0);  // block version 1
    // The bare background has no page entry, so its size is 0 and its entry index -1, yet its slot
    // still holds an object.
    const CBackground* none = Background_Data(3);
    EXPECT_EQ(none->GetWidth(), 0);
    EXPECT_EQ(none->GetTPE(), -1);
  }
}

// The count at byte 48 sizes the frame table, so the reader has to check it before the table is
// used. No page entry is given, which does not stop a tileset from loading.
TEST_F(FontRecordTest, OversizedFrameTablesAreLoadErrors) {
  datapack::BackgroundInfo tiles;
  tiles.name = "tiles";
  tiles.framesPerTile = 1;
  tiles.tileCount = 2;
  tiles.frames = {0, 1};
  Pack p;
  p.backgrounds = {tiles};
  ASSERT_TRUE(Load(p));
  uint32_t size = 0;
  uint8_t* chunk = Chunk("BGND", &size);
  uint32_t record;
  std::memcpy(&record, chunk + 4, 4);
  // 0x7FFFFFFF entries of 4 bytes overflow a 32-bit size. -1 is below any upper limit when
  // compared as signed, so it tests the lower end of the check.
  for (int32_t count : {0x7FFFFFFF, -1}) {
    std::memcpy(image_.data() + record + 48, &count, 4);
    GameData_ClearLoadErrors();
    EXPECT_FALSE(Read(false, true));
    EXPECT_NE(std::strstr(GameData_LastLoadError(), "BGND chunk"), nullptr) << GameData_LastLoadError();
  }
}

}  // namespace font_record
}  // namespace
}  // namespace testing_draw
