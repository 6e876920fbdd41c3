// Graphics_Direct: the graphics routines compiled scripts call directly, with native arguments in
// place of an argument array and a result value. Each stands for a builtin and differs from it
// only as noted: a sprite subimage below 0 (not only -1) is self's image index truncated toward
// zero, and a missing sprite reports "Unable to render sprite %d\n".
#pragma once
#include <cstdint>

class TdObjectBase;

// colour_get_red, colour_get_green, colour_get_blue.
inline int32_t Colour_GetRed(int32_t colour) { return colour & 0xFF; }
inline int32_t Colour_GetGreen(int32_t colour) { return (colour >> 8) & 0xFF; }
inline int32_t Colour_GetBlue(int32_t colour) { return (colour >> 16) & 0xFF; }
// make_colour_rgb: no channel is clamped or masked.
inline int32_t Colour_MakeRGBDirect(int32_t red, int32_t green, int32_t blue) {
  return int32_t((((uint32_t(blue) << 8) + uint32_t(green)) << 8) + uint32_t(red));
}

// draw_self: "Trying to draw non-existing sprite." when self's sprite_index names no sprite.
void Draw_SelfDirect(TdObjectBase* self);
// draw_sprite: the frame untinted at the draw alpha.
void Draw_SpriteDirect(TdObjectBase* self, int32_t sprite, float subimage, float x, float y);
// draw_sprite_ext: self is the instance being drawn when its sprite_index is the sprite; only the
// colour's low 24 bits count. Returns 0.
int32_t Draw_SpriteExtDirect(TdObjectBase* self, int32_t sprite, float subimage, float x, float y, float xscale,
                             float yscale, float angle, int32_t colour, float alpha);
// draw_sprite_part, white at the draw alpha, for every sprite type (only bitmaps draw).
void Draw_SpritePartDirect(TdObjectBase* self, int32_t sprite, int32_t subimage, float left, float top, float width,
                           float height, float x, float y);
// draw_set_font: the font becomes the current font when it exists, else the built-in font is used.
void Draw_SetFontDirect(int32_t font);
// surface_set_target: true when the surface became target 0.
bool Surface_SetTargetDirect(int32_t surface);
