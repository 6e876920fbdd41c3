// Draw_Colour: colours as 0xBBGGRR integers and vertex colour words (alpha byte on top): packing,
// hue/saturation/value on a 0..255 scale, merging, and the corner colours of textured quads with
// the corner ids that shaders can read.
#pragma once
#include <cstdint>

// Each channel taken modulo 256.
uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);
// Alpha 0..1 as a byte: alpha x 255 truncated, clamped to 0..255.
uint32_t Colour_AlphaByte(float alpha);
// (alpha byte << 24) | the colour's low 24 bits.
inline uint32_t Colour_Word(uint32_t colour, uint32_t alphaByte) { return (alphaByte << 24) | (colour & 0xFFFFFFu); }

// Hue, saturation and value as floats on 0..255 (hue 255 is 360 degrees).
struct ColourHSV {
  float hue = 0, saturation = 0, value = 0;
  ColourHSV() = default;
  // Each component clamped to 0..255.
  ColourHSV(float hue, float saturation, float value);
  uint32_t ToRGB() const;
};
ColourHSV Colour_RGBToHSV(uint32_t colour);

// Per channel colour1 x (1 - amount) + colour2 x amount, rounded half to even; an amount outside
// 0..1 wraps a channel (its low 8 bits are kept) rather than clamping it.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);

struct ColourBGR {
  uint8_t blue = 0, green = 0, red = 0;
  void Set(int32_t r, int32_t g, int32_t b) {
    red = uint8_t(r);
    green = uint8_t(g);
    blue = uint8_t(b);
  }
  uint32_t ToColour() const { return uint32_t(blue) << 16 | uint32_t(green) << 8 | red; }
};

// The four vertex colour words of a quad's corners, top-left, top-right, bottom-right and
// bottom-left, for a colour and alpha; shared storage, valid until the next call. With corner
// ids on, the lowest bits of red and blue carry the corner number (red bit + 2 x blue bit).
// White, the common case, is cached per alpha.
const uint32_t* Draw_GetCornerColours(uint32_t colour, float alpha);
void Draw_SetCornerIds(bool on);  // shader_enable_corner_id
bool Draw_GetCornerIds();
