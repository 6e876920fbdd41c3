// Steps 7, 8 and 10 of a model build: pages, glyph positions and padding flags, on hand-written lines
// or through the whole build on the synthetic monospace font (every glyph advances 10, 20 high).
#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

#include "layout_fixture.h"

namespace {
namespace layout_pages_test {

using namespace testing_textlib::layout;

// Rows are compared exactly, member by member, so an expected value has to be exact in binary
// (101.5 is). The order of the members is the order of the numbers in each braced row below.
struct P {
  double lineStart, lineEnd, lineCount, glyphStart, glyphEnd, height, minY, maxY;
  bool operator==(const P&) const = default;
};
std::ostream& operator<<(std::ostream& os, const P& p) {
  return os << "{" << p.lineStart << "," << p.lineEnd << "," << p.lineCount << "," << p.glyphStart << ","
            << p.glyphEnd << "," << p.height << "," << p.minY << "," << p.maxY << "}";
}

// Runs step 7 on its own: Pages writes the line, word and glyph rows that the earlier steps would
// have left, and PageRows reads the resulting pages back from the model.
class PagesTest : public LayoutTest {
 public:
  // Step 1 on the settings, then hand-written lines of `perLine` glyphs each (line i is word i), glyph
  // animation indexes as given (else the glyph's own index), then step 7.
  void Pages(const Settings& s, const Numbers& heights, double valign = 0, const std::vector<bool>& breaks = {},
             int perLine = 2, const Numbers& animation = {}) {
    Begin(s);
    Step(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves);
    // The alignment goes straight into the model, after step 1 and before step 7, which turns it
    // into each page's least and greatest y.
    Target(model_, m_valign) = valign;
    for (size_t i = 0; i < heights.size(); ++i) {
      SetCell(v_line_grid, i, kLineFirstWord, double(i));
      SetCell(v_line_grid, i, kLineLastWord, double(i));
      SetCell(v_line_grid, i, kLineWidth, 10.0 * (i + 1));
      SetCell(v_line_grid, i, kLineHeight, heights[i]);
      // A `breaks` shorter than `heights` is allowed: the size test comes first, so lines past its
      // end get no break.
      SetCell(v_line_grid, i, kLinePageBreak, i < breaks.size() && breaks[i]);
      SetCell(v_word_grid, i, kWordFirstGlyph, double(i * perLine));
      SetCell(v_word_grid, i, kWordLastGlyph, double(i * perLine + perLine - 1));
    }
    const size_t glyphs = heights.size() * perLine;
    for (size_t g = 0; g < glyphs; ++g)
      SetCell(v_glyph_grid, g, kRecAnimationIndex, g < animation.size() ? animation[g] : double(g));
    // The count bounds the rows of this call. Line rows of an earlier, longer build can still
    // stand after them.
    Target(State(), v_line_count) = double(heights.size());
    Step(qvl_Script___zavadizi_gen_7_build_pages);
  }
  std::vector<P> PageRows() {
    std::vector<P> out;
    for (int p = 0; p < int(ModelMember(m_pages).Real()); ++p) {
      const Value page = Page(p);
      auto f = [&](const script::Variable& v) { return PageMember(page, v); };
      out.push_back(P{f(p_line_start), f(p_line_end), f(p_line_count), f(p_glyph_start), f(p_glyph_end),
                      f(p_height), f(p_min_y), f(p_max_y)});
    }
    return out;
  }
  static Numbers Ys(int n) { return Column(v_line_grid, n, kLineY); }
  static Numbers Animation(int n) { return Column(v_glyph_grid, n, kRecAnimationIndex); }
};

TEST_F(PagesTest, LinesFillPagesBelowTheLimit) {
  Settings s;
  // Three lines reach 90, below 100; a fourth would reach 120, so it opens page 1 and its y starts
  // again at 0.
  s.wrapHeight = 100;
  Pages(s, {30, 30, 30, 30});
  EXPECT_EQ(Ys(4), (Numbers{0, 30, 60, 0}));
  EXPECT_EQ(PageRows(), (std::vector<P>{{0, 2, 3, 0, 5, 90, 0, 90}, {3, 3, 1, 6, 7, 30, 0, 30}}));
  EXPECT_EQ(PageMember(Page(0), p_width), 30);
  EXPECT_EQ(PageMember(Page(0), p_glyph_count), 6);

  s.wrapHeight = 90;
  Pages(s, {30, 30, 30, 30});
  EXPECT_EQ(Ys(4), (Numbers{0, 30, 0, 30})) << "60 + 30 equals the limit: the next page";

  s.wrapHeight = 100;
  Pages(s, {30, 30, 30, 30, 30, 30});
  EXPECT_EQ(ModelMember(m_height).Real(), 90) << "the lowest line bottom, without the spacing after it";
  EXPECT_EQ(ModelMember(m_pages).Real(), 2);

  // The tall line stays on page 0 although it passes the limit there, so no empty page comes
  // before it; the 30 after it moves on.
  Pages(s, {150, 30});
  EXPECT_EQ(PageRows(), (std::vector<P>{{0, 0, 1, 0, 1, 150, 0, 150}, {1, 1, 1, 2, 3, 30, 0, 30}}))
      << "a line taller than the limit gets a page of its own";

  s.wrapHeight = -1;
  Pages(s, {30, 30, 30, 30}, 0, {false, false, true});
  EXPECT_EQ(PageRows(), (std::vector<P>{{0, 1, 2, 0, 3, 60, 0, 60}, {2, 3, 2, 4, 7, 60, 0, 60}}))
      << "a page break starts a page with room left";
  s.noPages = true;
  s.wrapHeight = 50;
  Pages(s, {30, 30, 30});
  EXPECT_EQ(ModelMember(m_pages).Real(), 1) << "fit-to-box: no height limit";
}

TEST_F(PagesTest, VerticalAlignmentOfAPage) {
  Settings s;
  // Half of 101.5 is 50.75, which tells the roundings apart: both ends drop the fraction, giving
  // -50 and 50 rather than -51 and 51. The height itself stays unrounded, so the greatest y less
  // the least y need not equal it.
  Pages(s, {101.5}, 1);
  EXPECT_EQ(PageRows()[0], (P{0, 0, 1, 0, 1, 101.5, -50, 50}));
  Pages(s, {101.5}, 2);
  EXPECT_EQ(PageRows()[0], (P{0, 0, 1, 0, 1, 101.5, -101.5, 0}));
  // An alignment that is neither 1 nor 2 is laid out from y 0 downwards, as 0 is.
  Pages(s, {101.5}, 7);
  EXPECT_EQ(PageRows()[0], (P{0, 0, 1, 0, 1, 101.5, 0, 101.5}));
}

TEST_F(PagesTest, AnimationIndexesStartAtZeroOnEveryPage) {
  Settings s;
  s.wrapHeight = 50;
  // Page 2's first glyph has index 37; the last two glyphs share one (a joined-script word).
  Pages(s, {30, 30}, 0, {}, 3, {0, 1, 2, 37, 38, 38});
  // The page's first index is taken off each of its glyphs: 37, 38, 38 become 0, 1, 1. The
  // character count follows from the last index, so three glyphs make two characters.
  EXPECT_EQ(Animation(6), (Numbers{0, 1, 2, 0, 1, 1}));
  EXPECT_EQ(PageMember(Page(0), p_character_count), 3);
  EXPECT_EQ(PageMember(Page(1), p_character_count), 2);
}

TEST_F(PagesTest, ShufflesArePermutationsWithinEachPage) {
  Settings s;
  s.wrapHeight = 50;
  s.randomize = true;
  for (int run = 0; run < 20; ++run) {
    // Two pages of 150 glyphs; on the second the last 50 share step 4's index 249.
    Numbers animation;
    for (int g = 0; g < 250; ++g) animation.push_back(g);
    // Page 1 therefore has 150 glyphs but 249 - 150 + 1 = 100 characters. The shuffle numbers its
    // first 100 glyphs, and the other 50 keep 249 instead of being brought down to 99.
    for (int g = 250; g < 300; ++g) animation.push_back(249);
    Pages(s, {30, 30}, 0, {}, 150, animation);
    const Numbers all = Animation(300);
    Numbers first(all.begin(), all.begin() + 150), second(all.begin() + 150, all.begin() + 250);
    // Once sorted, a permutation of 0 to n - 1 has value j at place j, so a repeated or missing
    // index shows up. The sort works on copies, which leaves `all` in glyph order for the last
    // check.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    for (int j = 0; j < 150; ++j) ASSERT_EQ(first[j], j) << run;
    for (int j = 0; j < 100; ++j) ASSERT_EQ(second[j], j) << run;
    for (int g = 250; g < 300; ++g) ASSERT_EQ(all[g], 249) << "past the character count: kept";
  }
}

// ---- step 8 ----

class PositionsTest : public LayoutTest {
 public:
  static Numbers Xs(int n) { return Column(v_glyph_grid, n, kRecXOffset); }
};

TEST_F(PositionsTest, JustifiedLinesAndTheModelsBox) {
  Settings s;
  s.text = "aa bb cc dd";
  s.wrapWidth = 55;
  s.halign = 6;
  Build(s, 8);
  const double gap = 5.0 / 3;
  const Numbers xs = Xs(12);
  const Numbers expected = {0, 10, 20 + gap, 30 + 2 * gap, 40 + 2 * gap, 50 + 3 * gap, 0, 10, 20, 30, 40, 50};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(xs[i], expected[i], 1e-9) << i;
  EXPECT_EQ(Cell(v_glyph_grid, 5, kRecSeparation).Real(), 0) << "the dropped trailing space";
  // A glyph's y is its line's y plus half of what its height leaves of the line: 0 for a letter,
  // (20 - 0) / 2 = 10 for the terminator, hence 20 + 10 = 30.
  EXPECT_EQ(Column(v_glyph_grid, 12, kRecYOffset), (Numbers{0, 0, 0, 0, 0, 0, 20, 20, 20, 20, 20, 30}))
      << "centred in the line by its own font height (the terminator has none)";
  // Step 8 packs two numbers into the field, the index times 1000 plus the line within the page,
  // so the plain indexes of step 7 can be read only before it runs.
  EXPECT_EQ(Cell(v_glyph_grid, 6, kRecAnimationIndex).Real(), 6001) << "index 6, line 1 of its page";
  EXPECT_EQ(ModelMember(m_min_x).Real(), 0);
  // The extent leaves out the justify gaps: the second "b" ends at 50 + 10 / 3, yet the greatest x
  // is 50. Width and height are each one more than the span, 50 + 1 and 40 + 1.
  EXPECT_EQ(ModelMember(m_max_x).Real(), 50);
  EXPECT_EQ(ModelMember(m_width).Real(), 51);
  EXPECT_EQ(ModelMember(m_height).Real(), 41);

  // A line wider than the alignment width gets a negative gap (wrapping not applied).
  s.text = "aa bb\ncc";
  // The newline is the line's fourth word, so (30 - 50) / 3 is the gap, and glyph 3 has two gaps
  // before it.
  s.wrapWidth = 30;
  s.apply = false;
  Build(s, 8);
  EXPECT_NEAR(Xs(5)[3], 30 - 2 * 20.0 / 3, 1e-9);

  // A justified line of one word (a segment of a split word) gets no gap.
  s.text = "abcdefghij x";
  // The first segment, "abc", is 30 wide in a box of 35. With one word there are no gaps to divide
  // by, and the spare 5 stays at the end.
  s.wrapWidth = 35;
  s.apply = true;
  Build(s, 8);
  EXPECT_EQ(Xs(3), (Numbers{0, 10, 20}));
}

TEST_F(PositionsTest, TrailingSpacesCentringAndPinning) {
  Settings s;
  s.text = "ab cd";
  s.wrapWidth = 25;
  s.halign = 1;
  Build(s, 8);
  EXPECT_EQ(Xs(6), (Numbers{-10, 0, 10, -10, 0, 10})) << "centred without its trailing space";
  s.halign = 0;
  Build(s, 8);
  EXPECT_EQ(Cell(v_word_grid, 1, kWordWidth).Real(), 5) << "a left-aligned line keeps it (squeezed)";

  s.text = "ab  cd";
  s.wrapWidth = 35;
  s.halign = 1;
  Build(s, 8);
  EXPECT_EQ(Xs(4), (Numbers{-17, -7, 3, 13})) << "two whitespace words at the end: both kept";

  // Not wrapping: pinned alignments work against the widest line.
  s.text = "ab\ncdef";
  // The widest line, "cdef", is 40 and takes the place of the box: "ab" starts at (40 - 20) / 2 =
  // 10 when centred and at 40 - 20 = 20 when pinned right.
  s.wrapWidth = -1;
  s.halign = 4;
  Build(s, 8);
  EXPECT_EQ(Xs(8), (Numbers{10, 20, 30, 0, 10, 20, 30, 40}));
  s.halign = 5;
  Build(s, 8);
  EXPECT_EQ(Xs(2), (Numbers{20, 30}));
}

TEST_F(PositionsTest, RightToLeftParagraphs) {
  Settings s;
  s.text = "\xD7\x90\xD7\x90 \xD7\x91\xD7\x91";
  s.wrapWidth = 100;
  Build(s, 8);
  // The glyphs are listed in reading order, so x falls along the line; the first one covers 90 to
  // 100.
  EXPECT_EQ(Xs(6), (Numbers{90, 80, 70, 60, 50, 50})) << "ends at the alignment width";

  s.text = "\xD7\x90\xD7\x90 ab";
  Build(s, 8);
  EXPECT_EQ(Xs(5), (Numbers{90, 80, 70, 50, 60})) << "a left-to-right stretch keeps its reading order";
}

TEST_F(PositionsTest, ALineOfMoreThanAThousandGlyphsMovesWhole) {
  // The line's vertical shifts are computed in the scratch grid, made 1,000 entries wide.
  Settings s;
  s.text = std::string(1500, 'a');
  // The least height raises the line from 20 to 40, so each glyph moves down by (40 - 20) / 2 =
  // 10, those past the thousandth included.
  s.lineHeightMin = 40;
  Build(s, 8);
  const Numbers ys = Column(v_glyph_grid, 1500, kRecYOffset);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(ys[i], 10) << i;
}

TEST_F(PositionsTest, AnEmptyPageHasNoExtent) {
  Settings s;
  s.text = "ab";
  Build(s, 7);
  const Value page = script::NewStruct();
  // An end before the start makes a page with no lines. Its y extent is filled in by hand because
  // step 7, which writes those fields, has already run, and the page count must be raised for the
  // model to hold two pages.
  Target(page, p_line_start) = 1;
  Target(page, p_line_end) = 0;
  Target(page, p_min_y) = 0;
  Target(page, p_max_y) = 0;
  script::Member(model_.Object(), m_pages_array)[1] = page;
  Target(model_, m_pages) = 2;
  Step(qvl_Script___zavadizi_gen_8_position_glyphs);
  EXPECT_EQ(PageMember(page, p_min_x), 0);
  EXPECT_EQ(PageMember(page, p_max_x), 0);
  EXPECT_EQ(PageMember(Page(0), p_max_x), 20);
}

// ---- the whole build ----

TEST_F(LayoutTest, MixedTextsBuildWithEveryWordInALineAndEveryLineOnAPage) {
  const char* fragments[] = {"ab", " ", "  ", "\n", "[/page]", "[indent]", "[/indent]", "[fa_center]", "[fa_justify]",
                          "[pin_right]", "abcdefghijklmnopqrstuvwxyz", "\xD7\x90\xD7\x91", "\xD8\xA8\xD8\xA8", "!",
                          "(", "\xE0\xA4\xB0\xE0\xA5\x8D", "\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA5\x98", "'", "\""};
  // The fixed seed gives the same texts on every run, and the trace below prints the one that
  // fails.
  std::mt19937 random(78);
  for (int run = 0; run < 200; ++run) {
    Settings s;
    for (int k = 0; k < 12; ++k) s.text += fragments[random() % std::size(fragments)];
    // The differing moduli mix the options: run 9 has no wrapping, per-character mode, shuffling
    // and a set direction at once. Wrapped boxes are 40 to 139 wide, so the 26-letter fragment,
    // 260 wide, is too wide for each of them at full scale.
    s.wrapWidth = run % 3 == 0 ? -1 : 40 + double(random() % 100);
    s.wrapHeight = run % 4 == 0 ? 45 : -1;
    s.noPages = run % 5 == 1;
    s.perChar = run % 7 == 2;
    s.randomize = run % 6 == 3;
    s.bidi = run % 2 == 0 ? Value::Undefined() : Value(6);
    SCOPED_TRACE(s.text);
    Build(s);
    const double glyphs = Count(v_glyph_count), words = Count(v_word_count), lines = Count(v_line_count);
    ASSERT_GE(words, 1);
    ASSERT_LE(words, glyphs);
    ASSERT_LE(lines, words);
    // Fit-to-box can end with no line at all when a word is too wide at every scale, so the checks
    // on lines and pages leave those runs out.
    if (!s.noPages) {
      ASSERT_GE(lines, 1);
      // The lines cover the words in order, and the pages the lines.
      EXPECT_EQ(Cell(v_line_grid, 0, kLineFirstWord).Real(), 0);
      // Each line starts one word after the last word of the line before, so no word is skipped or
      // held twice.
      for (int l = 1; l < int(lines); ++l)
        ASSERT_EQ(Cell(v_line_grid, l, kLineFirstWord).Real(), Cell(v_line_grid, l - 1, kLineLastWord).Real() + 1);
      const int pages = int(ModelMember(m_pages).Real());
      EXPECT_EQ(PageMember(Page(pages - 1), p_line_end), lines - 1);
    }
    EXPECT_TRUE(std::isfinite(ModelMember(m_width).Real()));
    EXPECT_TRUE(std::isfinite(ModelMember(m_height).Real()));
  }
}

// ---- step 10 ----

TEST_F(LayoutTest, PaddingFlagsFollowTheAlignmentsUsed) {
  // Padding goes on the sides the text grows towards from its anchor: left for centre or right,
  // right for left or centre, and right as well when no alignment was used. Vertically 0 pads the
  // bottom, 2 the top and 1 both, while another value such as 5 pads neither.
  const struct {
    double valign;
    bool left, center, right;
    bool l, t, r, b;
  } cases[] = {
      {0, true, false, false, false, false, true, true},  {1, true, true, false, true, true, true, true},
      {2, true, false, true, true, true, true, false},    {0, false, false, true, true, false, false, true},
      {0, false, false, false, false, false, true, true}, {5, true, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valign);
    Begin(Settings{});
    Target(model_, m_valign) = c.valign;
    Target(State(), v_uses_left) = c.left;
    Target(State(), v_uses_center) = c.center;
    Target(State(), v_uses_right) = c.right;
    Step(qvl_Script___zavadizi_gen_10_set_padding_flags);
    EXPECT_EQ(ModelMember(m_pad_l).Bool(), c.l);
    EXPECT_EQ(ModelMember(m_pad_t).Bool(), c.t);
    EXPECT_EQ(ModelMember(m_pad_r).Bool(), c.r);
    EXPECT_EQ(ModelMember(m_pad_b).Bool(), c.b);
  }
  // Here the flags come from the build itself: a centred text pads both sides, and bottom
  // alignment pads the top alone.
  Settings s;
  s.text = "ab";
  s.halign = 1;
  s.valign = 2;
  Build(s);
  EXPECT_TRUE(ModelMember(m_pad_l).Bool());
  EXPECT_TRUE(ModelMember(m_pad_r).Bool());
  EXPECT_TRUE(ModelMember(m_pad_t).Bool());
  EXPECT_FALSE(ModelMember(m_pad_b).Bool());
}

}  // namespace layout_pages_test
}  // namespace
