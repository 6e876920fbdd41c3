// Function_Draw: the draw builtins: draw colour and alpha, colours, shapes, user primitives,
// sprites (with the calling instance's frame), surfaces and the global drawing switches.
#include <cmath>
#include <cstdint>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value_Compare.h"
#include "draw/Draw_Colour.h"
#include "draw/Draw_Primitives.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_Graphics_Internal.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_Surface.h"

using builtins::SetReal;
using graphics_builtins::Add;
using graphics_builtins::AddColour;

// Implements the script-callable draw functions as thin adapters: each one unpacks its RValue
// arguments through the short readers F, I, C and B and hands them to the Draw_ routines, a
// CSprite or the GR_Surface_ routines. Sprite builtins first resolve the subimage against the
// calling instance, then look the sprite up and report a missing one, and only then draw. Little
// state is kept here: two vector antialiasing settings, while colour, alpha and circle precision
// are reached through Draw_ calls and g_DrawingInstance is set only around certain sprite draws.
// The graphics_builtins functions at the end bind script names and argument counts to the
// adapters, so they must run before scripts can reach them.
bool g_VectorAAEnabled = false;
// Starts at full strength. F_DrawSetSwfAALevel limits what scripts store to the range 0 to 1, and
// the level is independent of the enable flag above.
float g_VectorAALevel = 1.0f;

namespace {

// Has two uses: the blend colour of builtins that take no colour argument, and the mask that
// strips the top byte from a colour handed back to scripts. It carries no alpha itself, so alpha
// travels as a separate argument.
constexpr uint32_t kWhite = 0xFFFFFFu;

// Changes only the pointer's type and proves nothing about the object. ReadSelf passes the result
// to asInstance, which decides whether self is an instance.
TdObjectBase* AsObject(CInstance* self) { return reinterpret_cast<TdObjectBase*>(self); }

// Self's drawing fields; false when self is no instance.
bool ReadSelf(CInstance* self, CInstance** instance, SpriteDrawInstance* fields) {
  *instance = self != nullptr ? g_DrawInstanceNeighbours.asInstance(AsObject(self)) : nullptr;
  // The && keeps read from being called with a null instance. When the result is false the fields
  // may be unfilled, and callers leave them uninitialised, so nothing in them may be used. The
  // instance pointer can be non-null even then if read itself failed, so go by the result and not
  // by the pointer.
  return *instance != nullptr && g_DrawInstanceNeighbours.read(*instance, fields);
}

// Frame rule A: a subimage within the comparison epsilon of -1 is self's image index, unfloored.
float SubimageRuleA(CInstance* self, float subimage) {
  // With subimage -1 the sum is 0 and an image index of 2.7 comes back as 2.7, fraction included.
  // A subimage of 3 or -2 is far from -1 and is handed on as it came.
  if (std::fabs(double(subimage) + 1.0) < g_CompareEpsilon) return graphics_builtins::ImageIndexOf(self);
  return subimage;
}
// Frame rule B: -1 is self's image index floored; other negatives wrap in the drawing.
int32_t SubimageRuleB(CInstance* self, int32_t subimage) {
  // An image index of 2.7 gives frame 2. Floor, unlike a plain cast, rounds towards minus
  // infinity, so -0.5 gives -1 and is left to the wrapping in the drawing. When self is no
  // instance, ImageIndexOf supplies 0 and the first frame is used.
  return subimage == -1 ? int32_t(std::floor(graphics_builtins::ImageIndexOf(self))) : subimage;
}

// Checks 3 and 4 of the sprite builtins; null when the builtin stops. Once a sprite exists it can
// be rendered (Sprite_Exists is Sprite_Data's test), so "Unable to render sprite %d\n" cannot follow.
CSprite* ExistingSprite(int32_t sprite) {
  // The report may return, so a null result still reaches the caller, which has to stop by itself
  // before touching the sprite.
  CSprite* s = Sprite_Data(sprite);
  if (s == nullptr) Code_ReportError("Trying to draw non-existing sprite.");
  return s;
}
// The type check of the part, general and pos builtins: vector and skeleton sprites are refused.
bool RefusedType(const CSprite* s, const char* builtin) {
  // The sprite is dereferenced at once, so callers test it for null first, usually on the left of
  // the same || expression. True means the message has already been given and the caller should
  // just return.
  if (s->type == kSpriteVector) {
    Code_ReportError("%s: not supported for vector sprites", builtin);
    return true;
  }
  if (s->type == kSpriteSkeleton) {
    Code_ReportError("%s: not supported for skeleton based sprites", builtin);
    return true;
  }
  return false;
}
// The stretched and tiled builtins report skeleton sprites and draw them when the report returns.
void ReportSkeleton(const CSprite* s, const char* builtin) {
  // Nothing is returned on purpose: unlike RefusedType, this check does not tell the caller to
  // stop.
  if (s->type == kSpriteSkeleton) Code_ReportError("%s: not supported for skeleton based sprites", builtin);
}

// Every builtin has this one signature so that it can be registered by pointer. UNUSED only
// silences warnings about parameters a body ignores; bodies still use result, self and args freely
// after it. Both macros are undefined after the last builtin.
#define DRAW_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
#define UNUSED(...) (void)result, (void)self, (void)other, (void)argc, (void)args

// Numbers, the common case of coordinates, are read in place; every other kind goes through the
// reader (conversions and messages).
inline float F(RValue* args, int32_t i) {
  // The val member is read only once the kind says it holds a number. The double is narrowed to
  // float here, which is the precision the shape and sprite coordinates are drawn with.
  return RValue_GetKind(&args[i]) == kKindNumber ? static_cast<float>(args[i].val) : Code_GetArgFloat(args, i);
}
int32_t I(RValue* args, int32_t i) { return Code_GetArgInt32(args, i); }
// A number entry's argument read as I reads a real.
int32_t I(double d) {
  // Wrapping the double in a temporary RValue sends it through the same reader as an argument from
  // the array, so rounding and range handling cannot drift apart between the two entries of
  // draw_sprite_ext.
  RValue v;
  RValue_InitReal(&v, d);
  return Code_GetArgInt32(&v, 0);
}
// Colours are read as signed integers and then reinterpreted, so an argument read as -1 becomes
// 0xFFFFFFFF with its top byte set. Code that must not see that byte masks or overwrites it
// itself.
uint32_t C(RValue* args, int32_t i) { return uint32_t(Code_GetArgInt32(args, i)); }
bool B(RValue* args, int32_t i) { return Code_GetArgBool(args, i); }

// ---- switches ----
DRAW_BUILTIN(F_DrawEnableDrawEvent) {
  UNUSED();
  // The flag is handed on through the neighbours table and no copy is kept here.
  g_GraphicsNeighbours.setDrawEvent(B(args, 0));
}
DRAW_BUILTIN(F_ShaderEnableCornerId) {
  UNUSED();
  Draw_SetCornerIds(B(args, 0));
}
DRAW_BUILTIN(F_DrawEnableSwfAA) {
  UNUSED();
  // Only the flag changes; a level set earlier stays in force for the next time antialiasing is
  // switched on.
  g_VectorAAEnabled = B(args, 0);
}
DRAW_BUILTIN(F_DrawSetSwfAALevel) {
  UNUSED();
  const float level = F(args, 0);
  // Clamps to 0 to 1: a level of 1.7 is stored as 1 and -0.2 as 0, so the getter can return
  // something other than what the script passed.
  g_VectorAALevel = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
}
DRAW_BUILTIN(F_DrawGetSwfAALevel) {
  UNUSED();
  SetReal(result, g_VectorAALevel);
}

// ---- draw state and colours ----
DRAW_BUILTIN(F_DrawSetColour) {
  UNUSED();
  Draw_SetColour(C(args, 0));
}
DRAW_BUILTIN(F_DrawSetAlpha) {
  UNUSED();
  Draw_SetAlpha(F(args, 0));
}
DRAW_BUILTIN(F_DrawGetColour) {
  UNUSED();
  // The mask leaves the 24 colour bits: 0xFF0000FF comes back as 0x0000FF, or 255. Without it a
  // set top byte would show up in the script's number.
  SetReal(result, Draw_GetColour() & kWhite);
}
DRAW_BUILTIN(F_DrawGetAlpha) {
  UNUSED();
  SetReal(result, Draw_GetAlpha());
}
// Red sits in the low byte, green in the next and blue in the third: (255, 128, 0) gives 255 +
// 32768 = 33023. The sum is done unsigned so that large or negative arguments wrap instead of
// overflowing a signed integer. A channel above 255 carries into its neighbour: 300 in red reads
// back as red 44 and green 1.
DRAW_BUILTIN(F_MakeColourRGB) {
  UNUSED();
  // No channel is clamped or masked: make_colour_rgb(300, 0, 0) is 300.
  SetReal(result, int32_t(uint32_t(I(args, 0)) + uint32_t(I(args, 1)) * 256u + uint32_t(I(args, 2)) * 65536u));
}
DRAW_BUILTIN(F_MakeColourHSV) {
  UNUSED();
  SetReal(result, ColourHSV(F(args, 0), F(args, 1), F(args, 2)).ToRGB());
}
DRAW_BUILTIN(F_ColourGetRed) {
  UNUSED();
  // The three channel getters undo the packing of F_MakeColourRGB: 33023 yields 255 here, 128
  // after the shift by 8 and 0 after the shift by 16. Masking after the shift also drops the sign
  // bits a negative argument would bring in.
  SetReal(result, I(args, 0) & 0xFF);
}
DRAW_BUILTIN(F_ColourGetGreen) {
  UNUSED();
  SetReal(result, (I(args, 0) >> 8) & 0xFF);
}
DRAW_BUILTIN(F_ColourGetBlue) {
  UNUSED();
  SetReal(result, (I(args, 0) >> 16) & 0xFF);
}
DRAW_BUILTIN(F_ColourGetHue) {
  UNUSED();
  // Hue, saturation and value each convert the whole colour and keep one component, so a script
  // asking for all three pays for three conversions.
  SetReal(result, Colour_RGBToHSV(C(args, 0)).hue);
}
DRAW_BUILTIN(F_ColourGetSaturation) {
  UNUSED();
  SetReal(result, Colour_RGBToHSV(C(args, 0)).saturation);
}
DRAW_BUILTIN(F_ColourGetValue) {
  UNUSED();
  SetReal(result, Colour_RGBToHSV(C(args, 0)).value);
}
DRAW_BUILTIN(F_MergeColour) {
  UNUSED();
  SetReal(result, Colour_Merge(C(args, 0), C(args, 1), F(args, 2)));
}
DRAW_BUILTIN(F_DrawGetCirclePrecision) {
  UNUSED();
  SetReal(result, Draw_GetCirclePrecision());
}
DRAW_BUILTIN(F_DrawSetCirclePrecision) {
  UNUSED();
  Draw_SetCirclePrecision(I(args, 0));
}

// ---- shapes ----
DRAW_BUILTIN(F_DrawClear) {
  UNUSED();
  // Forces the top byte to 0xFF whatever the script passed, so 0x0000FF is cleared as 0xFF0000FF.
  // A clear with a chosen alpha goes through F_DrawClearAlpha.
  Draw_Clear(C(args, 0) | 0xFF000000u);
}
DRAW_BUILTIN(F_DrawClearAlpha) {
  UNUSED();
  Draw_ClearAlpha(C(args, 0), F(args, 1));
}
DRAW_BUILTIN(F_DrawPoint) {
  UNUSED();
  Draw_Point(F(args, 0), F(args, 1));
}
DRAW_BUILTIN(F_DrawPointColour) {
  UNUSED();
  Draw_PointColour(F(args, 0), F(args, 1), C(args, 2));
}
DRAW_BUILTIN(F_DrawLine) {
  UNUSED();
  Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
DRAW_BUILTIN(F_DrawLineColour) {
  UNUSED();
  Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5));
}
DRAW_BUILTIN(F_DrawLineWidth) {
  UNUSED();
  Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
DRAW_BUILTIN(F_DrawLineWidthColour) {
  UNUSED();
  Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), C(args, 6));
}
DRAW_BUILTIN(F_DrawRectangle) {
  UNUSED();
  Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
DRAW_BUILTIN(F_DrawRectangleColour) {
  UNUSED();
  Draw_RectangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), C(args, 6),
                       C(args, 7), B(args, 8));
}
// The rounded rectangles' default radii.
constexpr float kRoundrectRadius = 10.0f;
DRAW_BUILTIN(F_DrawRoundrect) {
  UNUSED();
  // Shares the routine of the ext form, with the same fixed radius on both axes; a change to
  // Draw_RoundrectExt therefore affects both builtins.
  Draw_RoundrectExt(F(args, 0), F(args, 1), F(args, 2), F(args, 3), kRoundrectRadius, kRoundrectRadius, B(args, 4));
}
DRAW_BUILTIN(F_DrawRoundrectColour) {
  UNUSED();
  Draw_RoundrectColourExt(F(args, 0), F(args, 1), F(args, 2), F(args, 3), kRoundrectRadius, kRoundrectRadius,
                          C(args, 4), C(args, 5), B(args, 6));
}
// draw_roundrect_ext and draw_triangle read their outline switch as a float: true when above 0.
DRAW_BUILTIN(F_DrawRoundrectExt) {
  UNUSED();
  // A switch of -1 gives false here and 0.1 gives true. The colour form below reads its switch
  // through B, so the two forms need not agree on such values.
  Draw_RoundrectExt(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0.0f);
}
DRAW_BUILTIN(F_DrawRoundrectColourExt) {
  UNUSED();
  Draw_RoundrectColourExt(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                          C(args, 7), B(args, 8));
}
DRAW_BUILTIN(F_DrawTriangle) {
  UNUSED();
  Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0.0f);
}
DRAW_BUILTIN(F_DrawTriangleColour) {
  UNUSED();
  Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), C(args, 7),
                      C(args, 8), B(args, 9));
}
DRAW_BUILTIN(F_DrawCircle) {
  UNUSED();
  Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3));
}
DRAW_BUILTIN(F_DrawCircleColour) {
  UNUSED();
  Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), C(args, 3), C(args, 4), B(args, 5));
}
DRAW_BUILTIN(F_DrawEllipse) {
  UNUSED();
  Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
DRAW_BUILTIN(F_DrawEllipseColour) {
  UNUSED();
  Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), B(args, 6));
}
DRAW_BUILTIN(F_DrawArrow) {
  UNUSED();
  Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
DRAW_BUILTIN(F_DrawButton) {
  UNUSED();
  Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
DRAW_BUILTIN(F_DrawHealthbar) {
  UNUSED();
  // Both end colours are read up front because each is used twice: once as itself and once in the
  // merge at 0.5, which supplies the middle colour the script never passes.
  const uint32_t minColour = C(args, 6), maxColour = C(args, 7);
  Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), minColour,
                 Colour_Merge(minColour, maxColour, 0.5f), maxColour, I(args, 8), B(args, 9), B(args, 10));
}
DRAW_BUILTIN(F_DrawPath) {
  UNUSED();
  // A false result from the hook is taken to mean that the path does not exist, and it is the only
  // check made on the index.
  if (!g_GraphicsNeighbours.drawPath(I(args, 0), F(args, 1), F(args, 2), B(args, 3)))
    Code_ReportError("Trying to drawn non-existing path.");
}

// ---- primitives ----
DRAW_BUILTIN(F_DrawPrimitiveBegin) {
  UNUSED();
  // The -1 stands where the textured form passes its texture. Begin, the vertex builtins and end
  // are separate script calls, and the primitive being built between them is held by the Draw_
  // routines, not here.
  Draw_PrimitiveBegin(I(args, 0), -1);
}
DRAW_BUILTIN(F_DrawPrimitiveBeginTexture) {
  UNUSED();
  Draw_PrimitiveBegin(I(args, 0), Code_GetArgNumberOrPointer(args, 1));
}
DRAW_BUILTIN(F_DrawPrimitiveEnd) {
  UNUSED();
  Draw_PrimitiveEnd();
}
DRAW_BUILTIN(F_DrawVertex) {
  UNUSED();
  Draw_Vertex(F(args, 0), F(args, 1));
}
DRAW_BUILTIN(F_DrawVertexColour) {
  UNUSED();
  Draw_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3));
}
DRAW_BUILTIN(F_DrawVertexTexture) {
  UNUSED();
  Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
DRAW_BUILTIN(F_DrawVertexTextureColour) {
  UNUSED();
  Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}

// ---- sprites ----
DRAW_BUILTIN(F_DrawSelf) {
  UNUSED();
  CInstance* instance = nullptr;
  SpriteDrawInstance d;
  // Two failures fold into one null: self is no instance, or its sprite index names no sprite.
  // Past the test below, d is certain to have been filled by ReadSelf.
  CSprite* s = ReadSelf(self, &instance, &d) ? Sprite_Data(d.spriteIndex) : nullptr;
  if (s == nullptr) {
    Code_ReportError("Trying to draw non-existing sprite.");
    return;
  }
  // Marks self as the instance being drawn for the length of DrawExt only. It is cleared
  // afterwards so that later draws are not taken for this instance's own.
  g_DrawingInstance = instance;
  s->DrawExt(d.imageIndex, d.x, d.y, d.xscale, d.yscale, d.angle, d.blend, d.alpha);
  g_DrawingInstance = nullptr;
}
DRAW_BUILTIN(F_DrawSprite) {
  UNUSED();
  const int32_t sprite = I(args, 0);
  const float subimage = SubimageRuleA(self, F(args, 1));
  // The position arguments are read only when the sprite exists, whereas the subimage has been
  // resolved before the lookup.
  if (CSprite* s = ExistingSprite(sprite)) s->DrawSimple(subimage, F(args, 2), F(args, 3));
}
// draw_sprite_ext once its arguments are read. Self is the instance being drawn only while it draws
// its own sprite.
void DrawSpriteExt(CInstance* self, CSprite* s, int32_t sprite, float subimage, float x, float y, float xscale,
                   float yscale, float angle, uint32_t colour, float alpha) {
  // The earlier value is saved and put back, not cleared, so a call made while an instance is
  // already marked leaves that mark as it was.
  CInstance* const saved = g_DrawingInstance;
  CInstance* instance = nullptr;
  SpriteDrawInstance d;
  // The && binds tighter than the ?:, and it keeps d.spriteIndex from being read when ReadSelf did
  // not fill it. If self's sprite is 5, drawing sprite 5 marks self, while drawing sprite 7 sets
  // the mark to null even if an outer one was set.
  g_DrawingInstance = ReadSelf(self, &instance, &d) && d.spriteIndex == sprite ? instance : nullptr;
  s->DrawExt(subimage, x, y, xscale, yscale, angle, colour, alpha);
  g_DrawingInstance = saved;
}
DRAW_BUILTIN(F_DrawSpriteExt) {
  UNUSED();
  const int32_t sprite = I(args, 0);
  const float subimage = SubimageRuleA(self, F(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr) return;
  // Reading into locals fixes the order of the conversions from left to right, which C++ does not
  // promise for the arguments of a call. It also finishes any conversion or message before
  // DrawSpriteExt changes g_DrawingInstance.
  const float x = F(args, 2), y = F(args, 3), xscale = F(args, 4), yscale = F(args, 5), angle = F(args, 6);
  const uint32_t colour = C(args, 7);
  const float alpha = F(args, 8);
  DrawSpriteExt(self, s, sprite, subimage, x, y, xscale, yscale, angle, colour, alpha);
}
// The number entry: nine numbers, taken as the routine reads numbers. Scripts draw sprites many times a
// frame, and numbers are what they pass.
void F_DrawSpriteExtNumbers(RValue*, CInstance* self, CInstance*, double sprite, double subimage, double x, double y,
                            double xscale, double yscale, double angle, double colour, double alpha) {
  // The steps mirror F_DrawSpriteExt and must be kept the same, since a script may reach either
  // entry. The index and the colour go through I, while the rest are plain casts to float, just as
  // F treats a number.
  const int32_t index = I(sprite);
  const float frame = SubimageRuleA(self, static_cast<float>(subimage));
  CSprite* s = ExistingSprite(index);
  if (s == nullptr) return;
  DrawSpriteExt(self, s, index, frame, static_cast<float>(x), static_cast<float>(y), static_cast<float>(xscale),
                static_cast<float>(yscale), static_cast<float>(angle), static_cast<uint32_t>(I(colour)),
                static_cast<float>(alpha));
}
DRAW_BUILTIN(F_DrawSpritePos) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = I(args, 1);  // passed on unchanged: -1 is the last frame
  CSprite* s = Sprite_Data(sprite);
  if (s == nullptr) {
    Code_ReportError("Trying to draw non-existing sprite.");
    return;
  }
  if (RefusedType(s, "draw_sprite_pos")) return;
  // Arguments 2 to 9 are four corner points as x and y pairs, and argument 10 is the alpha. No
  // blend colour is taken from the script, so a constant with all bits set is passed.
  s->DrawPos(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
             F(args, 9), 0xFFFFFFFFu, F(args, 10));
}
DRAW_BUILTIN(F_DrawSpriteStretched) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr) return;
  ReportSkeleton(s, "draw_sprite_stretched");
  // Without colour and alpha arguments the sprite is drawn white, at the global draw alpha. The
  // ext form takes both from the script and does not consult the draw alpha.
  s->DrawStretched(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), kWhite, Draw_GetAlpha());
}
DRAW_BUILTIN(F_DrawSpriteStretchedExt) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr) return;
  ReportSkeleton(s, "draw_sprite_stretched_ext");
  s->DrawStretched(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}
DRAW_BUILTIN(F_DrawSpritePart) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  // The null test has to stay on the left, because RefusedType reads the sprite's type. Either
  // failure has been reported by then.
  if (s == nullptr || RefusedType(s, "draw_sprite_part")) return;
  // The two ones are the x and y scale, which only the ext form lets a script choose.
  s->DrawPart(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), 1, 1, kWhite,
              Draw_GetAlpha());
}
DRAW_BUILTIN(F_DrawSpritePartExt) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr || RefusedType(s, "draw_sprite_part_ext")) return;
  s->DrawPart(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
              F(args, 9), C(args, 10), F(args, 11));
}
DRAW_BUILTIN(F_DrawSpriteGeneral) {
  UNUSED();
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr || RefusedType(s, "draw_sprite_general")) return;
  // Arguments 11 to 14 are four separate colours, where the other sprite builtins take at most
  // one, and argument 15 is the alpha.
  s->DrawGeneral(subimage, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                 F(args, 9), F(args, 10), C(args, 11), C(args, 12), C(args, 13), C(args, 14), F(args, 15));
}
// Serves both tiled builtins. The plain one is registered with 4 arguments and the ext one with 8,
// so args[4] to args[7] may be read only when ext is true.
void DrawSpriteTiled(CInstance* self, RValue* args, bool ext) {
  int32_t roomWidth = 0, roomHeight = 0;
  if (!g_GraphicsNeighbours.roomSize(&roomWidth, &roomHeight)) return;  // no room: nothing, not even a report
  const int32_t sprite = I(args, 0), subimage = SubimageRuleB(self, I(args, 1));
  CSprite* s = ExistingSprite(sprite);
  if (s == nullptr) return;
  ReportSkeleton(s, ext ? "draw_sprite_tiled_ext" : "draw_sprite_tiled");
  const float x = F(args, 2), y = F(args, 3);
  // Both branches repeat the sprite along both axes over the area from (0, 0) to the room's size;
  // they differ only in where scale, colour and alpha come from.
  if (ext)
    s->DrawTiled(subimage, x, y, F(args, 4), F(args, 5), true, true, 0, 0, float(roomWidth), float(roomHeight),
                 C(args, 6), F(args, 7));
  else
    s->DrawTiled(subimage, x, y, 1, 1, true, true, 0, 0, float(roomWidth), float(roomHeight), kWhite,
                 Draw_GetAlpha());
}
DRAW_BUILTIN(F_DrawSpriteTiled) {
  UNUSED();
  DrawSpriteTiled(self, args, false);
}
DRAW_BUILTIN(F_DrawSpriteTiledExt) {
  UNUSED();
  DrawSpriteTiled(self, args, true);
}

// ---- surfaces ----
bool SurfaceOrReport(int32_t id) {
  // Callers draw only on true. The coordinates are read after this test, so a missing surface
  // produces its own message before any about the later arguments.
  if (GR_Surface_Exists(id)) return true;
  Code_ReportError("Trying to use non-existing surface.");
  return false;
}
DRAW_BUILTIN(F_DrawSurface) {
  UNUSED();
  const int32_t id = I(args, 0);
  if (SurfaceOrReport(id)) GR_Surface_Draw(id, F(args, 1), F(args, 2));
}
DRAW_BUILTIN(F_DrawSurfaceExt) {
  UNUSED();
  const int32_t id = I(args, 0);
  if (SurfaceOrReport(id))
    GR_Surface_DrawExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}
DRAW_BUILTIN(F_DrawSurfaceStretched) {
  UNUSED();
  const int32_t id = I(args, 0);
  if (SurfaceOrReport(id))
    GR_Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), kWhite, Draw_GetAlpha());
}
DRAW_BUILTIN(F_DrawSurfaceStretchedExt) {
  UNUSED();
  const int32_t id = I(args, 0);
  if (SurfaceOrReport(id))
    GR_Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}
DRAW_BUILTIN(F_DrawSurfacePart) {
  UNUSED();
  // Existence is not asked first: the draw itself returns false for a surface it cannot use, and
  // the report follows. All arguments have therefore been read by the time the message is given.
  // The ext form works the same way.
  if (!GR_Surface_DrawPart(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), 1, 1,
                           kWhite, Draw_GetAlpha()))
    Code_ReportError("Trying to use non-existing surface.");
}
DRAW_BUILTIN(F_DrawSurfacePartExt) {
  UNUSED();
  if (!GR_Surface_DrawPart(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                           F(args, 7), F(args, 8), C(args, 9), F(args, 10)))
    Code_ReportError("Trying to use non-existing surface.");
}
DRAW_BUILTIN(F_DrawSurfaceGeneral) {
  UNUSED();
  const int32_t id = I(args, 0);
  if (SurfaceOrReport(id))
    GR_Surface_DrawGeneral(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                           F(args, 8), F(args, 9), C(args, 10), C(args, 11), C(args, 12), C(args, 13), F(args, 14));
}
void DrawSurfaceTiled(RValue* args, bool ext) {
  const int32_t id = I(args, 0);
  // The surface is tested before the room, so a missing surface is reported even with no room
  // running. DrawSpriteTiled has the opposite order and stays silent in that case.
  if (!SurfaceOrReport(id)) return;
  // The area is the running room; with no room there is nothing to cover.
  int32_t roomWidth = 0, roomHeight = 0;
  if (!g_GraphicsNeighbours.roomSize(&roomWidth, &roomHeight)) return;
  // As with tiled sprites, ext must match the registered count: 3 arguments for the plain builtin
  // and 7 for the ext one, whose scale, colour and alpha sit in args[3] to args[6].
  if (ext)
    GR_Surface_DrawTiled(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), true, true, 0, 0, float(roomWidth),
                         float(roomHeight), C(args, 5), F(args, 6));
  else
    GR_Surface_DrawTiled(id, F(args, 1), F(args, 2), 1, 1, true, true, 0, 0, float(roomWidth), float(roomHeight),
                         kWhite, Draw_GetAlpha());
}
DRAW_BUILTIN(F_DrawSurfaceTiled) {
  UNUSED();
  DrawSurfaceTiled(args, false);
}
DRAW_BUILTIN(F_DrawSurfaceTiledExt) {
  UNUSED();
  DrawSurfaceTiled(args, true);
}

#undef UNUSED
#undef DRAW_BUILTIN

}  // namespace

// Returns the image index with its fraction, or 0 when self is null or no instance. Both subimage
// rules above rest on it, and it lies outside the unnamed namespace so that other graphics
// builtins can call it too.
float graphics_builtins::ImageIndexOf(CInstance* self) {
  CInstance* instance = nullptr;
  SpriteDrawInstance d;
  return ReadSelf(self, &instance, &d) ? d.imageIndex : 0.0f;
}

void graphics_builtins::AddDrawEventSwitch() { Add("draw_enable_drawevent", F_DrawEnableDrawEvent, 1); }

// The bodies read args by fixed index and never look at argc, so each count here must be one more
// than the highest index its function reads: draw_healthbar reads up to args[10] and is registered
// with 11. AddColour takes both spellings of a name for one function, so the two cannot behave
// differently.
void graphics_builtins::AddDrawShapes() {
  AddColour("draw_set_color", "draw_set_colour", F_DrawSetColour, 1);
  Add("draw_set_alpha", F_DrawSetAlpha, 1);
  AddColour("draw_get_color", "draw_get_colour", F_DrawGetColour, 0);
  Add("draw_get_alpha", F_DrawGetAlpha, 0);
  AddColour("make_color_rgb", "make_colour_rgb", F_MakeColourRGB, 3);
  AddColour("make_color_hsv", "make_colour_hsv", F_MakeColourHSV, 3);
  AddColour("color_get_red", "colour_get_red", F_ColourGetRed, 1);
  AddColour("color_get_green", "colour_get_green", F_ColourGetGreen, 1);
  AddColour("color_get_blue", "colour_get_blue", F_ColourGetBlue, 1);
  AddColour("color_get_hue", "colour_get_hue", F_ColourGetHue, 1);
  AddColour("color_get_saturation", "colour_get_saturation", F_ColourGetSaturation, 1);
  AddColour("color_get_value", "colour_get_value", F_ColourGetValue, 1);
  AddColour("merge_color", "merge_colour", F_MergeColour, 3);
  Add("draw_clear", F_DrawClear, 1);
  Add("draw_clear_alpha", F_DrawClearAlpha, 2);
  Add("draw_point", F_DrawPoint, 2);
  AddColour("draw_point_color", "draw_point_colour", F_DrawPointColour, 3);
  Add("draw_line", F_DrawLine, 4);
  AddColour("draw_line_color", "draw_line_colour", F_DrawLineColour, 6);
  Add("draw_line_width", F_DrawLineWidth, 5);
  AddColour("draw_line_width_color", "draw_line_width_colour", F_DrawLineWidthColour, 7);
  Add("draw_rectangle", F_DrawRectangle, 5);
  AddColour("draw_rectangle_color", "draw_rectangle_colour", F_DrawRectangleColour, 9);
  Add("draw_roundrect", F_DrawRoundrect, 5);
  AddColour("draw_roundrect_color", "draw_roundrect_colour", F_DrawRoundrectColour, 7);
  Add("draw_roundrect_ext", F_DrawRoundrectExt, 7);
  AddColour("draw_roundrect_color_ext", "draw_roundrect_colour_ext", F_DrawRoundrectColourExt, 9);
  Add("draw_triangle", F_DrawTriangle, 7);
  AddColour("draw_triangle_color", "draw_triangle_colour", F_DrawTriangleColour, 10);
  Add("draw_circle", F_DrawCircle, 4);
  AddColour("draw_circle_color", "draw_circle_colour", F_DrawCircleColour, 6);
  Add("draw_ellipse", F_DrawEllipse, 5);
  AddColour("draw_ellipse_color", "draw_ellipse_colour", F_DrawEllipseColour, 7);
  Add("draw_arrow", F_DrawArrow, 5);
  Add("draw_button", F_DrawButton, 5);
  Add("draw_healthbar", F_DrawHealthbar, 11);
  Add("draw_path", F_DrawPath, 4);
  Add("draw_get_circle_precision", F_DrawGetCirclePrecision, 0);
  Add("draw_set_circle_precision", F_DrawSetCirclePrecision, 1);
  Add("draw_primitive_begin", F_DrawPrimitiveBegin, 1);
  Add("draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2);
  Add("draw_primitive_end", F_DrawPrimitiveEnd, 0);
  Add("draw_vertex", F_DrawVertex, 2);
  AddColour("draw_vertex_color", "draw_vertex_colour", F_DrawVertexColour, 4);
  Add("draw_vertex_texture", F_DrawVertexTexture, 4);
  AddColour("draw_vertex_texture_color", "draw_vertex_texture_colour", F_DrawVertexTextureColour, 6);
}

void graphics_builtins::AddDrawSprites() {
  Add("draw_self", F_DrawSelf, 0);
  Add("draw_sprite", F_DrawSprite, 4);
  // Registers two entries for one name: the general one on an RValue array and the one taking nine
  // doubles. No count is passed here, so a new argument means changing both functions together.
  Function_AddWithNumbers("draw_sprite_ext", F_DrawSpriteExt, F_DrawSpriteExtNumbers);
  Add("draw_sprite_pos", F_DrawSpritePos, 11);
  Add("draw_sprite_stretched", F_DrawSpriteStretched, 6);
  Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8);
  Add("draw_sprite_part", F_DrawSpritePart, 8);
  Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12);
  Add("draw_sprite_general", F_DrawSpriteGeneral, 16);
  Add("draw_sprite_tiled", F_DrawSpriteTiled, 4);
  Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8);
  Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1);
}

// The counts for the plain and ext forms differ by the scale, colour and alpha arguments each pair
// adds, for example 7 against 11 for draw_surface_part. Changing one means checking the highest
// args index in the matching body.
void graphics_builtins::AddDrawSurfaces() {
  Add("draw_surface", F_DrawSurface, 3);
  Add("draw_surface_ext", F_DrawSurfaceExt, 8);
  Add("draw_surface_stretched", F_DrawSurfaceStretched, 5);
  Add("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7);
  Add("draw_surface_part", F_DrawSurfacePart, 7);
  Add("draw_surface_part_ext", F_DrawSurfacePartExt, 11);
  Add("draw_surface_general", F_DrawSurfaceGeneral, 15);
  Add("draw_surface_tiled", F_DrawSurfaceTiled, 3);
  Add("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7);
}

// The three builtins work on the two globals at the top. Setting a level does not switch
// antialiasing on, and there is no builtin here that reads the flag back.
void graphics_builtins::AddVectorAA() {
  Add("draw_enable_swf_aa", F_DrawEnableSwfAA, 1);
  Add("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1);
  Add("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0);
}
