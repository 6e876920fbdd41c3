// The drawing shortcuts as the arena's HUD calls them (draw_text_zavadizi with four arguments under a
// draw colour and alpha, read back from the offscreen device), the draw state they apply, the font
// error of a font the library never loaded, the measuring shortcuts under fonts made at run time
// (also in a packed game run by the runner's entry), the element type test, the reveal and event
// methods of the element, and a packed game measuring many new texts a frame whose objects are all
// gone once the texts stop.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/Code_Function.h"
#include "objects/Event_Class.h"
#include "element_fixture.h"

namespace {
namespace element_shortcuts_test {

using namespace testing_textlib::element;
using script::At;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

script::Variable v_reveal("reveal"), v_get_reveal("get_reveal"), v_pre_update_typist("pre_update_typist"),
    v_get_events("get_events"), v_align("align"), v_get_left("get_left"), v_get_top("get_top"),
    v_get_right("get_right"), v_get_bottom("get_bottom"), v_get_width("get_width"), v_get_height("get_height"),
    v_get_bbox("get_bbox"), v_origin("origin"), v_transform("transform"), v_starting_format("starting_format"),
    v_get_glyph_count("get_glyph_count"), v_get_line_count("get_line_count"), v_wrap("wrap"),
    v_overwrite("overwrite");
script::Variable b_x("x"), b_left("left"), b_top("top"), b_right("right"), b_bottom("bottom"), b_width("width"),
    b_height("height"), b_x0("x0"), b_y0("y0"), b_x1("x1"), b_y3("y3"), e_bbox_matrix("__bbox_matrix"),
    e_bbox_dirty("__bbox_dirty"), e_model("__model");
script::Variable v_page("page"), v_get_page("get_page"), v_get_pages("get_pages"), v_get_page_count("get_page_count"),
    v_on_last_page("on_last_page"), v_get_wrapped("get_wrapped"), v_get_text("get_text"),
    v_get_glyph_data("get_glyph_data"), v_build("build"), v_animation_speed("animation_speed"),
    v_get_animation_speed("get_animation_speed"), v_is_animated("is_animated"),
    v_animation_tick_speed("animation_tick_speed"), v_animation_sync("animation_sync"),
    v_animation_wave("animation_wave"), v_animation_blink("animation_blink"), e_page("__page");
script::Variable v_region_detect("region_detect"), v_region_set_active("region_set_active"),
    v_region_get_active("region_get_active"), v_debug_draw_bbox("debug_draw_bbox"),
    v_get_bbox_revealed("get_bbox_revealed"), v_update_matrix("__update_matrix"), e_region_start("__region_glyph_start"),
    e_region_end("__region_glyph_end"), e_region_colour("__region_colour"), e_region_blend("__region_blend"),
    e_matrix_inverse("__matrix_inverse"), e_wrap_h("__wrap_max_height"), b_y("y"), v_get_model("__get_model");

// draw_rectangle's calls while recording, as "x1,y1,x2,y2" with the draw colour at the call.
std::vector<std::string> g_rectangles;
BuiltinRoutine g_drawRectangle = nullptr;
void RecordRectangle(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  std::string call;
  for (int32_t i = 0; i < 4 && i < argc; ++i) call += (i ? "," : "") + std::to_string(int(RValue_AsReal(&args[i])));
  g_rectangles.push_back(call);
  g_drawRectangle(result, self, other, argc, args);
}
script::Variable e_reveal("__tw_reveal"), e_reveal_window("__tw_reveal_window_array"), e_wrap_w("__wrap_max_width"),
    e_wrap_apply("__wrap_apply"), e_font("__starting_font"), e_colour("__starting_colour"),
    e_blend_colour("__blend_colour"), e_blend_alpha("__blend_alpha"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_cache_name("__cache_name");

class ShortcutsTest : public ElementTest {
 public:
  void TearDown() override {
    Call("draw_set_colour", {0xFFFFFF});
    Call("draw_set_alpha", {1});
    Call("draw_set_halign", {0});
    Call("draw_set_valign", {0});
    Call("draw_set_font", {-1});
    ElementTest::TearDown();
  }
  using Pixels = testing_textlib::TextPixels;
  // A frame's HUD text: draw_text_zavadizi(x, y, text, undefined) into a cleared surface.
  Pixels Hud(double x, double y, const char* text, int w = 160, int h = 32) {
    return DrawnOnSurface(w, h, [&] { Lib(qvl_Script_draw_text_zavadizi, x, y, text, Value::Undefined()); });
  }
};

TEST_F(ShortcutsTest, HudTextsUnderADrawColourAndAlpha) {
  const Pixels score = Hud(4, 4, "Score: 1250");
  ASSERT_GT(score.Lit(), 40);
  EXPECT_GT(score.Mean(0), 200);
  EXPECT_GT(score.Mean(1), 200);
  EXPECT_GT(score.Mean(2), 200);

  Call("draw_set_colour", {0x00FFFF});  // yellow
  const Pixels wave = Hud(4, 4, "Wave 3");
  ASSERT_GT(wave.Lit(), 20);
  EXPECT_GT(wave.Mean(0), 200);
  EXPECT_GT(wave.Mean(1), 200);
  EXPECT_LT(wave.Mean(2), 40);

  Call("draw_set_alpha", {0.5});
  const Pixels faint = Hud(4, 4, "Wave 3");
  EXPECT_LT(faint.MaxAlpha(), 0x90u) << "half alpha";
  EXPECT_GT(faint.Lit(0, 1 << 20, 0x10), 20);
  Call("draw_set_alpha", {1});
  Call("draw_set_colour", {0xFFFFFF});

  // A centred title: its middle at the draw position.
  Call("draw_set_halign", {1});
  const Pixels title = Hud(80, 4, "ARENA");
  const double middle = (title.LeftMost() + title.RightMost()) / 2.0;
  EXPECT_NEAR(middle, 80, 3);
  const Value element = Z("ARENA", "__draw_text_zavadizi__");
  EXPECT_EQ(Get(element, e_halign).Real(), 1);
  // The draw state's colour goes to the blend; the starting colour stays white.
  EXPECT_EQ(Get(element, e_colour).Real(), 0xFFFFFF);
  EXPECT_EQ(Get(element, e_blend_colour).Real(), 0xFFFFFF);
  EXPECT_EQ(std::string(Get(element, e_font).Text()), "zavadizi_fallback_font") << "no draw font: the default";
}

// The library and the runner draw a game-data font's glyphs on one baseline: each glyph's ink on
// the same rows, whether the runner's draw_text or draw_text_zavadizi draws it (apostrophes and
// quotes high, the hyphen at mid-height, descenders below the baseline), alone or among others.
TEST_F(ShortcutsTest, GlyphsStandOnTheRunnersBaseline) {
  Call("draw_set_font", {1});  // fnt_sans, rasterised by datapack
  // Each column's first and last row with ink (alpha above 0x40), -1 for an empty column.
  const auto columns = [](const Pixels& p) {
    std::vector<std::pair<int, int>> rows(size_t(p.width), {-1, -1});
    for (size_t i = 0; i < p.abgr.size(); ++i)
      if (Pixels::IsLit(p.abgr[i])) {
        auto& [top, bottom] = rows[i % size_t(p.width)];
        if (top < 0) top = int(i) / p.width;
        bottom = int(i) / p.width;
      }
    return rows;
  };
  for (const char* text : {"service's", "in-game", "Z-Yes", "X-Skip", "'\"gyp-H", "'", "-", "y"}) {
    SCOPED_TRACE(text);
    const Pixels runner = DrawnOnSurface(200, 48, [&] { Call("draw_text", {0, 0, text}); });
    const Pixels library = Hud(0, 0, text, 200, 48);
    EXPECT_EQ(columns(library), columns(runner));
    EXPECT_GT(runner.Lit(), 0);
  }
}

TEST_F(ShortcutsTest, ShortcutsKeepWhatTheyDoNotSet) {
  const Value surface = Call("surface_create", {64, 32});
  Call("surface_set_target", {surface});
  const Value drawn = Lib(qvl_Script_draw_text_zavadizi_ext, 0, 0, "kept settings", 100);
  EXPECT_TRUE(Same(Lib(qvl_Script_draw_text_zavadizi, 0, 0, "kept settings"), drawn));
  EXPECT_TRUE(Get(drawn, e_wrap_apply).Bool());
  EXPECT_EQ(Get(drawn, e_wrap_w).Real(), 100) << "still wrapped at 100";
  Lib(qvl_Script_draw_text_zavadizi, 0, 0, "kept settings", 5);
  Lib(qvl_Script_draw_text_zavadizi, 0, 0, "kept settings", Value::Undefined());
  EXPECT_EQ(Get(drawn, e_reveal).Real(), 5) << "still 5 revealed";
  Call("surface_reset_target");
  Call("surface_free", {surface});
  EXPECT_FALSE(Same(Z("kept settings"), drawn)) << "plain callers get an element of their own";
  EXPECT_EQ(std::string(Get(drawn, e_cache_name).Text()), "13:kept settings:__draw_text_zavadizi__");
}

TEST_F(ShortcutsTest, ADrawFontTheLibraryNeverLoaded) {
  // A font of the game data that the library converted (font 1): its name.
  Call("draw_set_font", {1});
  Call("surface_set_target", {Call("surface_create", {16, 16})});
  const Value drawn = Lib(qvl_Script_draw_text_zavadizi, 0, 0, "sans", Value::Undefined());
  EXPECT_EQ(std::string(Get(drawn, e_font).Text()), "fnt_sans");
  Call("surface_reset_target");

  // A font made at run time: the library error, naming it.
  // (Scripts open files inside the game's folders only.)
  std::error_code ignored;
  testing_textlib::fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 testing_textlib::GameFolder() / "runtime_font.ttf", ignored);
  const Value made = Call("font_add", {"runtime_font.ttf", 10, false, false, 32, 127});
  ASSERT_TRUE(Call("font_exists", {made}).Bool());
  const std::string name = Call("font_get_name", {made}).Text();
  Call("draw_set_font", {made});
  const std::string error = ErrorOf([&] { Lib(qvl_Script_draw_text_zavadizi, 0, 0, "runtime", Value::Undefined()); });
  EXPECT_NE(error.find("Font \"" + name + "\" does not exist in Zavadizi\n(Fonts added with font_add() are not supported)"),
            std::string::npos)
      << error;
  // A negative or missing font: the default, silently.
  Call("draw_set_font", {-1});
  Call("surface_set_target", {Call("surface_create", {16, 16})});
  EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_draw_text_zavadizi, 0, 0, "default", Value::Undefined()); }), "");
  Call("surface_reset_target");
  Call("font_delete", {made});
}

TEST_F(ShortcutsTest, TheElementTypeTest) {
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_is_text_element, Z("typed")).Bool());
  for (const Value& v : {Value(3), Value("text"), script::NewStruct(), Value::Undefined()})
    EXPECT_FALSE(Lib(qvl_Script_zavadizi_is_text_element, v).Bool());
  EXPECT_EQ(Lib(qvl_Script_zavadizi_is_text_element, Z("typed")).Kind(), uint32_t(kKindBool));
}

TEST_F(ShortcutsTest, RevealAndEvents) {
  const Value e = Z("reveal me");
  EXPECT_EQ(M(e, v_get_reveal).Kind(), uint32_t(kKindUndefined));
  EXPECT_TRUE(Same(M(e, v_reveal, 10), e));
  EXPECT_EQ(M(e, v_get_reveal).Real(), 10);
  Value window = Get(e, e_reveal_window);
  EXPECT_EQ(At(window, 0).Get().Real(), 10);
  M(e, v_reveal, Value::Undefined());
  EXPECT_EQ(Get(e, e_reveal).Kind(), uint32_t(kKindUndefined));
  window = Get(e, e_reveal_window);
  EXPECT_EQ(At(window, 0).Get().Kind(), uint32_t(kKindUndefined));
  // A typist that is no struct: nothing, the element back.
  for (const Value& v : {Value::Undefined(), Value(3), zavadizi::EmptyArray()})
    EXPECT_TRUE(Same(M(e, v_pre_update_typist, v), e));
  // No events: one shared empty array, also for an element without a model.
  const Value none = M(e, v_get_events, 0);
  EXPECT_EQ(Length(none), 0);
  EXPECT_EQ(M(Z(""), v_get_events, 3).Raw()->pRefArray, none.Raw()->pRefArray);
  EXPECT_EQ(M(Z("other"), v_get_events, 1, 0, true).Raw()->pRefArray, none.Raw()->pRefArray);
}

TEST_F(ShortcutsTest, TheBoxAndItsSizes) {
  // Ten glyphs of the layout font, 10 wide and 20 high each.
  const Value e = Z("xxxxxxxxxx", "box");
  M(e, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
  const double w = M(e, v_get_width).Real(), h = M(e, v_get_height).Real();
  ASSERT_GT(w, 90);
  ASSERT_GT(h, 15);
  const double left = M(e, v_get_left).Real(), top = M(e, v_get_top).Real();
  EXPECT_EQ(M(e, v_get_left, Value::Undefined()).Real(), left);
  EXPECT_EQ(M(e, v_get_left, 100).Real(), left + 100);
  EXPECT_EQ(M(e, v_get_right).Real(), left + w - 1);
  EXPECT_EQ(M(e, v_get_bottom).Real(), top + h - 1);

  // Origin (10, 5): the box moves, the size stays.
  M(e, v_origin, 10, 5);
  EXPECT_EQ(M(e, v_get_left).Real(), left - 10);
  EXPECT_EQ(M(e, v_get_top).Real(), top - 5);
  EXPECT_EQ(M(e, v_get_width).Real(), w);
  Value box = M(e, v_get_bbox, 3, 4);
  EXPECT_EQ(Get(box, b_x).Real(), 3);
  EXPECT_EQ(Get(box, b_left).Real(), 3 + left - 10);
  EXPECT_EQ(Get(box, b_width).Real(), w);
  EXPECT_EQ(Get(box, b_x1).Real(), Get(box, b_right).Real());
  EXPECT_EQ(Get(box, b_y3).Real(), Get(box, b_bottom).Real());

  // x scale 2: the box's width is 1 + twice the span, the raw width unchanged.
  M(M(e, v_origin, 0, 0), v_transform, 2, 1, 0);
  box = M(e, v_get_bbox);
  EXPECT_EQ(Get(box, b_width).Real(), 1 + 2 * (w - 1));
  EXPECT_EQ(M(e, v_get_width).Real(), w);
  // An angle of 90: width and height trade places, within single precision.
  M(e, v_transform, 1, 1, 90);
  box = M(e, v_get_bbox);
  EXPECT_NEAR(Get(box, b_width).Real(), h, 1e-3);
  EXPECT_NEAR(Get(box, b_height).Real(), w, 1e-3);
  EXPECT_NEAR(Get(box, b_top).Real(), -(w - 1) + top, 1e-3) << "counter-clockwise on the y-down screen";
  // 1.000001 counts as 1: the fast path, whose matrix is a translation.
  M(e, v_transform, 1.000001, 1, 0);
  box = M(e, v_get_bbox);
  Value matrix = Get(e, e_bbox_matrix);
  EXPECT_EQ(At(matrix, 0).Get().Real(), 1);
  EXPECT_EQ(Get(box, b_width).Real(), w);
  // Nothing changed: no refetch of the model.
  Set(e, e_model, Value::Undefined());
  M(e, v_get_width);
  EXPECT_EQ(Get(e, e_model).Kind(), uint32_t(kKindUndefined));

  // New text: the next query measures it, without a draw or a build in between.
  const Value grows = Z("xx", "grows");
  M(grows, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
  const double small = M(grows, v_get_width).Real();
  EXPECT_EQ(M(grows, v_get_width).Real(), small);
  M(grows, v_overwrite, "xxxxxxxx");
  EXPECT_GT(M(grows, v_get_width).Real(), small + 50);
  M(grows, v_build);
  EXPECT_GT(M(grows, v_get_width).Real(), small + 50);

  // An empty text: a box of 1 at the position.
  const Value empty = Z("");
  EXPECT_EQ(M(empty, v_get_width).Real(), 1);
  EXPECT_EQ(M(empty, v_get_height).Real(), 1);
  box = M(empty, v_get_bbox, 10, 20);
  EXPECT_EQ(Get(box, b_left).Real(), 10);
  EXPECT_EQ(Get(box, b_right).Real(), 10);
  EXPECT_EQ(Get(box, b_width).Real(), 1);
  EXPECT_EQ(Get(box, b_x0).Real(), 10);
  EXPECT_EQ(Get(box, b_y0).Real(), 20);
  EXPECT_EQ(M(empty, v_get_glyph_count).Real(), 0);
  EXPECT_EQ(M(empty, v_get_line_count).Real(), 0);
}

TEST_F(ShortcutsTest, MeasuringShortcuts) {
  Call("draw_set_font", {1});  // fnt_sans
  const double width = Lib(qvl_Script_string_width_zavadizi, "Hello there").Real();
  const Value plain = Z("Hello there");
  EXPECT_EQ(std::string(Get(plain, e_font).Text()), "fnt_sans") << "measuring sets the plain element's font";
  EXPECT_EQ(M(plain, v_get_width).Real(), width);
  EXPECT_EQ(Lib(qvl_Script_string_height_zavadizi, "Hello there").Real(), M(plain, v_get_height).Real());
  // A space of a packed font is as wide as the runner's own measure of it.
  EXPECT_EQ(Lib(qvl_Script_string_width_zavadizi, "WAVE 1").Real() - Lib(qvl_Script_string_width_zavadizi, "WAVE1").Real(),
            Call("string_width", {"WAVE 1"}).Real() - Call("string_width", {"WAVE1"}).Real());
  Call("surface_set_target", {Call("surface_create", {16, 16})});
  const Value drawn = Lib(qvl_Script_draw_text_zavadizi, 0, 0, "Hello there", Value::Undefined());
  Call("surface_reset_target");
  EXPECT_FALSE(Same(drawn, plain)) << "drawing and measuring use two elements";
  // Wrapped to a width: narrower and taller.
  const double narrow = Lib(qvl_Script_string_width_zavadizi_ext, "Hello there", 60).Real();
  EXPECT_LT(narrow, width);
  EXPECT_GT(Lib(qvl_Script_string_height_zavadizi_ext, "Hello there", 60).Real(),
            Lib(qvl_Script_string_height_zavadizi_ext, "Hello there", -1).Real());
  EXPECT_EQ(Lib(qvl_Script_string_length_zavadizi, "Hello there").Real(), 11);
  EXPECT_EQ(Lib(qvl_Script_string_length_zavadizi, "[c_red]Hi").Real(), 2) << "tags are no glyphs";
  // No draw font: the default.
  Call("draw_set_font", {-1});
  const double inDefault = Lib(qvl_Script_string_width_zavadizi, "Hello there").Real();
  EXPECT_EQ(std::string(Get(plain, e_font).Text()), "zavadizi_fallback_font");
  // A font made at run time measures without an error, in the default font.
  std::error_code ignored;
  testing_textlib::fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 testing_textlib::GameFolder() / "measured_font.ttf", ignored);
  const Value made = Call("font_add", {"measured_font.ttf", 14, false, false, 32, 127});
  ASSERT_TRUE(Call("font_exists", {made}).Bool());
  Call("draw_set_font", {made});
  double measured = -1;
  EXPECT_EQ(ErrorOf([&] { measured = Lib(qvl_Script_string_width_zavadizi, "Hello there").Real(); }), "");
  EXPECT_EQ(measured, inDefault);
  EXPECT_EQ(std::string(Get(plain, e_font).Text()), "zavadizi_fallback_font");
  Call("draw_set_font", {-1});
  Call("font_delete", {made});
}

// A macro that throws while its text is built, with a compiled script's try around the measure:
// the build that failed leaves no model behind under the text's name, so the next measure of the
// same text builds it again rather than finding a model without pages.
bool g_macroThrows = true;
QVL_SCRIPT_SIGNATURE(MacroThatThrows) {
  if (g_macroThrows) script::Throw(script::NewStruct());
  return script::Return(result, "x");
}

TEST_F(ShortcutsTest, AMacroThatThrowsLeavesNoModelBehind) {
  Lib(qvl_Script_zavadizi_add_macro, "test_m_throws", script::Method(MacroThatThrows));
  struct Case {
    const char* what;
    CompiledFunction measure;
  } cases[] = {{"string_length_zavadizi", qvl_Script_string_length_zavadizi},
               {"string_width_zavadizi", qvl_Script_string_width_zavadizi},
               {"string_height_zavadizi", qvl_Script_string_height_zavadizi}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = std::string("a[test_m_throws]b ") + c.what;
    g_macroThrows = true;
    bool caught = false;
    script::TryCatch([&] { Lib(c.measure, text.c_str()); }, [&](const script::Value&) { caught = true; });
    EXPECT_TRUE(caught);
    g_macroThrows = false;
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_string_length_zavadizi, text.c_str()); }), "");
    EXPECT_EQ(Lib(qvl_Script_string_length_zavadizi, text.c_str()).Real(), double(text.size() - 14))
        << "the macro's x in place of its tag";
  }
}

// Texts of more lines than the layout's grids were made for (1,000 rows): the line grid grows as
// the glyph, control and word grids do. A thousand newlines, and 400 words wrapped one a line.
TEST_F(ShortcutsTest, TextsOfMoreThanAThousandLines) {
  Call("draw_set_font", {1});  // fnt_sans
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "ab\n";
  lines += "ab";
  double height = 0;
  EXPECT_EQ(ErrorOf([&] { height = Lib(qvl_Script_string_height_zavadizi, lines.c_str()).Real(); }), "");
  const double one = Lib(qvl_Script_string_height_zavadizi, "ab").Real();
  EXPECT_GT(height, 1000 * (one - 2)) << "1,001 lines";
  EXPECT_EQ(M(Z(lines.c_str()), v_get_line_count).Real(), 1001);
  std::string words;
  for (int i = 0; i < 400; ++i) words += i > 0 ? " ab" : "ab";
  double width = -1;
  EXPECT_EQ(ErrorOf([&] { width = Lib(qvl_Script_string_width_zavadizi_ext, words.c_str(), 3).Real(); }), "");
  EXPECT_GT(width, 0);
  EXPECT_GT(Lib(qvl_Script_string_height_zavadizi_ext, words.c_str(), 3).Real(), 400 * (one - 2));
  Call("draw_set_font", {-1});
}

TEST_F(ShortcutsTest, PagesAndContent) {
  // Twelve words of the layout font, wrapped into a short box: several pages.
  const Value e = Z("aa bb cc dd ee ff gg hh ii jj kk ll", "pages");
  M(M(e, v_starting_format, testing_textlib::layout::kFont, Value::Undefined()), v_wrap, 50, 40);
  EXPECT_EQ(std::string(ErrorOf([&] { M(e, v_page, 2); })), "");
  EXPECT_EQ(M(e, v_get_page).Real(), 0) << "no model yet: page 0, no message";
  M(e, v_build);
  const double pages = M(e, v_get_page_count).Real();
  ASSERT_GE(pages, 3);
  EXPECT_TRUE(M(e, v_get_wrapped).Bool());
  EXPECT_FALSE(M(e, v_on_last_page).Bool());
  Set(e, e_bbox_dirty, false);
  console.lines.clear();
  EXPECT_TRUE(Same(M(e, v_page, 99), e));
  EXPECT_EQ(M(e, v_get_page).Real(), pages - 1);
  EXPECT_TRUE(M(e, v_on_last_page).Bool());
  EXPECT_TRUE(Get(e, e_bbox_dirty).Bool());
  ASSERT_EQ(console.Texts().size(), 1u);
  EXPECT_EQ(console.Texts()[0], "Zavadizi: Warning! Page 99.0000 is too big. Valid pages are from 0 to " +
                                    std::to_string(int(pages - 1)) + ".0000 (pages are 0-indexed)");
  M(e, v_page, -1);
  EXPECT_EQ(M(e, v_get_page).Real(), 0);
  EXPECT_EQ(console.Texts().back(), "Zavadizi: Warning! Cannot set a text element's page to less than 0");
  M(e, v_page, 1.5);
  EXPECT_EQ(M(e, v_get_page).Real(), 1.5);
  M(e, v_page, 1);
  EXPECT_GT(M(e, v_get_line_count).Real(), 0);
  EXPECT_EQ(M(e, v_get_line_count, Value::Undefined()).Real(), M(e, v_get_line_count, 1).Real());
  EXPECT_GT(M(e, v_get_glyph_count, 0).Real(), 0);
  EXPECT_NE(ErrorOf([&] { M(e, v_get_pages); }).find(".get_pages() has been replaced by .get_page_count()"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { M(e, v_get_text); }).find("Cannot get text, ZAVADIZI_ALLOW_TEXT_GETTER = <false>"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { M(e, v_get_glyph_count, 9); }).find("Page index 9 doesn't exist"), std::string::npos);

  // No model: fixed answers.
  const Value empty = Z("");
  EXPECT_EQ(M(empty, v_get_page_count).Real(), 0);
  EXPECT_TRUE(M(empty, v_on_last_page).Bool());
  EXPECT_FALSE(M(empty, v_get_wrapped).Bool());
  EXPECT_EQ(M(empty, v_get_text).Kind(), uint32_t(kKindNumber));
  EXPECT_EQ(M(empty, v_get_glyph_data, 0).Real(), 0);
  EXPECT_NE(ErrorOf([&] { M(empty, v_get_pages); }), "");
}

TEST_F(ShortcutsTest, AnimationSettings) {
  const Value e = Z("[wave]waving");
  EXPECT_TRUE(Same(M(e, v_animation_speed, 2), e));
  EXPECT_EQ(M(e, v_get_animation_speed).Real(), 2);
  EXPECT_TRUE(M(e, v_is_animated).Bool());
  EXPECT_FALSE(M(Z("still"), v_is_animated).Bool());
  EXPECT_FALSE(M(Z(""), v_is_animated).Bool());
  const struct {
    const script::Variable* method;
    const char* message;
  } retired[] = {{&v_animation_tick_speed, ".animation_tick_speed() has been replaced by .animation_speed()"},
                 {&v_animation_sync, ".animation_sync() has been removed\nPlease get in touch if this feature is "
                                     "essential for your project"},
                 {&v_animation_wave, ".animation_wave() has been replaced by zavadizi_anim_wave()"},
                 {&v_animation_blink, ".animation_blink() has been replaced by zavadizi_anim_blink()"}};
  for (const auto& r : retired) {
    SCOPED_TRACE(r.message);
    EXPECT_NE(ErrorOf([&] { M(e, *r.method, 1, 2); }).find(r.message), std::string::npos);
  }
  EXPECT_EQ(M(e, v_get_animation_speed).Real(), 2) << "nothing changed";
}

TEST_F(ShortcutsTest, RegionsDetectedAndActivated) {
  // Two regions in the layout font: "bb" over glyphs 3 to 4 and "dd" over 9 to 10, one line.
  const Value e = Z("aa [region,first]bb[/region] cc [region,second]dd[/region]", "regions");
  M(e, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
  Call("matrix_set", {2, Call("matrix_build_identity")});
  const double left = M(e, v_get_left).Real(), top = M(e, v_get_top).Real();
  // Drawn at (100, 100): a point is tested as the model point it came from.
  EXPECT_EQ(M(e, v_region_detect, 100, 100, 100 + left + 35, 100 + top + 10).Kind(), uint32_t(kKindString));
  EXPECT_EQ(std::string(M(e, v_region_detect, 100, 100, 100 + left + 35, 100 + top + 10).Text()), "first");
  EXPECT_EQ(std::string(M(e, v_region_detect, 100, 100, 100 + left + 95, 100 + top + 10).Text()), "second");
  EXPECT_EQ(M(e, v_region_detect, 100, 100, 100 + left + 5, 100 + top + 10).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(M(e, v_region_detect, 100, 100, 500, 500).Kind(), uint32_t(kKindUndefined));
  // The inverse is kept while the matrix stays.
  Set(e, e_matrix_inverse, Call("matrix_build", {-100 + 1000, -100, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(M(e, v_region_detect, 100, 100, 100 + left + 35, 100 + top + 10).Kind(), uint32_t(kKindUndefined))
      << "the cached inverse, not a new one";
  M(e, v_update_matrix, M(e, v_get_model, true), 0, 0);

  EXPECT_EQ(M(e, v_region_set_active, "second", 255, 0.5).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(std::string(M(e, v_region_get_active).Text()), "second");
  EXPECT_GT(Get(e, e_region_end).Real(), Get(e, e_region_start).Real());
  EXPECT_EQ(Get(e, e_region_colour).Real(), 255);
  EXPECT_EQ(Get(e, e_region_blend).Real(), 0.5);
  EXPECT_NE(ErrorOf([&] { M(e, v_region_set_active, "third", 1, 1); }).find("Region \"third\" not found"),
            std::string::npos);
  M(e, v_region_set_active, Value::Undefined());
  EXPECT_EQ(M(e, v_region_get_active).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Get(e, e_region_blend).Real(), 0);
  // Without a model: undefined, no error.
  const Value empty = Z("");
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(M(empty, v_region_detect, 0, 0, 1, 1).Kind(), uint32_t(kKindUndefined)); }), "");
  EXPECT_EQ(ErrorOf([&] { M(empty, v_region_set_active, "first", 1, 1); }), "");
}

TEST_F(ShortcutsTest, TheDebugBoxAndTheRevealedBox) {
  const testing_textlib::ReplacedBuiltin rectangles("draw_rectangle", RecordRectangle);
  g_drawRectangle = rectangles.original;
  ASSERT_NE(g_drawRectangle, nullptr);
  const Value e = Z("debug box");
  M(e, v_wrap, 200, 100);
  Call("draw_set_colour", {0x00FF00});
  const struct {
    double h, v;
    std::vector<std::string> outlines;
  } rows[] = {{0, 0, {"50,60,250,160", "51,61,249,159"}},
              {1, 1, {"-50,10,150,110", "-49,11,149,109"}},
              {2, 2, {"-150,-40,50,60", "-149,-39,49,59"}},
              {4, 0, {"50,60,250,160", "51,61,249,159"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.h);
    M(e, v_align, row.h, row.v);
    g_rectangles.clear();
    EXPECT_TRUE(Same(M(e, v_debug_draw_bbox, 50, 60), e));
    EXPECT_EQ(g_rectangles, row.outlines);
    EXPECT_EQ(Call("draw_get_colour").Real(), 0x00FF00) << "the draw colour comes back";
  }
  rectangles.Restore();

  // The revealed box: without a reveal, get_bbox's; with one, the model's switched-off getter.
  const Value plain = Z("revealed box");
  Value a = M(plain, v_get_bbox_revealed, 5, 6), b = M(plain, v_get_bbox, 5, 6);
  EXPECT_EQ(Get(a, b_left).Real(), Get(b, b_left).Real());
  EXPECT_EQ(Get(a, b_x).Real(), 5);
  M(plain, v_reveal, 3);
  EXPECT_NE(ErrorOf([&] { M(plain, v_get_bbox_revealed, 5, 6); })
                .find("Getting the revealed glyph bounding box requires ZAVADIZI_ALLOW_GLYPH_DATA_GETTER"),
            std::string::npos);
  const Value empty = Z("");
  M(empty, v_reveal, 3);
  a = M(empty, v_get_bbox_revealed, 5, 6);
  EXPECT_EQ(Get(a, b_left).Real(), 5);
  EXPECT_EQ(Get(a, b_bottom).Real(), 6);
  EXPECT_EQ(Get(a, b_width).Real(), 1);
  EXPECT_EQ(Get(a, b_x0).Real(), 5);
  EXPECT_EQ(Get(a, b_y3).Real(), 6);
}

// ---- run-time fonts in a packed game run by the runner's entry ----

QVL_FUNCTION(draw_set_font);
QVL_FUNCTION(font_add);
QVL_FUNCTION(font_add_sprite);
QVL_FUNCTION(font_add_sprite_ext);
QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(string);
QVL_FUNCTION(game_end);

// The fixtures' sprite font (frames A, B and C), the sprite font_add_sprite makes a font of.
constexpr double kSpriteFontAbc = 3;

// Every measuring shortcut with each kind of font a game makes at run time as the draw font: one
// line each, "measured <maker> <shortcut> <measure> <measure in the default font>".
QVL_EVENT(obj_measure_runtime_fonts, Create, 0) {
  QVL_FRAME;
  const Value fonts[] = {
      script::Call(self, other, fn_font_add, "DejaVuSans.ttf", 14, false, false, 32, 127),
      script::Call(self, other, fn_font_add_sprite, kSpriteFontAbc, double('A'), true, 1),
      script::Call(self, other, fn_font_add_sprite_ext, kSpriteFontAbc, "ABC", true, 1),
  };
  const char* const makers[] = {"font_add", "font_add_sprite", "font_add_sprite_ext"};
  const struct {
    const char* name;
    CompiledFunction function;
    bool ext;
  } shortcuts[] = {
      {"string_width_zavadizi", qvl_Script_string_width_zavadizi, false},
      {"string_height_zavadizi", qvl_Script_string_height_zavadizi, false},
      {"string_width_zavadizi_ext", qvl_Script_string_width_zavadizi_ext, true},
      {"string_height_zavadizi_ext", qvl_Script_string_height_zavadizi_ext, true},
  };
  const auto measure = [&](const auto& shortcut) {
    return shortcut.ext ? script::CallScript(shortcut.function, self, other, "Hello there", 40)
                        : script::CallScript(shortcut.function, self, other, "Hello");
  };
  for (size_t k = 0; k < std::size(fonts); ++k)
    for (const auto& shortcut : shortcuts) {
      script::Call(self, other, fn_draw_set_font, -1);
      const Value inDefault = measure(shortcut);
      script::Call(self, other, fn_draw_set_font, fonts[k]);
      const Value measured = measure(shortcut);
      script::Call(self, other, fn_show_debug_message,
                   Value("measured ") + makers[k] + " " + shortcut.name + " " +
                       script::Call(self, other, fn_string, measured) + " " +
                       script::Call(self, other, fn_string, inDefault));
    }
  script::Call(self, other, fn_game_end);
}

// Drawing with a font made at run time: the library's font error.
QVL_EVENT(obj_draw_runtime_font, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_draw_set_font,
               script::Call(self, other, fn_font_add, "DejaVuSans.ttf", 14, false, false, 32, 127));
  script::CallScript(qvl_Script_draw_text_zavadizi, self, other, 0, 0, "Hello", Value::Undefined());
  script::Call(self, other, fn_show_debug_message, "drawn with a run-time font");
  script::Call(self, other, fn_game_end);
}

// The measured lines of the run's output: each shortcut with each kind of font, each measure the
// default font's and above 0.
bool MeasuredAsTheDefaultFont(const std::string& output) {
  std::istringstream lines(output);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("measured ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 9));
    std::string maker, shortcut;
    double measured = -1, inDefault = -2;
    fields >> maker >> shortcut >> measured >> inDefault;
    if (measured != inDefault || measured <= 0) return false;
    ++rows;
  }
  return rows == 12;
}

// One folder per process (the death tests' children pack and run their own) with DejaVu Sans in it,
// gone when the process ends.
const testing_textlib::fs::path& GameFolderWithDejaVu() {
  static const testing_textlib::fs::path folder = [] {
    const testing_textlib::fs::path made =
        testing_textlib::fs::temp_directory_path() / ("shortcuts_" + std::to_string(getpid()));
    testing_textlib::fs::create_directories(made);
    std::error_code ignored;
    testing_textlib::fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", made / "DejaVuSans.ttf",
                                   testing_textlib::fs::copy_options::overwrite_existing, ignored);
    std::atexit([] {
      std::error_code ignored;
      testing_textlib::fs::remove_all(
          testing_textlib::fs::temp_directory_path() / ("shortcuts_" + std::to_string(getpid())), ignored);
    });
    return made;
  }();
  return folder;
}

// The game over the library's fixtures with one instance of `object` (whose events of this file are
// named by `events`, e.g. "Create_0") placed in its room, written into the folder; its file name.
std::string PackedWith(const testing_textlib::fs::path& folder, const char* object,
                       std::initializer_list<const char*> events) {
  const std::vector<uint8_t> image = testing_textlib::PackedGame(folder, [&](datapack::GameDescription& game) {
    datapack::ObjectInfo info;
    info.name = object;
    const std::vector<datapack::CodeEntryInfo>& entries = game.code->entries;
    for (const char* event : events) {
      const std::string name = std::string("qvl_Object_") + object + "_" + event;
      const int32_t type = std::string(event).rfind("Step_", 0) == 0 ? kEventStep : kEventCreate;
      for (uint32_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) info.events.push_back({type, 0, i, true});
    }
    ASSERT_EQ(info.events.size(), events.size()) << object;
    game.objects->push_back(info);
    datapack::RoomInfo& room = *(*game.rooms)[0];
    datapack::RoomInstanceInfo instance;
    instance.object = int32_t(game.objects->size() - 1);
    instance.id = int32_t(++game.header.lastInstanceId);
    room.instances.push_back(instance);
    for (datapack::RoomLayerInfo& layer : room.layers) layer.instances.push_back(instance.id);
  });
  const std::string file = (folder / (std::string(object) + ".win")).string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return file;
}

// The runner's entry on the game file, its debug output on the console; exits the process. Headless,
// the game runs its first room's Create events and ends; else its frames run (in SDL's offscreen
// video where there is no display) until it ends.
[[noreturn]] void RunGame(const std::string& file, bool headless) {
  std::vector<std::string> args = {"runner", "-game", file, "-outputdebugstring"};
  if (headless) args.push_back("-headless");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::exit(Runner_Main(int(argv.size()), argv.data()));
}

// The game over the library's fixtures with one object of this file placed in its room, run headless by
// the runner's entry with DejaVu Sans beside it: the measuring shortcuts measure under a font made by
// font_add, font_add_sprite or font_add_sprite_ext without an error, in the library's default font,
// and the game ends normally; the drawing shortcut stops the game with the library's font error.
TEST(ShortcutsDeathTest, RunTimeFontsMeasureInTheDefaultFontAndStopOnlyTheDrawing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* object;
    int exitCode;
    ::testing::Matcher<const std::string&> output;
  };
  const Case cases[] = {
      {"obj_measure_runtime_fonts", 0,
       ::testing::AllOf(::testing::Truly(MeasuredAsTheDefaultFont),
                        ::testing::Not(::testing::HasSubstr("Zavadizi:\n")))},
      {"obj_draw_runtime_font", 1,
       ::testing::AllOf(::testing::ContainsRegex("Font \"[^\"]+\" does not exist in Zavadizi"),
                        ::testing::Not(::testing::HasSubstr("drawn with a run-time font")))},
  };
  const testing_textlib::fs::path& folder = GameFolderWithDejaVu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string file = PackedWith(folder, c.object, {"Create_0"});
    EXPECT_EXIT(RunGame(file, true), ::testing::ExitedWithCode(c.exitCode), c.output);
  }
}

// ---- many new texts measured a frame, in a packed game run by the runner's entry ----

QVL_FUNCTION(gc_collect);
QVL_FUNCTION(gc_get_stats);
QVL_VARIABLE(num_objects_in_generation);

// The frames of the game below (one instance: a count, no script object, kept in C++).
int g_measuringFrame = 0;

// The objects alive, as gc_get_stats counts them in their generations.
Value LiveObjects(TdObjectBase* self, TdObjectBase* other) {
  const Value stats = script::Call(self, other, fn_gc_get_stats);
  Value counts = script::Target(stats, var_num_objects_in_generation).Get();
  Value live = 0;
  for (int32_t g = 0; g < 5; ++g) live = live + script::At(counts, g).Get();
  return live;
}

// A HUD that measures 100 new texts a frame for 30 frames, after five frames of the same 100 texts;
// then the texts stop. The objects alive are printed after the warm-up ("live before") and after
// the new texts have aged out of the library's caches, the caches' sweeps have gone round and
// gc_collect has run twice ("live after").
QVL_EVENT(obj_measure_new_texts, Step, 0) {
  QVL_FRAME;
  const int frame = g_measuringFrame++;
  const auto measure = [&](const std::string& prefix, int first) {
    for (int i = 0; i < 100; ++i)
      script::CallScript(qvl_Script_string_width_zavadizi, self, other, (prefix + std::to_string(first + i)).c_str());
  };
  if (frame < 5) measure("Label ", 0);
  if (frame == 5) script::Call(self, other, fn_gc_collect);
  if (frame == 7)
    script::Call(self, other, fn_show_debug_message,
                 Value("live before ") + script::Call(self, other, fn_string, LiveObjects(self, other)));
  if (frame >= 8 && frame < 38) measure("Score ", 1000000 + frame * 100);
  if (frame == 60 || frame == 140 || frame == 141) script::Call(self, other, fn_gc_collect);
  if (frame == 143) {
    script::Call(self, other, fn_show_debug_message,
                 Value("live after ") + script::Call(self, other, fn_string, LiveObjects(self, other)));
    script::Call(self, other, fn_game_end);
  }
}

// The two counts of the run's output, and whether the second is not above the first.
bool LiveObjectsFellBack(const std::string& output) {
  const size_t before = output.find("live before "), after = output.find("live after ");
  if (before == std::string::npos || after == std::string::npos) return false;
  const double b = std::atof(output.c_str() + before + 12), a = std::atof(output.c_str() + after + 11);
  return b > 0 && a > 0 && a <= b;
}

// 3,000 new texts measured with string_width_zavadizi (each a new element, model and page with its
// vertex buffer): once they have aged out and gc_collect has run twice, no more objects are alive
// than after the first five frames, when the same 100 texts were cached.
TEST(ShortcutsDeathTest, NewTextsMeasuredEveryFrameLeaveNoObjectsBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = PackedWith(GameFolderWithDejaVu(), "obj_measure_new_texts", {"Step_0"});
  EXPECT_EXIT(RunGame(file, false), ::testing::ExitedWithCode(0), ::testing::Truly(LiveObjectsFellBack));
}

}  // namespace element_shortcuts_test
}  // namespace
