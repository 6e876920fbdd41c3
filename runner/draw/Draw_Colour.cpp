// Draw_Colour: colour packing, HSV conversions, merging and quad corner colours.
#include "draw/Draw_Colour.h"

#include <algorithm>
#include <cmath>

#include "gfx/Graphics_TextureDraw.h"

namespace {

// Doubles as the mask of the 24 colour bits, so a colour's top byte plays no part in the white
// test below.
constexpr uint32_t kWhite = 0xFFFFFFu;
// Corner-id bits: the lowest bit of red (bit 0) and of blue (bit 16).
constexpr uint32_t kRedIdBit = 0x1u, kBlueIdBit = 0x10000u;
// White's cached words are rebuilt when the alpha moves by more than this.
constexpr float kWhiteAlphaTolerance = 0.0001f;

float Clamp255(float v) { return std::min(std::max(v, 0.0f), 255.0f); }

// The plain and the corner-id words of one colour word.
void FillCorners(uint32_t w, uint32_t plain[4], uint32_t ids[4]) {
  plain[0] = plain[1] = plain[2] = plain[3] = w;
  // Both bits are cleared first, so the additions cannot carry into green or alpha: 0xFFFFFFFF
  // gives 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF.
  const uint32_t c = w & ~(kRedIdBit | kBlueIdBit);
  ids[0] = c;
  ids[1] = c + kRedIdBit;
  ids[2] = c + kBlueIdBit;
  ids[3] = w | kRedIdBit | kBlueIdBit;
}

// White has its own arrays, so drawing in other colours leaves its cache intact, and both variants
// are kept, so switching corner ids needs no rebuild.
struct CornerState {
  bool ids = false;
  float whiteAlpha = 1.0f;
  uint32_t whitePlain[4];
  uint32_t whiteIds[4];
  uint32_t plain[4];
  uint32_t withIds[4];
  // Must match whiteAlpha's start value of 1: the first white quad at that alpha takes these words
  // without a rebuild.
  CornerState() { FillCorners(0xFF000000u | kWhite, whitePlain, whiteIds); }
};
CornerState g_corners;

}  // namespace

uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue) {
  return (uint32_t(blue) & 0xFFu) << 16 | (uint32_t(green) & 0xFFu) << 8 | (uint32_t(red) & 0xFFu);
}

uint32_t Colour_AlphaByte(float alpha) { return GR_AlphaTruncated(alpha); }

ColourHSV::ColourHSV(float h, float s, float v) : hue(Clamp255(h)), saturation(Clamp255(s)), value(Clamp255(v)) {}

ColourHSV Colour_RGBToHSV(uint32_t colour) {
  const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f,
              b = float((colour >> 16) & 0xFF) / 255.0f;
  const float max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
  const float s = max != 0.0f ? d / max : 0.0f;
  float h = 0.0f;
  // Black and greys keep hue 0; d is 0 for them and would be a zero divisor below.
  if (max != 0.0f && s != 0.0f) {
    // Red wins ties over green, green over blue.
    if (r == max) h = (g - b) * 60.0f / d;
    else if (g == max) h = (b - r) * 60.0f / d + 120.0f;
    else h = (r - g) * 60.0f / d + 240.0f;
    // The red branch goes negative when blue exceeds green: magenta gives -60, which becomes 300.
    if (h < 0.0f) h += 360.0f;
  }
  return ColourHSV(h * 255.0f / 360.0f, s * 255.0f, max * 255.0f);
}

uint32_t ColourHSV::ToRGB() const {
  float h = hue * 360.0f / 255.0f;
  // 360 degrees is red again. Left alone it would reach the default case with f = 0 and come out
  // as magenta at full saturation.
  if (h == 360.0f) h = 0.0f;
  const float s = saturation / 255.0f, v = value / 255.0f;
  float r = v, g = v, b = v;
  if (s != 0.0f) {
    h /= 60.0f;
    const auto i = int32_t(h);
    const float f = h - float(i);
    const float p = v * (1.0f - s), q = v * (1.0f - f * s), t = v * (1.0f - (1.0f - f) * s);
    switch (i) {
      case 0: r = v, g = t, b = p; break;
      case 1: r = q, g = v, b = p; break;
      case 2: r = p, g = v, b = t; break;
      case 3: r = p, g = q, b = v; break;
      case 4: r = t, g = p, b = v; break;
      default: r = v, g = p, b = q; break;
    }
  }
  // Adding 0.5 before the truncation rounds to the nearest byte.
  auto byte = [](float c) { return uint32_t(std::min(std::max(int32_t(c * 255.0f + 0.5f), 0), 255)); };
  return byte(b) << 16 | byte(g) << 8 | byte(r);
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount) {
  uint32_t out = 0;
  // Each channel is mixed on its own: 0 and 255 at 0.5 give 127.5, stored as 128, while an amount
  // of 2 gives 510, stored as 254.
  for (int shift = 0; shift <= 16; shift += 8) {
    const float a = float((colour1 >> shift) & 0xFF), b = float((colour2 >> shift) & 0xFF);
    // nearbyint keeps the default rounding: halves go to the even neighbour.
    const auto m = int64_t(std::nearbyint(a * (1.0f - amount) + b * amount));
    out |= (uint32_t(m) & 0xFFu) << shift;
  }
  return out;
}

const uint32_t* Draw_GetCornerColours(uint32_t colour, float alpha) {
  CornerState& s = g_corners;
  if ((colour & kWhite) == kWhite) {
    // The comparison is with the alpha last built, not last requested, so a slow fade in tiny
    // steps still triggers a rebuild once the steps add up.
    if (std::fabs(alpha - s.whiteAlpha) > kWhiteAlphaTolerance) {
      s.whiteAlpha = alpha;
      FillCorners(Colour_Word(kWhite, Colour_AlphaByte(alpha)), s.whitePlain, s.whiteIds);
    }
    return s.ids ? s.whiteIds : s.whitePlain;
  }
  FillCorners(Colour_Word(colour, Colour_AlphaByte(alpha)), s.plain, s.withIds);
  return s.ids ? s.withIds : s.plain;
}

void Draw_SetCornerIds(bool on) { g_corners.ids = on; }
bool Draw_GetCornerIds() { return g_corners.ids; }
