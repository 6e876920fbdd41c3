// Whole texts laid out through zavadizi(text) on the packed fonts: breaks at the end of a text, indented
// lines, a word wider than what an indent leaves of the box, the first line's left offset, brackets
// before the first strong character, and colour literals, numbers or not.
#include <algorithm>
#include <cmath>
#include <string>

#include "element_fixture.h"

namespace {
namespace layout_text_test {

using namespace testing_textlib::element;
using testing_textlib::layout::Numbers;

script::Variable v_align("align"), v_wrap("wrap"), v_build("build"), v_starting_format("starting_format"),
    v_get_page_count("get_page_count"), v_get_line_count("get_line_count"), e_model("__model"),
    e_starting_colour("__starting_colour");
script::Variable m_pages_array("__pages_array"), m_min_x("__min_x"), m_max_x("__max_x"), m_max_y("__max_y"),
    m_min_y("__min_y"), m_width("__width"), p_max_x("__max_x");

constexpr double kFaLeft = 0, kFaCenter = 1, kFaRight = 2, kFaTop = 0, kFaMiddle = 1, kFaBottom = 2;

class TextLayoutTest : public ElementTest {
 public:
  // zavadizi(text), aligned, wrapped to `width` (none when negative) and built: its model. The generator
  // state's grids hold this build until the next one.
  Value Built(const std::string& text, double halign = kFaLeft, double valign = kFaTop, double width = -1,
              const char* font = nullptr) {
    const Value e = Z(text.c_str());
    if (font != nullptr) M(e, v_starting_format, font, Value::Undefined());
    M(e, v_align, halign, valign);
    if (width >= 0) M(e, v_wrap, width, -1);
    M(e, v_build);
    element_ = e;
    return Get(e, e_model);
  }
  static double Glyph(double i, int field) { return Cell(testing_textlib::layout::v_glyph_grid, i, field).Real(); }
  static double Advance(double i) { return Glyph(i, kRecSeparation); }
  // A glyph's pen x: its x less its own offset in the font.
  static double Pen(double i) { return Glyph(i, kRecXOffset) + Glyph(i, kRecNegXOffset); }
  double ElementCall(const script::Variable& method) { return M(element_, method).Real(); }

  Value element_;
};

TEST_F(TextLayoutTest, ATrailingLineOrPageBreakMakesNoLineOrPageOfItsOwn) {
  // The fallback font: every glyph advances 10.
  for (const char* text : {"ab\n", "ab[/page]", "\n"}) {
    SCOPED_TRACE(text);
    Built(text);
    EXPECT_EQ(ElementCall(v_get_page_count), 1);
    EXPECT_EQ(ElementCall(v_get_line_count), 1);
  }
  Built("ab\n\n");
  EXPECT_EQ(ElementCall(v_get_line_count), 2) << "the second break is a line";
  Built("ab[/page]cd");
  EXPECT_EQ(ElementCall(v_get_page_count), 2);

  // Aligned to the bottom or the middle, a trailing break stands as a trailing space does (both take
  // the font's line height).
  for (double valign : {kFaMiddle, kFaBottom}) {
    SCOPED_TRACE(valign);
    const double top = Get(Built("xy ", kFaLeft, valign), m_min_y).Real();
    EXPECT_EQ(Get(Built("xy\n", kFaLeft, valign), m_min_y).Real(), top);
    EXPECT_EQ(Get(Built("xy[/page]", kFaLeft, valign), m_min_y).Real(), top);
  }
}

TEST_F(TextLayoutTest, AnIndentedLineIsAsWideAsItsGlyphs) {
  // "ab c" and then "efgh" from the indent at 30: glyphs e to h are 5 to 8.
  const std::string text = "ab [indent]c\nefgh";
  const Value left = Built(text);
  EXPECT_EQ(Get(left, m_max_x).Real(), 70) << "the ink ends at 30 + 40";
  Value pages = Get(left, m_pages_array);
  EXPECT_EQ(Get(script::At(pages, 0).Get(), p_max_x).Real(), 70);
  const double e = Glyph(5, kRecXOffset);

  // Right aligned the line ends at the anchor as an unindented one does, 30 + 40 to the left; centred
  // it is centred in the room the indent leaves, (30 + 40) / 2 to the left.
  Built(text, kFaRight);
  EXPECT_EQ(Glyph(5, kRecXOffset), e - 70);
  Built(text, kFaCenter);
  EXPECT_EQ(Glyph(5, kRecXOffset), e - 35);
}

TEST_F(TextLayoutTest, IndentedLinesStayInTheBoxUnderEveryAlignment) {
  // Wrapped at 95: "ab cd ef " on line 0, then three lines from the indent at 30: "gh ij ", "kl mn ",
  // "op qr" (every glyph advances 10). The same words in Hebrew make a right-to-left paragraph, whose
  // indent stands at the lines' right end. A line's start and end: the least pen x of its glyphs and
  // the most pen x plus advance (a dropped trailing space has none, a justified line's stands after
  // the last gap). The model's extents count the glyphs once, without the justify gaps.
  const std::string latin = "ab [indent]cd ef gh ij kl mn op qr";
  const std::string hebrew =
      "\xD7\x90\xD7\x90 [indent]\xD7\x91\xD7\x91 \xD7\x92\xD7\x92 \xD7\x93\xD7\x93 \xD7\x94\xD7\x94 "
      "\xD7\x95\xD7\x95 \xD7\x96\xD7\x96 \xD7\x97\xD7\x97 \xD7\x98\xD7\x98";
  constexpr double kPinCentre = 4, kPinRight = 5, kFaJustify = 6;
  const struct {
    const char* name;
    bool rightToLeft;
    double halign;
    Numbers starts, ends;
    double minX, maxX;
  } cases[] = {
      // Pinned right, every line ends at the box's right edge.
      {"pin_right", false, kPinRight, {15, 45, 45, 45}, {95, 95, 95, 95}, 15, 95},
      {"fa_left", false, kFaLeft, {0, 30, 30, 30}, {90, 90, 90, 80}, 0, 90},
      {"fa_center: in the room the indent leaves", false, kFaCenter, {-40, -10, -10, -10}, {40, 40, 40, 40}, -40, 40},
      {"fa_right: at the anchor", false, kFaRight, {-80, -50, -50, -50}, {0, 0, 0, 0}, -80, 0},
      {"pin_centre: in the room the indent leaves", false, kPinCentre, {7, 37, 37, 37}, {87, 87, 87, 87}, 7, 87},
      {"fa_justify: the last line as pin_left", false, kFaJustify, {0, 30, 30, 30}, {95, 95, 95, 80}, 0, 80},
      {"right to left fa_left: the indent at the right", true, kFaLeft, {5, 5, 5, 15}, {95, 65, 65, 65}, 5, 95},
      {"right to left pin_right", true, kPinRight, {15, 15, 15, 15}, {95, 65, 65, 65}, 15, 95},
      {"right to left fa_center", true, kFaCenter, {-40, -40, -40, -40}, {40, 10, 10, 10}, -40, 40},
      {"right to left fa_right", true, kFaRight, {-80, -80, -80, -80}, {0, -30, -30, -30}, -80, 0},
      {"right to left pin_centre", true, kPinCentre, {7, 7, 7, 7}, {87, 57, 57, 57}, 7, 87},
      {"right to left fa_justify", true, kFaJustify, {0, 0, 0, 15}, {95, 65, 65, 65}, 0, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value model = Built(c.rightToLeft ? hebrew : latin, c.halign, kFaTop, 95);
    ASSERT_EQ(ElementCall(v_get_line_count), 4);
    ASSERT_EQ(LayoutTest::Count(testing_textlib::layout::v_overall_bidi), c.rightToLeft ? 6 : 4);
    Numbers starts(4, 1e9), ends(4, -1e9);
    const double glyphs = LayoutTest::Count(testing_textlib::layout::v_glyph_count) - 1;  // less the terminator
    for (double i = 0; i < glyphs; ++i) {
      const size_t line = size_t(std::fmod(Glyph(i, kRecAnimationIndex), 1000));
      ASSERT_LT(line, 4u);
      starts[line] = std::min(starts[line], Pen(i));
      ends[line] = std::max(ends[line], Pen(i) + Advance(i));
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(Get(model, m_min_x).Real(), c.minX);
    EXPECT_EQ(Get(model, m_max_x).Real(), c.maxX);
    EXPECT_EQ(Get(model, m_width).Real(), 1 + c.maxX - c.minX);
  }
}

TEST_F(TextLayoutTest, AWordWiderThanTheIndentLeavesStaysOnItsLine) {
  // Wrapped at 60: "ab " on line 0; "cdef" wraps to the indent at 30 and passes the box, so its space
  // hangs wholly outside; "ghij" opens line 2 at the indent and passes the box too.
  const Value model = Built("ab [indent]cdef ghij", kFaLeft, kFaTop, 60);
  ASSERT_EQ(ElementCall(v_get_line_count), 3);
  Numbers lines, x;
  for (int i = 0; i < 12; ++i) lines.push_back(std::fmod(Glyph(i, kRecAnimationIndex), 1000));
  EXPECT_EQ(lines, (Numbers{0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(Pen(8), 30) << "both lines start at the indent";
  EXPECT_EQ(Pen(3), 30);
  const double bottom = Get(model, m_max_y).Real();
  for (int i = 0; i < 12; ++i) EXPECT_LE(Glyph(i, kRecYOffset) + Glyph(i, kRecHeight), bottom + 1) << i;
  EXPECT_EQ(Advance(7), 0) << "the squeezed space is no narrower than nothing";
  EXPECT_EQ(Glyph(7, kRecWidth), 0);
}

TEST_F(TextLayoutTest, TheFirstLineCountsItsFirstGlyphsLeftOffset) {
  // In the proportional font "j" sits 1 to the left of its pen: both lines are shifted right by 1
  // and are as wide, so aligned right or centred the two lines' glyphs stand one above the other.
  for (double halign : {kFaLeft, kFaRight, kFaCenter}) {
    SCOPED_TRACE(halign);
    Built("jab\njab", halign, kFaTop, -1, "fnt_sans");
    ASSERT_EQ(Glyph(0, kRecNegXOffset), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Glyph(i, kRecXOffset), Glyph(i + 4, kRecXOffset)) << i;
  }
}

TEST_F(TextLayoutTest, BracketsBeforeTheFirstLetterAreReadAsTheLinesReadThem) {
  // "[[[" is a "[" and a tag: the Hebrew letter inside the tag does not decide the direction.
  Built("[[[\xD7\x90]ab cd");
  EXPECT_EQ(LayoutTest::Count(testing_textlib::layout::v_overall_bidi), 4);
  EXPECT_LT(Glyph(1, kRecXOffset), Glyph(4, kRecXOffset)) << "ab before cd";
  // "[[" then the letter: a "[" and the letter, which decides.
  Built("[[\xD7\x90 ab");
  EXPECT_EQ(LayoutTest::Count(testing_textlib::layout::v_overall_bidi), 6);
}

TEST_F(TextLayoutTest, ColourLiteralsThatAreNoNumbersKeepTheStartingColour) {
  // Hexadecimal digits are checked one by one; a decimal literal is whatever real reads of it, a
  // number's prefix included, and refused only where real refuses it.
  const struct {
    const char* text;
    int64_t rgb;  // -1: the starting colour
    const char* digits;
  } cases[] = {
      {"[#GGHHII]a", -1, "GGHHII"}, {"[#12XYZ]b", -1, "12XYZ"}, {"[#]c", -1, ""},
      {"[#00ff00]e", 0x00FF00, nullptr}, {"[$ABC]g", 0xBC0A00, nullptr},
      {"[d#65280]f", 0x00FF00, nullptr}, {"[D$16711680]h", 0xFF0000, nullptr},
      {"[d#255.0]i", 0x0000FF, nullptr}, {"[d#+255]j", 0x0000FF, nullptr}, {"[d#1e3]k", 1000, nullptr},
      {"[d#-5]l", 0xFFFFFB, nullptr}, {"[d#12ab]d", 12, nullptr}, {"[d#0x10]m", 16, nullptr},
      {"[d#ab12]n", -1, "ab12"}, {"[d#]o", -1, ""}, {"[d#.]p", -1, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    console.lines.clear();
    Built(c.text);
    // Font, alignment and colour at the start, then the literal's colour.
    ASSERT_EQ(LayoutTest::Count(testing_textlib::layout::v_control_count), 4);
    const int64_t start = Get(element_, e_starting_colour).ToInt64();
    const int64_t colour = Cell(testing_textlib::layout::v_control_grid, 3, 1).ToInt64();
    EXPECT_EQ(Cell(testing_textlib::layout::v_control_grid, 3, 0).Real(), kControlColour);
    if (c.digits == nullptr) {
      EXPECT_EQ(colour, 0xFF000000 | c.rgb);
      EXPECT_EQ(console.Texts().size(), 0u);
      continue;
    }
    EXPECT_EQ(colour, 0xFF000000 | start);
    const bool hex = c.text[1] != 'd';
    const std::string number = (hex ? "0x" : "") + std::string(c.digits);
    // The conversion error as real raises it for a text with no number, then the library's message.
    EXPECT_EQ(LinesWith("message : \"unable to convert string \"" + number + "\" to number\""), 1);
    EXPECT_EQ(LinesWith(std::string("Zavadizi: Error! \"") + c.digits + "\" could not be converted into a " +
                        (hex ? "hexcode" : "decimal")),
              1);
  }
}

}  // namespace layout_text_test
}  // namespace
