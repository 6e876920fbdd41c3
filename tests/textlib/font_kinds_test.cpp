// Every kind of font the runner draws, drawn through the runner's text builtins and through the text
// library and read back in pixels: packed fonts with and without smoothing and as a distance field,
// fonts made at run time from a font file (with and without their distance field) and from a
// sprite, and the built-in font. Multi-line text and spaces land on the same pixels on both paths in
// fonts of several faces and sizes, and the library's measures follow every setter that changes the
// layout.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "element_fixture.h"

namespace {
namespace font_kinds_test {

using namespace testing_textlib::element;
using testing_textlib::Lib;
using Pixels = testing_textlib::TextPixels;

script::Variable v_get_width("get_width"), v_get_height("get_height"), v_scale("scale"),
    v_line_spacing("line_spacing"), v_line_height("line_height"), v_starting_format("starting_format");

// A lit pixel's place, the ink's box and how far two inks agree.
struct Ink {
  std::vector<bool> lit;
  int width = 0, left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
  explicit Ink(const Pixels& p) : width(p.width) {
    for (size_t i = 0; i < p.abgr.size(); ++i) {
      lit.push_back(Pixels::IsLit(p.abgr[i]));
      if (!lit.back()) continue;
      const int x = int(i) % width, y = int(i) / width;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      ++count;
    }
  }
  // Pixels lit in both over pixels lit in either.
  double Overlap(const Ink& other) const {
    int both = 0, either = 0;
    for (size_t i = 0; i < lit.size() && i < other.lit.size(); ++i) {
      both += lit[i] && other.lit[i];
      either += lit[i] || other.lit[i];
    }
    return either > 0 ? double(both) / either : 0;
  }
  // The rows of each line's ink: each row's count of lit pixels.
  std::vector<int> Rows() const {
    std::vector<int> rows(lit.size() / size_t(std::max(width, 1)), 0);
    for (size_t i = 0; i < lit.size(); ++i) rows[i / size_t(width)] += lit[i];
    return rows;
  }
};

class FontKindsTest : public ElementTest {
 public:
  void TearDown() override {
    Call("draw_set_font", {-1});
    Call("draw_set_halign", {0});
    Call("draw_set_valign", {0});
    ElementTest::TearDown();
  }
  // The font asset of that name (asset_get_index finds an object of the same name first).
  static double FontIndex(const char* name) {
    for (int i = 0; i < 64; ++i)
      if (Call("font_exists", {i}).Bool() && std::string(Call("font_get_name", {i}).Text()) == name) return i;
    ADD_FAILURE() << "no font " << name;
    return -1;
  }
  // The library's font for a packed font after the gap, converted once.
  static double LibraryFont(const char* name) {
    const double index = FontIndex(name);
    if (!Lib(qvl_Script_zavadizi_font_exists, name).Bool()) Lib(qvl_Script___zavadizi_font_add_from_project, index);
    return index;
  }
  // What `draw` draws into a w x h surface cleared to transparent, read back whole through a buffer.
  template <class Draw>
  static Pixels Drawn(int w, int h, Draw&& draw) {
    const Value surface = Call("surface_create", {w, h});
    Call("surface_set_target", {surface});
    Call("draw_clear_alpha", {0, 0});
    draw();
    Call("surface_reset_target");
    const Value buffer = Call("buffer_create", {w * h * 4, 0, 1});  // fixed
    Call("buffer_get_surface", {buffer, surface, 0});
    Pixels out;
    out.width = w;
    out.abgr.resize(size_t(w) * size_t(h));
    std::memcpy(out.abgr.data(), Buffer_Get(buffer.ToInt32())->m_pData, out.abgr.size() * 4);
    Call("buffer_delete", {buffer});
    Call("surface_free", {surface});
    return out;
  }
  static Pixels Runner(const char* text, int w = 220, int h = 96) {
    return Drawn(w, h, [&] { Call("draw_text", {4, 4, text}); });
  }
  static Pixels Library(const char* text, int w = 220, int h = 96) {
    return Drawn(w, h, [&] { Lib(qvl_Script_draw_text_zavadizi, 4, 4, text, Value::Undefined()); });
  }
};

// One font, one line height, one space: multi-line text and text with spaces draw on the same
// pixels through draw_text and draw_text_zavadizi, and measure alike, in packed fonts of several
// faces and sizes, the one without smoothing among them.
TEST_F(FontKindsTest, LinesAndSpacesLandOnTheSamePixelsOnBothPaths) {
  for (const char* font : {"fnt_sans_14", "fnt_mono_9", "fnt_pixel", "fnt_sans", "zavadizi_fallback_font"}) {
    Call("draw_set_font", {LibraryFont(font)});
    for (const char* text : {"ab\ncd\nef", "a b  c d", "Wide words, far apart\nand a second line"}) {
      SCOPED_TRACE(std::string(font) + ": " + text);
      const Ink runner(Runner(text, 320, 110)), library(Library(text, 320, 110));
      ASSERT_GT(runner.count, 0);
      EXPECT_EQ(library.Rows(), runner.Rows()) << "each line's ink on the same rows";
      EXPECT_EQ(library.left, runner.left);
      EXPECT_EQ(library.right, runner.right) << "each glyph after a space where draw_text puts it";
      EXPECT_GE(library.Overlap(runner), 0.97);
      // The library's box counts its last column and row as well; string_width leaves the kerning
      // out (the larger faces kern "Wi" and "ar"), the library's width counts it.
      const double width = Call("string_width", {text}).Real() + 1;
      if (text[0] == 'W') EXPECT_NEAR(Lib(qvl_Script_string_width_zavadizi, text).Real(), width, 4);
      else EXPECT_EQ(Lib(qvl_Script_string_width_zavadizi, text).Real(), width);
      EXPECT_EQ(Lib(qvl_Script_string_height_zavadizi, text).Real(), Call("string_height", {text}).Real() + 1);
    }
  }
}

// A measure asked after a setter that changes the layout is the measure of the new layout, as a new
// element's is.
TEST_F(FontKindsTest, MeasuresFollowEverySetterThatChangesTheLayout) {
  // The draw font changed between two measures of one text.
  Call("draw_set_font", {LibraryFont("fnt_sans")});
  const double wide = Lib(qvl_Script_string_width_zavadizi, "Stale measure").Real();
  Call("draw_set_font", {LibraryFont("fnt_sans_14")});
  const double narrow = Lib(qvl_Script_string_width_zavadizi, "Stale measure").Real();
  EXPECT_LT(narrow, wide);
  EXPECT_EQ(narrow, Call("string_width", {"Stale measure"}).Real() + 1);
  EXPECT_EQ(Lib(qvl_Script_string_height_zavadizi, "Stale measure").Real(),
            Call("string_height", {"Stale measure"}).Real() + 1);

  // Setters on an element measured before them, against a new element given the same settings.
  struct Case {
    const char* name;
    std::function<void(const Value&)> set;
  };
  const Case cases[] = {
      {"scale", [&](const Value& e) { M(e, v_scale, 2); }},
      {"line_spacing", [&](const Value& e) { M(e, v_line_spacing, "200%"); }},
      {"line_height", [&](const Value& e) { M(e, v_line_height, 40, 40); }},
      {"starting_format", [&](const Value& e) { M(e, v_starting_format, "fnt_sans_14", Value::Undefined()); }},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "two\nlines";
    const Value measured = Z(text.c_str(), ("measured_" + std::to_string(id)).c_str());
    const double before = M(measured, v_get_width).Real() + M(measured, v_get_height).Real();
    c.set(measured);
    const Value fresh = Z(text.c_str(), ("fresh_" + std::to_string(id++)).c_str());
    c.set(fresh);
    EXPECT_EQ(M(measured, v_get_width).Real(), M(fresh, v_get_width).Real());
    EXPECT_EQ(M(measured, v_get_height).Real(), M(fresh, v_get_height).Real());
    EXPECT_NE(M(measured, v_get_width).Real() + M(measured, v_get_height).Real(), before);
  }
}

// Every kind of font through every path: the text's ink where its measures put it (a distance field
// drawn as the field it is, not as a line across the surface or a blur), the runner's paths alike,
// the library alike to draw_text, and a distance field alike to the smooth font of its face and size.
TEST_F(FontKindsTest, EveryKindOfFontDrawsItsTextOnEveryPath) {
  std::error_code ignored;
  testing_textlib::fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 testing_textlib::GameFolder() / "kinds_font.ttf", ignored);
  const double runTime = Call("font_add", {"kinds_font.ttf", 24, false, false, 32, 127}).Real();
  const double runTimeField = Call("font_add", {"kinds_font.ttf", 24, false, false, 32, 127}).Real();
  ASSERT_TRUE(Call("font_exists", {runTime}).Bool());
  Call("font_enable_sdf", {runTimeField, true});
  const double sprite = Lib(qvl_Script___zavadizi_font_add_sprite, Call("asset_get_index", {"spr_font_abc"}), 'A', true, 1).Real();
  ASSERT_TRUE(Call("font_exists", {sprite}).Bool());

  struct Kind {
    const char* name;
    double font;
    const char* text;
    bool library;  // the library draws it
  };
  const Kind kinds[] = {
      {"packed", LibraryFont("fnt_sans"), "Hola", true},
      {"packed without smoothing", LibraryFont("fnt_pixel"), "Hola", true},
      {"packed distance field", LibraryFont("fnt_sdf"), "Hola", true},
      {"run-time", runTime, "Hola", false},
      {"run-time distance field", runTimeField, "Hola", false},
      {"sprite", sprite, "ABCA", true},
      {"built-in", -1, "Hola", false},
  };
  const char* const paths[] = {"draw_text", "draw_text_ext", "draw_text_transformed", "draw_text_colour",
                               "draw_text_ext_transformed_colour"};
  std::vector<Ink> drawn;  // each kind's draw_text
  for (const Kind& kind : kinds) {
    Call("draw_set_font", {kind.font});
    const double width = Call("string_width", {kind.text}).Real(), height = Call("string_height", {kind.text}).Real();
    std::vector<Ink> inks;
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(kind.name) + " through " + path);
      const std::string p = path;
      const Ink ink(Drawn(160, 64, [&] {
        if (p == "draw_text") Call("draw_text", {8, 8, kind.text});
        else if (p == "draw_text_ext") Call("draw_text_ext", {8, 8, kind.text, -1, 1000});
        else if (p == "draw_text_transformed") Call("draw_text_transformed", {8, 8, kind.text, 1, 1, 0});
        else if (p == "draw_text_colour") Call("draw_text_colour", {8, 8, kind.text, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1});
        else Call("draw_text_ext_transformed_colour", {8, 8, kind.text, -1, 1000, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1});
      }));
      EXPECT_GT(ink.count, 2 * width) << "strokes, not a line";
      EXPECT_GE(ink.left, 8 - 2);
      EXPECT_LE(ink.right, 8 + width + 2);
      EXPECT_GE(ink.top, 8 - 2);
      EXPECT_LE(ink.bottom, 8 + height + 2);
      EXPECT_GE(ink.right - ink.left, width - 8) << "the whole text";
      if (!inks.empty()) EXPECT_GE(ink.Overlap(inks.front()), 0.95) << "as draw_text draws it";
      inks.push_back(ink);
    }
    if (kind.library) {
      SCOPED_TRACE(std::string(kind.name) + " through draw_text_zavadizi");
      const Ink library(Drawn(160, 64, [&] { Lib(qvl_Script_draw_text_zavadizi, 8, 8, kind.text, Value::Undefined()); }));
      EXPECT_GE(library.Overlap(inks.front()), 0.95) << "as draw_text draws it";
    }
    drawn.push_back(inks.front());
  }
  // A distance field traces the outline its smooth twin covers.
  EXPECT_GE(drawn[2].Overlap(drawn[0]), 0.9) << "packed distance field against packed";
  EXPECT_GE(drawn[4].Overlap(drawn[3]), 0.9) << "run-time distance field against run-time";
  EXPECT_GE(drawn[3].Overlap(drawn[0]), 0.9) << "run-time against packed";
  Call("font_delete", {runTime});
  Call("font_delete", {runTimeField});
  Lib(qvl_Script_zavadizi_font_delete, "spr_font_abc");
  Call("font_delete", {sprite});
}

}  // namespace font_kinds_test
}  // namespace

