// Steps 4 and 5 of a model build: glyphs grouped into words with their in-word positions and
// animation indexes, then the final direction of neutral words. Glyph and word grids are written by
// hand where a case needs classes or advances that no font gives.
#include "layout_fixture.h"

namespace {
namespace layout_words_test {

using namespace testing_textlib::layout;

// One hand-written glyph: its bidi class and advance (font height 20 unless given).
struct G {
  double bidi, separation, fontHeight = kFontHeight;
};
// One word as the grid holds it.
struct W {
  double found, bidi, first, last, width, height;
  bool operator==(const W&) const = default;
};
std::ostream& operator<<(std::ostream& os, const W& w) {
  return os << "{" << w.found << "," << w.bidi << "," << w.first << "," << w.last << "," << w.width << ","
            << w.height << "}";
}

class WordsTest : public LayoutTest {
 public:
  // Glyphs written straight into the glyph grid (the last one stands for the parser's terminator).
  void Words(const std::vector<G>& glyphs, double overall = 4, bool perChar = false) {
    Settings s;
    s.perChar = perChar;
    Begin(s);
    for (size_t i = 0; i < glyphs.size(); ++i) {
      SetCell(v_glyph_grid, i, kRecBidi, glyphs[i].bidi);
      SetCell(v_glyph_grid, i, kRecSeparation, glyphs[i].separation);
      SetCell(v_glyph_grid, i, kRecFontHeight, glyphs[i].fontHeight);
      SetCell(v_glyph_grid, i, kRecHeight, 99);
      SetCell(v_glyph_grid, i, kRecXOffset, 0);
    }
    Target(State(), v_glyph_count) = double(glyphs.size());
    Target(State(), v_overall_bidi) = overall;
    Step(qvl_Script___zavadizi_gen_4_build_words);
  }
  // The words, the terminator row included.
  static std::vector<W> WordRows() {
    std::vector<W> out;
    for (int i = 0; i <= int(Count(v_word_count)); ++i) {
      auto f = [&](int y) { return Cell(v_word_grid, i, y).Real(); };
      out.push_back(W{f(0), f(1), f(2), f(3), f(4), f(5)});
    }
    return out;
  }
  static Numbers Xs() { return Column(v_glyph_grid, int(Count(v_glyph_count)), kRecXOffset); }
  static Numbers Animation() { return Column(v_glyph_grid, int(Count(v_glyph_count)), kRecAnimationIndex); }
};

TEST_F(WordsTest, LettersSpacesAndPunctuationFromTheParser) {
  Build("ab cd", 4);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 1, 20, 20}, {0, 0, 2, 2, 10, 20}, {4, 4, 3, 5, 20, 20},
                                        {1, 1, 6, 6, 0, 0}}))
      << "the terminator joins the last word without widening it";
  EXPECT_EQ(Xs(), (Numbers{0, 10, 0, 0, 10, 20}));
  EXPECT_EQ(Animation(), (Numbers{0, 1, 2, 3, 4, 5}));

  Build("a.  (b", 4);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 1, 20, 20}, {0, 0, 2, 2, 10, 20}, {0, 0, 3, 3, 10, 20},
                                        {4, 4, 4, 6, 20, 20}, {1, 1, 7, 7, 0, 0}}))
      << "a full stop joins its letter; a parenthesis after a space is taken over by the letter";

  Build("", 4);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}})) << "only the terminator";
}

TEST_F(WordsTest, RightToLeftArabicDevanagariAndTakeOvers) {
  // Right to left, advances 5, 6 and 7: the glyphs sit at 13, 7 and 0.
  Words({{6, 5}, {6, 6}, {6, 7}, {6, 0}}, 6);
  EXPECT_EQ(WordRows(), (std::vector<W>{{6, 6, 0, 3, 18, 20}, {1, 1, 4, 4, 0, 0}}));
  EXPECT_EQ(Xs(), (Numbers{13, 7, 0, 0}));
  EXPECT_EQ(Animation(), (Numbers{0, 1, 2, 3}));

  // Arabic shares the first glyph's index and ends as 6; Devanagari shares it too, left to right.
  Words({{4, 10}, {0, 5}, {7, 5}, {7, 6}, {0, 5}, {5, 8}, {5, 9}, {4, 0}}, 4);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 0, 10, 20}, {0, 0, 1, 1, 5, 20}, {7, 6, 2, 3, 11, 20},
                                        {0, 0, 4, 4, 5, 20}, {5, 5, 5, 6, 17, 20}, {4, 4, 7, 7, 0, 20},
                                        {1, 1, 8, 8, 0, 0}}));
  EXPECT_EQ(Xs(), (Numbers{0, 0, 6, 0, 0, 0, 8, 0}));
  EXPECT_EQ(Animation(), (Numbers{0, 1, 2, 2, 4, 5, 5, 7}));

  // A neutral run taken over by right-to-left letters is laid out again, right to left; its glyphs
  // keep their own indexes.
  Words({{4, 10}, {0, 5}, {1, 4}, {6, 5}, {6, 6}, {4, 0}}, 4);
  EXPECT_EQ(WordRows()[2], (W{6, 6, 2, 4, 15, 20}));
  EXPECT_EQ(Xs(), (Numbers{0, 0, 11, 6, 0, 0}));
  EXPECT_EQ(Animation(), (Numbers{0, 1, 2, 3, 4, 5}));

  // A first glyph of any class gets index 0.
  Words({{7, 5}, {7, 0}}, 6);
  EXPECT_EQ(Animation(), (Numbers{0, 0}));
}

TEST_F(WordsTest, CjkTakeOversWrapPerCharacterAndHeights) {
  // A CJK glyph takes a neutral run over (class 3, not 4); the next CJK glyph is a word of its own.
  Words({{4, 10}, {0, 5}, {1, 4}, {3, 10}, {3, 10}, {4, 0}}, 4);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 0, 10, 20}, {0, 0, 1, 1, 5, 20}, {3, 3, 2, 3, 14, 20},
                                        {3, 4, 4, 4, 10, 20}, {4, 4, 5, 5, 0, 20}, {1, 1, 6, 6, 0, 0}}));

  // Wrap per character: every letter is a word (the terminator too); punctuation still joins.
  Words({{4, 10}, {1, 3}, {4, 10}, {4, 10}, {4, 0}}, 4, true);
  EXPECT_EQ(WordRows(), (std::vector<W>{{4, 4, 0, 1, 13, 20}, {4, 4, 2, 2, 10, 20}, {4, 4, 3, 3, 10, 20},
                                        {4, 4, 4, 4, 0, 20}, {1, 1, 5, 5, 0, 0}}));

  // The height is the largest font line height, not the largest glyph height.
  Words({{4, 10, 12}, {4, 10, 31}, {4, 0, 0}}, 4);
  EXPECT_EQ(WordRows()[0].height, 31);
}

// ---- step 5 ----

class BidiTest : public LayoutTest {
 public:
  // Words with their raw classes (the final class as the word builder writes it); the finalised classes.
  Numbers Finalize(const Numbers& raw, double overall, bool r2l = true) {
    Begin(Settings{});
    Target(model_, m_r2l) = r2l;
    for (size_t i = 0; i < raw.size(); ++i) {
      SetCell(v_word_grid, i, kWordBidiFound, raw[i]);
      SetCell(v_word_grid, i, kWordBidi, raw[i] == 2 || raw[i] == 3 ? 4 : raw[i]);
    }
    Target(State(), v_word_count) = double(raw.size());
    Target(State(), v_overall_bidi) = overall;
    Step(qvl_Script___zavadizi_gen_5_finalize_bidi);
    return Column(v_word_grid, int(raw.size()), kWordBidi);
  }
};

TEST_F(BidiTest, NeutralWordsBetweenStrongOnes) {
  const struct {
    const char* name;
    Numbers raw;
    double overall;
    Numbers final;
  } cases[] = {
      {"a single neutral word", {0}, 4, {4}},
      {"a space between right-to-left words", {6, 0, 6}, 4, {6, 6, 6}},
      {"a space between left-to-right words in a right-to-left paragraph", {4, 0, 4}, 6, {4, 4, 4}},
      {"a space between right-to-left and left-to-right", {6, 0, 4}, 4, {6, 4, 4}},
      {"a space between Arabic words", {7, 0, 7}, 4, {7, 7, 7}},
      {"a space between Arabic and Hebrew in a right-to-left paragraph", {7, 0, 6}, 6, {7, 6, 6}},
      {"leading and trailing neutral words", {1, 6, 0}, 4, {6, 6, 6}},
      {"two leading neutral words in a right-to-left paragraph", {0, 1, 6}, 6, {4, 6, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Finalize(c.raw, c.overall), c.final);
  }
  EXPECT_EQ(Finalize({6, 0, 1, 6}, 4, false), (Numbers{6, 0, 1, 6})) << "no right-to-left script: nothing changes";
}

TEST_F(BidiTest, HebrewTextThroughTheParserAndTheWords) {
  Build("\xD7\x90\xD7\x91 \xD7\x92! a", 5);
  // Hebrew, space, Hebrew with its "!", space, a, and the terminator (of the paragraph's class, so a
  // word of its own after the a): both spaces take the paragraph's direction.
  EXPECT_EQ(Count(v_overall_bidi), 6);
  EXPECT_EQ(Column(v_word_grid, int(Count(v_word_count)), kWordBidi), (Numbers{6, 6, 6, 6, 4, 6}));
}

}  // namespace layout_words_test
}  // namespace
