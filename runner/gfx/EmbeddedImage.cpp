// Embedded images: the runner's image table, made once from generated pixels, and the EMBI chunk.
#include "gfx/EmbeddedImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "data/GameData_Image.h"
#include "gfx/Graphics_Texture.h"

namespace {
#include "gfx/DebugFont.inc"

constexpr int32_t kTableHeaderBytes = 256;  // the blobs start here
constexpr int32_t kShapeSide = 64;
constexpr int32_t kDebugFontWidth = 256, kDebugFontHeight = 128;
constexpr uint32_t kEmbiVersion = 1;
constexpr uint32_t kTPageEntryBytes = 22;

const uint8_t* g_table = nullptr;
size_t g_tableEnd = 0;  // end of the last image, from the table start

std::vector<EmbeddedImage> g_images;
const EmbeddedImage* g_fallback = nullptr;

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A "RAW " blob: magic, width, height, kind 0 (32-bit), then RGBA rows.
std::vector<uint8_t> RawBlob(int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> blob(16 + rgba.size());
  std::memcpy(blob.data(), "RAW ", 4);
  PutU32(blob, 4, uint32_t(w));
  PutU32(blob, 8, uint32_t(h));
  PutU32(blob, 12, 0);
  std::copy(rgba.begin(), rgba.end(), blob.begin() + 16);
  return blob;
}

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Small deterministic value noise for the soft shapes.
float Noise(int32_t x, int32_t y) {
  uint32_t n = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  n = (n ^ (n >> 13)) * 1274126177u;
  return float((n ^ (n >> 16)) & 0xFFFF) / 65535.0f;
}

// Coverage of particle shape `shape` (0 pixel .. 13 snow) at pixel (x, y) of the 64 x 64 image.
float ShapeCoverage(int32_t shape, int32_t x, int32_t y) {
  const float dx = (float(x) + 0.5f - 32.0f) / 32.0f, dy = (float(y) + 0.5f - 32.0f) / 32.0f;
  const float r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
  switch (shape) {
    case 0: return std::fabs(dx) < 0.07f && std::fabs(dy) < 0.07f ? 1.0f : 0.0f;          // pixel
    case 1: return Clamp01((1.0f - r) * 10.0f);                                           // disk
    case 2: return 1.0f;                                                                  // square
    case 3: return Clamp01((0.1f - std::fabs(dy)) * 30.0f) * Clamp01((1.0f - std::fabs(dx)) * 10.0f);  // line
    case 4: return Clamp01((0.3f + 0.65f * std::pow(std::fabs(std::cos(2.5f * a)), 6.0f) - r) * 12.0f);  // star
    case 5: return Clamp01((0.06f - std::fabs(r - 0.9f)) * 25.0f);                        // circle
    case 6: return std::exp(-std::pow((r - 0.7f) / 0.12f, 2.0f));                         // ring
    case 7: return Clamp01(1.0f - r * r);                                                 // sphere
    case 8: return Clamp01(std::pow(Clamp01(1.0f - r), 3.0f) +                           // flare
                           0.5f * std::exp(-dy * dy * 400.0f) * Clamp01(1.0f - std::fabs(dx)));
    case 9: return Clamp01(std::max(std::exp(-dx * dx * 300.0f) * (1.0f - std::fabs(dy)),  // spark
                                    std::exp(-dy * dy * 300.0f) * (1.0f - std::fabs(dx))));
    case 10: return Clamp01((1.0f - r) * (0.6f + 0.8f * Noise(x / 4, y / 4)));            // explosion
    case 11: return Clamp01((1.0f - r) * 1.5f * (0.5f + 0.5f * Noise(x / 8, y / 8)));     // cloud
    case 12: return Clamp01(std::exp(-r * r * 3.0f) * (0.7f + 0.3f * Noise(x / 6, y / 6)));  // smoke
    default: return Clamp01((0.15f + 0.75f * std::pow(std::fabs(std::cos(3.0f * a)), 12.0f) - r) * 12.0f);  // snow
  }
}

std::vector<uint8_t> WhiteWithAlpha(int32_t w, int32_t h, float (*coverage)(int32_t, int32_t, int32_t), int32_t shape) {
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0xFF);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = uint8_t(std::lround(coverage(shape, x, y) * 255.0f));
  return rgba;
}

std::vector<uint8_t> EncodePng(int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<uint8_t> BuildRunnerTable() {
  std::vector<std::vector<uint8_t>> blobs;
  blobs.push_back(RawBlob(kShapeSide, kShapeSide,
                          std::vector<uint8_t>(size_t(kShapeSide) * kShapeSide * 4, 0xFF)));  // opaque white
  for (int32_t shape = 0; shape < 14; ++shape)
    blobs.push_back(RawBlob(kShapeSide, kShapeSide, WhiteWithAlpha(kShapeSide, kShapeSide, ShapeCoverage, shape)));
  // The debug font: white with the rendered coverage as alpha.
  std::vector<uint8_t> font(size_t(kDebugFontWidth) * kDebugFontHeight * 4, 0xFF);
  for (size_t i = 0; i < sizeof kDebugFontAlpha; ++i) font[i * 4 + 3] = kDebugFontAlpha[i];
  blobs.push_back(RawBlob(kDebugFontWidth, kDebugFontHeight, font));
  blobs.push_back(EncodePng(kShapeSide, kShapeSide, WhiteWithAlpha(kShapeSide, kShapeSide, ShapeCoverage, 7)));
  std::vector<uint8_t> table(kTableHeaderBytes, 0);
  PutU32(table, 0, uint32_t(blobs.size()));
  for (size_t i = 0; i < blobs.size(); ++i) {
    PutU32(table, 4 + 8 * i, uint32_t(blobs[i].size()));
    PutU32(table, 8 + 8 * i, uint32_t(table.size()));
    table.insert(table.end(), blobs[i].begin(), blobs[i].end());
  }
  return table;
}

int32_t TableCount() { return g_table != nullptr ? int32_t(GameData_ReadU32(g_table)) : 0; }

}  // namespace

static_assert(sizeof kDebugFontAlpha == size_t(kDebugFontWidth) * kDebugFontHeight);
static_assert(sizeof kDebugFontGlyphs / sizeof kDebugFontGlyphs[0] ==
              size_t(kDebugFontLastCharacter - kDebugFontFirstCharacter + 1));

const uint8_t* EmbeddedImage_DebugFontGlyph(uint32_t character) {
  if (character < uint32_t(kDebugFontFirstCharacter) || character > uint32_t(kDebugFontLastCharacter)) return nullptr;
  return kDebugFontGlyphs[character - kDebugFontFirstCharacter];
}

const uint8_t* EmbeddedImage_RunnerTable() {
  static const std::vector<uint8_t> table = BuildRunnerTable();
  return table.data();
}

void EmbeddedImage_InitTable(const uint8_t* table) {
  g_table = table;
  g_tableEnd = 0;
  for (int32_t i = 0; i < TableCount(); ++i)
    g_tableEnd = std::max<size_t>(g_tableEnd, size_t(GameData_ReadU32(table + 4 + 8 * size_t(i))) +
                                                  GameData_ReadU32(table + 8 + 8 * size_t(i)));
}

GRTexture* EmbeddedImage_CreateTexture(int32_t index) {
  const bool inTable = index >= 0 && index < TableCount();
  const uint8_t* blob = inTable ? g_table + GameData_ReadU32(g_table + 8 + 8 * size_t(index)) : nullptr;
  const size_t size = inTable ? GameData_ReadU32(g_table + 4 + 8 * size_t(index)) : 0;
  ImageInfo info;
  return Graphics::CreateTextureFromImage(blob, size, &info, 0, true, false);
}

bool EmbeddedImage_Contains(const void* address) {
  if (g_table == nullptr) return false;
  // Up to the end of the last image: the sum of the sizes alone would leave out the header's
  // length at the end of the table.
  const auto* p = static_cast<const uint8_t*>(address);
  return p >= g_table && p < g_table + g_tableEnd;
}

bool EmbeddedImage_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  EmbeddedImage_Free();
  const ChunkData chunk(GameData_Tag("EMBI"), data, size, image);
  if (!chunk.Has(0, 4, "embedded image version")) return false;
  if (chunk.U32(0) != kEmbiVersion) return false;  // another layout: no embedded images
  uint32_t count = 0;
  if (!chunk.Count(4, 8, "embedded image", &count)) return false;
  std::vector<EmbeddedImage> images(count, EmbeddedImage{nullptr, nullptr});
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameRef = chunk.U32(8 + uint64_t(i) * 8), entryRef = chunk.U32(12 + uint64_t(i) * 8);
    if (!chunk.Text(nameRef, "embedded image name", &images[i].name)) return false;
    uint8_t* entry = nullptr;
    if (entryRef != 0 && !chunk.Record(entryRef, kTPageEntryBytes, "embedded image page entry", &entry)) return false;
    images[i].tpe = reinterpret_cast<TPageEntry*>(entry);
  }
  g_images = std::move(images);
  EmbeddedImage_FindFallback();
  return true;
}

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring) {
  if (name == nullptr) return nullptr;
  for (const EmbeddedImage& e : g_images) {
    if (e.name == nullptr) continue;
    if (substring ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

void EmbeddedImage_FindFallback() { g_fallback = EmbeddedImage_Find("fallbacktexture", true); }

int32_t EmbeddedImage_FallbackTexture() {
  if (g_fallback == nullptr || g_fallback->tpe == nullptr) return -1;
  // Only a region the page loader rewrote holds a texture id; any other holds a page index.
  const int64_t value = int64_t(reinterpret_cast<uintptr_t>(g_fallback->tpe));
  return GR_Texture_FindPageEntry(value) != nullptr ? g_fallback->tpe->tp : -1;
}

int32_t EmbeddedImage_Count() { return int32_t(g_images.size()); }

void EmbeddedImage_Free() {
  g_images.clear();
  g_fallback = nullptr;
}
