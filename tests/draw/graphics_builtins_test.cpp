// The graphics builtins as compiled scripts call them: the registration order, display and window
// builtins on the null window, colours and switches, shapes' outline switches, draw_path, the frame
// rules A and B with the calling instance, the instance being drawn, the sprite checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/Runner_Main.h"
#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Names.h"
#include "gfx/Image_Decode.h"
#include "core/Timing.h"
#include "draw/Draw_Primitives.h"
#include "draw/Function_Graphics.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "draw_fixture.h"
#include "hero_sprites.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"
#include "objects/objects_fixture.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "graphics_builtins_fixture.h"

namespace {
namespace graphics_builtins_test {

using script::Value;
using testing_core::ErrorOf;
using testing_draw::DrawnShape;

// FN(draw_path) expands to script::Function f_draw_path("draw_path"): the name is both pasted into
// the variable and turned into the text it is looked up by, so the two can't drift apart. These
// are namespace-scope objects, constructed before main and so before any test runs; the ids are
// read later through Id() when a test makes its call.
#define FN(name) script::Function f_##name(#name)
FN(display_set_timing_method);
FN(display_get_timing_method);
FN(display_reset);
FN(display_mouse_set);
FN(display_mouse_get_x);
FN(display_mouse_get_y);
FN(display_set_sleep_margin);
FN(display_get_sleep_margin);
FN(window_set_visible);
FN(window_get_visible);
FN(window_get_visible_rects);
FN(window_set_caption);
FN(window_get_caption);
FN(window_set_colour);
FN(window_get_color);
FN(color_get_red);
FN(colour_get_red);
FN(make_colour_rgb);
FN(draw_set_colour);
FN(draw_set_alpha);
FN(draw_get_colour);
FN(draw_set_swf_aa_level);
FN(draw_get_swf_aa_level);
FN(draw_roundrect_ext);
FN(draw_triangle);
FN(draw_path);
FN(draw_sprite);
FN(draw_sprite_ext);
FN(draw_sprite_part);
FN(draw_sprite_pos);
FN(draw_sprite_tiled);
FN(draw_sprite_stretched);
FN(draw_self);
FN(sprite_get_uvs);
FN(sprite_get_texture);
FN(sprite_get_info);
FN(texture_get_uvs);
FN(texture_global_scale);
FN(surface_create);
FN(surface_resize);
FN(surface_set_target);
FN(surface_reset_target);
#undef FN

// ---- the registration order ----

struct Row {
  // The position in the table is checked as well as the name: row i must have the id of
  // display_get_width plus i.
  const char* name;
  // The registered argument count. It is -1 for surface_create, which the surface test below calls
  // with two arguments and with three.
  int32_t count;
};
// The registrar's rows in order; the skeleton rows (214-267) are inserted by the module that owns
// them.
const std::vector<Row>& ExpectedRows() {
  // Built on the first call and kept, so the reference returned stays valid for the rest of the
  // process.
  static const std::vector<Row> rows = {
      {"display_get_width", 0}, {"display_get_height", 0}, {"display_get_frequency", 0},
      {"display_get_orientation", 0}, {"display_reset", 2}, {"display_mouse_get_x", 0}, {"display_mouse_get_y", 0},
      {"display_mouse_set", 2}, {"draw_enable_drawevent", 1}, {"display_set_windows_alternate_sync", 1},
      {"display_set_ui_visibility", 1}, {"display_set_timing_method", 1}, {"display_get_timing_method", 0},
      {"display_set_sleep_margin", 1}, {"display_get_sleep_margin", 0},
      // window
      {"window_set_visible", 1}, {"window_get_visible", 0}, {"window_set_fullscreen", 1},
      {"window_get_fullscreen", 0}, {"window_set_showicons", 1}, {"window_get_showicons", 0},
      {"window_set_stayontop", 1}, {"window_get_stayontop", 0}, {"window_set_sizeable", 1},
      {"window_get_sizeable", 0}, {"window_set_showborder", 1}, {"window_get_showborder", 0},
      {"window_set_caption", 1}, {"window_get_caption", 0}, {"window_set_cursor", 1}, {"window_get_cursor", 0},
      {"window_set_color", 1}, {"window_set_colour", 1}, {"window_get_color", 0}, {"window_get_colour", 0},
      {"window_set_min_width", 1}, {"window_set_max_width", 1}, {"window_set_min_height", 1},
      {"window_set_max_height", 1}, {"window_set_position", 2}, {"window_set_size", 2},
      {"window_set_rectangle", 4}, {"window_center", 0}, {"window_default", 0}, {"window_get_x", 0},
      {"window_get_y", 0}, {"window_get_width", 0}, {"window_get_height", 0}, {"window_get_visible_rects", 4},
      {"window_mouse_get_x", 0}, {"window_mouse_get_y", 0}, {"window_mouse_set", 2},
      {"window_view_mouse_get_x", 1}, {"window_view_mouse_get_y", 1}, {"window_view_mouse_set", 3},
      {"window_views_mouse_get_x", 0}, {"window_views_mouse_get_y", 0}, {"window_views_mouse_set", 2},
      // screen and pixels
      {"screen_save", 1}, {"screen_save_part", 5}, {"draw_getpixel", 2}, {"draw_getpixel_ext", 2},
      // draw state, colours, shapes, primitives
      {"draw_set_color", 1}, {"draw_set_colour", 1}, {"draw_set_alpha", 1}, {"draw_get_color", 0},
      {"draw_get_colour", 0}, {"draw_get_alpha", 0}, {"make_color_rgb", 3}, {"make_colour_rgb", 3},
      {"make_color_hsv", 3}, {"make_colour_hsv", 3}, {"color_get_red", 1}, {"colour_get_red", 1},
      {"color_get_green", 1}, {"colour_get_green", 1}, {"color_get_blue", 1}, {"colour_get_blue", 1},
      {"color_get_hue", 1}, {"colour_get_hue", 1}, {"color_get_saturation", 1}, {"colour_get_saturation", 1},
      {"color_get_value", 1}, {"colour_get_value", 1}, {"merge_color", 3}, {"merge_colour", 3},
      {"draw_clear", 1}, {"draw_clear_alpha", 2}, {"draw_point", 2}, {"draw_point_color", 3},
      {"draw_point_colour", 3}, {"draw_line", 4}, {"draw_line_color", 6}, {"draw_line_colour", 6},
      {"draw_line_width", 5}, {"draw_line_width_color", 7}, {"draw_line_width_colour", 7}, {"draw_rectangle", 5},
      {"draw_rectangle_color", 9}, {"draw_rectangle_colour", 9}, {"draw_roundrect", 5},
      {"draw_roundrect_color", 7}, {"draw_roundrect_colour", 7}, {"draw_roundrect_ext", 7},
      {"draw_roundrect_color_ext", 9}, {"draw_roundrect_colour_ext", 9}, {"draw_triangle", 7},
      {"draw_triangle_color", 10}, {"draw_triangle_colour", 10}, {"draw_circle", 4}, {"draw_circle_color", 6},
      {"draw_circle_colour", 6}, {"draw_ellipse", 5}, {"draw_ellipse_color", 7}, {"draw_ellipse_colour", 7},
      {"draw_arrow", 5}, {"draw_button", 5}, {"draw_healthbar", 11}, {"draw_path", 4},
      {"draw_get_circle_precision", 0}, {"draw_set_circle_precision", 1}, {"draw_primitive_begin", 1},
      {"draw_primitive_begin_texture", 2}, {"draw_primitive_end", 0}, {"draw_vertex", 2},
      {"draw_vertex_color", 4}, {"draw_vertex_colour", 4}, {"draw_vertex_texture", 4},
      {"draw_vertex_texture_color", 6}, {"draw_vertex_texture_colour", 6},
      // sprite, font and texture information
      {"sprite_get_uvs", 2}, {"font_get_uvs", 2}, {"font_get_info", 1}, {"font_cache_glyph", 2},
      {"sprite_get_texture", 2}, {"sprite_get_info", 1}, {"font_get_texture", 1}, {"font_enable_sdf", 2},
      {"font_get_sdf_enabled", 1}, {"font_sdf_spread", 2}, {"font_get_sdf_spread", 1}, {"texture_get_width", 1},
      {"texture_get_height", 1}, {"texture_preload", 1}, {"texture_set_priority", 2},
      {"texture_global_scale", 1}, {"texture_get_uvs", 1},
      // text state, measuring and drawing
      {"draw_get_font", 0}, {"draw_set_font", 1}, {"draw_get_halign", 0}, {"draw_set_halign", 1},
      {"draw_get_valign", 0}, {"draw_set_valign", 1}, {"string_width", 1}, {"string_height", 1},
      {"string_width_ext", 3}, {"string_height_ext", 3}, {"draw_text", 3}, {"draw_text_ext", 5},
      {"draw_text_color", 8}, {"draw_text_colour", 8}, {"draw_text_ext_color", 10}, {"draw_text_ext_colour", 10},
      {"draw_text_transformed", 6}, {"draw_text_ext_transformed", 8}, {"draw_text_transformed_color", 11},
      {"draw_text_transformed_colour", 11}, {"draw_text_ext_transformed_color", 13},
      {"draw_text_ext_transformed_colour", 13},
      // sprites
      {"draw_self", 0}, {"draw_sprite", 4}, {"draw_sprite_ext", 9}, {"draw_sprite_pos", 11},
      {"draw_sprite_stretched", 6}, {"draw_sprite_stretched_ext", 8}, {"draw_sprite_part", 8},
      {"draw_sprite_part_ext", 12}, {"draw_sprite_general", 16}, {"draw_sprite_tiled", 4},
      {"draw_sprite_tiled_ext", 8}, {"shader_enable_corner_id", 1},
      // surfaces
      {"surface_create", -1}, {"surface_create_ext", 3}, {"surface_format_is_supported", 1},
      {"surface_get_format", 1}, {"surface_resize", 3}, {"surface_free", 1}, {"surface_exists", 1},
      {"surface_get_width", 1}, {"surface_get_height", 1}, {"surface_get_texture", 1}, {"surface_get_target", 0},
      {"surface_set_target", 1}, {"surface_get_target_ext", 1}, {"surface_set_target_ext", 2},
      {"surface_reset_target", 0}, {"surface_depth_disable", 1}, {"surface_get_depth_disable", 0},
      {"draw_surface", 3}, {"draw_surface_ext", 8}, {"draw_surface_stretched", 5},
      {"draw_surface_stretched_ext", 7}, {"draw_surface_part", 7}, {"draw_surface_part_ext", 11},
      {"draw_surface_general", 15}, {"draw_surface_tiled", 3}, {"draw_surface_tiled_ext", 7},
      {"surface_save", 2}, {"surface_save_part", 6}, {"surface_getpixel", 3}, {"surface_getpixel_ext", 3},
      {"surface_copy", 4}, {"surface_copy_part", 8},
      // vector anti-aliasing
      {"draw_enable_swf_aa", 1}, {"draw_set_swf_aa_level", 1}, {"draw_get_swf_aa_level", 0},
  };
  return rows;
}

// Takes the id of the first row and walks the registrations from there, so the group may start
// anywhere in the function table but must be contiguous. Adding, removing or moving a builtin in
// the registrar needs the same change in ExpectedRows.
TEST(GraphicsRegistrar, RowsNamesCountsAndAliasesInOrder) {
  const std::vector<Row>& rows = ExpectedRows();
  int32_t first = -1;
  ASSERT_TRUE(Function_Find("display_get_width", &first));
  // Stops here when the table is too short, before the loop asks for ids past its end.
  ASSERT_LE(first + int32_t(rows.size()), Function_Count());
  int32_t pairs = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    // No row has a count of -2, so an output that was not written fails the comparison instead of
    // matching by chance.
    int32_t count = -2;
    Function_Get(first + int32_t(i), &name, &routine, &count);
    // An assertion, not an expectation: one missing or extra row shifts all the later ones, and
    // only the first mismatch tells where.
    ASSERT_STREQ(name, rows[i].name) << "row " << i + 1;
    EXPECT_EQ(count, rows[i].count) << name;
    // Every "colour" name follows its "color" twin on the same routine with the same count.
    const std::string n = name;
    // The twin's name is rebuilt around the match, 6 being the length of "colour":
    // "draw_roundrect_colour_ext" becomes "draw_roundrect_" + "color" + "_ext", and
    // "colour_get_red", matched at 0, becomes "color_get_red".
    if (const size_t at = n.find("colour"); at != std::string::npos) {
      const char* twin = nullptr;
      BuiltinRoutine twinRoutine = nullptr;
      int32_t twinCount = -2;
      // The twin is the row directly before. The first row has no "colour" in its name, so this
      // does not step in front of the group.
      Function_Get(first + int32_t(i) - 1, &twin, &twinRoutine, &twinCount);
      EXPECT_EQ(std::string(twin), n.substr(0, at) + "color" + n.substr(at + 6)) << name;
      EXPECT_EQ(twinRoutine, routine) << name;
      EXPECT_EQ(twinCount, count) << name;
      ++pairs;
    }
  }
  // 32 pairs in all: the four skeleton pairs come with their module.
  EXPECT_EQ(pairs, 32 - 4);
  // The empty and zero routines are shared.
  auto routineOf = [&](const char* n) {
    // The names looked up below are all among the rows checked above, so the result of the search
    // is not tested again.
    int32_t id = -1;
    Function_Find(n, &id);
    BuiltinRoutine r = nullptr;
    const char* ignored = nullptr;
    int32_t c = 0;
    Function_Get(id, &ignored, &r, &c);
    return r;
  };
  // Sharing a routine does not mean sharing a count: window_default is registered with 0 arguments
  // and window_view_mouse_set with 3. The count belongs to the row, not to the routine.
  for (const char* n : {"window_set_showicons", "window_set_stayontop", "window_set_sizeable", "window_default",
                        "window_view_mouse_set", "window_views_mouse_set"})
    EXPECT_EQ(routineOf(n), routineOf("window_set_visible")) << n;
  // A second shared routine, used mostly by getters. display_set_ui_visibility is a setter by
  // name, yet it shares the routine too.
  for (const char* n : {"display_set_ui_visibility", "window_get_showicons", "window_get_stayontop",
                        "window_get_sizeable"})
    EXPECT_EQ(routineOf(n), routineOf("display_set_windows_alternate_sync")) << n;
}

// ---- builtins on the null window and the null device ----

class GraphicsBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  // The base fixture comes first and the rest is built on top of it: render state, device
  // generation, draw recording, and finally the window operations and the services that reach
  // them. TearDown takes these down roughly in reverse, so a new step here needs its counterpart
  // there.
  void SetUp() override {
    ObjectsTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    draw_.Start();
    plat::Window_SetOps(&plat::Window_NullOps());
    // The window builtins reach the runner's window routines, as the runner's start-up connects them.
    Runner_InstallWindowServices();
  }
  void TearDown() override {
    // The window has to go while the null operations that created it are still in place, and
    // before g_Display lets go of its pointer. It is null in tests that did not call
    // OpenNullWindow.
    if (window_ != nullptr) plat::Window_NullOps().destroy(window_);
    g_Display.window = nullptr;
    plat::Window_NullSetMonitors(0, nullptr);
    plat::Window_SetOps(nullptr);
    // Tests put their own functions into these global tables, such as roomSize and drawSkeleton.
    // Going back to the defaults keeps them from reaching the next test.
    g_WindowServices = WindowServices_Defaults();
    g_GraphicsNeighbours = GraphicsNeighbours_Defaults();
    g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
    g_DrawingInstance = nullptr;
    GR_Texture_FreeAll();
    draw_.Stop();
    g_Display.deviceGeneration = 0;
    world_.reset();
    ObjectsTest::TearDown();
  }
  // Calls a builtin through its table id with an array of value pointers. The pointers refer to
  // the elements of the initializer list, which live until the caller's full expression ends, so
  // they outlast the call but must not be kept. self is passed as both instances, and the result
  // starts as undefined, so a routine that sets nothing returns that.
  static Value Call(const script::Function& f, std::initializer_list<Value> args, TdObjectBase* self = nullptr) {
    std::vector<const RValue*> pointers;
    for (const Value& v : args) pointers.push_back(v.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), f.Id(), const_cast<RValue**>(pointers.data()));
    return result;
  }
  // For builtins whose result is a number. The kind is not checked here, so tests of other results
  // use Call and look at Kind() themselves.
  static double Num(const script::Function& f, std::initializer_list<Value> args, TdObjectBase* self = nullptr) {
    return Call(f, args, self).Real();
  }
  // Not part of SetUp because the mouse test needs to start without a window. It relies on the
  // null operations SetUp installed, and TearDown destroys the window.
  void OpenNullWindow() {
    window_ = plat::Window_NullOps().create("test", 320, 200);
    g_Display.window = window_;
  }

  // Held by pointer so that it can be created after the base SetUp and destroyed before the base
  // TearDown, which a plain member could not do.
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  testing_draw::DrawRecording draw_;
  plat::PlatWindow* window_ = nullptr;
};

TEST_F(GraphicsBuiltinsTest, TimingMethodAndDisplayReset) {
  // Starts from the state that reads back as method 0, so the ignored value 2 is seen to leave an
  // existing setting alone. The flag is global and is cleared again below.
  g_FrameTiming.sleepTiming = true;
  Call(f_display_set_timing_method, {2});
  EXPECT_EQ(Num(f_display_get_timing_method, {}), 0) << "2 changes nothing";
  Call(f_display_set_timing_method, {1});
  EXPECT_EQ(Num(f_display_get_timing_method, {}), 1);
  Call(f_display_set_timing_method, {0});
  EXPECT_EQ(Num(f_display_get_timing_method, {}), 0);
  g_FrameTiming.sleepTiming = false;

  // The level is the requested one when it shares a bit with the support mask, and 0 otherwise.
  // Mask 4 and request 3 have no bit in common, giving 0. Mask 6 and request 3 share bit 2, and
  // the level is then 3 itself, not 6 & 3 = 2. A request of 0x104 comes back as 4, without its
  // higher bits.
  struct Case {
    uint32_t mask;
    int32_t aa;
    int32_t level;
  } cases[] = {{4, 3, 0}, {6, 3, 3}, {6, 0x104, 4}, {0, 0, 0}};
  for (const Case& c : cases) {
    g_Display.msaaSupportMask = c.mask;
    // 99 is expected by none of the cases, so a reset that leaves the level untouched fails, also
    // in the cases that expect 0.
    g_Display.msaaLevel = 99;
    // Cleared for each case, so the 1 found afterwards comes from this very call: display_reset
    // records the wanted settings and starts the countdown to the change.
    g_DisplayChangeCountdown = 0;
    Call(f_display_reset, {c.aa, true});
    EXPECT_EQ(g_Display.msaaLevel, c.level) << c.mask << " " << c.aa;
    EXPECT_TRUE(g_Display.vsync);
    EXPECT_EQ(g_DisplayChangeCountdown, 1);
  }
  // These are process-wide globals that the fixture's TearDown does not put back, so the test does
  // it.
  g_Display.msaaSupportMask = 0;
  g_Display.msaaLevel = 0;
  g_Display.vsync = false;
  g_DisplayChangeCountdown = 0;
}

TEST_F(GraphicsBuiltinsTest, WindowVisibleCaptionColourAndMouse) {
  // window_set_visible is the empty routine that the registrar test finds shared, so hiding the
  // window has no effect and the getter still answers 1.
  Call(f_window_set_visible, {false});
  EXPECT_EQ(Num(f_window_get_visible, {}), 1);
  Call(f_window_set_caption, {"Arena"});
  EXPECT_STREQ(Call(f_window_get_caption, {}).Text(), "Arena");
  // Only the low 24 bits of the colour are kept: 0x7F123456 reads back as 0x123456.
  Call(f_window_set_colour, {int32_t(0x7F123456)});
  EXPECT_EQ(Num(f_window_get_color, {}), 0x123456);
  // The cursor moves only while the game window is active: none is open yet.
  Call(f_display_mouse_set, {40, 30});
  EXPECT_EQ(Num(f_display_mouse_get_x, {}), 0);
  // The same mouse call as above now takes effect; the open window is the only thing that changed.
  OpenNullWindow();
  Call(f_display_mouse_set, {40, 30});
  EXPECT_EQ(Num(f_display_mouse_get_x, {}), 40);
  EXPECT_EQ(Num(f_display_mouse_get_y, {}), 30);
  // Puts the cursor back at the origin, where the first reading in this test expects to find it.
  Call(f_display_mouse_set, {0, 0});
}

TEST_F(GraphicsBuiltinsTest, VisibleRectsOfTwoMonitors) {
  // Four numbers a monitor: left, top, width, height. The second starts at 1920 and is 1280 wide,
  // so its right edge in the results is 3200.
  const int32_t monitors[] = {0, 0, 1920, 1080, 1920, 0, 1280, 1024};
  plat::Window_NullSetMonitors(2, monitors);
  // The result has eight numbers for each monitor: the part of the given rectangle it shows, then
  // the monitor's own rectangle, both as left, top, right, bottom. In the second case the
  // rectangle from (1800, 100) to (2000, 2000) is cut to 1800..1920 by 100..1080 on the first
  // monitor and to 1920..2000 by 100..1024 on the second. A monitor that shows nothing of it gets
  // four zeros, as in the first case.
  struct Case {
    double x1, y1, x2, y2;
    std::vector<double> want;
  } cases[] = {
      {-500, -500, -10, -10, {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
      {1800, 100, 2000, 2000, {1800, 100, 1920, 1080, 0, 0, 1920, 1080, 1920, 100, 2000, 1024, 1920, 0, 3200, 1024}},
  };
  for (const Case& c : cases) {
    Value v = Call(f_window_get_visible_rects, {c.x1, c.y1, c.x2, c.y2});
    ASSERT_EQ(v.Kind(), uint32_t(kKindArray));
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    // Two monitors of eight numbers. It must hold before the loop below reads the items by index.
    ASSERT_EQ(a->GetLength(), 16);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a->GetItem(i)->val, c.want[size_t(i)]) << c.x1 << " #" << i;
  }
}

// display_set_sleep_margin takes what "-sleepmargin" takes, 0 to 1000 milliseconds: a longer margin
// turned whole frames into a busy spin, a negative one into nothing. Anything else keeps the margin
// and says so on the console.
TEST_F(GraphicsBuiltinsTest, TheSleepMarginIsBoundedAsTheOptionIs) {
  // The margin is a process-wide setting that the loop overwrites for every row, so the old value
  // is kept and put back at the end.
  const int32_t saved = Timing_GetSleepMargin();
  // 4294967306 is 2^32 + 10: cut to 32 bits it would be 10, the same as the margin before the
  // call, so only the message proves that it was refused. 1000.9 is accepted as 1000, which means
  // the fraction is dropped before it can count as too large. NaN is refused like a number out of
  // range.
  const struct {
    Value value;
    int32_t margin;  // read back after the call, from 10
    const char* said;
  } rows[] = {
      {5000, 10, "display_set_sleep_margin: 5000 is outside 0..1000 milliseconds; the margin stays 10\n"},
      {1001, 10, "display_set_sleep_margin: 1001 is outside 0..1000 milliseconds; the margin stays 10\n"},
      {-50, 10, "display_set_sleep_margin: -50 is outside 0..1000 milliseconds; the margin stays 10\n"},
      {4294967306.0, 10, "display_set_sleep_margin: 4.29497e+09 is outside 0..1000 milliseconds; the margin stays 10\n"},
      {std::nan(""), 10, "display_set_sleep_margin: nan is outside 0..1000 milliseconds; the margin stays 10\n"},
      {1000, 1000, ""},
      {1000.9, 1000, ""},
      {0, 0, ""},
      {20, 20, ""},
  };
  for (const auto& row : rows) {
    // Labels a failure with the expected message, or with the margin when no message is expected.
    // The temporary string lives until the trace object has been constructed, and by then gtest
    // has copied the text.
    SCOPED_TRACE(row.said[0] != 0 ? row.said : std::to_string(row.margin).c_str());
    Timing_SetSleepMargin(10);
    testing_core::CaptureConsole console;
    // The console is swapped for this one call only. That leaves the captured text with just what
    // the builtin said, and the global pointer is back before the local console goes out of scope.
    tagIConsole* debug = DebugConsole;
    DebugConsole = &console;
    Call(f_display_set_sleep_margin, {row.value});
    DebugConsole = debug;
    EXPECT_EQ(Num(f_display_get_sleep_margin, {}), row.margin);
    EXPECT_EQ(console.text, row.said);
  }
  Timing_SetSleepMargin(saved);
}

TEST_F(GraphicsBuiltinsTest, ColoursAndSwitches) {
  // The red part is the low byte: 300 is 256 + 44, so both spellings give 44.
  EXPECT_EQ(Num(f_colour_get_red, {300}), 44);
  EXPECT_EQ(Num(f_color_get_red, {300}), 44);
  // The parts are neither clamped nor masked when they are put together: a red of 300 gives 300,
  // which spills into the green byte.
  EXPECT_EQ(Num(f_make_colour_rgb, {300, 0, 0}), 300);
  Call(f_draw_set_colour, {65280});
  Call(f_draw_set_alpha, {0.5});
  // 65280 is 0x00FF00. It comes back unchanged although the alpha was set to 0.5, so the getter
  // reports the colour without the alpha.
  EXPECT_EQ(Num(f_draw_get_colour, {}), 65280);
  // The level is clamped to 0..1: 3 becomes 1 and -1 becomes 0. 0.25 is exact in binary floating
  // point, so comparing it for equality is sound.
  for (const auto& [level, kept] : {std::pair{3.0, 1.0}, std::pair{-1.0, 0.0}, std::pair{0.25, 0.25}}) {
    Call(f_draw_set_swf_aa_level, {level});
    EXPECT_EQ(Num(f_draw_get_swf_aa_level, {}), kept) << level;
  }
  Call(f_draw_set_swf_aa_level, {1});
}

TEST_F(GraphicsBuiltinsTest, FloatOutlineSwitches) {
  // draw_roundrect_ext and draw_triangle take the outline as a float: above 0 is an outline.
  auto drawn = [&](const script::Function& f, std::initializer_list<Value> args) {
    // Drawn() hands over the recorded shapes and empties the record, so this call throws away
    // whatever was drawn before.
    draw_.Drawn();
    Call(f, args);
    std::vector<std::pair<int32_t, size_t>> out;
    // The primitive type and the vertex count are enough to tell an outline from a filled shape;
    // positions play no part in this comparison.
    for (const DrawnShape& s : draw_.Drawn()) out.emplace_back(s.primitive, s.vertices.size());
    return out;
  };
  for (const script::Function* f : {&f_draw_roundrect_ext, &f_draw_triangle}) {
    const bool round = f == &f_draw_roundrect_ext;
    // The last argument is the outline switch. 0.5 is the telling value: turned into an integer it
    // would be 0 and the shape would be filled, whereas it must give the same shapes as 1.
    const auto filled = round ? drawn(*f, {0, 0, 40, 30, 5, 5, 0}) : drawn(*f, {0, 0, 40, 0, 0, 30, 0});
    const auto half = round ? drawn(*f, {0, 0, 40, 30, 5, 5, 0.5}) : drawn(*f, {0, 0, 40, 0, 0, 30, 0.5});
    const auto one = round ? drawn(*f, {0, 0, 40, 30, 5, 5, 1}) : drawn(*f, {0, 0, 40, 0, 0, 30, 1});
    // Without this, a filled shape that drew nothing at all would still count as different from
    // the outline.
    ASSERT_FALSE(filled.empty());
    EXPECT_EQ(half, one) << (round ? "roundrect" : "triangle");
    EXPECT_NE(half, filled) << (round ? "roundrect" : "triangle");
  }
}

TEST_F(GraphicsBuiltinsTest, DrawPathDrawsAStripEveryFourPixelsShortOfTheEnd) {
  Path_Init();
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_path, {0, 0, 0, true}); }), "Trying to drawn non-existing path.");
  // A straight line of 100 pixels, open and closed (closed: out to (50, 0) and back).
  const int32_t open = Path_Add(), closed = Path_Add();
  CPath* o = Path_Find(open);
  // A new path is closed unless told otherwise: the second path is left as created, and its length
  // of 100 includes the way back from (50, 0).
  o->SetClosed(false);
  o->AddPoint(0, 0, 100);
  o->AddPoint(100, 0, 100);
  CPath* c = Path_Find(closed);
  c->AddPoint(0, 0, 100);
  c->AddPoint(50, 0, 100);
  ASSERT_EQ(o->GetLength(), 100);
  ASSERT_EQ(c->GetLength(), 100);
  // A half-transparent colour and a depth other than 0, so that the vertices show whether they
  // really took both from the draw state.
  Call(f_draw_set_colour, {255});
  Call(f_draw_set_alpha, {0.5});
  SetCurrentDepth(7);
  draw_.Drawn();
  struct Case {
    int32_t path;
    bool absolute;
    float x, y;
    int32_t vertices;
  };
  // One vertex for every four pixels gives 100 / 4 = 25 on the open path, and the closed one has
  // one more, 26. The first case passes (30, 30) together with absolute, to show that the position
  // is then ignored.
  for (const Case& k : {Case{open, true, 30, 30, 25}, Case{open, false, 10, 20, 25}, Case{closed, true, 0, 0, 26}}) {
    EXPECT_EQ(ErrorOf([&] { Call(f_draw_path, {k.path, k.x, k.y, k.absolute}); }), "");
    const std::vector<DrawnShape> drawn = draw_.Drawn();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].primitive, kPrLineStrip);
    EXPECT_EQ(drawn[0].format, kVertexFormatColour);
    ASSERT_EQ(drawn[0].vertices.size(), size_t(k.vertices)) << k.path;
    // Absolute: at the path's own place; relative: moved to start at (x, y).
    const float ox = k.absolute ? 0 : k.x, oy = k.absolute ? 0 : k.y;
    for (int32_t i = 0; i < k.vertices; ++i) {
      // The vertices divide the length by their own number, so the end is not reached: the last of
      // 25 lies at 100 * 24 / 25 = 96. On the closed path vertex 13 of 26 lies at distance 50, the
      // turning point, and vertex 14 at 53.85 is already on its way back, at x = 46.15.
      const float d = 100.0f * float(i) / float(k.vertices);  // the distance along at t = i / N
      const float along = k.path == closed && d > 50 ? 100 - d : d;
      const testing_draw::DrawnVertex& v = drawn[0].vertices[size_t(i)];
      EXPECT_NEAR(v.x, ox + along, 1e-3) << k.path << " vertex " << i;
      EXPECT_EQ(v.y, oy);
      EXPECT_EQ(v.z, 7);
      EXPECT_EQ(v.colour, Draw_GetColour());
    }
  }
  // The loop compares the vertices with Draw_GetColour() and would pass just as well if the alpha
  // had been lost on both sides; this rules that out.
  EXPECT_NE(Draw_GetColour() >> 24, 0xFFu) << "the draw alpha is in the vertices' colour";
  // Shorter than 2 pixels: N rounds to 0 and nothing is drawn, for a closed path too.
  c->ChangePoint(1, 0.75f, 0, 100);
  // The far point is now at 0.75, so out and back makes 1.5 pixels, and 1.5 / 4 rounds to 0. The
  // extra vertex of a closed path must not bring a strip back.
  Call(f_draw_path, {closed, 0, 0, true});
  EXPECT_TRUE(draw_.Drawn().empty());
  // The depth is global, and later shapes would otherwise be drawn at 7.
  SetCurrentDepth(0);
  Path_Init();
}

// ---- sprites with the calling instance ----

constexpr int32_t kPage = 64;

// Adds to the base fixture one white 64 x 64 page with a hero sprite of four 16 x 16 frames and a
// skeleton sprite without ordinary frames. The hero's frames lie side by side from the left, so
// the texture coordinates of a drawn quad tell which frame was used.
class SpriteBuiltinsTest : public GraphicsBuiltinsTest {
 protected:
  void SetUp() override {
    GraphicsBuiltinsTest::SetUp();
    // Starts from an empty texture table, so that what other code left there has no say in the
    // page created next.
    GR_Texture_ClearTable();
    std::vector<uint8_t> pixels(size_t(kPage) * kPage * 4, 0xFF);
    texture_ = GR_Texture_CreateFromData(kPage, kPage, pixels.data(), pixels.size(), kSurfaceRGBA8);
    GR_SetView(0, 0, 100, 100, 0);
    // The object has to be loaded before Drawer can create instances: Drawer asks for object 0.
    ASSERT_TRUE(LoadObjects({Object("obj_gb_drawer")}));
    ASSERT_NO_FATAL_FAILURE(testing_draw::LoadHeroAndSkeleton(Sprite("spr_gb_hero", 16, 16, 8, 8, 1, 4),
                                                            Sprite("spr_gb_skeleton", 16, 16), "graphics", texture_,
                                                            &sprites_));
    hero_ = Sprite_Find("spr_gb_hero");
    skeleton_ = Sprite_Find("spr_gb_skeleton");
    // The game data's page entries, as the texture-page reader lists them.
    for (int32_t k = 0; k < 4; ++k) GR_Texture_RegisterPageEntry(Sprite_Data(hero_)->FrameEntry(k));
  }
  void TearDown() override {
    // The registered entries are the hero sprite's own, so the list is emptied before the base
    // class starts taking things down.
    GR_Texture_ClearPageEntries();
    GraphicsBuiltinsTest::TearDown();
  }
  // The frame of the one quad drawn, from its texture coordinates; -1 when nothing was drawn.
  int32_t FrameDrawn() {
    const std::vector<DrawnShape> s = draw_.Drawn();
    if (s.empty()) return -1;
    // More than one shape fails the test, but the frame of the first is still returned, so the
    // caller's message shows it as well.
    EXPECT_EQ(s.size(), 1u);
    // Left edge divided by the frame width: frame 2 starts at pixel 32, so u is 0.5 and 0.5 * 64 /
    // 16 = 2. Rounding absorbs small errors in u.
    return int32_t(std::lround(s[0].vertices[0].u * kPage / 16));
  }
  // Creates a fresh instance of object 0 with the given image index. It sets no sprite; tests that
  // need one assign i_spriteindex afterwards.
  CInstance* Drawer(float imageIndex) {
    CInstance* i = Create(0, 50, 50);
    i->i_imageindex = imageIndex;
    return i;
  }
  TdObjectBase* Self(CInstance* i) { return reinterpret_cast<TdObjectBase*>(i); }

  // Belongs to the fixture and not to SetUp, so the data the sprites were loaded from lasts as
  // long as the test does.
  std::vector<uint8_t> sprites_;
  int32_t texture_ = -1, hero_ = -1, skeleton_ = -1;
};

TEST_F(SpriteBuiltinsTest, FrameRulesAAndB) {
  // The sprite has four frames and numbers wrap, so -2 is frame 2 under both rules. -1 stands for
  // the calling instance's image index: 2.6 shows frame 2. With an index of -1.5, rule B must
  // floor to -2, which wraps to 2; truncation would give -1 and frame 3. draw_sprite_pos does not
  // replace -1, so it wraps to frame 3 although the image index is 1.
  struct Case {
    const char* what;
    const script::Function* f;
    double subimage;
    float imageIndex;
    int32_t frame;
  } cases[] = {
      {"A: -1 is the image index, unfloored", &f_draw_sprite, -1, 2.6f, 2},
      {"A: within the epsilon of -1", &f_draw_sprite, -1.000001, 2.6f, 2},
      {"A: -2 wraps", &f_draw_sprite, -2, 0.0f, 2},
      {"A: ext", &f_draw_sprite_ext, -1, 1.2f, 1},
      {"B: -1 is the image index floored", &f_draw_sprite_part, -1, 2.6f, 2},
      {"B: floored, not truncated", &f_draw_sprite_part, -1, -1.5f, 2},
      {"B: -2 is the second-to-last", &f_draw_sprite_part, -2, 0.0f, 2},
      {"B: stretched", &f_draw_sprite_stretched, -1, 3.9f, 3},
      {"pos: -1 passed on, the last frame", &f_draw_sprite_pos, -1, 1.0f, 3},
  };
  for (const Case& c : cases) {
    CInstance* self = Drawer(c.imageIndex);
    // Clears the record so that FrameDrawn sees only the quad of this case.
    draw_.Drawn();
    // The builtins take different argument lists, so each gets its own call, with as many
    // arguments as its row registers.
    if (c.f == &f_draw_sprite)
      Call(*c.f, {hero_, c.subimage, 50, 50}, Self(self));
    else if (c.f == &f_draw_sprite_ext)
      Call(*c.f, {hero_, c.subimage, 50, 50, 1, 1, 0, 0xFFFFFF, 1}, Self(self));
    else if (c.f == &f_draw_sprite_part)
      Call(*c.f, {hero_, c.subimage, 0, 0, 8, 8, 50, 50}, Self(self));
    else if (c.f == &f_draw_sprite_stretched)
      Call(*c.f, {hero_, c.subimage, 0, 0, 32, 32}, Self(self));
    else
      Call(*c.f, {hero_, c.subimage, 0, 0, 16, 0, 16, 16, 0, 16, 1}, Self(self));
    EXPECT_EQ(FrameDrawn(), c.frame) << c.what;
  }
}

TEST_F(SpriteBuiltinsTest, DrawSpriteExtMakesSelfTheInstanceBeingDrawnOnlyForItsOwnSprite) {
  // Static because the function installed below captures nothing and can only reach variables of
  // static storage. It is cleared since it would keep its contents if the test ran again in the
  // same process.
  static std::vector<CInstance*> seen;
  seen.clear();
  // A skeleton sprite is drawn through this hook, which makes it the place to look at
  // g_DrawingInstance while the draw is still going on.
  g_SpriteDrawNeighbours.drawSkeleton = [](CSprite*, float, float, float, float, float, float, uint32_t, float) {
    seen.push_back(g_DrawingInstance);
  };
  // Both instances draw the skeleton, but only this one has it as its own sprite. The other one
  // has the hero, and outer stands for an instance already being drawn when the calls are made.
  CInstance* own = Drawer(0);
  own->i_spriteindex = skeleton_;
  CInstance* other = Drawer(0);
  other->i_spriteindex = hero_;
  CInstance* outer = Drawer(0);
  g_DrawingInstance = outer;
  Call(f_draw_sprite_ext, {skeleton_, 0, 1, 2, 1, 1, 0, 0xFFFFFF, 1}, Self(own));
  Call(f_draw_sprite_ext, {skeleton_, 0, 1, 2, 1, 1, 0, 0xFFFFFF, 1}, Self(other));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], own);
  // Drawing a sprite that is not its own leaves no instance being drawn: neither the caller nor
  // the outer one shows through.
  EXPECT_EQ(seen[1], nullptr);
  EXPECT_EQ(g_DrawingInstance, outer) << "restored after each call";
  // draw_self sets it to none afterwards.
  Call(f_draw_self, {}, Self(own));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], own);
  // Unlike draw_sprite_ext, draw_self does not bring back what was there before.
  EXPECT_EQ(g_DrawingInstance, nullptr);
}

// Compiled scripts passing nine numbers reach draw_sprite_ext's number entry: it draws and reports as
// the routine does with the same numbers (the frame rule, a sprite index and a colour truncated, the
// colour's top bits dropped, a missing sprite).
TEST_F(SpriteBuiltinsTest, DrawSpriteExtTakesNumbersAsTheRoutineTakesThem) {
  // An index past the last sprite, so nothing can be found under it.
  const double missing = Sprite_Count() + 5;
  // Each row is sent down both routes with the same instance. 0.75 is added to the index to show
  // that it is cut and not rounded, and 0xAB00FF00 is too large for a signed 32-bit integer, so
  // the colour must survive the conversion with its low 24 bits intact.
  struct Case {
    const char* what;
    double sprite, subimage, x, xscale, angle, colour, alpha;
    float imageIndex;
  } cases[] = {
      {"frame rule A", double(hero_), -1, 50, 1, 0, 0xFFFFFF, 1, 2.6f},
      {"a fraction of a sprite index, scaled and turned", hero_ + 0.75, 1, 40.5, 1.5, 30, 0x00FF00, 0.5f, 0},
      {"the colour's top bits", double(hero_), 3, 50, -1, 0, double(0xAB00FF00u), 1, 0},
      {"a missing sprite", missing, 0, 50, 1, 0, 0xFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CInstance* self = Drawer(c.imageIndex);
    draw_.Drawn();
    // First route: Call builds values and goes through the function table by id.
    const std::string routineError = ErrorOf([&] {
      Call(f_draw_sprite_ext, {c.sprite, c.subimage, c.x, 60, c.xscale, 2, c.angle, c.colour, c.alpha}, Self(self));
    });
    const std::vector<DrawnShape> byRoutine = draw_.Drawn();
    const std::string entryError = ErrorOf([&] {
      // Second route: plain numbers go to script::Call, without the array of values that Call
      // makes.
      script::Call(Self(self), Self(self), f_draw_sprite_ext, c.sprite, c.subimage, c.x, 60, c.xscale, 2, c.angle,
                   c.colour, c.alpha);
    });
    const std::vector<DrawnShape> byEntry = draw_.Drawn();
    // Equal errors would also be found if both routes kept silent; the last line of the test makes
    // sure that a missing sprite does raise one.
    EXPECT_EQ(entryError, routineError);
    EXPECT_EQ(byRoutine.size(), c.sprite == missing ? 0u : 1u);
    // The loop indexes both lists with the size of one, so the sizes have to agree first.
    ASSERT_EQ(byEntry.size(), byRoutine.size());
    for (size_t k = 0; k < byEntry.size(); ++k) {
      ASSERT_EQ(byEntry[k].vertices.size(), byRoutine[k].vertices.size());
      for (size_t v = 0; v < byEntry[k].vertices.size(); ++v) {
        const testing_draw::DrawnVertex& a = byEntry[k].vertices[v];
        const testing_draw::DrawnVertex& b = byRoutine[k].vertices[v];
        // Exact equality is intended: both routes should do the same arithmetic on the same
        // numbers, so even the last bit must agree.
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.u, b.u);
        EXPECT_EQ(a.v, b.v);
        EXPECT_EQ(a.colour, b.colour);
      }
    }
  }
  // The number entry must also report the missing sprite when there is no calling instance.
  EXPECT_NE(ErrorOf([&] { script::Call(nullptr, nullptr, f_draw_sprite_ext, missing, 0, 0, 0, 1, 1, 0, 0, 1); }), "");
}

TEST_F(SpriteBuiltinsTest, MissingSpritesSkeletonsAndTheTiledBuiltinsWithoutARoom) {
  const int32_t missing = Sprite_Count() + 5;
  // Its sprite is never assigned, which is why draw_self below reports a missing sprite too.
  CInstance* self = Drawer(0);
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite, {missing, 0, 0, 0}, Self(self)); }),
            "Trying to draw non-existing sprite.");
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite_part, {skeleton_, 0, 0, 0, 8, 8, 0, 0}, Self(self)); }),
            "draw_sprite_part: not supported for skeleton based sprites");
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite_stretched, {skeleton_, 0, 0, 0, 8, 8}, Self(self)); }),
            "draw_sprite_stretched: not supported for skeleton based sprites");
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_self, {}, Self(self)); }), "Trying to draw non-existing sprite.");
  // No room runs: draw_sprite_tiled does nothing at all, even for a missing sprite.
  draw_.Drawn();
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite_tiled, {missing, 0, 0, 0}, Self(self)); }), "");
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite_tiled, {hero_, 0, 0, 0}, Self(self)); }), "");
  EXPECT_TRUE(draw_.Drawn().empty());
  // Returning true stands for a running room, here 32 x 32 pixels. TearDown restores the default
  // function.
  g_GraphicsNeighbours.roomSize = [](int32_t* w, int32_t* h) {
    *w = 32;
    *h = 32;
    return true;
  };
  Call(f_draw_sprite_tiled, {hero_, 0, 0, 0}, Self(self));
  EXPECT_FALSE(draw_.Drawn().empty());
  // The same call that was silent above now raises the error, so the room is asked for before the
  // sprite is looked up.
  EXPECT_EQ(ErrorOf([&] { Call(f_draw_sprite_tiled, {missing, 0, 0, 0}, Self(self)); }),
            "Trying to draw non-existing sprite.");
}

std::vector<double> Reals(const Value& v) {
  std::vector<double> out;
  // Anything but an array gives an empty vector, so a wrong result fails the comparison instead of
  // being read as an array.
  if (v.Kind() != kKindArray) return out;
  for (int32_t i = 0; i < v.Raw()->pRefArray->GetLength(); ++i) out.push_back(v.Raw()->pRefArray->GetItem(i)->val);
  return out;
}
// A member of a struct value; unset when it has none.
const RValue* Member(const Value& v, const char* name) {
  // Stands in for a missing member, so callers can look at the kind without a null check. It is
  // shared and set to unset again on each call. A pointer to a real member points into the struct
  // and is valid only while the value passed in lives.
  static RValue unset;
  RValue_InitUnset(&unset);
  const int32_t id = Variable_FindSlot(name);
  // The id is negative when no variable of that name is known.
  if (v.Kind() != kKindStruct || id < 0) return &unset;
  const RValue* slot = v.Raw()->pObj->GetSlot(id);
  return slot != nullptr ? slot : &unset;
}

TEST_F(SpriteBuiltinsTest, UVsAndTextures) {
  // Frame 3 of the 64 x 64 page: x 48..64, y 0..16.
  const std::vector<double> frame3 = {0.75, 0, 1, 0.25, 0, 0, 1, 1};
  // An image index of 3.7 floors to 3, the frame whose left edge is 48 / 64 = 0.75 and whose
  // bottom is 16 / 64 = 0.25.
  CInstance* self = Drawer(3.7f);
  EXPECT_EQ(Reals(Call(f_sprite_get_uvs, {hero_, -1}, Self(self))), frame3) << "floor(image_index)";
  EXPECT_EQ(Reals(Call(f_sprite_get_uvs, {hero_, 7}, Self(self))), frame3) << "7 wraps to 3";
  EXPECT_EQ(ErrorOf([&] { Call(f_sprite_get_uvs, {skeleton_, 0}); }), "sprite_get_uvs: not supported for vector sprites");
  EXPECT_EQ(ErrorOf([&] { Call(f_sprite_get_uvs, {Sprite_Count() + 3, 0}); }),
            "Trying to get texture from non-existing sprite.");
  EXPECT_EQ(ErrorOf([&] { Call(f_sprite_get_texture, {skeleton_, 0}); }),
            "sprite_get_texture: not supported for skeleton based sprites");
  // The handle is a pointer value that leads to the frame's page entry, so the frame's coordinates
  // come back out of it.
  Value handle = Call(f_sprite_get_texture, {hero_, 3});
  EXPECT_EQ(handle.Kind(), uint32_t(kKindPtr));
  EXPECT_EQ(Reals(Call(f_texture_get_uvs, {handle})), frame3);
  const std::vector<double> defaults = {0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(Reals(Call(f_texture_get_uvs, {texture_})), defaults) << "a texture id";
  // A value that only looks like an address is no page entry.
  Value stray = Value::Undefined();
  // An address nothing was registered under. The builtin has to compare it with the known page
  // entries and answer with the defaults, since reading from it could crash.
  RValue_InitPointer(stray.Raw(), reinterpret_cast<void*>(uintptr_t(0x10000000)));
  EXPECT_EQ(Reals(Call(f_texture_get_uvs, {stray})), defaults);
  // 3 is positive but no power of two, and 0 and -2 are not positive. The check after the loop
  // confirms that none of them changed the scale.
  for (int32_t bad : {3, 0, -2})
    EXPECT_EQ(ErrorOf([&] { Call(f_texture_global_scale, {bad}); }),
              "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)")
        << bad;
  EXPECT_EQ(g_ImageTextureScale.load(), 1);
  Call(f_texture_global_scale, {4});
  EXPECT_EQ(g_ImageTextureScale.load(), 4);
  // The scale is process-wide and is not reset by TearDown.
  Call(f_texture_global_scale, {1});
}

TEST_F(SpriteBuiltinsTest, SpriteInfoMembers) {
  // A missing sprite is no error here but gives undefined. The inner check runs inside ErrorOf so
  // that one call proves both.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Call(f_sprite_get_info, {Sprite_Count() + 3}).Kind(), uint32_t(kKindUndefined)); }),
            "");
  Value info = Call(f_sprite_get_info, {hero_});
  ASSERT_EQ(info.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(Member(info, "width")->val, 16);
  EXPECT_EQ(Member(info, "xoffset")->val, 8);
  EXPECT_EQ(Member(info, "num_subimages")->val, 4);
  EXPECT_EQ(Member(info, "frame_speed")->val, 1);
  EXPECT_EQ(Member(info, "frame_type")->val, -1);
  EXPECT_STREQ(RValue_GetStringText(Member(info, "name")), "spr_gb_hero");
  EXPECT_EQ(RValue_GetKind(Member(info, "use_mask")), uint32_t(kKindBool));
  // These members are present and hold undefined. A member that is absent would come back from
  // Member as unset, which is a different kind.
  for (const char* undefined : {"nineslice", "frame_info", "messages"})
    EXPECT_EQ(RValue_GetKind(Member(info, undefined)), uint32_t(kKindUndefined)) << undefined;
  const RValue* frames = Member(info, "frames");
  ASSERT_EQ(RValue_GetKind(frames), uint32_t(kKindArray));
  ASSERT_EQ(frames->pRefArray->GetLength(), 4);
  // Member takes a Value, so the array item is copied into one first.
  Value frame2;
  RValue_InitCopy(frame2.Raw(), frames->pRefArray->GetItem(2));
  // Frame 2 starts at 2 * 16 = 32 on the page.
  EXPECT_EQ(Member(frame2, "x")->val, 32);
  EXPECT_EQ(Member(frame2, "original_width")->val, 16);
  EXPECT_EQ(Member(frame2, "texture")->val, texture_);

  Value skeleton = Call(f_sprite_get_info, {skeleton_});
  // A skeleton has no fixed number of frames and reports the largest 32-bit signed integer
  // instead.
  EXPECT_EQ(Member(skeleton, "num_subimages")->val, 2147483647.0);
  // Unset, not undefined: a skeleton's info does not have this member at all.
  EXPECT_EQ(RValue_GetKind(Member(skeleton, "frames")), uint32_t(kKindUnset));

  // A sprite made at run time that owns an entry for its first frame only.
  const int32_t made = Sprite_CreateNew();
  CSprite* s = Sprite_Data(made);
  // Three frames but room for a single entry pointer: the list of frames has to stop at tpeCount,
  // because going by frameCount would read past the end of this array.
  s->frameCount = 3;
  s->frameTpes = static_cast<TPageEntry**>(MemoryManager::Alloc(sizeof(TPageEntry*), __FILE__, __LINE__, true));
  s->frameTpes[0] = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
  *s->frameTpes[0] = TPageEntry{0, 0, 5, 6, 0, 0, 5, 6, 5, 6, -1};
  s->ownsTpes = true;
  s->tpeCount = 1;
  Value runtime = Call(f_sprite_get_info, {made});
  const RValue* built = Member(runtime, "frames");
  ASSERT_EQ(RValue_GetKind(built), uint32_t(kKindArray));
  EXPECT_EQ(built->pRefArray->GetLength(), 1) << "only the entries it owns";
}

TEST_F(GraphicsBuiltinsTest, ArrayRoutines) {
  Value reals = Value::Undefined();
  Array_CreateReals(reals.Raw(), 3, 1.5, -2.0, 7.0);
  EXPECT_EQ(Reals(reals), (std::vector<double>{1.5, -2, 7}));
  Value pairs = Value::Undefined();
  // Every element is a number followed by a text. With a null text the element is the number, here
  // 4; otherwise it is the text and the number beside it is ignored.
  Array_CreateFromPairs(pairs.Raw(), 2, 4.0, static_cast<const char*>(nullptr), 0.0, "text");
  ASSERT_EQ(Array_GetLength(pairs.Raw()), 2);
  EXPECT_EQ(pairs.Raw()->pRefArray->GetItem(0)->val, 4);
  EXPECT_STREQ(RValue_GetStringText(pairs.Raw()->pRefArray->GetItem(1)), "text");
  // Appending copies the value with its reference; a non-array is left alone.
  Array_AppendValue(pairs.Raw(), reals.Raw());
  ASSERT_EQ(Array_GetLength(pairs.Raw()), 3);
  // Both values point to the same array object, so a change made through one would be seen through
  // the other.
  EXPECT_EQ(pairs.Raw()->pRefArray->GetItem(2)->pRefArray, reals.Raw()->pRefArray);
  Value number = 5;
  Array_AppendValue(number.Raw(), reals.Raw());
  EXPECT_EQ(number.Real(), 5);
  // -1 marks a value that is no array, which keeps it apart from an empty one.
  EXPECT_EQ(Array_GetLength(number.Raw()), -1);
}

TEST_F(GraphicsBuiltinsTest, SurfaceErrorsThroughTheRegistrar) {
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_create, {0, 10}); }),
            "Can't create a surface with either a width or height with a value less than or equal to zero");
  // The optional third argument is the format; an unknown one is refused with its number in the
  // message.
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_create, {16, 16, 7}); }), "Surface can't be created with format 7\n");
  const double s = Num(f_surface_create, {16, 16});
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_resize, {s, 8193, 10}); }), "Invalid surface dimensions");
  // The same surface may be set as target repeatedly, and each call takes a place on the stack
  // until it is full. The next call must then fail.
  for (int32_t i = 0; i < kSurfaceStackSize; ++i) ASSERT_EQ(Num(f_surface_set_target, {s}), 1) << i;
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_set_target, {s}); }),
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // Undoes exactly the calls that succeeded; the refused one took no place on the stack.
  for (int32_t i = 0; i < kSurfaceStackSize; ++i) Call(f_surface_reset_target, {});
  GR_Surface_FreeAll();
}

}  // namespace graphics_builtins_test
}  // namespace
