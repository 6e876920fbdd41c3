// Step 3 of a model build: Unicode Devanagari rewritten into Krutidev codes (65535 + the character),
// through the parser on the synthetic monospace font.
#include "layout_fixture.h"

namespace {
namespace layout_devanagari_test {

using namespace testing_textlib::layout;

constexpr double K = 65535;  // Krutidev character c is K + c

class DevanagariTest : public LayoutTest {};

TEST_F(DevanagariTest, TheRulesAndTheTable) {
  const struct {
    const char* name;
    const char* text;
    Numbers codes;
  } cases[] = {
      // The closing single quote, K + 42, packs into the table's key as 41 (")"), which the table replaces.
      {"quotes, only in Devanagari text", "'\xE0\xA4\x95'\"\"'", {K + 94, K + 0x64, K + 0xBD, K + 223, K + 222, K + 94}},
      {"U+0958 splits into ka + nukta, which the table joins", "\xE0\xA5\x98", {K + 0x64}},
      {"i-sign before its consonant", "\xE0\xA4\xA8\xE0\xA4\xBF", {65637, K + 0x75}},
      {"i-sign before a consonant with a nukta", "\xE0\xA4\xA8\xE0\xA4\xBC\xE0\xA4\xBF", {65637, K + 0x75, 2364}},
      {"reph over aa", "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xBE", {K + 0x64, K + 0x6B, 65625}},
      {"one code for four (shrinks by three)", "\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x8D", {K + 0xD9}},
      {"two codes for one (grows by one)", "\xE0\xA4\xAD", {K + 0x48, K + 0x6B}},
      {"three codes for one (grows by two)", "\xE0\xA4\x93\xE0\xA4\xA8", {K + 0x76, K + 0x6B, K + 0x73, K + 0x75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.text, 3);
    EXPECT_EQ(Codes(), c.codes);
    const double n = Count(v_glyph_count) - 1;
    EXPECT_EQ(Cell(v_glyph_grid, n, kRecUnicode).Real(), 0) << "the terminator";
    EXPECT_EQ(Cell(v_glyph_grid, n, kRecBidi).Real(), 2);
    EXPECT_EQ(Cell(v_glyph_grid, n, kRecSeparation).Real(), 0);
    EXPECT_EQ(Cell(v_glyph_grid, 0, kRecSeparation).Real(), kAdvance) << "records reloaded from the font";
  }
  EXPECT_EQ(LinesWith("Warning!"), 0);

  Build("'ab'", 3);
  EXPECT_EQ(Codes(), (Numbers{'\'', 'a', 'b', '\''})) << "no Devanagari: nothing changes";
}

TEST_F(DevanagariTest, ATextEndingInRaAndViramaReachesTheGuard) {
  Build("\xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8D", 3);
  EXPECT_EQ(Codes(), (Numbers{K + 0x64, 65535}));
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Devanagari parser extended beyond the end of the available characters"), 1);
}

TEST_F(DevanagariTest, TheISignSearchStopsAtTheFirstGlyph) {
  // A virama or a nukta first: the search would step below glyph 0 and move rows from before the grid.
  Build("\xE0\xA5\x8D\xE0\xA4\xBF\xE0\xA4\xA8", 3);
  EXPECT_EQ(Codes(), (Numbers{65637, K + 0x7E, K + 0x75}));
  Build("\xE0\xA4\xBC\xE0\xA4\xBF\xE0\xA4\xA8", 3);
  EXPECT_EQ(Codes(), (Numbers{65637, 2364, K + 0x75}));
}

TEST_F(DevanagariTest, LongTextsGrowTheGridsFirst) {
  // 1,500 letters that each become three glyphs: 4,500 glyphs, past the glyph grid the parser sized
  // from the text and past the 1,000-wide scratch grid.
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "\xE0\xA4\x93";
  Build(text, 3);
  const Numbers codes = Codes();
  ASSERT_EQ(codes.size(), 4500u);
  for (size_t i = 0; i < codes.size(); i += 3) {
    ASSERT_EQ(codes[i], K + 0x76) << i;
    ASSERT_EQ(codes[i + 1], K + 0x6B) << i;
    ASSERT_EQ(codes[i + 2], K + 0x73) << i;
  }
  EXPECT_EQ(Cell(v_glyph_grid, 4500, kRecUnicode).Real(), 0);
  EXPECT_GE(Call("ds_grid_width", {Target(State(), v_word_grid)}).Real(), 4501) << "a word row per glyph";
  EXPECT_EQ(LinesWith("Warning!"), 0);

  // Nukta letters near the end of a text as long as the glyph grid: the guard rows and the split.
  std::string nuktas(998, 'a');
  nuktas += "\xE0\xA5\x98\xE0\xA5\x99";
  Build(nuktas, 3);
  ASSERT_EQ(Count(v_glyph_count), 1002);
  EXPECT_EQ(Cell(v_glyph_grid, 998, kRecUnicode).Real(), K + 0x64);
  EXPECT_EQ(Cell(v_glyph_grid, 999, kRecUnicode).Real(), K + 0x5B);
  EXPECT_EQ(Cell(v_glyph_grid, 1000, kRecUnicode).Real(), K + 0x6B);
  EXPECT_EQ(Cell(v_glyph_grid, 1001, kRecUnicode).Real(), 0);
}

TEST_F(DevanagariTest, TheDebugStringReadsTheGridBack) {
  Build("\xE0\xA4\xAD", 3);
  EXPECT_STREQ(Lib(qvl_Script___zavadizi_debug_krutidev, Target(State(), v_glyph_grid).Get()).Text(), "Hk");
}

}  // namespace layout_devanagari_test
}  // namespace
