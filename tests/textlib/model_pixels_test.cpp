// Models drawn through their pages and the text shaders on the offscreen device: the read-back
// pixels of plain text, a colour, an alpha, a wave at two times, an in-line sprite frame, and MSDF
// text at two scales with a border and a shadow. The uniforms that the element would send are set
// by hand.
#include <cmath>
#include <vector>

#include "layout_fixture.h"

namespace {
namespace model_pixels_test {

using namespace testing_textlib::layout;

inline script::Variable p_submit_var("__submit");

constexpr int kWidth = 96, kHeight = 48;

using Pixels = testing_textlib::TextPixels;

class PixelsTest : public LayoutTest {
 public:
  // Sets the standard shader's uniforms that every draw needs (the element's part): full blend,
  // the time, blink on, the animation properties.
  void Uniforms(double time) {
    Call("shader_set", {2});
    auto u = [&](const char* name) { return Call("shader_get_uniform", {2, name}); };
    Call("shader_set_uniform_f", {u("u_vColourBlend"), 1, 1, 1, 1});
    Call("shader_set_uniform_f", {u("u_fTime"), time});
    Call("shader_set_uniform_f", {u("u_fBlinkState"), 1});
    Call("shader_set_uniform_f_array", {u("u_aDataFields"), Lib(qvl_Script___zavadizi_get_anim_properties)});
    Call("shader_set_uniform_i", {u("u_iTypewriterMethod"), 0});
    Call("shader_reset");
  }
  // The MSDF shader's: the common ones as above, then border and shadow.
  void MsdfUniforms(double border, double shadowAlpha) {
    Call("shader_set", {5});
    auto u = [&](const char* name) { return Call("shader_get_uniform", {5, name}); };
    Call("shader_set_uniform_f", {u("u_vColourBlend"), 1, 1, 1, 1});
    Call("shader_set_uniform_f", {u("u_fBlinkState"), 1});
    Call("shader_set_uniform_f_array", {u("u_aDataFields"), Lib(qvl_Script___zavadizi_get_anim_properties)});
    Call("shader_set_uniform_i", {u("u_iTypewriterMethod"), 0});
    Call("shader_set_uniform_f", {u("u_vOutputSize"), kWidth, kHeight});
    Call("shader_set_uniform_f", {u("u_vBorderColour"), 1, 0, 0});
    Call("shader_set_uniform_f", {u("u_fBorderThickness"), border});
    Call("shader_set_uniform_f", {u("u_vShadowColour"), 0, 0, 1, shadowAlpha});
    Call("shader_set_uniform_f", {u("u_vShadowOffsetAndSoftness"), 3, 3, 0});
    Call("shader_reset");
  }
  Pixels Draw(const std::string& text, double time = 0, const char* font = "fnt_sans", double border = 0,
              double shadowAlpha = 0) {
    Settings s;
    s.text = text;
    s.font = font;
    const Value model = NewModel(MakeElement(s), "pixels");
    Uniforms(time);
    MsdfUniforms(border, shadowAlpha);
    Pixels out = DrawnOnSurface(kWidth, kHeight, [&] {
      zavadizi::CallMemberWith(self_, model, p_submit_var, Value(0), Value(1), Value(false));
    });
    zavadizi::CallMember(self_, model, m_flush);
    return out;
  }
};

TEST_F(PixelsTest, PlainColouredTranslucentAndWavingText) {
  const Pixels plain = Draw("Hello");
  ASSERT_GT(plain.Lit(), 40) << "glyph texels reach the surface";
  EXPECT_GT(plain.Mean(0), 200);
  EXPECT_GT(plain.Mean(1), 200);
  EXPECT_GT(plain.Mean(2), 200);

  const Pixels red = Draw("[c_red]Hello");
  ASSERT_GT(red.Lit(), 40);
  EXPECT_GT(red.Mean(0), 200);
  EXPECT_LT(red.Mean(1), 40);
  EXPECT_LT(red.Mean(2), 40);

  const Pixels half = Draw("[alpha,0.5]Hello");
  int covered = 0, plainCovered = 0;
  double alpha = 0, plainAlpha = 0;
  for (size_t i = 0; i < plain.abgr.size(); ++i) {
    if (plain.abgr[i] >> 24) plainAlpha += plain.abgr[i] >> 24, ++plainCovered;
    if (half.abgr[i] >> 24) alpha += half.abgr[i] >> 24, ++covered;
  }
  EXPECT_NEAR(covered, plainCovered, plainCovered / 20) << "the same glyphs (the faintest edge texels round to 0)";
  EXPECT_LT(alpha, plainAlpha * 0.6) << "at half alpha";

  // A wave moves the glyphs up and down with time.
  const Pixels wave0 = Draw("[wave]Hello", 0), wave1 = Draw("[wave]Hello", 0.25);
  ASSERT_GT(wave0.Lit(), 40);
  EXPECT_NE(wave0.abgr, wave1.abgr);
  EXPECT_EQ(Draw("Hello", 0).abgr, Draw("Hello", 0.25).abgr) << "still text does not move";
}

TEST_F(PixelsTest, AnInlineSpriteDrawsOneFrame) {
  // Three frames of A, B and C: the animated sprite shows the frame of the time, as the stopped
  // sprite of that frame does, and never two frames at once.
  const Value sprite = Call("asset_get_index", {"spr_font_abc"});
  const double speed = std::floor(1024 * Lib(qvl_Script___zavadizi_image_speed_get, sprite).Real()) / 1024;
  ASSERT_GT(speed, 0);
  const Pixels frame0 = Draw("[spr_font_abc,0,0]"), frame1 = Draw("[spr_font_abc,1,0]");
  ASSERT_GT(frame0.Lit(), 0);
  ASSERT_NE(frame0.abgr, frame1.abgr);
  EXPECT_EQ(Draw("[spr_font_abc,0,1]", 0.5 / speed).abgr, frame0.abgr);
  EXPECT_EQ(Draw("[spr_font_abc,0,1]", 1.5 / speed).abgr, frame1.abgr);
  // Between glyphs: one 8 x 8 frame of spr_five (its frames are solid) besides the two glyphs.
  EXPECT_EQ(Draw("a[spr_five,0,0]a").Lit(), 2 * Draw("a").Lit() + 64);
}

TEST_F(PixelsTest, MsdfTextAtTwoScalesWithBorderAndShadow) {
  const Pixels small = Draw("[scale,0.5]AB", 0, "spr_msdf"), large = Draw("AB", 0, "spr_msdf");
  // (Other tests of this process add and replace the MSDF font; the counts are compared, not fixed.)
  ASSERT_GT(small.Lit(), 8) << "the distance field's inside reaches the surface";
  EXPECT_GT(large.Mean(0), 150) << "white glyphs (edges blend with the cleared surface)";
  EXPECT_NEAR(double(large.Lit()) / small.Lit(), 4, 1.5)
      << "twice the size, about four times the area: " << large.Lit() << " / " << small.Lit();

  auto count = [](const Pixels& p, auto&& test) {
    int n = 0;
    for (uint32_t px : p.abgr)
      if ((px >> 24) > 0x40 && test(px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF)) ++n;
    return n;
  };
  auto red = [](uint32_t r, uint32_t g, uint32_t b) { return r > 180 && g < 80 && b < 80; };
  auto blue = [](uint32_t r, uint32_t g, uint32_t b) { return b > 180 && r < 80 && g < 80; };
  EXPECT_EQ(count(large, red), 0);
  const Pixels bordered = Draw("AB", 0, "spr_msdf", 2, 0);
  EXPECT_GT(count(bordered, red), 10) << "a red border around the glyphs";
  EXPECT_GT(bordered.Lit(), large.Lit());
  const Pixels shadowed = Draw("AB", 0, "spr_msdf", 0, 1);
  EXPECT_GT(count(shadowed, blue), 5) << "a blue shadow beside the glyphs";
  EXPECT_EQ(count(shadowed, red), 0);
}

}  // namespace model_pixels_test
}  // namespace
