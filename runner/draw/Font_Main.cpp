// Font_Main: the font table, the FONT reader, FreeType fonts and their glyph cache, sprite fonts and
// the SDF shader switch.
#include "draw/Font_Main.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "data/LoadSave.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"
#include "platform/fs.h"

namespace {

constexpr const char kUndefinedName[] = "<undefined>";
constexpr const char kNewFontName[] = "__newfont%d";
constexpr const char kSDFShaderName[] = "__td_sdf_shader";
constexpr int32_t kGrowBy = 5;              // slots added when the table is full
constexpr int32_t kFirstPairCapacity = 128;  // kerning pairs of one glyph before the buffer doubles
constexpr uint32_t kClearPixel = 0x00FFFFFF;  // white, alpha 0
constexpr FT_UInt kDpi = 96;
constexpr double kLargestSize26 = 2147483647.0;  // 26.6 sizes FreeType takes

struct FontSlot {
  CFontQV* font = nullptr;
  char* name = nullptr;  // owned
};
std::vector<FontSlot> g_Fonts;
FT_Library g_FreeType = nullptr;
bool g_Antialias = true;
int32_t g_SDFShader = -1;
bool g_SDFActive = false;
bool g_SDFShaderMissingTold = false;  // a distance-field font met a game without the shader: said once a run
uint32_t g_SavedMag = 0, g_SavedMin = 0;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

int32_t Ceil26(FT_Pos v) { return int32_t((v + 63) >> 6); }

void ClearTable() {
  for (FontSlot& slot : g_Fonts) {
    delete slot.font;
    MemoryManager::Free(slot.name);
  }
  g_Fonts.clear();
}

// Appends a freshly built font; its index, or -1 (the font deleted) when it is not valid.
int32_t AddToTable(CFontQV* font) {
  if (!font->valid) {
    delete font;
    return -1;
  }
  const auto index = int32_t(g_Fonts.size());
  char name[64];
  std::snprintf(name, sizeof name, kNewFontName, index);
  g_Fonts.push_back({font, CopyText(name)});
  return index;
}

bool EnsureFreeType() {
  if (g_FreeType != nullptr) return true;
  const FT_Error error = FT_Init_FreeType(&g_FreeType);
  if (error != 0) {
    DebugConsole->Output("Error while initialising FreeType %d\n", error);
    g_FreeType = nullptr;
    return false;
  }
  FT_Int spread = 0;
  const FT_Error spreadError = FT_Property_Get(g_FreeType, "bsdf", "spread", &spread);
  if (spreadError != 0) DebugConsole->Output("Couldn't get SDF spread value from FreeType %d\n", spreadError);
  else Font_SetCurrentSpread(spread);
  return true;
}

// The name as a path below a font folder, '\\' read as '/'; empty when it is empty or a part of it
// is "..", which would climb out of the folder.
std::string BelowFolder(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return {};
    at = end + 1;
  }
  return path;
}

// Folder levels a system font search goes down: enough for the distributions' layouts
// (fonts/truetype/<family>/...), and a bound on folders linked into themselves.
constexpr int32_t kFontFolderDepth = 8;
// Folder entries one search looks at below each font folder, at most: far more than the font
// folders of a system hold, and a bound on a folder that links to "/" or to the home folder,
// which would walk the disk.
constexpr int64_t kFontSearchEntries = 20000;

// A font folder's listing, read once per run: the files (links to files included) and the
// subfolders (links to folders included, with what they lead to), in name order. Listings are
// kept by path; one whose folder is no longer the one listed is read again.
struct FontFolder {
  plat::FsIdentity identity;
  std::vector<std::string> files;  // sorted
  std::vector<std::pair<std::string, plat::FsIdentity>> subfolders;
  int64_t entries = 0;
};
std::map<std::string, FontFolder>& FontFolders() {
  static std::map<std::string, FontFolder> folders;
  return folders;
}

const FontFolder& ListFontFolder(const std::string& folder, const plat::FsIdentity& identity) {
  auto [at, fresh] = FontFolders().try_emplace(folder);
  FontFolder& listing = at->second;
  if (!fresh && listing.identity == identity) return listing;
  listing = FontFolder{};
  listing.identity = identity;
  std::vector<std::pair<std::string, plat::FsKind>> entries;
  plat::Fs_ListDirectory(
      folder.c_str(),
      [](void* user, const char* entry, plat::FsKind kind) {
        if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0)
          static_cast<std::vector<std::pair<std::string, plat::FsKind>>*>(user)->emplace_back(entry, kind);
        return true;
      },
      &entries);
  listing.entries = int64_t(entries.size());
  for (const auto& [name, kind] : entries) {
    const std::string path = folder + "/" + name;
    const plat::FsKind target = kind == plat::kFsSymlink ? plat::Fs_Kind(path.c_str(), true) : kind;
    plat::FsIdentity sub;
    if (target == plat::kFsFile) listing.files.push_back(name);
    else if (target == plat::kFsDirectory && plat::Fs_Identity(path.c_str(), &sub)) listing.subfolders.emplace_back(name, sub);
  }
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.subfolders.begin(), listing.subfolders.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return listing;
}

// One search: the folders it has been in, by identity, each with the levels it could still go down
// from there, and the entries it may still look at. A folder reached again through a link (or a
// link to "." or to a parent) is searched again only when more levels are left than before, so
// that a loop of links costs nothing and a folder first reached deep down is still searched as
// deep as its own place allows.
struct FontSearch {
  std::map<plat::FsIdentity, int32_t> visits;
  int64_t entriesLeft = kFontSearchEntries;
};

// The path of the first file called `file` in folder or below it, depth first: the folder's own
// file, then its subfolders in name order. Empty when there is none, or when the search has looked
// at all the entries it may.
std::string FindInFolder(const std::string& folder, const plat::FsIdentity& identity, const std::string& file,
                         int32_t depth, FontSearch* search) {
  const auto [visit, first] = search->visits.try_emplace(identity, depth);
  if (!first) {
    if (visit->second >= depth) return {};
    visit->second = depth;
  }
  const FontFolder& listing = ListFontFolder(folder, identity);
  if (search->entriesLeft <= 0) return {};
  search->entriesLeft -= listing.entries;
  if (std::binary_search(listing.files.begin(), listing.files.end(), file)) return folder + "/" + file;
  if (depth <= 0) return {};
  for (const auto& [name, sub] : listing.subfolders) {
    std::string found = FindInFolder(folder + "/" + name, sub, file, depth - 1, search);
    if (!found.empty() || search->entriesLeft <= 0) return found;
  }
  return {};
}

// The whole font file: the save area, the bundle area, then the system font folders followed by
// the name as given and then with ".ttf". A plain name is also looked for in the folders'
// subfolders, as fonts are installed there (their listings are read once per run: a font
// installed below a folder already listed is found in the next run); a name with a folder part
// is taken below each folder as it stands. Null when none has it.
uint8_t* ReadFontFile(const char* name, int32_t* size) {
  if (void* data = LoadSave_ReadSaveFile(name, size)) return static_cast<uint8_t*>(data);
  if (void* data = LoadSave_ReadBundleFile(name, size)) return static_cast<uint8_t*>(data);
  const std::string below = BelowFolder(name);
  if (below.empty()) return nullptr;
  const bool plain = below.find('/') == std::string::npos;
  std::vector<std::string> folders;
  const std::string local = plat::Fs_KnownFolder(plat::kFolderLocalAppData);
  if (!local.empty()) folders.push_back(local + "/fonts");
  folders.emplace_back("/usr/local/share/fonts");
  folders.emplace_back("/usr/share/fonts");
  for (const char* suffix : {"", ".ttf"}) {
    const std::string file = below + suffix;
    FontSearch search;  // one search: a folder reached from two roots is searched once
    for (const std::string& folder : folders) {
      search.entriesLeft = kFontSearchEntries;  // a folder linking to the disk leaves the next ones searched
      std::string path;
      plat::FsIdentity identity;
      if (plain && plat::Fs_Identity(folder.c_str(), &identity))
        path = FindInFolder(folder, identity, file, kFontFolderDepth, &search);
      else if (const std::string direct = folder + "/" + file; plat::Fs_IsFile(direct.c_str())) path = direct;
      if (!path.empty())
        if (void* data = LoadSave_ReadWholeFile(path.c_str(), size)) return static_cast<uint8_t*>(data);
    }
  }
  return nullptr;
}

FontGlyph* NewGlyph(uint16_t character, int32_t pairCount) {
  auto* g = static_cast<FontGlyph*>(
      MemoryManager::Alloc(sizeof(FontGlyph) + sizeof(FontKerning) * size_t(pairCount), __FILE__, __LINE__, true));
  g->character = character;
  g->kerningCount = uint16_t(pairCount);
  return g;
}

void SortGlyphs(CFontQV* font) {
  std::sort(font->glyphs, font->glyphs + font->glyphCount,
            [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
}

// The FreeType constructor.
void BuildFreeType(CFontQV* f, const char* fileName, float size, bool bold, bool italic, int32_t first,
                   int32_t last) {
  f->faceName = CopyText(fileName);
  f->size = size;
  f->bold = bold;
  f->italic = italic;
  f->first = std::max(first, 0);
  f->last = std::min(last, 255);
  f->charset = 0;
  f->antialias = g_Antialias ? 3 : 0;
  f->valid = false;
  int32_t bytes = 0;
  f->fileData = ReadFontFile(fileName, &bytes);
  if (f->fileData == nullptr) {
    DebugConsole->Output("FreeType :: unable to find font file %s\n", fileName);
    return;
  }
  f->fileSize = bytes;
  if (!EnsureFreeType()) return;
  FT_Face face = nullptr;
  FT_Error e = FT_New_Memory_Face(g_FreeType, f->fileData, bytes, 0, &face);
  if (e != 0) {
    DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, fileName);
    return;
  }
  f->cache.face = face;
  // A size whose 26.6 value does not fit FreeType's integer is refused like any size it refuses
  // (the conversion itself would be undefined).
  const double size26 = double(size) * 64.0;
  e = size26 >= 0 && size26 < kLargestSize26 ? FT_Set_Char_Size(face, 0, FT_F26Dot6(size26), kDpi, kDpi)
                                             : FT_Err_Invalid_Pixel_Size;
  if (e != 0) {
    DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
    return;
  }
  e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (e != 0) {
    DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
    return;
  }
  std::vector<FT_ULong> codes;
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
    codes.push_back(c);
  std::vector<FT_ULong> kernFrom;  // the codes of the range that may precede a glyph
  for (FT_ULong c : codes)
    if (int64_t(c) >= f->first && int64_t(c) <= f->last) kernFrom.push_back(c);
  int32_t below = 0;
  for (FT_ULong c : codes) below += c < 0x10000;
  f->glyphs = static_cast<FontGlyph**>(MemoryManager::Alloc(sizeof(FontGlyph*) * size_t(below + 1), __FILE__,
                                                             __LINE__, true));
  const FT_Size_Metrics& m = face->size->metrics;
  int32_t n = 0;
  FontGlyph* space = NewGlyph(32, 0);
  if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space->shift = int16_t(Ceil26(face->glyph->advance.x));
  f->glyphs[n++] = space;
  const bool kerning = FT_HAS_KERNING(face);
  std::vector<FontKerning> pairs;
  pairs.reserve(kFirstPairCapacity);
  for (FT_ULong c : codes) {
    if (c >= 0x10000) continue;
    pairs.clear();
    if (kerning && int64_t(c) >= f->first && int64_t(c) <= f->last) {
      const FT_UInt right = FT_Get_Char_Index(face, c);
      for (FT_ULong u : kernFrom) {
        FT_Vector k;
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, u), right, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
          pairs.push_back({int16_t(uint16_t(u)), int16_t(Ceil26(k.x))});
      }
    }
    FontGlyph* g = NewGlyph(uint16_t(c), int32_t(pairs.size()));
    std::memcpy(g + 1, pairs.data(), pairs.size() * sizeof(FontKerning));
    g->x = g->y = -1;
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) {
      const FT_Glyph_Metrics& gm = face->glyph->metrics;
      g->w = int16_t(Ceil26(gm.width));
      g->h = int16_t(Ceil26(m.ascender + gm.height - gm.horiBearingY));
      g->shift = int16_t(Ceil26(gm.horiAdvance));
      g->offset = int16_t(Ceil26(gm.horiBearingX));
    }
    f->glyphs[n++] = g;
  }
  f->glyphCount = n;
  SortGlyphs(f);
  f->lineHeight = Ceil26(m.height);
  // The cache texture: halved while it holds far more cells than the face has characters.
  int32_t side = kFontCacheTextureSize;
  const int64_t estimate = int64_t(Ceil26(m.max_advance) + 4) * (Ceil26(m.height) + 4);
  while (estimate > 0 && side > 1 && int64_t(side) * side / estimate > 4 * (int64_t(codes.size()) + 1)) side /= 2;
  FontGlyphCache& cache = f->cache;
  cache.spread = f->sdfSpread;
  cache.ascender = int32_t(m.ascender);
  std::vector<uint32_t> clear(size_t(side) * size_t(side), kClearPixel);
  cache.textureId = GR_Texture_CreateFromData(side, side, clear.data(), clear.size() * 4, kSurfaceRGBA8);
  GRTexture* texture = GR_Texture_GetObject(cache.textureId);
  if (texture == nullptr || texture->pixels == nullptr) {
    Code_ReportError("Couldn't initialise glyph cache due to missing texture");
    return;
  }
  cache.pixels = texture->pixels;
  cache.textureWidth = cache.textureHeight = side;
  f->cacheSlots = static_cast<FontCacheCell**>(
      MemoryManager::Alloc(sizeof(FontCacheCell*) * size_t(n), __FILE__, __LINE__, true));
  f->ownTexture = cache.textureId;
  f->texelInset = 0;
  f->valid = true;
}

// The sprite constructor.
void BuildSprite(CFontQV* f, int32_t spriteIndex, const char* characters, bool proportional, int32_t separation) {
  CSprite* s = Sprite_Data(spriteIndex);
  f->valid = false;
  if (s == nullptr) return;
  f->faceName = CopyText(s->name != nullptr ? s->name : "");
  if (s->frameCount <= 0 || s->frameTpes == nullptr) return;
  f->sprite = spriteIndex;
  const int64_t length = Font_UTF8Length(characters);
  std::vector<uint32_t> text(size_t(length) + 1);
  const int32_t count = Font_DecodeUTF8(characters, text.data(), length + 1);
  int32_t n = std::min(s->frameCount, count);
  bool hasSpace = false;
  for (int32_t j = 0; j < count; ++j) hasSpace |= text[size_t(j)] == 32;
  const bool appendSpace = !hasSpace;
  f->glyphs = static_cast<FontGlyph**>(MemoryManager::Alloc(sizeof(FontGlyph*) * size_t(n + 1), __FILE__,
                                                             __LINE__, true));
  f->ownsGlyphs = true;
  int32_t widest = 0;
  for (int32_t j = 0; j < n; ++j) {
    FontGlyph* g = NewGlyph(uint16_t(text[size_t(j)]), 0);
    g->w = int16_t(j);
    g->h = int16_t(s->height);
    f->lineHeight = std::max(f->lineHeight, int32_t(g->h));
    float left = 0, right = float(s->width);
    if (j < s->frameCount && proportional) {
      const TPageEntry* e = s->FrameEntry(j);
      if (s->type == kSpriteBitmap && e != nullptr) {
        left = e->xOffset;
        right = float(e->xOffset + e->cropWidth);
      } else {
        left = s->bboxLeft;
        right = s->bboxRight;
      }
    }
    g->shift = int16_t(int32_t(right - left + float(separation)));
    g->offset = int16_t(-left);
    if (g->character != 32) widest = std::max(widest, int32_t(g->shift));
    f->glyphs[j] = g;
  }
  if (appendSpace) {
    FontGlyph* g = NewGlyph(32, 0);
    g->w = int16_t(n);
    g->h = int16_t(s->height);
    g->shift = int16_t(widest);
    f->glyphs[n++] = g;
  }
  f->glyphCount = n;
  SortGlyphs(f);
  f->first = n > 0 ? f->glyphs[0]->character : 0;
  f->last = f->first + n;
  f->valid = true;
}

std::string FirstCharacters(int32_t first, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t c = uint32_t(first + i);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | ((c >> 18) & 0x07));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool ReplaceWith(int32_t index, CFontQV* font) {
  if (!font->valid) {
    delete font;
    return false;
  }
  delete g_Fonts[size_t(index)].font;
  g_Fonts[size_t(index)].font = font;
  return true;
}

}  // namespace

// ---- the glyph cache ----

void FontGlyphCache::FreeCells() {
  for (FontCacheCell* c = head; c != nullptr;) {
    FontCacheCell* next = c->next;
    delete c;
    c = next;
  }
  head = tail = nullptr;
  cellCount = 0;
}

void FontGlyphCache::Layout() {
  VertexBuilder_Flush();
  for (FontCacheCell* c = head; c != nullptr; c = c->next)
    if (c->glyph != nullptr) c->glyph->x = c->glyph->y = -1;
  FreeCells();
  if (cellWidth <= 0 || cellHeight <= 0) return;
  const int32_t stepX = cellWidth + 2 * paddingX, stepY = cellHeight + 2 * paddingY;
  cellCount = std::max(1, (textureHeight / stepY) * (textureWidth / stepX));
  int32_t x = paddingX, y = paddingY;
  for (int32_t i = 0; i < cellCount; ++i) {
    auto* c = new FontCacheCell;
    c->x = x;
    c->y = y;
    c->previous = tail;
    if (tail != nullptr) tail->next = c;
    else head = c;
    tail = c;
    x += stepX;
    if (textureWidth - cellWidth < x) {
      x = paddingX;
      y += stepY;
    }
  }
}

FontCacheCell* FontGlyphCache::RenderGlyph(FontGlyph* glyph, uint64_t frame, bool antialias) {
  ++renders;
  bool rendered = false;
  if (face != nullptr && FT_Load_Char(face, glyph->character, FT_LOAD_DEFAULT) == 0) {
    rendered = FT_Render_Glyph(face->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    if (rendered && sdf) rendered = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0;
  }
  const FT_GlyphSlot slot = face != nullptr ? face->glyph : nullptr;
  int32_t top = 0;
  if (rendered) {
    top = std::max(0, Ceil26(ascender - slot->metrics.horiBearingY));
    const auto bw = int32_t(slot->bitmap.width), bh = int32_t(slot->bitmap.rows);
    if (bw > cellWidth || top + bh > cellHeight) {
      cellWidth = std::max(cellWidth, bw);
      cellHeight = std::max(cellHeight, top + bh);
      Layout();
    }
  }
  if (tail == nullptr) return nullptr;  // no glyph has had pixels yet: nothing to place
  FontCacheCell* cell = tail;
  // Move the tail to the head.
  if (cell != head) {
    tail = cell->previous;
    tail->next = nullptr;
    cell->previous = nullptr;
    cell->next = head;
    head->previous = cell;
    head = cell;
  }
  if (cell->glyph != nullptr) {
    // Quads batched this frame still sample the old glyph: draw them before its pixels go.
    if (cell->frameStamp == frame) VertexBuilder_Flush();
    cell->glyph->x = cell->glyph->y = -1;
  }
  cell->glyph = glyph;
  glyph->x = int16_t(cell->x);
  glyph->y = int16_t(cell->y);
  // Clear the cell with its padding, clipped to the texture: a cell larger than the texture
  // must not write outside it.
  const int32_t x0 = std::max(0, cell->x - paddingX), y0 = std::max(0, cell->y - paddingY);
  const int32_t x1 = std::min(textureWidth, cell->x + cellWidth + paddingX);
  const int32_t y1 = std::min(textureHeight, cell->y + cellHeight + paddingY);
  auto* px = reinterpret_cast<uint32_t*>(pixels);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) px[size_t(y) * size_t(textureWidth) + size_t(x)] = kClearPixel;
  if (rendered) {
    const FT_Bitmap& b = slot->bitmap;
    glyph->w = int16_t(b.width);
    glyph->shift = int16_t(Ceil26(slot->advance.x));
    glyph->offset = int16_t(Ceil26(slot->metrics.horiBearingX));
    glyph->h = int16_t(top + int32_t(b.rows));
    const int32_t rows = std::min(int32_t(b.rows), cellHeight - top);
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t ty = cell->y + top + r;
      if (ty < 0 || ty >= textureHeight) continue;
      const unsigned char* src = b.buffer + int64_t(r) * b.pitch;
      for (int32_t c = 0; c < int32_t(b.width); ++c) {
        const int32_t tx = cell->x + c;
        if (tx < 0 || tx >= textureWidth) continue;
        uint32_t a;
        switch (b.pixel_mode) {
          case FT_PIXEL_MODE_MONO: a = (src[c >> 3] & (0x80 >> (c & 7))) != 0 ? 255 : 0; break;
          case FT_PIXEL_MODE_GRAY2: a = ((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 63; break;
          case FT_PIXEL_MODE_GRAY4: a = ((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 7; break;
          case FT_PIXEL_MODE_GRAY:
          case FT_PIXEL_MODE_LCD:
          case FT_PIXEL_MODE_LCD_V: a = src[c]; break;
          default: a = 0; break;  // colour bitmaps are not copied
        }
        px[size_t(ty) * size_t(textureWidth) + size_t(tx)] = 0x00FFFFFFu | (a << 24);
      }
    }
  }
  if (GRTexture* t = GR_Texture_GetObject(textureId)) Graphics::UpdateTextureRect(t, x0, y0, x1 - x0, y1 - y0);
  return cell;
}

void Font_FreeFace(CFontQV* font) {
  if (font->cache.face != nullptr) FT_Done_Face(font->cache.face);
  font->cache.face = nullptr;
}

// ---- the table ----

bool Font_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("FONT"), data, size, image);
  ClearTable();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "font", &count)) return false;
  g_Fonts.resize(count);
  const uint32_t version = GameData_Header().bytecodeVersion;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    uint8_t* record = nullptr;
    if (!chunk.Record(offset, 4, "font record", &record)) return false;
    const char* name = nullptr;
    if (!chunk.Text(GameData_ReadU32(record), "font name", &name)) return false;
    FontSlot& slot = g_Fonts[i];
    slot.name = CopyText(name != nullptr ? name : "");
    slot.font = new CFontQV();
    if (!slot.font->LoadFromData(record, image, version)) return false;
  }
  return true;
}

void Font_InstallLoader() { GameData_SetChunkReader(GameData_Tag("FONT"), Font_Load); }

void Font_InitFreeType() {
  ClearTable();
  if (g_FreeType != nullptr) {
    FT_Done_FreeType(g_FreeType);
    g_FreeType = nullptr;
  }
  EnsureFreeType();
}

void Font_InitSDFShader() {
  g_SDFShader = -1;
  g_SDFShaderMissingTold = false;
  for (int32_t i = 0; i < Shader_Count(); ++i) {
    const ShaderEntry* e = Shader_Get(i);
    if (e != nullptr && e->name == kSDFShaderName) {
      g_SDFShader = i;
      break;
    }
  }
}

void Font_Reset() {
  ClearTable();
  g_SDFActive = false;
}

CFontQV* Font_Data(int32_t index) {
  if (index < 0 || size_t(index) >= g_Fonts.size()) return nullptr;
  return g_Fonts[size_t(index)].font;
}

const char* Font_GetName(int32_t index) {
  return Font_Data(index) != nullptr ? g_Fonts[size_t(index)].name : kUndefinedName;
}

int32_t Font_Find(const char* name) {
  for (size_t i = 0; i < g_Fonts.size(); ++i)
    if (g_Fonts[i].font != nullptr && std::strcmp(g_Fonts[i].name, name) == 0) return int32_t(i);
  return -1;
}

int32_t Font_Count() {
  int32_t n = 0;
  for (const FontSlot& s : g_Fonts) n += s.font != nullptr;
  return n;
}

int32_t Font_SlotCount() { return int32_t(g_Fonts.size()); }

int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last) {
  // The cache's runtime error may leave by an exception: the font is not lost then.
  std::unique_ptr<CFontQV> f(new CFontQV());
  BuildFreeType(f.get(), fileName, size, bold, italic, first, last);
  return AddToTable(f.release());
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Data(sprite);
  return Font_AddSpriteExt(sprite, FirstCharacters(first, s != nullptr ? s->frameCount : 0).c_str(), proportional,
                           separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
  auto* f = new CFontQV();
  BuildSprite(f, sprite, characters, proportional, separation);
  return AddToTable(f);
}

bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Data(sprite);
  return Font_ReplaceSpriteExt(font, sprite, FirstCharacters(first, s != nullptr ? s->frameCount : 0).c_str(),
                               proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation) {
  if (font < 0 || size_t(font) >= g_Fonts.size()) return false;
  auto* f = new CFontQV();
  BuildSprite(f, sprite, characters, proportional, separation);
  return ReplaceWith(font, f);
}

bool Font_Delete(int32_t index) {
  if (Font_Data(index) == nullptr) return false;
  FontSlot& slot = g_Fonts[size_t(index)];
  delete slot.font;
  slot.font = nullptr;
  MemoryManager::Free(slot.name);
  slot.name = nullptr;
  return true;
}

void Font_SetAntialias(bool on) { g_Antialias = on; }
bool Font_GetAntialias() { return g_Antialias; }

void Font_BeginSDF(CFontQV* font) {
  if (font->IsFreeType() && font->sdfSpread != Font_CurrentSpread() && EnsureFreeType()) {
    FT_Int spread = font->sdfSpread;
    if (FT_Property_Set(g_FreeType, "bsdf", "spread", &spread) != 0)
      DebugConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                           font->faceName != nullptr ? font->faceName : "unknown");
    else Font_SetCurrentSpread(font->sdfSpread);
  }
  if (Shader_Current() == nullptr && g_SDFShader < 0 && !g_SDFShaderMissingTold) {
    // Without the shader the glyphs' raw fields are drawn: blurred shapes that run together.
    g_SDFShaderMissingTold = true;
    const char* name = "unknown";
    for (const FontSlot& slot : g_Fonts)
      if (slot.font == font && slot.name != nullptr) name = slot.name;
    DebugConsole->Output(
        "Font %s is drawn with its distance field on, but the game data holds no distance-field shader (\"%s\"): "
        "its glyphs are drawn as their raw fields. The packer adds the shader to a game with a distance-field "
        "font (\"sdfSpread\") among its manifest's fonts\n",
        name, kSDFShaderName);
  }
  if (Shader_Current() != nullptr || g_SDFShader < 0 || g_SDFActive) return;
  Shader_SetPending(Shader_Get(g_SDFShader));
  Shader_Apply();
  const uint32_t stage = Shader_BaseTextureStage();
  g_SavedMag = g_RenderStateManager.GetSamplerState(stage, kSsMagFilter);
  g_SavedMin = g_RenderStateManager.GetSamplerState(stage, kSsMinFilter);
  g_RenderStateManager.SetSamplerState(stage, kSsMagFilter, 1);
  g_RenderStateManager.SetSamplerState(stage, kSsMinFilter, 1);
  g_SDFActive = true;
}

void Font_EndSDF() {
  if (!g_SDFActive) return;
  const uint32_t stage = Shader_BaseTextureStage();
  Shader_SetPending(nullptr);
  Shader_Apply();
  g_RenderStateManager.SetSamplerState(stage, kSsMagFilter, g_SavedMag);
  g_RenderStateManager.SetSamplerState(stage, kSsMinFilter, g_SavedMin);
  g_SDFActive = false;
}
