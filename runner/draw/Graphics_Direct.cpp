// Graphics_Direct: the direct-call forms of draw_self, draw_sprite, draw_sprite_ext,
// draw_sprite_part and surface_set_target.
#include "draw/Graphics_Direct.h"

#include <cmath>

#include "core/Code_Error.h"
#include "draw/Draw_Primitives.h"
#include "draw/Graphics_Text.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_Surface.h"

namespace {

// Serves both as the untinted blend colour and as the mask that keeps the low 24 bits of a colour.
constexpr uint32_t kWhite = 0xFFFFFFu;

// Self's drawing fields; false when self is no instance.
bool ReadSelf(TdObjectBase* self, CInstance** instance, SpriteDrawInstance* fields) {
  *instance = self != nullptr ? g_DrawInstanceNeighbours.asInstance(self) : nullptr;
  return *instance != nullptr && g_DrawInstanceNeighbours.read(*instance, fields);
}

// A subimage below 0 is self's image index, truncated (0 when self is no instance).
float Subimage(TdObjectBase* self, float subimage) {
  // Any negative value falls through to self: with an image index of 2.7, a subimage of -1 or -5
  // becomes 2.
  if (subimage >= 0.0f) return subimage;
  CInstance* instance = nullptr;
  SpriteDrawInstance fields;
  return ReadSelf(self, &instance, &fields) ? std::trunc(fields.imageIndex) : 0.0f;
}

CSprite* SpriteOrReport(int32_t sprite) {
  CSprite* s = Sprite_Data(sprite);
  if (s == nullptr) Code_ReportError("Unable to render sprite %d\n", sprite);
  return s;
}

}  // namespace

void Draw_SelfDirect(TdObjectBase* self) {
  CInstance* instance = nullptr;
  SpriteDrawInstance d;
  const bool isInstance = ReadSelf(self, &instance, &d);
  // The sprite index is read only when ReadSelf filled the fields, so a self that is no instance
  // takes the same error path as a missing sprite.
  CSprite* s = isInstance ? Sprite_Data(d.spriteIndex) : nullptr;
  if (s == nullptr) {
    Code_ReportError("Trying to draw non-existing sprite.");
    return;
  }
  // Set only around the DrawExt call, so drawing code can tell which instance the sprite belongs
  // to; it is null again afterwards.
  g_DrawingInstance = instance;
  s->DrawExt(d.imageIndex, d.x, d.y, d.xscale, d.yscale, d.angle, d.blend, d.alpha);
  g_DrawingInstance = nullptr;
}

void Draw_SpriteDirect(TdObjectBase* self, int32_t sprite, float subimage, float x, float y) {
  subimage = Subimage(self, subimage);
  if (CSprite* s = SpriteOrReport(sprite)) s->DrawSimple(subimage, x, y);
}

int32_t Draw_SpriteExtDirect(TdObjectBase* self, int32_t sprite, float subimage, float x, float y, float xscale,
                             float yscale, float angle, int32_t colour, float alpha) {
  subimage = Subimage(self, subimage);
  CSprite* s = SpriteOrReport(sprite);
  if (s == nullptr) return 0;
  // Kept so that a call made while another instance is being drawn hands that instance back at the
  // end.
  CInstance* const saved = g_DrawingInstance;
  CInstance* instance = nullptr;
  SpriteDrawInstance d;
  // ReadSelf must run before d.spriteIndex is looked at, and the && guarantees that order. If self
  // shows another sprite, the draw belongs to no instance.
  g_DrawingInstance = ReadSelf(self, &instance, &d) && d.spriteIndex == sprite ? instance : nullptr;
  // The mask drops the top byte: 0xFF0000FF draws as 0x0000FF, and opacity comes from alpha alone.
  s->DrawExt(subimage, x, y, xscale, yscale, angle, uint32_t(colour) & kWhite, alpha);
  g_DrawingInstance = saved;
  return 0;
}

void Draw_SpritePartDirect(TdObjectBase* self, int32_t sprite, int32_t subimage, float left, float top, float width,
                           float height, float x, float y) {
  // The subimage passes through float to share Subimage; whole numbers up to 2^24 survive the
  // round trip exactly.
  subimage = int32_t(Subimage(self, float(subimage)));
  if (CSprite* s = SpriteOrReport(sprite))
    s->DrawPart(subimage, left, top, width, height, x, y, 1, 1, kWhite, Draw_GetAlpha());
}

bool Surface_SetTargetDirect(int32_t surface) { return GR_Surface_PushTarget(0, surface); }

void Draw_SetFontDirect(int32_t font) { GR_Text_SetFont(font); }
