// Font_Builtin: the embedded description (generated at build time) and the legacy glyph table.
#include "draw/Font_Builtin.h"

#include <algorithm>
#include <cstring>

#include "core/Memory_Manager.h"
#include "data/GameData_Header.h"
#include "draw/Font_Class.h"
#include "gfx/Graphics_Texture.h"

namespace {
#include "draw/BuiltinFont.inc"

// Makes complete CFontQV fonts without reading a FONT record. Font_CreateEmbedded turns a
// description and its image into a font with its own texture, while Font_CreateLegacy computes a
// glyph grid over a texture that already exists. Font_CreateBuiltin chooses between them by a word
// of the game data header and falls through to the embedded font when the legacy one cannot be
// made. The texture callback starts as one that returns -1, so the legacy path yields null until
// another is installed. Both builders set the ownership flags that CFontQV::Clear later frees by.
int32_t NoDebugFontTexture() { return -1; }

constexpr int32_t kSecondGenerationWord = 2;
// The legacy table: characters 32 to 136 on the overlay's 256 x 128 texture, in rows of 13 pixels
// from y 32, the space 13 and every other character 11 pixels wide.
constexpr int32_t kLegacyFirst = 32, kLegacyLast = 136;
constexpr int32_t kLegacyWidth = 256, kLegacyHeight = 128, kLegacyRow = 13;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// An owned page entry over a whole texture.
TPageEntry* WholeTexture(int32_t texture, int16_t w, int16_t h) {
  auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
  *e = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(texture)};
  return e;
}

// Runs last in both builders because it loops up to glyphCount, and it reads through every entry,
// so none may be null.
void TallestLine(CFontQV* f) {
  for (int32_t i = 0; i < f->glyphCount; ++i) f->lineHeight = std::max(f->lineHeight, int32_t(f->glyphs[i]->h));
}

}  // namespace

BuiltinFontNeighbours g_BuiltinFontNeighbours = {NoDebugFontTexture};

const EmbeddedFontDescription& Font_EmbeddedDescription() { return kBuiltinFont; }

CFontQV* Font_CreateEmbedded(const EmbeddedFontDescription& d) {
  const int32_t texture = GR_Texture_CreateFromBlob(d.image, d.imageBytes);
  // Failing before anything is allocated leaves nothing to release.
  if (texture < 0) return nullptr;
  auto* f = new CFontQV();
  f->faceName = CopyText(d.faceName);
  f->size = float(d.size);
  f->bold = d.bold != 0;
  f->italic = d.italic != 0;
  f->first = int32_t(d.rangeWord & 0xFFFF);
  if (((d.rangeWord >> 16) & 0xFF) != 0) f->charset = int32_t((d.rangeWord >> 16) & 0xFF);
  // The top byte holds the antialias level plus one, and 0 leaves the default. A word of
  // 0x04000020 gives first 32, an untouched charset and antialias 3.
  if (d.rangeWord > 0xFFFFFF) f->antialias = int32_t(d.rangeWord >> 24) - 1;
  f->last = int32_t(d.last);
  f->xScale = d.xScale;
  f->yScale = d.yScale;
  f->ownTexture = texture;
  const TextureEntry* e = GR_Texture_GetEntry(texture);
  f->pageEntry = WholeTexture(texture, e != nullptr ? e->width : 0, e != nullptr ? e->height : 0);
  f->ownsPageEntry = true;
  f->pageWidth = f->pageEntry->w;
  f->pageHeight = f->pageEntry->h;
  f->glyphs = static_cast<FontGlyph**>(
      MemoryManager::Alloc(sizeof(FontGlyph*) * std::max<size_t>(d.glyphCount, 1), __FILE__, __LINE__, true));
  f->ownsGlyphs = true;
  for (uint32_t i = 0; i < d.glyphCount; ++i) {
    const EmbeddedFontGlyph& s = d.glyphs[i];
    // The pairs sit in the same block right behind the glyph, where Glyph_Pairs looks for them.
    // Three pairs make 16 + 3 * 4 = 28 bytes.
    auto* g = static_cast<FontGlyph*>(MemoryManager::Alloc(
        sizeof(FontGlyph) + sizeof(FontKerning) * s.kerningCount, __FILE__, __LINE__, true));
    *g = FontGlyph{s.character, s.x, s.y, s.w, s.h, s.shift, s.offset, s.kerningCount};
    if (s.kerningCount > 0) std::memcpy(g + 1, s.pairs, sizeof(FontKerning) * s.kerningCount);
    f->glyphs[i] = g;
  }
  f->glyphCount = int32_t(d.glyphCount);
  TallestLine(f);
  return f;
}

CFontQV* Font_CreateLegacy(int32_t texture) {
  if (texture < 0) return nullptr;
  auto* f = new CFontQV();
  f->faceName = CopyText("debug");
  f->size = 10.0f;
  f->first = kLegacyFirst;
  f->last = kLegacyLast;
  f->charset = 0;
  f->antialias = 3;
  // ownTexture stays -1 here, so Clear frees this page entry but leaves the caller's texture
  // alone.
  f->pageEntry = WholeTexture(texture, kLegacyWidth, kLegacyHeight);
  f->ownsPageEntry = true;
  f->pageWidth = kLegacyWidth;
  f->pageHeight = kLegacyHeight;
  const int32_t count = kLegacyLast - kLegacyFirst + 1;
  f->glyphs = static_cast<FontGlyph**>(MemoryManager::Alloc(sizeof(FontGlyph*) * size_t(count), __FILE__, __LINE__, true));
  f->ownsGlyphs = true;
  int32_t x = 0, y = 32;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t w = i == 0 ? 13 : 11;
    // The first row holds 23 characters, 13 + 22 * 11 = 255 pixels. Character 55 would end at 266,
    // so it starts the next row at x 0, y 45.
    if (x + w > kLegacyWidth) {
      x = 0;
      y += kLegacyRow;
    }
    auto* g = static_cast<FontGlyph*>(MemoryManager::Alloc(sizeof(FontGlyph), __FILE__, __LINE__, true));
    *g = FontGlyph{uint16_t(kLegacyFirst + i), int16_t(x), int16_t(y), int16_t(w), int16_t(kLegacyRow), int16_t(w), 0, 0};
    f->glyphs[i] = g;
    x += w;
  }
  f->glyphCount = count;
  TallestLine(f);
  return f;
}

CFontQV* Font_CreateBuiltin() {
  if (GameData_Header().word11 < kSecondGenerationWord) {
    if (CFontQV* legacy = Font_CreateLegacy(g_BuiltinFontNeighbours.debugFontTexture())) return legacy;
  }
  return Font_CreateEmbedded(kBuiltinFont);
}
