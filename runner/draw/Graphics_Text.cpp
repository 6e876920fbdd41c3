// Graphics_Text: the text state, line splitting, measuring, the draw_text forms, per-font line
// drawing and the text blocks of sequence text tracks.
#include "draw/Graphics_Text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/DebugMarks.h"
#include "draw/Draw_Colour.h"
#include "draw/Draw_Primitives.h"
#include "draw/Font_Builtin.h"
#include "draw/Font_Main.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"

namespace {

constexpr uint32_t kCR = 13, kLF = 10, kSpace = 32;
constexpr int32_t kNoLimit = 10000000;  // a negative width: no limit
constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr float kUnrotated = 0.001f;  // smaller angles (degrees) take the unrotated path
// The debug overlay's timing marker around each text drawn.
constexpr uint32_t kTimingText = 0x00ffff00;

// -1 stands for the built-in font. Any other value was an existing font when it was set, but it
// may be gone by the time it is used, so drawing goes through GR_Text_SelectFont.
int32_t g_font = -1;
// Horizontal: 0 left, 1 centre, 2 right. Vertical: 0 top, 1 middle, 2 bottom. The setters let no
// other value in.
int32_t g_halign = 0, g_valign = 0;
// Owned here: created on first need by GR_Text_SetFont or GR_Text_SelectFont and deleted by
// GR_Text_Shutdown.
CFontQV* g_builtin = nullptr;

// The terminating 0 counts as white, so scans for the end of a word also stop at the end of the
// text. The no-break space 160 and the figure space 8199 are left out and therefore hold words
// together.
bool IsWhite(uint32_t c) {
  return c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 5760 || c == 6158 || (c >= 8192 && c <= 8198) ||
         (c >= 8200 && c <= 8205) || c == 8232 || c == 8233 || c == 8287 || c == 12288;
}

// The texture of a font and its texel size; null when it has none.
GRTexture* FontTexture(const CFontQV* f, float* tu, float* tv) {
  // A page entry takes precedence over a texture of the font's own. A negative id means there is
  // no texture at all.
  const int32_t id = f->pageEntry != nullptr ? f->pageEntry->tp : f->ownTexture;
  if (id < 0) return nullptr;
  TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
  if (e == nullptr || e->object == nullptr) return nullptr;
  *tu = e->texelWidth;
  *tv = e->texelHeight;
  return e->object;
}

// Colour words of a glyph's corners (TL, TR, BR, BL) for one colour, corner ids included.
void CornerWords(uint32_t colour, float alpha, uint32_t out[4]) {
  const uint32_t* c = Draw_GetCornerColours(colour, alpha);
  for (int i = 0; i < 4; ++i) out[i] = c[i];
}

struct Uvs {
  float l, t, r, b;
};
// The cell is taken one texel larger than the glyph on each side, matching the quads, which are w
// + 2 by h + 2. With the page entry at x 100, a glyph at x 11 of width 8 and no inset, the span
// runs from 110 to 120 texels. Only fonts with a page entry widen it by the inset.
inline Uvs GlyphUvs(const CFontQV* f, const FontGlyph* g, float tu, float tv, float inset) {
  if (f->pageEntry != nullptr) {
    const float px = f->pageEntry->x, py = f->pageEntry->y;
    return {(px + g->x - 1 - inset) * tu, (py + g->y - 1 - inset) * tv, (px + g->x - 1 + g->w + 2 + inset) * tu,
            (py + g->y - 1 + g->h + 2 + inset) * tv};
  }
  return {float(g->x - 1) * tu, float(g->y - 1) * tv, float(g->x - 1 + g->w + 2) * tu,
          float(g->y - 1 + g->h + 2) * tv};
}

int32_t LineCount(const TStringList& l) { return l.count; }

}  // namespace

// ---- line list ----

void TStringList::Clear() {
  // The lines own no text: each points into the shared buffer, which is freed once after the
  // nodes. The next pointer has to be read before its node is deleted.
  for (TextBlockLine* l = head; l != nullptr;) {
    TextBlockLine* next = l->next;
    delete l;
    l = next;
  }
  head = tail = nullptr;
  count = 0;
  MemoryManager::Free(buffer);
  buffer = nullptr;
}

// Stores the pointer as it is, so the text must lie in memory that outlives the line; the
// splitters here pass places inside the list's own buffer.
TextBlockLine* TStringList::Add(uint32_t* text) {
  auto* l = new TextBlockLine;
  l->text = text;
  if (tail != nullptr) tail->next = l;
  else head = l;
  tail = l;
  ++count;
  return l;
}

// ---- state ----

void GR_Text_SetFont(int32_t index) {
  if (Font_Exists(index)) {
    g_font = index;
    return;
  }
  // An index that names no font is not kept: the state goes to -1 and the built-in font is made
  // ready at once.
  if (g_builtin == nullptr) g_builtin = Font_CreateBuiltin();
  g_font = -1;
}
int32_t GR_Text_GetFont() { return g_font; }
// Any value other than 1 or 2 becomes 0, so later code can test for 1 and 2 and treat the rest as
// the default.
void GR_Text_SetHAlign(int32_t v) { g_halign = v == 1 || v == 2 ? v : 0; }
void GR_Text_SetVAlign(int32_t v) { g_valign = v == 1 || v == 2 ? v : 0; }
int32_t GR_Text_GetHAlign() { return g_halign; }
int32_t GR_Text_GetVAlign() { return g_valign; }

void GR_Text_ResetState() {
  g_font = -1;
  g_halign = g_valign = 0;
  Draw_ResetColour();
}

// Clearing the pointer matters: a later GR_Text_SelectFont then builds the built-in font again
// instead of using the deleted one.
void GR_Text_Shutdown() {
  delete g_builtin;
  g_builtin = nullptr;
  GR_Text_ResetState();
}

CFontQV* GR_Text_SelectFont() {
  // The lookup is repeated on each call, so a font removed after GR_Text_SetFont gives way to the
  // built-in one while g_font keeps its index.
  if (CFontQV* f = Font_Data(g_font)) return f;
  if (g_builtin == nullptr) g_builtin = Font_CreateBuiltin();
  return g_builtin;
}

// ---- splitting and measuring ----

namespace {

// Decodes the text once into a buffer owned by the list and splits it in place: a 0 is written
// over each break and the lines point between the zeros. A negative width, or no font, splits at
// CR and LF only; otherwise lines are also wrapped at spaces.
void SplitWith(CFontQV* font, const char* text, int32_t width, TStringList* lines) {
  // Emptying first lets a list be reused, and leaves it with no lines when the text is null or
  // empty.
  lines->Clear();
  if (text == nullptr) return;
  const int64_t n = Font_UTF8Length(text);
  if (n < 1) return;
  // One element more than the character count leaves room for the terminator, which the loops
  // below read as c[i + 1] and write as c[n].
  uint32_t* c = static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * size_t(n + 1), __FILE__, __LINE__, true));
  lines->buffer = c;
  // A text whose bytes decode to fewer characters than it counts ends early: the rest stays 0.
  Font_DecodeUTF8(text, c, n + 1);
  const bool limited = width >= 0;
  const int64_t w = limited ? width : kNoLimit;
  int64_t s = 0, i = 0;
  // r remembers the last character looked at, including a break that has since been overwritten
  // with 0. That is how the second half of a CR LF pair is recognised on the next pass.
  uint32_t r = c[0];
  while (s < n) {
    if (!limited || font == nullptr) {
      while (i < n && c[i] != kCR && c[i] != kLF) {
        r = c[i + 1];
        ++i;
      }
      // For A, CR, LF, B the first pass ends at CR, keeps it in r and adds A. The second pass
      // stops at once on LF with r still CR, so it adds no line, and the third adds B. Two LFs in
      // a row do not match and give an empty line.
      if ((r == kLF && c[i] == kCR) || (r == kCR && c[i] == kLF)) {
        // the second half of a CR LF or LF CR pair
      } else {
        r = c[i];
        c[i] = 0;
        lines->Add(c + s);
      }
    } else {
      while (i < n && c[i] == kSpace) ++i;
      // Leading spaces were stepped over before the sum starts, so they use up none of the width;
      // s has not moved, so they stay in the line's text.
      int64_t sum = 0;
      // The loop ends when the width is reached or passed, so i may already be one beyond the
      // character that did not fit.
      while (i < n && sum < w && c[i] != kCR && c[i] != kLF) {
        sum += font->GetGlyphAdvance(c[i]);
        // Reading ahead saves the next character in r before a break there is replaced by 0.
        r = c[i + 1];
        ++i;
      }
      if ((r == kLF && c[i] == kCR) || (r == kCR && c[i] == kLF)) {
        // the second half of a pair
      } else {
        // Steps back to the character that went over. When the sum equals the width exactly,
        // everything up to i fits and i stays.
        if (sum > w) --i;
        if (c[i] == kCR || c[i] == kLF) {
          c[i] = 0;
          lines->Add(c + s);
        } else if (i == s) {
          // Reached when not even the first character fits, as with a width of 0. Splitting stops
          // here, because going on would make no progress; lines already added remain.
          OutputConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width, "");
          return;
        } else {
          // With advances of 10 and a width of 60, "the cat sat" stops at index 6, inside "cat".
          // The search goes back to the space at 3 and gives "the"; the same steps then give "cat"
          // and "sat".
          int64_t brk = i;
          // Only a stop inside a word needs another break position; at white space or at the end
          // of the text the line ends right where it is.
          if (i < n && !IsWhite(c[i])) {
            int64_t j = i - 1;
            while (j > s && c[j] != kSpace) --j;
            if (j > s) {
              brk = j;
            } else {
              // No space to break at: the word stays whole and overflows.
              brk = i + 1;
              while (brk < n && !IsWhite(c[brk])) ++brk;
            }
          }
          // White space before the break is cut off so that it does not count when the line is
          // measured for alignment. The scan stops at s, so an all-white line becomes empty.
          int64_t last = brk - 1;
          while (last >= s && IsWhite(c[last])) --last;
          if (last + 1 < brk) c[last + 1 < s ? s : last + 1] = 0;
          c[brk] = 0;
          lines->Add(c + s);
          // The shared step below goes one past i, so the character at the break is consumed and
          // does not start the next line.
          i = brk;
        }
      }
    }
    // Skips the break character itself. A break at the very end of the text makes s equal to n, so
    // it adds no empty last line.
    s = i + 1;
    i = i + 1;
  }
}

}  // namespace

void GR_Text_SplitLines(const char* text, int32_t width, TStringList* lines) {
  SplitWith(GR_Text_SelectFont(), text, width, lines);
}

// The result is the widest line after splitting, and 0 for null or empty text.
int32_t GR_Text_Width(const char* text, int32_t width) {
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr) return 0;
  TStringList lines;
  SplitWith(f, text, width, &lines);
  int32_t best = 0;
  for (TextBlockLine* l = lines.head; l != nullptr; l = l->next) {
    const int32_t w = f->TextWidth(l->text, 0);
    if (w > best) best = w;
  }
  return best;
}

// The last line counts with the font's height and each earlier one with the separation: height 20,
// separation 24 and three lines give 20 + 24 * 2 = 68. A negative separation means the font's
// height.
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr) return 0;
  TStringList lines;
  SplitWith(f, text, width, &lines);
  if (separation < 0) separation = f->TextHeight();
  // Without this the count - 1 below would be -1 and subtract a separation from the height.
  if (lines.count == 0) return 0;
  // Wraps as the 32-bit arithmetic does, without the signed overflow of a huge separation.
  return int32_t(uint32_t(f->TextHeight()) + uint32_t(separation) * uint32_t(lines.count - 1));
}

// ---- the four drawing forms ----

namespace {
float HOffset(int32_t width) {
  // Integer division keeps centred text on whole pixels: a width of 15 moves the line by -7.
  if (g_halign == 1) return float(-(width / 2));
  if (g_halign == 2) return -float(width);
  return 0;
}
}  // namespace

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
  const TimingMark mark(kTimingText, "Text");
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr || text == nullptr) return;
  TStringList lines;
  SplitWith(f, text, width, &lines);
  const int32_t h = f->TextHeight();
  // A separation of 0 also means the font's height here, while the colour and transformed forms
  // replace only negative values.
  const int32_t s = separation <= 0 ? h : separation;
  const int32_t n = LineCount(lines);
  // In 64 bits: a damaged line height or a script's separation must not overflow.
  if (g_valign == 1) {
    // The block is the last line's height plus n - 1 separations, each halved on its own. With
    // height 20, separation 24 and three lines, y moves up by 10 and then 24, half of 68.
    y -= float(h / 2);
    y -= float(int64_t(s) * (n - 1) / 2);
  } else if (g_valign == 2) {
    y -= float(h);
    y -= float(int64_t(s) * (n - 1));
  }
  const uint32_t colour = Draw_GetColour() & 0xFFFFFF;
  const float alpha = Draw_GetAlpha();
  for (TextBlockLine* l = lines.head; l != nullptr; l = l->next) {
    // Left-aligned lines need no width.
    if (l->text[0] != 0) f->DrawText(x + (g_halign != 0 ? HOffset(f->TextWidth(l->text, 0)) : 0), y, l->text, colour, alpha);
    // Empty lines draw nothing but still move down, so blank lines in the text keep their room.
    y += float(s);
  }
}

void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  const TimingMark mark(kTimingText, "Text");
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr || text == nullptr) return;
  TStringList lines;
  SplitWith(f, text, width, &lines);
  const int32_t h = f->TextHeight();
  const int32_t s = separation < 0 ? h : separation;
  const int32_t n = LineCount(lines);
  // Here the block counts as n full separations, without the font's height: three lines at 24 move
  // up by 36 or 72, where GR_Text_Draw with a height of 20 moves by 34 or 68.
  if (g_valign == 1) y -= float(int64_t(s) * n / 2);
  else if (g_valign == 2) y -= float(int64_t(s) * n);
  for (TextBlockLine* l = lines.head; l != nullptr; l = l->next) {
    if (l->text[0] != 0)
      f->DrawTextColour(x + (g_halign != 0 ? HOffset(f->TextWidth(l->text, 0)) : 0), y, l->text, c1, c2, c3, c4, alpha);
    y += float(s);
  }
}

namespace {
// Shared by both transformed forms. With colours null the current draw colour and draw alpha are
// used and the alpha argument is ignored; otherwise the four corner colours and that alpha apply.
void DrawTransformedLines(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                          float yscale, float angle, const uint32_t* colours, float alpha) {
  const TimingMark mark(kTimingText, "Text");
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr || text == nullptr) return;
  TStringList lines;
  SplitWith(f, text, width, &lines);
  const int32_t s = separation < 0 ? f->TextHeight() : separation;
  const float a = angle * kDegToRad;
  const float ca = std::cos(a), sa = std::sin(a);
  // The step from one line to the next follows the rotation. At 90 degrees sa is 1 and ca is 0, so
  // lines advance to the right instead of down.
  const float stepX = sa * yscale * float(s), stepY = ca * yscale * float(s);
  const auto n = float(LineCount(lines));
  if (g_valign == 1) {
    // Vertical alignment goes back along the same step vector, so the block stays aligned to its
    // anchor at any angle.
    x -= n * stepX * 0.5f;
    y -= n * stepY * 0.5f;
  } else if (g_valign == 2) {
    x -= n * stepX;
    y -= n * stepY;
  }
  // The font's own scale is multiplied in here because the transformed drawers use the scales they
  // are given as final.
  const float sx = xscale * f->xScale, sy = yscale * f->yScale;
  const uint32_t colour = Draw_GetColour() & 0xFFFFFF;
  const float drawAlpha = Draw_GetAlpha();
  for (TextBlockLine* l = lines.head; l != nullptr; l = l->next) {
    if (l->text[0] != 0) {
      const auto w = float(f->TextWidth(l->text, 0));
      const float g = g_halign == 1 ? -(w * xscale * 0.5f) : g_halign == 2 ? -(w * xscale) : 0.0f;
      const float lx = x + g * ca, ly = y - g * sa;
      if (colours != nullptr)
        f->DrawTextTransformedColour(lx, ly, l->text, sx, sy, angle, colours[0], colours[1], colours[2], colours[3],
                                     alpha);
      else f->DrawTextTransformed(lx, ly, l->text, sx, sy, angle, colour, drawAlpha);
    }
    // Done for empty lines too, so they keep their place in the block.
    x += stepX;
    y += stepY;
  }
}
}  // namespace

void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle) {
  DrawTransformedLines(x, y, text, separation, width, xscale, yscale, angle, nullptr, 0);
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha) {
  const uint32_t colours[4] = {c1, c2, c3, c4};
  DrawTransformedLines(x, y, text, separation, width, xscale, yscale, angle, colours, alpha);
}

// ---- per-font line drawing ----

namespace {

// Pen and quad emission shared by the plain and transformed forms (one colour for the glyphs).
struct LinePen {
  CFontQV* font;
  GRTexture* texture;
  float tu, tv;
  float inset;
  int32_t p;  // SDF spread subtracted from every quad
};

// The pen and corner words of a line drawn from the font's page; false when the page is not
// ready. An SDF font starts its shader here; the caller ends it.
bool StartPen(CFontQV* font, uint32_t colour, float alpha, LinePen* pen, uint32_t (&c)[4]) {
  *pen = LinePen{font, nullptr, 0, 0, font->texelInset, 0};
  pen->texture = FontTexture(font, &pen->tu, &pen->tv);
  // Leaving before Font_BeginSDF means a caller that gets false has no shader to end and can
  // simply return.
  if (pen->texture == nullptr) return false;
  CornerWords(colour, alpha, c);
  if (font->sdfEnabled) {
    Font_BeginSDF(font);
    // The glyph cells of an SDF font include the spread around the shape, so each quad starts that
    // much further up and left to keep the shape on the pen position.
    pen->p = font->sdfSpread;
  }
  return true;
}

// Corners and colour words share one order, top left, top right, bottom right, bottom left; a
// caller that changes one must change the other.
void WriteGlyphQuad(const LinePen& pen, const FontGlyph* g, const float (&corners)[4][2], const uint32_t (&c)[4],
                    float uvInset) {
  const Uvs uv = GlyphUvs(pen.font, g, pen.tu, pen.tv, uvInset);
  GR_Quad_Write(pen.texture, corners[0][0], corners[0][1], corners[1][0], corners[1][1], corners[2][0], corners[2][1],
                corners[3][0], corners[3][1], uv.l, uv.t, uv.r, uv.b, c[0], c[1], c[2], c[3]);
}

}  // namespace

void CFontQV::DrawText(float x, float y, const uint32_t* text, uint32_t colour, float alpha) {
  // y is the top of the line; the ascender offset is removed at the font's own scale before the
  // glyphs are placed.
  DrawLine(x, y - float(ascenderOffset) * yScale, text, colour, alpha, 0, 0);
}

void CFontQV::DrawTextSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                             float wordSpacing) {
  // Places the line differently from DrawText: with line height 24, ascender 18, ascender offset 2
  // and scale 1, y moves down by 4.
  y += float(lineHeight - ascender - ascenderOffset) * yScale;
  if (sprite >= 0) {
    // Sprite fonts first move the pen by the sprite's origin.
    if (const CSprite* s = Sprite_Data(sprite)) {
      x += float(s->xOrigin) * xScale;
      y += float(s->yOrigin) * yScale;
    }
  }
  DrawLine(x, y, text, colour, alpha, charSpacing, wordSpacing);
}

// The quads of a line whose glyphs are all at hand (FreeType glyphs cached), written at `out`
// (room for every glyph with pixels). Each glyph's offsets, size and texture coordinates come
// from its GlyphQuad, made with the very expressions of the glyph-by-glyph path, so the vertices
// are the same to the bit; only the pen position is added per glyph.
void CFontQV::DrawLineQuads(uint8_t* out, float x, float y, const uint32_t* text, float tu, float tv, int32_t spread,
                            const uint32_t (&c)[4], float charSpacing, float wordSpacing) {
  const float sx = xScale, sy = yScale, i = texelInset;
  const bool paged = pageEntry != nullptr;
  // Everything outside the glyph that enters a cached GlyphQuad must be in this key; a value left
  // out would let old offsets or texture coordinates be reused after it changed.
  const QuadKey key{sx, sy, tu, tv, i, paged ? i : 0, paged ? float(pageEntry->x) : 0, paged ? float(pageEntry->y) : 0,
                    spread};
  // The size test catches a changed glyph count, since quads_ is indexed like glyphs.
  if (std::memcmp(&key, &quadKey_, sizeof key) != 0 || quads_.size() != size_t(glyphCount)) {
    quadKey_ = key;
    // Raising the generation invalidates the earlier entries. 0 is skipped on wrap-around, so it
    // is never the current generation.
    if (++quadGeneration_ == 0) ++quadGeneration_;
    quads_.assign(size_t(glyphCount), GlyphQuad{});
  }
  const uint32_t generation = quadGeneration_;
  const float z = g_TextureDrawNeighbours.depth();
  const float p = float(spread);
  // The vertical edges depend only on the line, so they are worked out once; each glyph adds just
  // its own height to bottomBase.
  const float top = y - 1 - p - i, bottomBase = y - 1 - p + i;
  const uint32_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  const FontGlyph* previous = nullptr;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    // The glyphs were looked up (and their cells stamped) on the first pass: only their index now.
    const int32_t at = *ch < uint32_t(kDirectCharacters) ? direct_[*ch] : ResolvedIndex(*ch);
    if (at < 0) {
      // A character without a glyph takes no room and breaks the chain, so its two neighbours are
      // not kerned with each other.
      previous = nullptr;
      continue;
    }
    const FontGlyph* g = glyphs[at];
    GlyphQuad& q = quads_[size_t(at)];
    const auto* fields = reinterpret_cast<const uint8_t*>(g) + offsetof(FontGlyph, x);
    // Besides the generation, the glyph's own fields are compared, so an entry is rebuilt when its
    // glyph has changed, for instance after moving to another cell of the cache.
    if (q.generation != generation || std::memcmp(q.fields, fields, sizeof q.fields) != 0) {
      std::memcpy(q.fields, fields, sizeof q.fields);
      q.generation = generation;
      q.kerning = 0;
      const FontKerning* pairs = Glyph_Pairs(g);
      // A 64-bit filter over the low six bits of the partner characters. 'A' (65) sets bit 1,
      // which 129 would set as well: a clear bit proves there is no pair, a set bit only means
      // that FindKerning has to look.
      for (uint32_t k = 0; k < g->kerningCount; ++k) q.kerning |= uint64_t{1} << (uint16_t(pairs[k].character) & 63);
      q.ox = float(g->offset - spread) * sx;
      q.wx = float(g->w + 2) * sx;
      q.hy = float(g->h + 2) * sy;
      q.advance = float(g->shift) * sx;
      const Uvs uv = GlyphUvs(this, g, tu, tv, key.uvInset);
      q.ul = uv.l, q.vt = uv.t, q.ur = uv.r, q.vb = uv.b;
    }
    if (previous != nullptr && ((q.kerning >> (previous->character & 63)) & 1) != 0)
      if (const FontKerning* k = FindKerning(g, previous->character)) x += float(k->amount) * sx;
    // This must be the same test as the one DrawLine counts with, because the buffer has room for
    // exactly that many quads.
    if (int32_t(g->w) * int32_t(g->h) > 0) {
      const float left = q.ox + x - 1 - i;
      const float right = q.ox + x - 1 + i + q.wx;
      const float bottom = bottomBase + q.hy;
      const QuadCorner corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
      GR_Quad_Put(out, corners, q.ul, q.vt, q.ur, q.vb, {c0, c1, c2, c3}, z);
      // Each quad is two triangles, six vertices, as reserved by DrawLine.
      out += 6 * kVertexFormatTextured;
    }
    x += q.advance;
    if (*ch == kSpace) x += wordSpacing;
    x += charSpacing;
    previous = g;
  }
}

// Draws one line at the font's scale. Sprite fonts go to DrawSpriteText; for the others the quads
// are written in one block when possible and glyph by glyph otherwise, both with the same
// positions.
void CFontQV::DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                       float wordSpacing) {
  if (sprite >= 0) {
    const uint32_t colours[4] = {colour, colour, colour, colour};
    DrawSpriteText(x, y, text, xScale, yScale, 0, colours, alpha, false, charSpacing, wordSpacing);
    return;
  }
  LinePen pen;
  uint32_t c[4];
  if (!StartPen(this, colour, alpha, &pen, c)) return;
  const float sx = xScale, sy = yScale, i = texelInset;
  const float uvInset = pageEntry != nullptr ? i : 0;
  // First every glyph of the line (a FreeType glyph is rendered now, which may flush the batch),
  // then room for all their quads at once. A line with more distinct glyphs than its font's cache
  // has cells evicts some of its own glyphs on the way (only when a look-up rendered one): it is
  // drawn glyph by glyph instead. The second look-up of a glyph renders nothing.
  int32_t quads = 0;
  // Comparing this counter after the look-ups tells whether any glyph was rendered; if none was,
  // nothing can have been evicted and the second scan is skipped.
  const uint64_t renders = cache.renders;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = FindGlyph(*ch);
    if (g != nullptr && int32_t(g->w) * int32_t(g->h) > 0) ++quads;
  }
  bool evicted = false;
  if (IsFreeType() && cache.renders != renders)
    for (const uint32_t* ch = text; *ch != 0 && !evicted; ++ch) {
      const int32_t at = ResolvedIndex(*ch);
      const FontGlyph* g = at >= 0 ? glyphs[at] : nullptr;
      // An x of -1 on a glyph with pixels shows that its cell was taken again by a later glyph of
      // the same line.
      evicted = g != nullptr && int32_t(g->w) * int32_t(g->h) > 0 && g->x == -1;
    }
  void* out = !evicted && quads > 0
                  ? VertexBuilder_AllocVerts(kPrTriangleList, pen.texture, kVertexFormatTextured, 6 * quads)
                  : nullptr;
  // A line with no visible glyphs also goes to the else branch, where it draws nothing. So does a
  // line for which no vertices were handed out.
  if (out != nullptr) {
    DrawLineQuads(static_cast<uint8_t*>(out), x, y, text, pen.tu, pen.tv, pen.p, c, charSpacing, wordSpacing);
  } else {
    const FontGlyph* previous = nullptr;
    for (const uint32_t* ch = text; *ch != 0; ++ch) {
      const FontGlyph* g = FindGlyph(*ch);
      if (g == nullptr) {
        previous = nullptr;
        continue;
      }
      if (previous != nullptr && g->kerningCount != 0)
        if (const FontKerning* k = FindKerning(g, previous->character)) x += float(k->amount) * sx;
      if (int32_t(g->w) * int32_t(g->h) > 0) {
        // The margin of 1 is subtracted after scaling. At x 100 and scale 2 with no spread or
        // inset, offset 1 and width 8 give left 101 and right 121: the glyph's ten texels doubled.
        const float left = float(g->offset - pen.p) * sx + x - 1 - i;
        const float top = y - 1 - float(pen.p) - i;
        const float right = float(g->offset - pen.p) * sx + x - 1 + i + float(g->w + 2) * sx;
        const float bottom = y - 1 - float(pen.p) + i + float(g->h + 2) * sy;
        const float q[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        WriteGlyphQuad(pen, g, q, c, uvInset);
      }
      x += float(g->shift) * sx;
      // A space gets its word spacing on top of the character spacing, which follows every glyph.
      if (*ch == kSpace) x += wordSpacing;
      x += charSpacing;
      previous = g;
    }
  }
  // Ends the shader begun in StartPen. Both drawing paths must come through here, so neither may
  // return early.
  if (sdfEnabled) Font_EndSDF();
}

// sx and sy are final: the font's own scale is not applied here, so callers include it. The pen
// moves along the rotated baseline, and glyph corners are worked out from it.
void CFontQV::DrawTextTransformed(float x, float y, const uint32_t* text, float sx, float sy, float angle,
                                  uint32_t colour, float alpha) {
  if (sprite >= 0) {
    const uint32_t colours[4] = {colour, colour, colour, colour};
    DrawSpriteText(x, y, text, sx, sy, angle, colours, alpha, false, 0, 0);
    return;
  }
  LinePen pen;
  uint32_t c[4];
  if (!StartPen(this, colour, alpha, &pen, c)) return;
  const float i = texelInset, uvInset = pageEntry != nullptr ? i : 0;
  const auto p = float(pen.p);
  const bool rotated = std::fabs(angle) >= kUnrotated;
  const float a = angle * kDegToRad, ca = std::cos(a), sa = std::sin(a);
  if (rotated) {
    // Moves towards the top of the rotated line, which is straight up only at angle 0.
    x -= float(ascenderOffset) * sy * sa;
    y -= float(ascenderOffset) * sy * ca;
  } else {
    y -= float(ascenderOffset) * sy;
  }
  const FontGlyph* previous = nullptr;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = FindGlyph(*ch);
    if (g == nullptr) {
      previous = nullptr;
      continue;
    }
    if (previous != nullptr) {
      // Kerning belongs to the pair of this glyph and the one before it, so it has to be applied
      // before this glyph is placed.
      if (const FontKerning* k = FindKerning(g, previous->character)) {
        if (rotated) {
          x += float(k->amount) * sx * ca;
          y -= float(k->amount) * sx * sa;
        } else {
          x += float(k->amount) * sx;
        }
      }
    }
    if (int32_t(g->w) * int32_t(g->h) > 0) {
      const float w2 = float(g->w + 2), h2 = float(g->h + 2), off = g->offset;
      if (!rotated) {
        // Offset, margin and spread are all scaled here, while the inset stays in pixels: it is
        // taken off the left and top and added back twice to reach the opposite edge.
        const float left = (off - 1 - p) * sx + x - i, top = y - (p + 1) * sy - i;
        const float right = left + 2 * i + w2 * sx, bottom = top + 2 * i + h2 * sy;
        const float q[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        WriteGlyphQuad(pen, g, q, c, uvInset);
      } else {
        // The unrotated corner turned around the pen: offset minus margin and spread along the
        // baseline, margin and spread at right angles to it.
        const float tlx = off * sx * ca + x - (p + 1) * sx * ca - (p + 1) * sy * sa;
        const float tly = y - off * sx * sa + (p + 1) * sx * sa - (p + 1) * sy * ca;
        const float trx = tlx + w2 * sx * ca, tr_y = tly - w2 * sx * sa;
        // The way from the top edge down to the bottom edge of the glyph, added to both upper
        // corners.
        const float dx = h2 * sy * sa, dy = h2 * sy * ca;
        const float q[4][2] = {{tlx - i, tly - i}, {trx - i, tr_y - i}, {trx + dx + i, tr_y + dy + i},
                               {tlx + dx + i, tly + dy + i}};
        WriteGlyphQuad(pen, g, q, c, uvInset);
      }
    }
    if (rotated) {
      // y is subtracted because it grows downwards: at 90 degrees a shift of 10 at scale 1 moves
      // the pen 10 up.
      x += float(g->shift) * sx * ca;
      y -= float(g->shift) * sx * sa;
    } else {
      x += float(g->shift) * sx;
    }
    previous = g;
  }
  if (sdfEnabled) Font_EndSDF();
}

namespace {

// The horizontal gradient of the colour forms: the mixes of the top pair and of the bottom pair at
// a fraction of the line's width. A line of width 0 takes its left colours.
void GradientAt(float at, float total, const uint32_t (&c)[4], uint32_t* top, uint32_t* bottom) {
  // The corners come as top left, top right, bottom right, bottom left, so the bottom edge mixes
  // from c[3] to c[2]. At 25 of a total of 100, both mixes are taken at 0.25.
  const float t = total > 0 ? at / total : 0.0f;
  *top = Colour_Merge(c[0], c[1], t);
  *bottom = Colour_Merge(c[3], c[2], t);
}

}  // namespace

void CFontQV::DrawTextColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha) {
  // The font's own scales serve as the final ones, as the transformed form does not add them.
  DrawTextTransformedColour(x, y, text, xScale, yScale, 0, c1, c2, c3, c4, alpha);
}

void CFontQV::DrawTextTransformedColour(float x, float y, const uint32_t* text, float sx, float sy, float angle,
                                        uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  const uint32_t cs[4] = {c1, c2, c3, c4};
  if (sprite >= 0) {
    DrawSpriteText(x, y, text, sx, sy, angle, cs, alpha, true, 0, 0);
    return;
  }
  // Checked before the SDF shader is started, so this return leaves nothing to end.
  if (pageEntry == nullptr && ownTexture < 0) return;
  const bool rotated = std::fabs(angle) >= kUnrotated;
  const float a = angle * kDegToRad, ca = std::cos(a), sa = std::sin(a);
  // Fonts without a page entry draw at scale 1.
  if (pageEntry == nullptr && !rotated) sx = sy = 1;
  if (rotated) {
    x -= float(ascenderOffset) * sy * sa;
    y -= float(ascenderOffset) * sy * ca;
  } else {
    y -= float(ascenderOffset) * sy;
  }
  int32_t p = 0;
  if (sdfEnabled) {
    Font_BeginSDF(this);
    p = sdfSpread;
  }
  // The gradient is measured at the font's own scale for both position and total, so the caller's
  // scale does not change how colours spread over the line.
  const float f = xScale;
  int32_t total = 0;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = FindGlyph(*ch);
    // The sum becomes an integer after each glyph, while before stays a float. Kerning is left out
    // of both, and a missing glyph adds nothing.
    total = Font_Truncate(float(g != nullptr ? g->shift : 0) * f + float(total));
  }
  float before = 0;
  const FontGlyph* previous = nullptr;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = FindGlyph(*ch);
    if (g == nullptr) {
      previous = nullptr;
      continue;
    }
    if (previous != nullptr) {
      if (const FontKerning* k = FindKerning(g, previous->character)) {
        x += float(k->amount) * sx * ca;
        y -= float(k->amount) * sx * sa;
      }
    }
    if (int32_t(g->w) * int32_t(g->h) > 0) {
      uint32_t tl, bl, tr, br;
      GradientAt(before, float(total), cs, &tl, &bl);
      // The right edge of one glyph is the left edge of the next, so the colours meet. Two glyphs
      // of shift 50 at scale 1 cover 0 to 0.5 and 0.5 to 1 of the gradient.
      GradientAt(before + float(g->shift) * f, float(total), cs, &tr, &br);
      float dx, dy;
      if (!rotated) {
        // Unrotated, the offset, spread and margin are added in pixels without sx and sy; the
        // rotated branch scales them.
        dx = x + float(g->offset - p - 1);
        dy = y - 1 - float(p);
      } else {
        const float off = g->offset, q = float(p + 1);
        dx = off * sx * ca + x - q * sx * ca - q * sy * sa;
        dy = y - off * sx * sa + q * sx * sa - q * sy * ca;
      }
      // The source rectangle has the same one-texel margin as GlyphUvs, relative to the page entry
      // or to the font's own texture.
      const float l = float(g->x - 1), t = float(g->y - 1), w = float(g->w + 2), h = float(g->h + 2);
      // Both drawers take the angle in radians, so a is passed and not angle.
      if (pageEntry != nullptr)
        GR_TPE_DrawGeneral(pageEntry, l, t, w, h, dx, dy, sx, sy, a, tl, tr, br, bl, alpha);
      else GR_Texture_DrawGeneral(ownTexture, l, t, w, h, dx, dy, sx, sy, a, tl, tr, br, bl, alpha);
    }
    // before follows the gradient at the font's scale, while the pen below moves at the scale
    // being drawn.
    before += float(g->shift) * f;
    x += float(g->shift) * sx * ca;
    y -= float(g->shift) * sx * sa;
    previous = g;
  }
  if (sdfEnabled) Font_EndSDF();
}

// Draws each glyph as a sprite frame: in a sprite font g->w holds the frame number, not a width.
// With corners set, all four colours are used, and otherwise only colours[0]. There is no kerning.
void CFontQV::DrawSpriteText(float x, float y, const uint32_t* text, float sx, float sy, float angle,
                             const uint32_t* colours, float alpha, bool corners, float charSpacing,
                             float wordSpacing) {
  CSprite* s = Sprite_Data(sprite);
  if (s == nullptr) return;
  const float a = angle * kDegToRad, ca = std::cos(a), sa = std::sin(a);
  if (corners) {
    // The corner-colour drawer places a frame's top-left corner: move back by the origin.
    x -= float(s->xOrigin) * sx * ca + float(s->yOrigin) * sy * sa;
    // Together with the line above, this turns the scaled origin by the angle. At angle 0 and
    // scale 1 an origin of (4, 8) moves the pen by -4 and -8.
    y -= -float(s->xOrigin) * sx * sa + float(s->yOrigin) * sy * ca;
  }
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = FindGlyph(*ch);
    // A character without a glyph is skipped without moving the pen.
    if (g == nullptr) continue;
    // A space draws no frame but still advances by its shift, with word spacing added.
    if (*ch != kSpace) {
      const float px = x + float(g->offset) * sx * ca, py = y - float(g->offset) * sx * sa;
      if (corners)
        s->DrawGeneral(g->w, 0, 0, float(s->width), float(s->height), px, py, sx, sy, angle, colours[0], colours[1],
                       colours[2], colours[3], alpha);
      else s->DrawExt(float(g->w), px, py, sx, sy, angle, colours[0], alpha);
    } else {
      x += wordSpacing * ca;
      y -= wordSpacing * sa;
    }
    // Character spacing is not scaled by sx; only the glyph's shift is.
    x += (float(g->shift) * sx + charSpacing) * ca;
    y -= (float(g->shift) * sx + charSpacing) * sa;
  }
}

// ---- text blocks ----

void GR_Text_LayoutBlock(const char* text, TStringList* block, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                         bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                         float* outHeight) {
  // The old lines and both results are cleared before anything can return, so a null text leaves
  // an empty block of size 0.
  block->Clear();
  CFontQV* f = GR_Text_SelectFont();
  if (outWidth != nullptr) *outWidth = 0;
  if (outHeight != nullptr) *outHeight = 0;
  if (f == nullptr || text == nullptr) return;
  const int64_t n = Font_UTF8Length(text);
  uint32_t* c = static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * size_t(n + 1), __FILE__, __LINE__, true));
  block->buffer = c;
  Font_DecodeUTF8(text, c, n + 1);
  // Paragraphs: every run of CR and LF is one break.
  std::vector<uint32_t*> paragraphs;
  {
    int64_t i = 0;
    // The first paragraph is added without a check, so empty text, or text that starts with a
    // break, has an empty first paragraph.
    paragraphs.push_back(c);
    while (i < n) {
      if (c[i] == kCR || c[i] == kLF) {
        while (i < n && (c[i] == kCR || c[i] == kLF)) c[i++] = 0;
        // A run of breaks at the end of the text starts no further paragraph.
        if (i < n) paragraphs.push_back(c + i);
      } else {
        ++i;
      }
    }
  }
  const auto L = float(f->lineHeight);
  const auto spaceWidth = float(f->GetGlyphAdvance(kSpace));
  float y = 0, widest = 0;
  // Takes the current y by reference, so a line has to be added before y is moved on to the next
  // one.
  auto addLine = [&](uint32_t* t, float width, int32_t words, bool last) {
    TextBlockLine* l = block->Add(t);
    l->y = y;
    l->width = width;
    l->wordCount = words;
    l->lastOfParagraph = last;
    if (width > widest) widest = width;
  };
  for (size_t pi = 0; pi < paragraphs.size(); ++pi) {
    uint32_t* para = paragraphs[pi];
    // Without wrapping each paragraph is one line with its spaces as written, and the paragraph
    // spacing is added just once, after the last, where the height calculation takes it off again.
    if (!wrap) {
      const bool last = pi + 1 == paragraphs.size();
      int32_t words = 0;
      for (uint32_t* q = para; *q != 0; ++q)
        if (*q != kSpace && (q == para || q[-1] == kSpace)) ++words;
      addLine(para, float(f->TextWidth(para, Font_Truncate(charSpacing))), words, last);
      y += L + lineSpacing;
      if (last) y += paragraphSpacing;
      continue;
    }
    while (*para == kSpace) ++para;
    // A paragraph of nothing but spaces adds no line, yet takes up the height of one.
    if (*para == 0) {
      y += L + lineSpacing + paragraphSpacing;
      continue;
    }
    // Collapse runs of spaces to one, in place.
    {
      // out never gets ahead of q, so writing in place is possible: "a  b " becomes "a b". The
      // word loop relies on there being exactly one space between words.
      uint32_t* out = para;
      for (uint32_t* q = para; *q != 0; ++q)
        if (!(*q == kSpace && out > para && out[-1] == kSpace)) *out++ = *q;
      while (out > para && out[-1] == kSpace) --out;  // trailing spaces of the paragraph
      // The shortened text leaves old characters behind it; they are zeroed so that the paragraph
      // ends at out.
      for (uint32_t* z = out; *z != 0; ++z) *z = 0;
    }
    uint32_t* lineStart = para;
    float lineWidth = 0;
    int32_t words = 0;
    uint32_t* q = para;
    while (*q != 0) {
      uint32_t* wordEnd = q;
      while (*wordEnd != 0 && *wordEnd != kSpace) ++wordEnd;
      const float ww = f->TextWidthN(q, int32_t(wordEnd - q), charSpacing);
      // The first word of a line is always taken, whatever its width; otherwise a word wider than
      // the box would be put off for ever.
      if (words == 0 || lineWidth + ww <= float(boxWidth)) {
        if (words > 0) lineWidth += spaceWidth + charSpacing;
        lineWidth += ww;
        ++words;
        // Applies only when more words follow. An overlong last word is left to the code after the
        // loop, which marks it as the end of the paragraph.
        if (words == 1 && lineWidth > float(boxWidth) && *wordEnd != 0) {
          // A lone word wider than the box: a line of its own.
          *wordEnd = 0;
          addLine(lineStart, lineWidth, 1, false);
          y += L + lineSpacing;
          q = wordEnd + 1;
          lineStart = q;
          lineWidth = 0;
          words = 0;
          continue;
        }
        q = *wordEnd != 0 ? wordEnd + 1 : wordEnd;
      } else {
        // q stays on the word that did not fit, and words goes back to 0, so the next pass
        // measures it again as the first word of a new line.
        q[-1] = 0;  // the space before the word that did not fit
        addLine(lineStart, lineWidth, words, false);
        y += L + lineSpacing;
        lineStart = q;
        lineWidth = 0;
        words = 0;
      }
    }
    if (words > 0) {
      // The last line is measured again as a whole, from its start to the terminator at q.
      addLine(lineStart, f->TextWidthN(lineStart, int32_t(q - lineStart), charSpacing), words, true);
      y += L + lineSpacing;
    } else if (block->tail != nullptr) {
      block->tail->lastOfParagraph = true;
    }
    y += paragraphSpacing;
  }
  // Takes off the spacing added after the last line. Two wrapped one-line paragraphs with line
  // height 20, line spacing 4 and paragraph spacing 6 bring y to 60, and the height is 50.
  const float height = y - lineSpacing - paragraphSpacing;
  // The low byte is the horizontal alignment and the next byte the vertical one: 0x0201 is right
  // below centre, that is, bottom and horizontally centred.
  const int32_t h = (alignment >> 8) & 0xFF, hl = alignment & 0xFF;
  // Without wrapping there is no box edge to align to, so lines are aligned within the widest one.
  const float R = wrap ? float(boxWidth) : widest;
  for (TextBlockLine* l = block->head; l != nullptr; l = l->next) {
    if (wrap) {
      // When the text is taller than the box the difference is negative and the lines start above
      // it.
      if (h == 1) l->y += (float(boxHeight) - height) * 0.5f;
      else if (h == 2) l->y += float(boxHeight) - height;
    }
    if (hl == 1) l->x = (R - l->width) * 0.5f;
    else if (hl == 2) l->x = R - l->width;
    else if (hl == 3 && !l->lastOfParagraph && l->wordCount > 1)
      l->wordSpacing = (R - l->width) / float(l->wordCount - 1);
  }
  // The width reported is the widest line before justification.
  if (outWidth != nullptr) *outWidth = widest;
  if (outHeight != nullptr) *outHeight = height;
}

// Uses the font, colour and alpha current at this moment. Positions come from GR_Text_LayoutBlock,
// so the same font and character spacing should be in force as during layout for them to match.
void GR_Text_DrawBlock(float x, float y, TStringList* block, float charSpacing) {
  CFontQV* f = GR_Text_SelectFont();
  if (f == nullptr) return;
  const uint32_t colour = Draw_GetColour() & 0xFFFFFF;
  const float alpha = Draw_GetAlpha();
  for (TextBlockLine* l = block->head; l != nullptr; l = l->next)
    if (l->text[0] != 0) f->DrawTextSpaced(x + l->x, y + l->y, l->text, colour, alpha, charSpacing, l->wordSpacing);
}
