// Colours: packing, HSV both ways, merging with halves to even, and quad corner colours with and
// without corner ids, white cached per alpha.
#include "draw_fixture.h"

namespace {
namespace colour_test {

using testing_draw::DrawTest;

// Checks the colour arithmetic against tables of worked values. Colours are packed with red in the
// lowest byte, then green, then blue, and MakeRGB keeps the low 8 bits of each part, so 256
// becomes 0 and -1 becomes 255. HSV parts run from 0 to 255, so a hue of 120 degrees is 85. The
// corner colour test uses the DrawTest fixture, which starts it with corner ids off, and its steps
// depend on the order in which ids are switched on and off.
TEST(Colour, PackingAndHSV) {
  EXPECT_EQ(Colour_MakeRGB(255, 128, 0), 0x0080FFu);
  EXPECT_EQ(Colour_MakeRGB(256, 0, 0), 0u);
  EXPECT_EQ(Colour_MakeRGB(-1, 0, 1), 0x0100FFu);
  struct {
    uint32_t colour;
    float hue, saturation, value;
  } toHsv[] = {
      {0x0000FF, 0, 255, 255},           {0x00FF00, 85, 255, 255},     {0xFF0000, 170, 255, 255},
      {0x808080, 0, 0, 128},             {0x000000, 0, 0, 0},          {0xFF00FF, 212.5f, 255, 255},
      {0x00FFFF, 42.5f, 255, 255},       {0x0080FF, 21.3333f, 255, 255},
  };
  for (const auto& c : toHsv) {
    const ColourHSV hsv = Colour_RGBToHSV(c.colour);
    EXPECT_NEAR(hsv.hue, c.hue, 1e-3) << std::hex << c.colour;
    EXPECT_NEAR(hsv.saturation, c.saturation, 1e-3) << std::hex << c.colour;
    EXPECT_NEAR(hsv.value, c.value, 1e-3) << std::hex << c.colour;
  }
  struct {
    float hue, saturation, value;
    uint32_t colour;
  } toRgb[] = {
      {255, 255, 255, 0x0000FF},  // hue 360 degrees is 0
      {0, 255, 255, 0x0000FF},    {85, 255, 255, 0x00FF00}, {170, 255, 255, 0xFF0000}, {0, 0, 128, 0x808080},
      {300, -4, 999, 0xFFFFFF},   // components clamped to 0..255
      {42.5f, 255, 255, 0x00FFFF}, {127.5f, 127.5f, 255, 0xFFFF80},
  };
  for (const auto& c : toRgb)
    EXPECT_EQ(ColourHSV(c.hue, c.saturation, c.value).ToRGB(), c.colour)
        << c.hue << " " << c.saturation << " " << c.value;
  ColourBGR bgr;
  bgr.Set(0x1FF, 0x20, 0x330);
  EXPECT_EQ(bgr.ToColour(), 0x3020FFu);
}

// Each channel is a + (b - a) * amount, rounded, then cut to 8 bits. From 0x0000FF to 0x00FF00 at
// 0.25, red is 191.25, giving 0xBF, and green is 63.75, giving 0x40.
TEST(Colour, MergeRoundsHalvesToEvenAndWraps) {
  struct {
    uint32_t a, b;
    float amount;
    uint32_t merged;
  } cases[] = {
      {0x000000, 0xFFFFFF, 0.5f, 0x808080},  // 127.5 rounds to 128
      {0x000000, 0x030303, 0.5f, 0x020202},  // 1.5 rounds to 2
      {0x000000, 0x050505, 0.5f, 0x020202},  // 2.5 rounds to 2
      {0x0000FF, 0x00FF00, 0.25f, 0x0040BF},
      {0x102030, 0x102030, 0.7f, 0x102030},
      {0x000000, 0x0000FF, 2.0f, 0x0000FE},  // 510: the low 8 bits
      {0x0000FF, 0x000000, 2.0f, 0x000001},  // -255: wraps rather than clamps
  };
  for (const auto& c : cases)
    EXPECT_EQ(Colour_Merge(c.a, c.b, c.amount), c.merged) << std::hex << c.a << " " << c.b << " " << c.amount;
}

TEST_F(DrawTest, CornerColoursCarryCornerIdsWhenAsked) {
  // Copies the four words at once, so a comparison does not depend on how long the returned array
  // keeps its values.
  auto corners = [](uint32_t colour, float alpha) {
    const uint32_t* c = Draw_GetCornerColours(colour, alpha);
    return std::vector<uint32_t>(c, c + 4);
  };
  EXPECT_EQ(corners(0x00FF00, 1), std::vector<uint32_t>(4, 0xFF00FF00u));
  // Alpha is cut, not rounded: 127.5 gives 0x7F, whereas merging rounds the same value to 0x80.
  EXPECT_EQ(corners(0x123456, 0.5f), std::vector<uint32_t>(4, 0x7F123456u));
  Draw_SetCornerIds(true);
  // Red bit + 2 x blue bit: top-left 0, top-right 1, bottom-right 2, bottom-left 3.
  EXPECT_EQ(corners(0x00FF00, 1), std::vector<uint32_t>({0xFF00FF00u, 0xFF00FF01u, 0xFF01FF00u, 0xFF01FF01u}));
  // The id replaces the lowest bit of red and blue, so 0x33 becomes 0x32 or 0x33 and 0x11 becomes
  // 0x10 or 0x11; green stays as it is.
  EXPECT_EQ(corners(0x11FF33, 1), std::vector<uint32_t>({0xFF10FF32u, 0xFF10FF33u, 0xFF11FF32u, 0xFF11FF33u}));
  EXPECT_EQ(corners(0xFFFFFF, 1), std::vector<uint32_t>({0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}));
  // Must be off again before the checks below, which expect four equal words.
  Draw_SetCornerIds(false);

  // White is cached per alpha: a change within 0.0001 keeps the words.
  EXPECT_EQ(corners(0xFFFFFF, 0.5f), std::vector<uint32_t>(4, 0x7FFFFFFFu));
  EXPECT_EQ(corners(0xFFFFFF, 0.50005f), std::vector<uint32_t>(4, 0x7FFFFFFFu));
  // 0.502 lies beyond the tolerance, so the words are made anew: 0.502 * 255 = 128.01 gives 0x80.
  EXPECT_EQ(corners(0xFFFFFF, 0.502f), std::vector<uint32_t>(4, 0x80FFFFFFu));
  EXPECT_EQ(corners(0xABFFFFFF, 1.5f), std::vector<uint32_t>(4, 0xFFFFFFFFu)) << "bits above 23 play no part";
  // Alpha is held between 0 and 1: -1 gives 0 here, and 1.5 gave 0xFF above.
  EXPECT_EQ(corners(0x000000, -1), std::vector<uint32_t>(4, 0x00000000u));
}

}  // namespace colour_test
}  // namespace
