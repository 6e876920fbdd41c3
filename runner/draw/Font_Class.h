// Font_Class: CFontQV, one font of the font table (a FONT record on a texture page, a sprite font, a
// FreeType font with its glyph cache, or the built-in font), with its glyph lookup, kerning, measuring
// and the drawing of one line of UTF-32 text.
//
// Invariants between calls:
// - `glyphs` holds `glyphCount` pointers sorted by character (unsigned 16-bit), null entries allowed
//   for FONT records; each glyph's kerning pairs follow it directly and are sorted by character;
// - a FreeType font (cacheSlots != null) owns every glyph block; a glyph is either not cached (x and
//   y are -1) or cached in exactly one cell of its cache, and cacheSlots[i] is that cell or null;
// - FONT fonts point into the loaded game data for their page entry and glyphs and never free them.
#pragma once
#include <cstdint>
#include <vector>

#include "gfx/VertexBuilderM.h"

struct TPageEntry;
struct GameDataImage;
struct FontCacheCell;
typedef struct FT_FaceRec_* FT_Face;

#pragma pack(push, 1)
// The game data's glyph record, used in place; `kerningCount` pairs {i16 character, i16 amount}
// follow it.
struct FontGlyph {
  uint16_t character;
  int16_t x, y, w, h;
  int16_t shift;
  int16_t offset;
  uint16_t kerningCount;
};
struct FontKerning {
  int16_t character;
  int16_t amount;
};
#pragma pack(pop)
static_assert(sizeof(FontGlyph) == 16 && sizeof(FontKerning) == 4);
inline const FontKerning* Glyph_Pairs(const FontGlyph* g) { return reinterpret_cast<const FontKerning*>(g + 1); }
// A FreeType glyph with pixels that is in no cell of its cache.
inline bool Glyph_NeedsRendering(const FontGlyph* g) { return g->w > 0 && g->h > 0 && g->x == -1 && g->y == -1; }

struct FontCacheCell {
  FontCacheCell* next = nullptr;
  FontCacheCell* previous = nullptr;
  FontGlyph* glyph = nullptr;
  int32_t x = 0, y = 0;  // top-left of the glyph area, inside the padding
  uint64_t frameStamp = 0;
};

// The cache texture a FreeType font renders its glyphs into on first use. Cells form an LRU list:
// the head was assigned last, the tail is reused next.
struct FontGlyphCache {
  FontCacheCell* head = nullptr;
  FontCacheCell* tail = nullptr;
  uint8_t* pixels = nullptr;  // the texture's CPU copy (RGBA rows), written directly
  FT_Face face = nullptr;
  int32_t textureId = -1;
  int32_t cellCount = 0;
  int32_t cellWidth = -1, cellHeight = -1;
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t paddingX = 2, paddingY = 2;
  bool sdf = false;
  int32_t spread = 8;
  int32_t ascender = 0;  // the face's size ascender, 26.6
  uint64_t renders = 0;  // RenderGlyph calls: a line whose look-ups rendered nothing evicted none of its glyphs

  // Renders the glyph (mono when antialias is off, then SDF when the cache holds distance fields)
  // into the cell reused next; the cell.
  FontCacheCell* RenderGlyph(FontGlyph* glyph, uint64_t frame, bool antialias);
  // Evicts every glyph and lays the grid out again for the current cell size.
  void Layout();
  void FreeCells();
};

// Truncation toward zero that a damaged scale cannot make undefined: NaN gives 0, values past the
// int32 range its ends.
inline int32_t Font_Truncate(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

class CFontQV {
  static constexpr int32_t kDirectCharacters = 256;

 public:
  CFontQV();
  virtual ~CFontQV();
  CFontQV(const CFontQV&) = delete;
  CFontQV& operator=(const CFontQV&) = delete;

  // Reads one FONT record at `record` (bytecode 17 on, else the older layout). False, with the
  // record's fault reported as a load error, when a field or glyph lies outside the image.
  bool LoadFromData(const uint8_t* record, const GameDataImage& image, uint32_t bytecodeVersion);
  void Clear();

  // The glyph of a character; a missing one falls back to U+25AF; null when neither exists. A
  // FreeType glyph is rendered into the cache now and its cell stamped with the current frame.
  FontGlyph* FindGlyph(uint32_t character) {
    // The common case in place: a character below 256 once the table exists, and for a FreeType
    // font a glyph that needs no rendering now (its cell, if any, is stamped as FindGlyphSlow does).
    if (character < uint32_t(kDirectCharacters) && directBuilt_) {
      const int32_t i = direct_[character];
      if (i < 0) return nullptr;
      FontGlyph* g = glyphs[i];
      if (cacheSlots == nullptr) return g;
      if (!Glyph_NeedsRendering(g)) {
        if (FontCacheCell* cell = cacheSlots[i]) cell->frameStamp = VertexBuilder_FrameNumber();
        return g;
      }
    }
    return FindGlyphSlow(character);
  }
  FontGlyph* FindGlyphSlow(uint32_t character);
  // The kerning pair of glyph preceded by `preceding`, or null.
  static const FontKerning* FindKerning(const FontGlyph* glyph, uint32_t preceding);
  int32_t GetGlyphAdvance(uint32_t character) {
    const FontGlyph* g = FindGlyph(character);
    return g != nullptr ? g->shift : 0;
  }
  int32_t TextWidth(const uint32_t* text, int32_t separation);
  float TextWidthN(const uint32_t* text, int32_t count, float spacing);
  int32_t TextHeight() const { return Font_Truncate(float(lineHeight) * yScale); }

  bool IsFreeType() const { return cacheSlots != nullptr; }
  bool IsSDFEnabled() const { return sdfEnabled; }
  // The texture handle: the page entry's address, or the own texture id.
  int64_t GetTexture() const;
  // FreeType fonts only; the others ignore the calls.
  void SetSDFEnabled(bool on);
  void SetSDFSpread(int32_t spread);

  // One line each (Graphics_Text.cpp); colours 0xBBGGRR, alpha 0..1.
  void DrawText(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
  void DrawTextColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                      float alpha);
  void DrawTextTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                           uint32_t colour, float alpha);
  void DrawTextTransformedColour(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                 uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  void DrawTextSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                      float wordSpacing);

  char* faceName = nullptr;  // owned
  TPageEntry* pageEntry = nullptr;
  bool ownsPageEntry = false;
  FontGlyph** glyphs = nullptr;  // owned array; glyph blocks owned only by FreeType and sprite fonts
  bool ownsGlyphs = false;
  FontGlyphCache cache;
  FontCacheCell** cacheSlots = nullptr;  // FreeType fonts only
  uint8_t* fileData = nullptr;           // owned; the face reads it while it lives
  int32_t fileSize = 0;
  float size = 12.0f;
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 8;
  int32_t charset = 0;
  int32_t antialias = 0;
  int32_t first = 32;
  int32_t last = 128;
  int32_t sprite = -1;
  int32_t pageWidth = 0, pageHeight = 0;
  int32_t lineHeight = 0;
  int32_t ownTexture = -1;
  int32_t glyphCount = 0;
  float xScale = 1.0f, yScale = 1.0f;
  float texelInset = 0.5f;
  bool bold = false, italic = false;
  bool valid = true;
  bool sdfEnabled = false;

 private:
  int32_t GlyphIndex(uint32_t character) const;
  // The glyph index (after the fallback) of each character below 256, -1 for none: text is mostly
  // these, and a table look-up spares the binary search. Built on first use after the glyph table
  // is complete; Clear forgets it.
  int32_t ResolvedIndex(uint32_t character);
  int32_t direct_[kDirectCharacters];
  bool directBuilt_ = false;
  // DrawLine's quads per glyph index: what the glyph's quad offsets, size, advance and texture
  // coordinates come to for the fields they were made from (position, size, offset, shift: a
  // FreeType glyph's change when it is cached again) and for `quadKey_` (scales, spread, inset,
  // texel size and page position of the line that made them). Pure caches: any change misses.
  // `kerning` has bit (c & 63) set for every character c the glyph has a pair after: a clear bit
  // spares the pair search. It reads the pairs, which live as long as the glyph table (Clear
  // drops these quads with it).
  struct GlyphQuad {
    uint8_t fields[14] = {};  // FontGlyph x, y, w, h, shift, offset, kerningCount as they were
    uint32_t generation = 0;  // quadGeneration_ when made; 0: never
    uint64_t kerning = 0;
    float ox = 0, wx = 0, hy = 0, advance = 0;
    float ul = 0, vt = 0, ur = 0, vb = 0;
  };
  struct QuadKey {
    float sx, sy, tu, tv, inset, uvInset, px, py;
    int32_t spread;
  };
  std::vector<GlyphQuad> quads_;
  QuadKey quadKey_{};
  uint32_t quadGeneration_ = 0;
  // One line at y as given, in one colour, with spacings after every character and every space.
  void DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                float wordSpacing);
  void DrawLineQuads(uint8_t* out, float x, float y, const uint32_t* text, float tu, float tv, int32_t spread,
                     const uint32_t (&c)[4], float charSpacing, float wordSpacing);
  void DrawSpriteText(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                      const uint32_t* colours, float alpha, bool corners, float charSpacing, float wordSpacing);
};

// Closes a FreeType font's face (Font_Main.cpp).
void Font_FreeFace(CFontQV* font);
// The spread FreeType's SDF renderer uses now, and the default of new fonts.
int32_t Font_CurrentSpread();
void Font_SetCurrentSpread(int32_t spread);
// Decodes UTF-8 (the rules of the library's reader: lead byte announces the length, a sequence
// cut by the terminator reads what is there) into at most `capacity` - 1 characters and a 0; the
// count written.
int32_t Font_DecodeUTF8(const char* text, uint32_t* out, int64_t capacity);
// Code points of a UTF-8 text as the splitter counts them (bytes that are not continuation bytes).
int64_t Font_UTF8Length(const char* text);
