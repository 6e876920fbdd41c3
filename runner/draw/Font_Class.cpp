// Font_Class: the font record, its FONT reader, glyph lookup, kerning and measuring.
#include "draw/Font_Class.h"

#include <cmath>
#include <cstring>

#include "core/Memory_Manager.h"
#include "data/GameData_Image.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"

namespace {

// Loads font records, finds glyphs and measures text. LoadFromData checks a record against the
// game data image and keeps pointers into it, so the image must outlive the font. Look-ups go from
// FindGlyph through FindGlyphSlow and ResolvedIndex to a binary search, with a table in front for
// characters below 256. Measuring uses the same look-ups, so on a FreeType font it can render
// glyphs into the cache. Clear releases whatever the ownership fields say the font holds and runs
// before each load and on destruction.
constexpr uint32_t kFallbackCharacter = 0x25AF;  // drawn for every character the font lacks
constexpr uint8_t kNewLayoutVersion = 17;        // bytecode versions from here use the longer record
constexpr uint32_t kNewRecordBytes = 60;         // up to the glyph count of the longer record
constexpr uint32_t kOldRecordBytes = 44;
constexpr uint32_t kTPageEntryBytes = 22;
int32_t g_currentSpread = 8;  // FreeType's default until its renderer is asked

float AsFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

int32_t Font_CurrentSpread() { return g_currentSpread; }
void Font_SetCurrentSpread(int32_t spread) { g_currentSpread = spread; }

int64_t Font_UTF8Length(const char* text) {
  // The length first, then the continuation bytes (10xxxxxx) counted eight at a time: a byte's
  // bit 7 set and bit 6 (shifted up into bit 7) clear; the per-byte flags summed by a multiply.
  const size_t bytes = std::strlen(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  constexpr uint64_t kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u;
  size_t continuation = 0, i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The shift also carries each byte's bit 7 into the next byte's bit 0, which the mask drops.
    // The multiply gathers the eight flags in the top byte, at most 8, so it cannot overflow. For
    // C3 A9 only A9 is flagged, which leaves one character.
    continuation += size_t((((w & ~(w << 1)) & kHigh) >> 7) * kOnes >> 56);
  }
  for (; i < bytes; ++i) continuation += (p[i] & 0xC0) == 0x80;
  return int64_t(bytes - continuation);
}

// The terminator is written whatever the capacity, so out needs room for at least one element.
int32_t Font_DecodeUTF8(const char* text, uint32_t* out, int64_t capacity) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int32_t n = 0;
  while (*s != 0 && n + 1 < capacity) {
    // A run of ASCII characters, the common case, one byte each.
    while (*s != 0 && *s < 0x80 && n + 1 < capacity) out[n++] = *s++;
    if (*s == 0 || n + 1 >= capacity) break;
    const unsigned char b = s[0];
    int32_t len = b < 0x80 ? 1 : (b & 0xF8) == 0xF0 ? 4 : (b & 0x20) != 0 ? 3 : 2;
    int32_t have = 1;
    while (have < len && s[have] != 0) ++have;  // a sequence cut by the terminator ends there
    uint32_t c;
    if (b < 0x80) {
      c = b;
    } else if (have < 2) {
      // A lead byte right before the terminator becomes character 0. It is included in the
      // returned count, yet readers that stop at 0 end there.
      c = 0;
    } else {
      const uint32_t c1 = s[1] & 0x3F, c2 = have > 2 ? (s[2] & 0x3F) : 0, c3 = have > 3 ? (s[3] & 0x3F) : 0;
      // The bytes E2 96 AF give 0x2000 + 0x580 + 0x2F = 0x25AF.
      c = len == 2 ? ((b & 0x1Fu) << 6) + c1
          : len == 3 ? ((b & 0x0Fu) << 12) + (c1 << 6) + c2
                     : ((b & 0x07u) << 18) + (c1 << 12) + (c2 << 6) + c3;
    }
    out[n++] = c;
    // Advancing by the bytes found, not by the announced length, keeps the reader from stepping
    // over the terminator.
    s += have;
  }
  out[n] = 0;
  return n;
}

CFontQV::CFontQV() : sdfSpread(g_currentSpread) {}

CFontQV::~CFontQV() {
  Clear();
  cache.FreeCells();
}

void CFontQV::Clear() {
  MemoryManager::Free(faceName);
  faceName = nullptr;
  // This test must come before cacheSlots is set to null below, since IsFreeType reads that
  // pointer. Glyphs of a FONT record lie inside the game data and are skipped.
  if (IsFreeType() || ownsGlyphs) {
    for (int32_t i = 0; i < glyphCount; ++i) MemoryManager::Free(glyphs[i]);
  }
  cache.FreeCells();
  MemoryManager::Free(cacheSlots);
  cacheSlots = nullptr;
  MemoryManager::Free(glyphs);
  glyphs = nullptr;
  ownsGlyphs = false;
  glyphCount = 0;
  if (ownsPageEntry) MemoryManager::Free(pageEntry);
  pageEntry = nullptr;
  ownsPageEntry = false;
  if (ownTexture >= 0) GR_Texture_Free(ownTexture);
  ownTexture = -1;
  cache.textureId = -1;
  cache.pixels = nullptr;
  // The face goes before fileData because FreeType reads a memory face from that buffer for as
  // long as the face is open.
  Font_FreeFace(this);
  MemoryManager::Free(fileData);
  fileData = nullptr;
  fileSize = 0;
  size = 12.0f;
  ascenderOffset = ascender = 0;
  bold = italic = false;
  first = 32;
  last = 128;
  valid = true;
  sprite = -1;
  xScale = yScale = 1.0f;
  lineHeight = 0;
  directBuilt_ = false;
  quads_.clear();
}

bool CFontQV::LoadFromData(const uint8_t* record, const GameDataImage& image, uint32_t version) {
  Clear();
  const ChunkData view(GameData_Tag("FONT"), const_cast<uint8_t*>(record),
                       uint32_t(std::min<uint64_t>(image.size - uint64_t(record - image.base), UINT32_MAX)), image);
  const bool newLayout = version >= kNewLayoutVersion;
  // The fixed part ends with the glyph count, at 56 in the longer record and 40 in the older one,
  // so this one check covers every fixed field read below.
  if (!view.Has(0, newLayout ? kNewRecordBytes : kOldRecordBytes, "font record")) return false;
  const uint32_t entryOffset = view.U32(28);
  if (entryOffset != 0) {
    uint8_t* entry = nullptr;
    if (!view.Record(entryOffset, kTPageEntryBytes, "font page entry", &entry)) return false;
    // ownsPageEntry stays false after Clear, which keeps this pointer into the image from being
    // freed.
    pageEntry = reinterpret_cast<TPageEntry*>(entry);
    pageWidth = pageEntry->w;
    pageHeight = pageEntry->h;
  } else {
    pageWidth = pageHeight = 0;
  }
  if (newLayout) {
    size = std::fabs(AsFloat(view.U32(8)));
    ascenderOffset = view.S32(40);
    ascender = view.S32(44);
    sdfSpread = view.S32(48);
    sdfEnabled = sdfSpread > 0;
  } else {
    size = float(view.S32(8));
    ascenderOffset = ascender = 0;
    sdfEnabled = false;
  }
  bold = view.U32(12) != 0;
  italic = view.U32(16) != 0;
  const uint32_t range = view.U32(20);
  first = int32_t(range & 0xFFFF);
  if (((range >> 16) & 0xFF) != 0) charset = int32_t((range >> 16) & 0xFF);
  if (range > 0xFFFFFF) antialias = int32_t(range >> 24) - 1;
  last = view.S32(24);
  xScale = AsFloat(view.U32(32));
  yScale = AsFloat(view.U32(36));
  const uint64_t countAt = newLayout ? 56 : 40;
  if (newLayout) lineHeight = view.S32(52);
  uint32_t count = 0;
  if (!view.Count(countAt, 4, "font glyph", &count)) return false;
  const char* face = nullptr;
  if (!view.Text(view.U32(4), "font face name", &face)) return false;
  faceName = CopyText(face);
  // The extra element keeps the allocation from being empty when the font has no glyphs.
  glyphs = static_cast<FontGlyph**>(MemoryManager::Alloc(sizeof(FontGlyph*) * (size_t(count) + 1), __FILE__,
                                                          __LINE__, true));
  glyphCount = int32_t(count);
  int32_t tallest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = view.U32(countAt + 4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    // The glyph and every kerning pair it announces must lie in the file.
    uint8_t* at = nullptr;
    // The 16-byte glyph is checked alone first, because its kerningCount must be readable before
    // the full extent can be worked out. With 5 pairs the second check covers 36 bytes.
    if (!view.Record(offset, sizeof(FontGlyph), "font glyph", &at)) return false;
    const auto* g = reinterpret_cast<FontGlyph*>(at);
    if (!view.Record(offset, sizeof(FontGlyph) + uint64_t(g->kerningCount) * sizeof(FontKerning), "font glyph kerning",
                     &at))
      return false;
    glyphs[i] = reinterpret_cast<FontGlyph*>(at);
    if (g->h > tallest) tallest = g->h;
  }
  // The older record stores no line height, and a stored 0 counts as absent, so the tallest glyph
  // stands in.
  if (!newLayout || lineHeight == 0) lineHeight = tallest;
  return true;
}

// Relies on the glyphs being sorted by character. A match on a null entry returns -1, so callers
// can use a valid index without testing the pointer.
int32_t CFontQV::GlyphIndex(uint32_t character) const {
  int32_t lo = 0, hi = glyphCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const FontGlyph* g = glyphs[mid];
    // A null entry of a damaged table compares as character 0.
    const uint32_t c = g != nullptr ? g->character : 0;
    if (c == character) return g != nullptr ? mid : -1;
    if (c < character) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

int32_t CFontQV::ResolvedIndex(uint32_t character) {
  if (character < uint32_t(kDirectCharacters)) {
    if (!directBuilt_) {
      directBuilt_ = true;
      // The results stay until Clear, so the glyph table must be complete by now. With glyphs for
      // 32 to 136 only, character 65 maps to index 33, while 200 maps to -1 because the fallback
      // is missing too.
      const int32_t fallback = GlyphIndex(kFallbackCharacter);
      for (int32_t c = 0; c < kDirectCharacters; ++c) {
        const int32_t i = GlyphIndex(uint32_t(c));
        direct_[c] = i >= 0 ? i : fallback;
      }
    }
    return direct_[character];
  }
  const int32_t i = GlyphIndex(character);
  // A failed look-up of the fallback character itself ends here instead of repeating the same
  // search.
  if (i >= 0 || character == kFallbackCharacter) return i;
  return GlyphIndex(kFallbackCharacter);
}

FontGlyph* CFontQV::FindGlyphSlow(uint32_t character) {
  const int32_t i = ResolvedIndex(character);
  if (i < 0) return nullptr;
  FontGlyph* g = glyphs[i];
  if (IsFreeType()) {
    const uint64_t frame = VertexBuilder_FrameNumber();
    // Rendering may evict another glyph by setting its x and y to -1. If that glyph has pixels,
    // its next look-up renders it again.
    if (Glyph_NeedsRendering(g))
      cacheSlots[i] = cache.RenderGlyph(g, frame, antialias != 0);
    // The slot can be null when the cache has no cells. The stamp tells RenderGlyph that quads of
    // this frame may use the cell, so it flushes them before reusing it.
    if (cacheSlots[i] != nullptr) cacheSlots[i]->frameStamp = frame;
  }
  return g;
}

// Pairs are stored with the right-hand glyph: for "AV" the record of V is searched for A. The
// glyph must not be null.
const FontKerning* CFontQV::FindKerning(const FontGlyph* glyph, uint32_t preceding) {
  const int32_t count = glyph->kerningCount;
  if (count == 0) return nullptr;
  const FontKerning* pairs = Glyph_Pairs(glyph);
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    // Characters compare unsigned: pairs from U+8000 on must match their characters too.
    const uint32_t c = uint16_t(pairs[mid].character);
    if (c == preceding) return &pairs[mid];
    if (c < preceding) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

// Truncates after every character, so fractions do not add up. With shift 11, scale 1.5 and
// separation 2, two characters give 16 + 2 = 18, then 34.5, returned as 34. The last character
// gets no separation, and kerning is not counted.
int32_t CFontQV::TextWidth(const uint32_t* text, int32_t separation) {
  if (text == nullptr || *text == 0) return 0;
  int32_t w = 0;
  for (const uint32_t* p = text; *p != 0; ++p) {
    const FontGlyph* g = FindGlyph(*p);
    const float v = float(g != nullptr ? g->shift : 0) * xScale + float(w);
    if (p[1] == 0) return Font_Truncate(v);
    // Wraps as the 32-bit sum does, without the signed overflow.
    w = int32_t(uint32_t(Font_Truncate(v)) + uint32_t(separation));
  }
  return w;
}

float CFontQV::TextWidthN(const uint32_t* text, int32_t count, float spacing) {
  if (text == nullptr || count <= 0) return 0;
  float sum = 0;
  for (int32_t i = 0; i < count && text[i] != 0; ++i) {
    const FontGlyph* g = FindGlyph(text[i]);
    sum += float(g != nullptr ? g->shift : 0) * xScale;
    // Spacing depends on whether the text goes on, not on count: measuring one character of a
    // longer text includes the spacing after it. The text must therefore end in 0 even when count
    // is smaller.
    if (text[i + 1] != 0) sum += spacing;
  }
  return sum;
}

int64_t CFontQV::GetTexture() const {
  // The embedded built-in font has both a page entry and a texture of its own, and the page entry
  // wins.
  if (pageEntry != nullptr) return int64_t(reinterpret_cast<intptr_t>(pageEntry));
  return ownTexture;
}

void CFontQV::SetSDFEnabled(bool on) {
  if (!IsFreeType()) return;
  sdfEnabled = on;
  if (cache.sdf != on) {
    cache.sdf = on;
    // Cached pixels are in the old form, so Layout evicts them all and each glyph is rendered anew
    // at its next look-up. Comparing first avoids that cost when nothing changes.
    cache.Layout();
  }
}

void CFontQV::SetSDFSpread(int32_t spread) {
  if (!IsFreeType()) return;
  sdfSpread = spread;
  if (cache.spread != spread) {
    cache.spread = spread;
    // The spread shapes only distance fields, so plain cached glyphs stay valid and the new value
    // waits until fields are switched on.
    if (cache.sdf) cache.Layout();
  }
}
