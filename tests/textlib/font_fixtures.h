// Font fixtures of the text library's game, made here: the three frames of a sprite font of A, B and
// C, an MSDF atlas (FreeType's distance fields of DejaVu Sans in all three colour channels) with its
// JSON description, and synthetic font records (CJK and full-width glyphs, kerning, space heights
// against the nominal size) built from a rendered font's page.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datapack/FontRaster.h"
#include "datapack/Manifest.h"
#include "datapack/TexturePacker.h"

namespace font_fixtures {

namespace fs = std::filesystem;

inline constexpr const char* kSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The sprite font's frames: 8 x 10 pixels each, every frame's ink a different rectangle.
inline constexpr int32_t kFrameWidth = 8, kFrameHeight = 10;
struct Ink {
  int32_t left, top, right, bottom;  // inclusive
};
inline constexpr Ink kFrameInk[3] = {{1, 2, 5, 8}, {2, 1, 7, 9}, {0, 3, 3, 6}};

// The MSDF atlas: a square sprite image, glyphs A to C at 24 pixels per em with a spread of 4.
inline constexpr int32_t kAtlasSide = 128;
inline constexpr float kMsdfSize = 24;
inline constexpr int32_t kMsdfRange = 4;
inline constexpr double kMsdfLineHeight = 1.25;  // ems

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
inline void WritePng(const fs::path& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(width, height, rgba);
  WriteFile(path, std::string(png.begin(), png.end()));
}

// "abc_0.png" to "abc_2.png": white ink on transparent pixels.
inline void WriteSpriteFontFrames(const fs::path& folder) {
  for (int32_t f = 0; f < 3; ++f) {
    std::vector<uint8_t> rgba(size_t(kFrameWidth * kFrameHeight * 4), 0);
    const Ink& ink = kFrameInk[f];
    for (int32_t y = ink.top; y <= ink.bottom; ++y)
      for (int32_t x = ink.left; x <= ink.right; ++x)
        for (int32_t c = 0; c < 4; ++c) rgba[size_t((y * kFrameWidth + x) * 4 + c)] = 255;
    WritePng(folder / ("abc_" + std::to_string(f) + ".png"), kFrameWidth, kFrameHeight, rgba);
  }
}

inline std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// "msdf_atlas.png" and its description "<sprite name>.json": the rendered distance of each pixel in
// red, green and blue (opaque), the boxes and metrics of the rendered glyphs in ems, a space without
// bounds, and the kerning pair A V.
inline void WriteMsdfAtlas(const fs::path& folder, const std::string& spriteName) {
  datapack::FontRasterOptions options;
  options.file = kSansFile;
  options.size = kMsdfSize;
  options.first = 'A';
  options.last = 'C';
  options.sdfSpread = kMsdfRange;
  options.fallbackGlyph = false;
  datapack::FontInfo font;
  datapack::PackImage atlas;
  std::string error;
  if (!datapack::RasteriseFont(options, &font, &atlas, &error)) throw std::runtime_error(error);
  if (atlas.width > kAtlasSide || atlas.height > kAtlasSide) throw std::runtime_error("the MSDF atlas does not fit");
  std::vector<uint8_t> rgba(size_t(kAtlasSide * kAtlasSide * 4), 0);
  for (int32_t y = 0; y < kAtlasSide; ++y)
    for (int32_t x = 0; x < kAtlasSide; ++x) {
      const uint8_t distance =
          x < atlas.width && y < atlas.height ? atlas.rgba[size_t((y * atlas.width + x) * 4 + 3)] : 0;
      uint8_t* px = &rgba[size_t((y * kAtlasSide + x) * 4)];
      px[0] = px[1] = px[2] = distance;
      px[3] = 255;
    }
  WritePng(folder / "msdf_atlas.png", kAtlasSide, kAtlasSide, rgba);

  const double em = kMsdfSize;
  std::string glyphs = R"({ "unicode": 32, "advance": 0.3125 })";
  for (const datapack::FontGlyphInfo& g : font.glyphs) {
    glyphs += ", { \"unicode\": " + std::to_string(g.character) + ", \"advance\": " + Number(g.shift / em) +
              ", \"planeBounds\": { \"left\": " + Number((g.offset - kMsdfRange) / em) + ", \"top\": 0.95, \"right\": " +
              Number((g.offset + g.w - kMsdfRange) / em) + ", \"bottom\": -0.25 }" +
              ", \"atlasBounds\": { \"left\": " + std::to_string(g.x) + ", \"top\": " +
              std::to_string(kAtlasSide - g.y) + ", \"right\": " + std::to_string(g.x + g.w) +
              ", \"bottom\": " + std::to_string(kAtlasSide - g.y - g.h) + " } }";
  }
  WriteFile(folder / (spriteName + ".json"),
            "{ \"atlas\": { \"type\": \"msdf\", \"distanceRange\": " + std::to_string(kMsdfRange) +
                ", \"size\": " + Number(em) + ", \"width\": " + std::to_string(kAtlasSide) +
                ", \"height\": " + std::to_string(kAtlasSide) + ", \"yOrigin\": \"bottom\" },\n" +
                "  \"metrics\": { \"emSize\": 1, \"lineHeight\": " + Number(kMsdfLineHeight) +
                ", \"ascender\": 0.95, \"descender\": -0.25 },\n  \"glyphs\": [" + glyphs + "],\n" +
                "  \"kerning\": [{ \"unicode1\": 65, \"unicode2\": 86, \"advance\": -0.0625 }] }\n");
}

// One synthetic glyph: its code, height and kerning pairs (preceding code, amount); the box of the
// rendered glyph it borrows keeps it on its page.
struct SyntheticGlyph {
  uint16_t code;
  int16_t height;
  std::vector<std::pair<int16_t, int16_t>> kerning;
};

// A font record named `name` of nominal size `size` on the page of `page` (a rendered font of the
// game), holding `glyphs` (sorted here, as the record keeps them).
inline datapack::FontInfo SyntheticFont(const datapack::FontInfo& page, const std::string& name, float size,
                                        std::vector<SyntheticGlyph> glyphs) {
  datapack::FontInfo font = page;
  font.name = name;
  font.size = size;
  font.glyphs.clear();
  std::sort(glyphs.begin(), glyphs.end(), [](const SyntheticGlyph& a, const SyntheticGlyph& b) { return a.code < b.code; });
  const datapack::FontGlyphInfo& box = page.glyphs.back();
  for (const SyntheticGlyph& s : glyphs) {
    datapack::FontGlyphInfo g = box;
    g.character = s.code;
    g.h = s.height;
    g.shift = int16_t(s.height / 2);
    g.offset = 1;
    g.kerning = s.kerning;
    std::sort(g.kerning.begin(), g.kerning.end());
    font.glyphs.push_back(g);
  }
  return font;
}

// The synthetic records appended to the game's fonts (after its gap, so start-up leaves them to the
// tests): CJK and full-width glyphs with kerning on V, and three space heights against a size of 24.
inline void AddSyntheticFonts(datapack::GameDescription& game) {
  const datapack::FontInfo page = *game.fonts->front();
  game.fonts->push_back(SyntheticFont(page, "fnt_cjk", 24,
                                      {{32, 12, {}},
                                       {'A', 12, {}},
                                       {'V', 12, {{65, -2}, {0, 5}}},
                                       {0x3001, 12, {}},
                                       {0x3042, 12, {}},
                                       {0x4E00, 12, {}},
                                       {0xFF01, 12, {}},
                                       {0xFF10, 12, {}},
                                       {0xFF1A, 12, {}},
                                       {0xFF5B, 12, {}},
                                       {0xFF65, 12, {}}}));
  game.fonts->push_back(SyntheticFont(page, "fnt_ratio_18", 24, {{32, 18, {}}, {'A', 10, {}}}));
  game.fonts->push_back(SyntheticFont(page, "fnt_ratio_24", 24, {{32, 24, {}}, {'A', 10, {}}}));
}

}  // namespace font_fixtures
