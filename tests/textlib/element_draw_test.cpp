// Text elements drawn as a game draws them: the animation clock and blink phase, the world matrix
// left as found, the uniforms written to the two text shaders (read from a log of the shader
// builtins), and the pixels of plain, transformed and MSDF text read back from the offscreen device.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Timing.h"
#include "element_fixture.h"

namespace {
namespace element_draw_test {

using namespace testing_textlib::element;
using script::At;
using testing_textlib::Lib;

script::Variable v_draw("draw"), v_flash("flash"), v_skew("skew"), v_transform("transform"),
    v_starting_format("starting_format"), v_blend("blend"), v_msdf_border("msdf_border");
script::Variable e_time("__animation_time"), e_speed("__animation_speed"), e_blink("__animation_blink_state"),
    e_last_drawn("__last_drawn"), e_bezier_using("__bezier_using"), e_bezier("__bezier_array"),
    e_reveal("__tw_reveal"), e_reveal_window("__tw_reveal_window_array"), s_frames("__frames"),
    b_current_time("current_time"), b_delta_time("delta_time");

class ElementDrawTest : public ElementTest {
 public:
  // Draws into a surface of w x h (or into whatever target is set when `surface` is false).
  Value DrawAt(const Value& e, double x, double y, int w = 64, int h = 32) {
    const Value surface = Call("surface_create", {w, h});
    Call("surface_set_target", {surface});
    const Value r = M(e, v_draw, x, y);
    Call("surface_reset_target");
    Call("surface_free", {surface});
    return r;
  }

  using Pixels = testing_textlib::TextPixels;
  Pixels Read(const Value& e, double x, double y, int w, int h) {
    return DrawnOnSurface(w, h, [&] { M(e, v_draw, x, y); });
  }
};

// ---- the clock ----

TEST_F(ElementDrawTest, TheClockAdvancesOncePerFrameOfDrawing) {
  // Each frame below then lasts 33333 microseconds of delta_time: two clock units.
  auto frames = [&](int n) {
    Frames(n);
    g_DeltaTime = 33333;
  };
  auto frame = [&] { return script::Builtin(self_, b_delta_time).Get().Real() / 16666; };
  const Value e = Z("clock");
  const double start = Get(e, e_time).Real();
  const double now = script::Builtin(self_, b_current_time).Get().Real();
  EXPECT_LE(start, now);
  EXPECT_GT(start, now - 1000) << "the clock starts at current_time";
  DrawAt(e, 0, 0);
  EXPECT_EQ(Get(e, e_time).Real(), start) << "not in the frame of construction";
  EXPECT_EQ(Get(e, e_last_drawn).Real(), Get(LibState(), s_frames).Real());
  frames(1);
  ASSERT_NEAR(frame(), 2, 1e-3);
  double expected = std::fmod(start + frame(), 16383);
  DrawAt(e, 0, 0);
  DrawAt(e, 0, 0);
  EXPECT_NEAR(Get(e, e_time).Real(), expected, 1e-6) << "once in a frame";
  frames(5);  // not drawn: one frame's worth at the next draw, not five
  expected = std::fmod(expected + frame(), 16383);
  DrawAt(e, 0, 0);
  EXPECT_NEAR(Get(e, e_time).Real(), expected, 1e-6);

  for (double speed : {0.0, -2.0, 3.0}) {
    SCOPED_TRACE(speed);
    const double from = speed < 0 ? 0.5 : 16382.5;
    Set(e, e_speed, speed);
    Set(e, e_time, from);
    frames(1);
    DrawAt(e, 0, 0);
    EXPECT_NEAR(Get(e, e_time).Real(), std::fmod(from + speed * frame(), 16383), 1e-6);
    if (speed < 0) {
      EXPECT_LT(Get(e, e_time).Real(), 0) << "the remainder keeps the sign";
    }
    if (speed > 0) {
      EXPECT_LT(Get(e, e_time).Real(), 16383);
    }
  }
  // One clock unit past 16382.5 wraps to 0.5.
  Set(e, e_speed, 1);
  Set(e, e_time, 16382.5);
  Frames(1);
  g_DeltaTime = 16666;
  DrawAt(e, 0, 0);
  EXPECT_NEAR(Get(e, e_time).Real(), 0.5, 1e-6);

  // The blink phase: on while the clock's remainder by 100 is below 50 (the default durations).
  Set(e, e_speed, 0);
  for (double t : {0.0, 49.9, 50.0, 99.0, 149.0, 150.5}) {
    SCOPED_TRACE(t);
    Set(e, e_time, t);
    DrawAt(e, 0, 0);
    EXPECT_EQ(Get(e, e_blink).Bool(), std::fmod(t, 100) < 50);
  }
}

TEST_F(ElementDrawTest, DrawingLeavesTheWorldMatrixAsItFoundIt) {
  const Value e = Z("matrix kept");
  const Value world = Call("matrix_build", {3, 4, 0, 0, 0, 0, 1, 1, 1});
  Call("matrix_set", {2, world});
  DrawAt(e, 10, 10);
  Value after = Call("matrix_get", {2});
  Value expected = world;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(At(after, k).Get().Real(), At(expected, k).Get().Real()) << k;
  Call("matrix_set", {2, Call("matrix_build_identity")});
}

// ---- the uniforms ----

TEST_F(ElementDrawTest, EffectUniformsOnlyWhenTheyCanDiffer) {
  const Value flashing = Z("flashing"), plain = Z("plain"), skewed = Z("skewed");
  M(flashing, v_flash, "c_red", 0.5);
  M(skewed, v_skew, 0.25, 0);
  StartRecording();
  DrawAt(flashing, 0, 0);
  const Write* flash = Find("s", "u_vFlash");
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->values, (std::vector<double>{1, 0, 0, 0.5}));
  EXPECT_EQ(Count("s", "u_vGradient"), 1);

  // The first plain element after it writes zeros once; the next one writes nothing.
  Log().clear();
  DrawAt(plain, 0, 0);
  for (const char* name : {"u_vGradient", "u_vSkew", "u_vFlash", "u_vRegionActive", "u_vRegionColour"}) {
    SCOPED_TRACE(name);
    const Write* w = Find("s", name);
    ASSERT_NE(w, nullptr);
    for (double v : w->values) EXPECT_EQ(v, 0);
  }
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"s:u_fTime", "s:u_vColourBlend", "s:u_fBlinkState",
                                                "s:u_iTypewriterMethod"}))
      << "three floats and the typewriter method once the flags settle";

  // A skew alone sends all five with the element's values.
  Log().clear();
  DrawAt(skewed, 0, 0);
  EXPECT_EQ(Find("s", "u_vSkew")->values, (std::vector<double>{0.25, 0}));
  EXPECT_EQ(Find("s", "u_vFlash")->values, (std::vector<double>{1, 1, 1, 0})) << "the flash colour starts white";
  for (const char* name : {"u_vGradient", "u_vRegionActive", "u_vRegionColour"}) EXPECT_EQ(Count("s", name), 1);
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Count("s", "u_vSkew"), 1);
  // The blend goes as red, green and blue fractions and the alpha.
  M(plain, v_blend, "c_red", 0.5);
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Find("s", "u_vColourBlend")->values, (std::vector<double>{1, 0, 0, 0.5}));
}

TEST_F(ElementDrawTest, CurveAnimationAndReveal) {
  const Value curved = Z("curved"), plain = Z("uncurved");
  Set(curved, e_bezier_using, true);
  for (int k = 0; k < 6; ++k) Call("array_set", {Get(curved, e_bezier), k, 10.0 * k});
  StartRecording();
  DrawAt(curved, 0, 0);
  EXPECT_EQ(Find("s", "u_aBezier")->values, (std::vector<double>{0, 10, 20, 30, 40, 50}));
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Find("s", "u_aBezier")->values, std::vector<double>(6, 0));
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Count("s", "u_aBezier"), 0);

  // An animation change reaches each shader once, on its next draw.
  const Value msdf = Z("AB", "msdf");
  M(msdf, v_starting_format, "spr_msdf", Value::Undefined());
  DrawAt(plain, 0, 0);
  DrawAt(msdf, 0, 0);
  Lib(qvl_Script_zavadizi_anim_wave, 7, 50, 0.2);
  Log().clear();
  DrawAt(plain, 0, 0);
  DrawAt(plain, 0, 0);
  DrawAt(msdf, 0, 0);
  DrawAt(msdf, 0, 0);
  EXPECT_EQ(Count("s", "u_aDataFields"), 1);
  EXPECT_EQ(Count("m", "u_aDataFields"), 1);
  ASSERT_NE(Find("m", "u_aDataFields"), nullptr);
  EXPECT_EQ(Find("m", "u_aDataFields")->values.size(), 21u);
  EXPECT_EQ(Find("m", "u_aDataFields")->values[0], 7);
  Lib(qvl_Script_zavadizi_anim_reset);

  // A reveal of 5 with no typist.
  Set(plain, e_reveal, 5);
  Call("array_set", {Get(plain, e_reveal_window), 0, 5});
  Log().clear();
  DrawAt(plain, 0, 0);
  EXPECT_EQ(Find("s", "u_iTypewriterMethod")->values, std::vector<double>{1});
  EXPECT_EQ(Find("s", "u_fTypewriterSmoothness")->values, std::vector<double>{0});
  EXPECT_EQ(Find("s", "u_fTypewriterWindowArray")->values, (std::vector<double>{5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Find("s", "u_vTypewriterStartScale")->values, (std::vector<double>{1, 1}));
}

TEST_F(ElementDrawTest, TheMsdfLookAndTheOutputSize) {
  const Value msdf = Z("AB", "look");
  M(msdf, v_starting_format, "spr_msdf", Value::Undefined());
  StartRecording();
  DrawAt(msdf, 0, 0, 512, 256);
  EXPECT_EQ(Find("m", "u_vOutputSize")->values, (std::vector<double>{512, 256}));
  EXPECT_EQ(Find("m", "u_vShadowColour")->values, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(Find("m", "u_vShadowOffsetAndSoftness")->values, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Find("m", "u_vBorderColour")->values, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Find("m", "u_fBorderThickness")->values, std::vector<double>{0});
  EXPECT_EQ(Count("s", "u_fTime"), 0) << "a model of MSDF glyphs only uses the MSDF shader";
  // With no surface target: the window's size.
  Log().clear();
  M(msdf, v_draw, 0, 0);
  EXPECT_EQ(Find("m", "u_vOutputSize")->values,
            (std::vector<double>{Call("window_get_width").Real(), Call("window_get_height").Real()}));
  // The look reaches the shader at the next draw.
  M(msdf, v_msdf_border, 255, 2);
  Log().clear();
  DrawAt(msdf, 0, 0);
  EXPECT_EQ(Find("m", "u_vBorderColour")->values, (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(Find("m", "u_fBorderThickness")->values, std::vector<double>{2});
}

// ---- pixels ----

TEST_F(ElementDrawTest, PlainTransformedAndMsdfTextOnTheDevice) {
  auto white = [](uint32_t r, uint32_t g, uint32_t b) { return r > 200 && g > 200 && b > 200; };
  auto red = [](uint32_t r, uint32_t g, uint32_t b) { return r > 200 && g < 60 && b < 60; };
  const Pixels score = Read(Z("Score [c_red]100"), 4, 4, 128, 32);
  // "Score " in white, then "100" in red, from where the white text alone ends.
  const Pixels words = Read(Z("Score "), 4, 4, 128, 32);
  int split = 0;
  for (size_t i = 0; i < words.abgr.size(); ++i)
    if (Pixels::IsLit(words.abgr[i])) split = std::max(split, int(i) % 128 + 1);
  ASSERT_GT(split, 20);
  EXPECT_GT(score.Count(0, split, white), 30);
  EXPECT_EQ(score.Count(0, split, red), 0);
  EXPECT_GT(score.Count(split, 128, red), 15);
  EXPECT_EQ(score.Count(split, 128, white), 0);
  EXPECT_GE(score.LeftMost(), 4);

  const Pixels moved = Read(Z("Score [c_red]100"), 24, 4, 128, 32);
  EXPECT_EQ(moved.LeftMost(), score.LeftMost() + 20);
  const Value big = Z("Score [c_red]100", "big");
  M(big, v_transform, 2);
  const Pixels doubled = Read(big, 4, 4, 256, 64);
  EXPECT_NEAR(double(doubled.Lit()) / score.Lit(), 4, 1.2);

  const Value msdf = Z("AB", "pixels");
  M(msdf, v_starting_format, "spr_msdf", Value::Undefined());
  const Pixels glyphs = Read(msdf, 0, 0, 128, 64);
  EXPECT_GT(glyphs.Lit(), 8);
  M(msdf, v_blend, "c_red", 1);
  const Pixels blended = Read(msdf, 0, 0, 128, 64);
  auto reddish = [](uint32_t r, uint32_t g, uint32_t b) { return r > 2 * g + 40 && r > 2 * b + 40; };
  EXPECT_EQ(glyphs.Count(0, 128, reddish), 0);
  EXPECT_GT(blended.Count(0, 128, reddish), glyphs.Lit() / 2);
}

}  // namespace element_draw_test
}  // namespace
