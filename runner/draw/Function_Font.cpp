// Function_Font: draw_text and its forms, string_width and string_height, and the font builtins.
#include "draw/Function_Font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"

using builtins::SetReal;
using builtins::SetUndefined;

namespace {

// Shared by font_get_uvs, font_get_texture and font_cache_glyph, so the text mentions a texture
// even when a glyph lookup is what failed.
constexpr const char kNoFontTexture[] = "trying to get texture from non-existing font";

// These three helpers take the argument array and an index and do no bounds check. The handlers
// below leave the argument count unnamed, so the count given at registration has to cover the
// highest index a handler reads.
float F(const RValue* a, int32_t i) { return Code_GetArgFloat(a, i); }
int32_t I(const RValue* a, int32_t i) { return Code_GetArgInt32(a, i); }
// Converts through int32 first and then reinterprets as unsigned, so a negative argument wraps: -1
// becomes 0xFFFFFFFF.
uint32_t C(const RValue* a, int32_t i) { return uint32_t(Code_GetArgInt32(a, i)); }

// ---- drawing and measuring ----

void F_DrawText(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  // The two -1 values fill the places where draw_text_ext passes arguments 3 and 4, so both forms
  // go through the same GR_Text_Draw call.
  GR_Text_Draw(F(a, 0), F(a, 1), Code_GetArgString(a, 2), -1, -1);
}
void F_DrawTextExt(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  GR_Text_Draw(F(a, 0), F(a, 1), Code_GetArgString(a, 2), I(a, 3), I(a, 4));
}
void F_DrawTextColour(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  // The plain form has no arguments for the two -1 slots, so its colours start at index 3. In the
  // ext form below, everything after the text sits two places later: colours at 5 to 8 and the
  // closing float at 9 instead of 7.
  GR_Text_DrawColour(F(a, 0), F(a, 1), Code_GetArgString(a, 2), -1, -1, C(a, 3), C(a, 4), C(a, 5), C(a, 6), F(a, 7));
}
void F_DrawTextExtColour(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  GR_Text_DrawColour(F(a, 0), F(a, 1), Code_GetArgString(a, 2), I(a, 3), I(a, 4), C(a, 5), C(a, 6), C(a, 7),
                     C(a, 8), F(a, 9));
}
void F_DrawTextTransformed(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  // The three floats after the text are passed on in argument order. No font or alignment is
  // passed by this or any other draw handler; those are set separately through draw_set_font,
  // draw_set_halign and draw_set_valign.
  GR_Text_DrawTransformed(F(a, 0), F(a, 1), Code_GetArgString(a, 2), -1, -1, F(a, 3), F(a, 4), F(a, 5));
}
void F_DrawTextExtTransformed(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  GR_Text_DrawTransformed(F(a, 0), F(a, 1), Code_GetArgString(a, 2), I(a, 3), I(a, 4), F(a, 5), F(a, 6), F(a, 7));
}
void F_DrawTextTransformedColour(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  GR_Text_DrawTransformedColour(F(a, 0), F(a, 1), Code_GetArgString(a, 2), -1, -1, F(a, 3), F(a, 4), F(a, 5),
                                C(a, 6), C(a, 7), C(a, 8), C(a, 9), F(a, 10));
}
void F_DrawTextExtTransformedColour(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  // The longest argument list here: position 0 and 1, text 2, the two integers 3 and 4, three
  // transform floats 5 to 7, four colours 8 to 11 and a last float 12. That makes 13 arguments,
  // the count used at registration.
  GR_Text_DrawTransformedColour(F(a, 0), F(a, 1), Code_GetArgString(a, 2), I(a, 3), I(a, 4), F(a, 5), F(a, 6),
                                F(a, 7), C(a, 8), C(a, 9), C(a, 10), C(a, 11), F(a, 12));
}

// A real clamped to the int32 range and rounded to the nearest integer, halves away from zero.
int32_t RoundedInt(const RValue* a, int32_t i) {
  // The clamp has to come before the cast, because converting a double outside the int32 range to
  // int32_t is undefined behaviour. An argument of 3000000000 becomes 2147483647; 2.5 becomes 3
  // and -2.5 becomes -3.
  const double v = std::clamp(Code_GetArgReal(a, i), -2147483648.0, 2147483647.0);
  return int32_t(std::round(v));
}

void F_StringWidth(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // The -1 takes the place of the width that string_width_ext reads from argument 2.
  SetReal(r, GR_Text_Width(Code_GetArgString(a, 0), -1));
}
void F_StringHeight(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, GR_Text_Height(Code_GetArgString(a, 0), -1, -1));
}
// Takes the same three arguments as string_height_ext, but only the text and the width reach the
// measurement. Both ext measuring forms convert their numbers with RoundedInt, whereas the draw
// handlers use Code_GetArgInt32.
void F_StringWidthExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const char* text = Code_GetArgString(a, 0);
  RoundedInt(a, 1);  // the separation is read but not used
  SetReal(r, GR_Text_Width(text, RoundedInt(a, 2)));
}
void F_StringHeightExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const char* text = Code_GetArgString(a, 0);
  const int32_t sep = RoundedInt(a, 1);
  SetReal(r, GR_Text_Height(text, sep, RoundedInt(a, 2)));
}

// ---- font information ----

// Source x and y of the font's page entry, 0 and 0 without one.
void PageOrigin(const CFontQV* f, int32_t* x, int32_t* y) {
  *x = f->pageEntry != nullptr ? f->pageEntry->x : 0;
  *y = f->pageEntry != nullptr ? f->pageEntry->y : 0;
}

// Prefers the texture of the page entry and falls back to the font's own texture when there is no
// entry. Used for the "texture" member of font_get_info; font_get_texture asks f->GetTexture()
// instead.
int32_t TextureIdOf(const CFontQV* f) { return f->pageEntry != nullptr ? f->pageEntry->tp : f->ownTexture; }

// The returned pointer is the same object that holder refers to, not a copy. It is not yet a GC
// root, so callers push it before they add members.
TdObjectBase* NewStruct(RValue* holder) {
  RValue_InitUndefined(holder);
  JS_NewObject(holder);
  return holder->pObj;
}

// Writes from out[0] and ends with a zero byte, replacing what the buffer held rather than
// appending to it. At most four bytes are written, so the caller's 8-byte buffer is large enough.
void AppendUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    out[1] = 0;
  } else if (c < 0x800) {
    // Two-byte form: five high bits, then six low bits. For 0xE9 this gives 0xC0 | 3 = 0xC3 and
    // 0x80 | 0x29 = 0xA9.
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    out[2] = 0;
  } else {
    // Three-byte form, splitting the value into 4, 6 and 6 bits. For 0x20AC this gives 0xE2, 0x82,
    // 0xAC.
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    out[3] = 0;
  }
}

// Builds a struct of font properties with a nested "glyphs" struct that is keyed by each glyph's
// character as text. Roots are pushed and popped by count, so any new exit added after the first
// push must pop what is still pushed.
void F_FontGetInfo(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // Set before the lookup so that an unknown font yields undefined. Unlike font_get_uvs and
  // font_get_texture, this handler reports no error in that case.
  SetUndefined(r);
  CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) return;
  RValue info;
  TdObjectBase* s = NewStruct(&info);
  GC_PushRoot(s);
  s->AddReal("ascenderOffset", f->ascenderOffset, kPropAll);
  s->AddReal("ascender", f->ascender, kPropAll);
  s->AddReal("size", f->size, kPropAll);
  s->AddReal("spriteIndex", f->sprite, kPropAll);
  s->AddReal("texture", TextureIdOf(f), kPropAll);
  // A font without a face name reports an empty string, so the null pointer never reaches
  // AddString.
  s->AddString("name", f->faceName != nullptr ? f->faceName : "", kPropAll);
  s->AddBool("bold", f->bold, kPropAll);
  s->AddBool("italic", f->italic, kPropAll);
  s->AddBool("freetype", f->IsFreeType(), kPropAll);
  s->AddReal("sdfSpread", f->sdfSpread, kPropAll);
  s->AddBool("sdfEnabled", f->sdfEnabled, kPropAll);
  // Every new struct is a root until it hangs off the result: adding members may collect.
  RValue glyphsValue;
  TdObjectBase* glyphs = NewStruct(&glyphsValue);
  GC_PushRoot(glyphs);
  s->AddValue("glyphs", &glyphsValue, kPropAll);
  // Drops the local reference only after "glyphs" has been attached to s. The raw pointer glyphs
  // is still used throughout the loop below.
  RValue_FreeIfManaged(&glyphsValue);
  int32_t ox = 0, oy = 0;
  PageOrigin(f, &ox, &oy);
  for (int32_t i = 0; i < f->glyphCount; ++i) {
    const FontGlyph* g = f->glyphs[i];
    // Empty slots are skipped, so the "glyphs" struct can have fewer members than glyphCount.
    if (g == nullptr) continue;
    char name[8];
    AppendUtf8(g->character, name);
    RValue glyphValue;
    TdObjectBase* e = NewStruct(&glyphValue);
    GC_PushRoot(e);
    // The entry is attached while still empty and filled afterwards through e. This relies on
    // glyphs holding the same object and not a copy.
    glyphs->AddValue(name, &glyphValue, kPropAll);
    RValue_FreeIfManaged(&glyphValue);
    // Once attached, e is reachable through glyphs, which is itself rooted, so its own root can
    // go. Popping here, before the continue below, keeps the root count balanced on both paths
    // through the loop.
    GC_PopRoots(1);
    if (f->sprite >= 0) {
      // Entries of a sprite font get this one member, read from g->w rather than g->character, and
      // no position, size or kerning.
      e->AddReal("char", g->w, kPropAll);
      continue;
    }
    // A FreeType glyph with both coordinates at -1 is reported as -1, -1 without the page origin.
    // Adding an origin of 100 would turn the marker into 99, which a script could not tell from a
    // real position.
    const bool uncached = f->IsFreeType() && g->x == -1 && g->y == -1;
    e->AddReal("char", g->character, kPropAll);
    // Glyph coordinates are relative to the font's page entry, so its origin is added to get a
    // position on the whole texture page: a glyph at x 20 in an entry at x 512 is reported as 532.
    e->AddReal("x", uncached ? -1 : g->x + ox, kPropAll);
    e->AddReal("y", uncached ? -1 : g->y + oy, kPropAll);
    e->AddReal("w", g->w, kPropAll);
    e->AddReal("h", g->h, kPropAll);
    e->AddReal("shift", g->shift, kPropAll);
    e->AddReal("offset", g->offset, kPropAll);
    // The "kerning" member exists only for glyphs that have pairs, so scripts must check for it
    // before reading.
    if (g->kerningCount > 0) {
      RValue array;
      RValue_InitUndefined(&array);
      RValue_MakeArray(&array);
      // The array is flat, with two items per pair: character at 2k and amount at 2k + 1. Three
      // pairs need 6 items. Widening to int64_t before doubling keeps the size from overflowing
      // int32.
      array.pRefArray->Grow(int64_t(g->kerningCount) * 2);
      const FontKerning* pairs = Glyph_Pairs(g);
      for (int32_t k = 0; k < g->kerningCount; ++k) {
        // The cast to uint16_t keeps the character code in 0 to 65535, so a code stored as a
        // negative 16-bit number is still reported as positive.
        RValue_InitReal(array.pRefArray->GetItem(2 * k), uint16_t(pairs[k].character));
        RValue_InitReal(array.pRefArray->GetItem(2 * k + 1), pairs[k].amount);
      }
      e->AddValue("kerning", &array, kPropAll);
      RValue_FreeIfManaged(&array);
    }
  }
  // Releases the two roots that outlive the loop, s and glyphs, just before the finished struct is
  // handed to the result.
  GC_PopRoots(2);
  builtins::SetStruct(r, s);
}

// Returns an array of left, top, right and bottom in texture coordinates. For an unknown font it
// reports an error and leaves r untouched.
void F_FontGetUvs(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) {
    Code_ReportError(kNoFontTexture);
    return;
  }
  // The whole texture is the default, kept when the font has no page entry or when the entry's
  // texture has no object yet to take a texel size from.
  double uv[4] = {0, 0, 1, 1};
  if (f->pageEntry != nullptr) {
    const TextureEntry* e = GR_Texture_GetEntry(f->pageEntry->tp);
    if (e != nullptr && e->object != nullptr) {
      const TPageEntry* p = f->pageEntry;
      // Multiplying by the texel size turns page pixels into fractions of the texture. With x 256,
      // cropWidth 128 and a texelWidth of 1/1024, the left edge is 0.25 and the right edge is
      // 0.375.
      uv[0] = p->x * double(e->texelWidth);
      uv[1] = p->y * double(e->texelHeight);
      uv[2] = (p->x + p->cropWidth) * double(e->texelWidth);
      uv[3] = (p->y + p->cropHeight) * double(e->texelHeight);
    }
  }
  SetUndefined(r);
  RValue_MakeArray(r);
  r->pRefArray->Grow(4);
  for (int32_t k = 0; k < 4; ++k) RValue_InitReal(r->pRefArray->GetItem(k), uv[k]);
}

void F_FontGetTexture(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) {
    Code_ReportError(kNoFontTexture);
    return;
  }
  // Whatever r held must be released first, because RValue_InitPointer then overwrites it.
  RValue_FreeIfManaged(r);
  // The pointer value carries the number that GetTexture returns, widened to pointer size; it is
  // not an address and must not be dereferenced.
  RValue_InitPointer(r, reinterpret_cast<void*>(intptr_t(f->GetTexture())));
}

// Looks up one character with FindGlyph and returns its page position as a struct with x and y. An
// unknown font is an error, while a character without a glyph quietly gives undefined.
void F_FontCacheGlyph(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) {
    Code_ReportError(kNoFontTexture);
    return;
  }
  const FontGlyph* g = f->FindGlyph(uint32_t(I(a, 1)));
  SetUndefined(r);
  if (g == nullptr) return;
  int32_t ox = 0, oy = 0;
  PageOrigin(f, &ox, &oy);
  RValue v;
  TdObjectBase* s = NewStruct(&v);
  // Rooted while the two members are added, since adding may collect and nothing else refers to
  // the struct yet.
  GC_PushRoot(s);
  s->AddReal("x", g->x + ox, kPropAll);
  s->AddReal("y", g->y + oy, kPropAll);
  GC_PopRoots(1);
  builtins::SetStruct(r, s);
}

void F_FontEnableSdf(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) return Code_ReportError("font_enable_sdf() - font not found");
  // The switch is limited to FreeType fonts; for other fonts the setting is left as it was and an
  // error is reported.
  if (!f->IsFreeType())
    return Code_ReportError(
        "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added "
        "using font_add()");
  f->SetSDFEnabled(Code_GetArgBool(a, 1));
}

void F_FontGetSdfEnabled(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) return Code_ReportError("font_get_sdf_enabled() - font not found");
  // Returns 1 or 0 as a real and asks IsSDFEnabled(), whereas font_get_info reports the sdfEnabled
  // field as a bool.
  SetReal(r, f->IsSDFEnabled() ? 1 : 0);
}

void F_FontSdfSpread(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) return Code_ReportError("font_sdf_spread() - font not found");
  if (!f->IsFreeType())
    return Code_ReportError(
        "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
  const int32_t spread = I(a, 1);
  // Both limits are themselves accepted. A value outside them is neither clamped nor raised as an
  // error: a console message is printed and the old spread stays.
  if (spread < kMinSDFSpread || spread > kMaxSDFSpread) {
    DebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                         spread, kMinSDFSpread, kMaxSDFSpread);
    return;
  }
  f->SetSDFSpread(spread);
}

void F_FontGetSdfSpread(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  if (f == nullptr) return Code_ReportError("font_get_sdf_spread() - font not found");
  // Reading the spread has no FreeType check, so it works for any existing font, unlike changing
  // it.
  SetReal(r, f->sdfSpread);
}

// ---- creation and plain getters ----

void F_FontAdd(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, Font_Add(Code_GetArgString(a, 0), F(a, 1), Code_GetArgBool(a, 2), Code_GetArgBool(a, 3), I(a, 4),
                      I(a, 5)));
}
void F_FontAddEnableAa(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { Font_SetAntialias(Code_GetArgBool(a, 0)); }
void F_FontAddGetEnableAa(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(r, Font_GetAntialias() ? 1 : 0);
}

void F_FontAddSprite(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const int32_t sprite = I(a, 0);
  if (!Sprite_Exists(sprite)) {
    // The result is set before the error is reported, so r already holds -1 if Code_ReportError
    // returns.
    SetReal(r, -1);
    return Code_ReportError("Trying to create font from non-existing sprite.");
  }
  SetReal(r, Font_AddSprite(sprite, I(a, 1), Code_GetArgBool(a, 2), I(a, 3)));
}
void F_FontAddSpriteExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const int32_t sprite = I(a, 0);
  if (!Sprite_Exists(sprite)) {
    SetReal(r, -1);
    return Code_ReportError("Trying to create font from non-existing sprite.");
  }
  // Differs from font_add_sprite only in argument 1: a string here, an integer there.
  SetReal(r, Font_AddSpriteExt(sprite, Code_GetArgString(a, 1), Code_GetArgBool(a, 2), I(a, 3)));
}

// Shared body of both replace builtins. The font is checked before the sprite, so if both are
// missing only the font error is reported, and r is left unset. A missing sprite sets r to 0, the
// same value as a failed replacement.
void ReplaceSprite(RValue* r, RValue* a, bool ext) {
  const int32_t font = I(a, 0), sprite = I(a, 1);
  if (!Font_Exists(font)) return Code_ReportError("Trying to replace non-existing font.");
  if (!Sprite_Exists(sprite)) {
    SetReal(r, 0);
    return Code_ReportError("Trying to replace font from non-existing sprite.");
  }
  // Only argument 2 changes type between the forms, a string for ext and an integer otherwise;
  // arguments 3 and 4 are read alike.
  const bool done = ext ? Font_ReplaceSpriteExt(font, sprite, Code_GetArgString(a, 2), Code_GetArgBool(a, 3), I(a, 4))
                        : Font_ReplaceSprite(font, sprite, I(a, 2), Code_GetArgBool(a, 3), I(a, 4));
  SetReal(r, done ? 1 : 0);
}
void F_FontReplaceSprite(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { ReplaceSprite(r, a, false); }
void F_FontReplaceSpriteExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { ReplaceSprite(r, a, true); }

void F_FontDelete(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const int32_t font = I(a, 0);
  if (!Font_Exists(font)) {
    SetReal(r, 0);
    return Code_ReportError("Trying to delete non-existing font.");
  }
  // An existing font that Font_Delete declines to remove also gives 0, but without an error.
  SetReal(r, Font_Delete(font) ? 1 : 0);
}

void F_FontExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { SetReal(r, Font_Exists(I(a, 0)) ? 1 : 0); }
void F_FontGetName(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetUndefined(r);
  Code_SetString(r, Font_GetName(I(a, 0)));
}
void F_FontGetFontname(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  SetUndefined(r);
  // An unknown font and a font with no face name both give an empty string, so a script needs
  // font_exists to tell them apart.
  Code_SetString(r, f != nullptr && f->faceName != nullptr ? f->faceName : "");
}
void F_FontGetSize(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  // The getters from here on report no error for an unknown font. Size, bold and italic fall back
  // to 0.
  SetReal(r, f != nullptr ? f->size : 0);
}
void F_FontGetBold(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  SetReal(r, f != nullptr && f->bold ? 1 : 0);
}
void F_FontGetItalic(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  SetReal(r, f != nullptr && f->italic ? 1 : 0);
}
void F_FontGetFirst(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  // First and last fall back to -1 rather than 0, since 0 could be a character code.
  SetReal(r, f != nullptr ? f->first : -1);
}
void F_FontGetLast(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CFontQV* f = Font_Data(I(a, 0));
  SetReal(r, f != nullptr ? f->last : -1);
}

void F_DrawGetFont(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, GR_Text_GetFont()); }
// The id is passed on as given, with no Font_Exists check here; the same goes for the two
// alignment setters.
void F_DrawSetFont(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { GR_Text_SetFont(I(a, 0)); }
void F_DrawGetHAlign(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, GR_Text_GetHAlign()); }
void F_DrawSetHAlign(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { GR_Text_SetHAlign(I(a, 0)); }
void F_DrawGetVAlign(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, GR_Text_GetVAlign()); }
void F_DrawSetVAlign(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { GR_Text_SetVAlign(I(a, 0)); }

}  // namespace

// In these registration functions the number is the argument count that scripts must supply. When
// a handler starts to read a further argument, the count has to grow with it.
void Font_AddGlyphBuiltins() {
  Function_Add("font_get_uvs", F_FontGetUvs, 2, true);
  Function_Add("font_get_info", F_FontGetInfo, 1, true);
  Function_Add("font_cache_glyph", F_FontCacheGlyph, 2, true);
}

void Font_AddTextureBuiltins() {
  Function_Add("font_get_texture", F_FontGetTexture, 1, true);
  Function_Add("font_enable_sdf", F_FontEnableSdf, 2, true);
  Function_Add("font_get_sdf_enabled", F_FontGetSdfEnabled, 1, true);
  Function_Add("font_sdf_spread", F_FontSdfSpread, 2, true);
  Function_Add("font_get_sdf_spread", F_FontGetSdfSpread, 1, true);
}

void Font_AddTextStateBuiltins() {
  Function_Add("draw_get_font", F_DrawGetFont, 0, true);
  Function_Add("draw_set_font", F_DrawSetFont, 1, true);
  Function_Add("draw_get_halign", F_DrawGetHAlign, 0, true);
  Function_Add("draw_set_halign", F_DrawSetHAlign, 1, true);
  Function_Add("draw_get_valign", F_DrawGetVAlign, 0, true);
  Function_Add("draw_set_valign", F_DrawSetVAlign, 1, true);
}

void Font_AddTextBuiltins() {
  Function_Add("string_width", F_StringWidth, 1, true);
  Function_Add("string_height", F_StringHeight, 1, true);
  Function_Add("string_width_ext", F_StringWidthExt, 3, true);
  Function_Add("string_height_ext", F_StringHeightExt, 3, true);
  Function_Add("draw_text", F_DrawText, 3, true);
  Function_Add("draw_text_ext", F_DrawTextExt, 5, true);
  // The color and colour spellings are registered with the same handler and count, so any change
  // to one must be made to both.
  Function_Add("draw_text_color", F_DrawTextColour, 8, true);
  Function_Add("draw_text_colour", F_DrawTextColour, 8, true);
  Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10, true);
  Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10, true);
  Function_Add("draw_text_transformed", F_DrawTextTransformed, 6, true);
  Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, true);
  Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11, true);
  Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11, true);
  // Handlers read up to index 12 here, hence 13; the form without the two ext integers stops at
  // index 10, hence 11.
  Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13, true);
  Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13, true);
}

void InitFontResourceFunctions() {
  Function_Add("font_add", F_FontAdd, 6, true);
  Function_Add("font_add_enable_aa", F_FontAddEnableAa, 1, true);
  Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAa, 0, true);
  Function_Add("font_add_sprite", F_FontAddSprite, 4, true);
  Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4, true);
  // Both replace forms take five arguments, one more than the add forms, because the font to
  // replace comes first.
  Function_Add("font_replace_sprite", F_FontReplaceSprite, 5, true);
  Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, true);
  Function_Add("font_delete", F_FontDelete, 1, true);
  Function_Add("font_exists", F_FontExists, 1, true);
  Function_Add("font_get_name", F_FontGetName, 1, true);
  Function_Add("font_get_fontname", F_FontGetFontname, 1, true);
  Function_Add("font_get_size", F_FontGetSize, 1, true);
  Function_Add("font_get_bold", F_FontGetBold, 1, true);
  Function_Add("font_get_italic", F_FontGetItalic, 1, true);
  Function_Add("font_get_first", F_FontGetFirst, 1, true);
  Function_Add("font_get_last", F_FontGetLast, 1, true);
}
