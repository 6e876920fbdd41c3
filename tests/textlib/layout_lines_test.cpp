// Step 6 of a model build: lines with breaks, indents, split words, clamped heights and fit-to-box,
// on the synthetic monospace font (every glyph advances 10) or on hand-written words.
#include "layout_fixture.h"

namespace {
namespace layout_lines_test {

using namespace testing_textlib::layout;

struct L {
  double x, first, last, width, height;
  bool operator==(const L&) const = default;
};
std::ostream& operator<<(std::ostream& os, const L& l) {
  return os << "{" << l.x << "," << l.first << "," << l.last << "," << l.width << "," << l.height << "}";
}

// A hand-written word of one glyph: its class, width, height and first glyph's code.
struct HW {
  double found, width, height = kFontHeight, code = 'a';
};

class LinesTest : public LayoutTest {
 public:
  static std::vector<L> LineRows() {
    std::vector<L> out;
    for (int i = 0; i < int(Count(v_line_count)); ++i) {
      auto f = [&](int y) { return Cell(v_line_grid, i, y).Real(); };
      out.push_back(L{f(kLineX), f(kLineFirstWord), f(kLineLastWord), f(kLineWidth), f(kLineHeight)});
    }
    return out;
  }
  static Numbers WordColumn(int y) { return Column(v_word_grid, int(Count(v_word_count)) + 1, y); }
  static Numbers PageBreaks() { return Column(v_line_grid, int(Count(v_line_count)), kLinePageBreak); }

  // Step 1 on the settings, then hand-written words (glyph i is word i; no control records), then step 6.
  void Lines(const Settings& s, const std::vector<HW>& words) {
    Begin(s);
    Step(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves);
    for (size_t i = 0; i < words.size(); ++i) {
      SetCell(v_glyph_grid, i, kRecUnicode, words[i].code);
      SetCell(v_glyph_grid, i, kRecSeparation, words[i].width);
      SetCell(v_glyph_grid, i, kRecNegXOffset, 0);
      SetCell(v_glyph_grid, i, kRecControlCount, 0);
      SetCell(v_word_grid, i, kWordBidiFound, words[i].found);
      SetCell(v_word_grid, i, kWordBidi, words[i].found < 2 ? words[i].found : 4);
      SetCell(v_word_grid, i, kWordFirstGlyph, double(i));
      SetCell(v_word_grid, i, kWordLastGlyph, double(i));
      SetCell(v_word_grid, i, kWordWidth, words[i].width);
      SetCell(v_word_grid, i, kWordHeight, words[i].height);
    }
    SetCell(v_word_grid, words.size(), kWordFirstGlyph, double(words.size()));
    Target(State(), v_word_count) = double(words.size());
    Step(qvl_Script___zavadizi_gen_6_build_lines);
  }
};

TEST_F(LinesTest, LineHeightsAreClampedKeepingParity) {
  const struct {
    double content, min, max, height;
  } cases[] = {{7, 10, -1, 11}, {8, 10, -1, 10}, {15, -1, 12, 11}, {16, -1, 12, 12}, {12, 10, 14, 12}, {12.5, 10, 12, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Settings s;
    s.lineHeightMin = c.min;
    s.lineHeightMax = c.max;
    Lines(s, {{4, 10, c.content}});
    EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 0, 10, c.height}}));
  }
}

TEST_F(LinesTest, WrappingSpacesSqueezeAndTheModelsWidth) {
  Settings s;
  s.text = "aaa bbb ccc";
  s.wrapWidth = 75;
  Build(s, 6);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 3, 75, 20}, {0, 4, 4, 30, 20}}))
      << "the overflowing space stays on its line, squeezed to the box";
  EXPECT_EQ(Cell(v_word_grid, 3, kWordWidth).Real(), 5);
  EXPECT_EQ(Cell(v_glyph_grid, 7, kRecWidth).Real(), 5);
  EXPECT_EQ(Cell(v_glyph_grid, 7, kRecSeparation).Real(), 5);
  EXPECT_EQ(ModelMember(m_width).Real(), 75);
  EXPECT_TRUE(ModelMember(m_wrapped).Bool());
  EXPECT_TRUE(StateMember(v_uses_left).Bool());
  EXPECT_FALSE(StateMember(v_uses_center).Bool());

  s.apply = false;
  Build(s, 6);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 4, 110, 20}})) << "no wrapping applied";
  EXPECT_FALSE(ModelMember(m_wrapped).Bool());
}

TEST_F(LinesTest, NewlinesAndPageBreaks) {
  const HW a{4, 10}, newline{2, 0, kFontHeight, 10}, pageBreak{2, 0, kFontHeight, 0};
  Settings s;
  Lines(s, {a, newline, a, newline});
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 1, 10, 20}, {0, 2, 3, 10, 20}})) << "no empty last line";
  Lines(s, {a, newline, newline, a});
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 1, 10, 20}, {0, 2, 2, 0, 20}, {0, 3, 3, 10, 20}}));

  Lines(s, {a, pageBreak, a, a});
  EXPECT_EQ(PageBreaks(), (Numbers{0, 1}));
  Lines(s, {a, pageBreak});
  EXPECT_EQ(PageBreaks(), (Numbers{0})) << "no words follow the break";

  // A newline that overflows is wrapped like any other word.
  s.wrapWidth = 15;
  Lines(s, {a, {2, 10, kFontHeight, 10}, a});
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 0, 10, 20}, {0, 1, 1, 10, 20}, {0, 2, 2, 10, 20}}));
}

TEST_F(LinesTest, OverWideWordsSplitLeftToRightAndStayWholeRightToLeft) {
  Settings s;
  s.text = "x abcdefghij y";
  s.wrapWidth = 35;
  Build(s, 6);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 2, 30, 20}, {0, 3, 3, 30, 20}, {0, 4, 4, 30, 20}, {0, 5, 6, 35, 20},
                                        {0, 7, 7, 10, 20}}));
  EXPECT_EQ(Count(v_word_count), 8);
  EXPECT_EQ(WordColumn(kWordFirstGlyph), (Numbers{0, 1, 2, 3, 6, 9, 12, 13, 15}));
  EXPECT_EQ(WordColumn(kWordLastGlyph), (Numbers{0, 1, 2, 5, 8, 11, 12, 14, 15}));
  EXPECT_EQ(WordColumn(kWordWidth), (Numbers{10, 10, 10, 30, 30, 30, 5, 10, 0}));
  EXPECT_EQ(Column(v_glyph_grid, 12, kRecXOffset), (Numbers{0, 0, 0, 0, 10, 20, 0, 10, 20, 0, 10, 20}))
      << "each segment's glyphs from its own start";

  s.text = "\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90\xD7\x90 \xD7\x91\xD7\x91";
  Build(s, 6);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 0, 100, 20}, {0, 1, 2, 30, 20}})) << "kept whole, closing its line";
  EXPECT_EQ(Count(v_word_count), 3);
}

TEST_F(LinesTest, ASplitKeepsMoreThanAThousandWordsAfterIt) {
  // The words after a split word wait in the scratch grid, made 1,000 entries wide.
  Settings s;
  s.text = "abcdefghij";
  for (int i = 0; i < 1100; ++i) s.text += " b";
  s.wrapWidth = 35;
  Build(s, 6);
  ASSERT_EQ(Count(v_word_count), 2204) << "2,201 words, the first cut in four";
  EXPECT_EQ(Cell(v_word_grid, 1500, kWordFirstGlyph).Real(), 1506);
  EXPECT_EQ(Cell(v_word_grid, 2203, kWordFirstGlyph).Real(), 2209);
  EXPECT_EQ(Cell(v_word_grid, 2203, kWordLastGlyph).Real(), 2210);
  EXPECT_EQ(Cell(v_word_grid, 2204, kWordFirstGlyph).Real(), 2211) << "the row after the last word";
}

TEST_F(LinesTest, IndentsStartLaterLinesAtTheLineX) {
  Settings s;
  s.text = "ab [indent]cd ef [/indent]gh ij";
  s.wrapWidth = 55;
  Build(s, 6);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 3, 55, 20}, {30, 4, 5, 55, 20}, {30, 6, 7, 55, 20}, {0, 8, 8, 20, 20}}));
}

TEST_F(LinesTest, FitToBox) {
  Settings s;
  s.noPages = true;
  s.wrapWidth = 1000;
  s.wrapHeight = 0;
  s.text = "abc";
  Build(s, 6);
  EXPECT_EQ(ModelMember(m_fit_scale).Real(), 1.0 / 32) << "halved five times, then kept";

  s.wrapHeight = 1000;
  Build(s, 6);
  EXPECT_EQ(ModelMember(m_fit_scale).Real(), 1) << "fits at the largest scale: one pass";

  // 40 wide in a box of 30: 1 fails, 0.5 fits, 0.75 fits (40 is not wider than 40), 0.875, 0.8125 and
  // 0.78125 fail; the sixth pass goes back to 0.75, which the seventh confirms.
  s.text = "aaaa";
  s.wrapWidth = 30;
  s.wrapHeight = 100;
  Build(s, 6);
  EXPECT_EQ(ModelMember(m_fit_scale).Real(), 0.75);
  EXPECT_EQ(LineRows(), (std::vector<L>{{0, 0, 0, 40, 20}}));

  // A word too wide at every scale ends every pass before its line: no line at all; the pages step
  // makes one empty page (it read the line before line 0 and stopped the build with a runtime error).
  s.text = "abcdefghijklmnopqrstuvwxyz";
  s.wrapWidth = 1;
  Build(s);
  EXPECT_EQ(Count(v_line_count), 0);
  EXPECT_EQ(ModelMember(m_fit_scale).Real(), 1.0 / 32);
  ASSERT_EQ(ModelMember(m_pages).Real(), 1);
  EXPECT_EQ(PageMember(Page(0), p_line_count), 0);
  EXPECT_EQ(PageMember(Page(0), p_glyph_count), 0);
  EXPECT_EQ(PageMember(Page(0), p_max_x), 0);
  EXPECT_EQ(ModelMember(m_width).Real(), 1);
}

TEST_F(LinesTest, NoLineNoWidth) {
  Settings s;
  Lines(s, {{4, 999}});
  ASSERT_EQ(ModelMember(m_width).Real(), 999);
  Lines(s, {});
  EXPECT_EQ(Count(v_line_count), 0);
  EXPECT_EQ(ModelMember(m_width).Real(), 0) << "not the width an earlier build left in line row 0";
}

}  // namespace layout_lines_test
}  // namespace
