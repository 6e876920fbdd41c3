// Shared set-up of the font and text tests: FONT and BGND chunks packed with the writer behind a
// header of a chosen bytecode version and generation, read by the runner's readers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Background_Class.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_Texture.h"

namespace testing_draw {

class FontDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Font_Reset();
    Background_Clear();
    GameData_ClearLoadErrors();
  }
  // Fonts and the built-in font made textures: the table is left empty, as the draw tests find it.
  void TearDown() override {
    GR_Text_Shutdown();
    Font_Reset();
    Background_Clear();
    GR_Texture_FreeAll();
    GameData_ClearLoadErrors();
  }

  struct Pack {
    uint8_t version = 17;
    int32_t generation = 2;
    std::vector<datapack::TPageEntryInfo> entries;
    std::vector<std::optional<datapack::FontInfo>> fonts;
    std::vector<std::optional<datapack::BackgroundInfo>> backgrounds;
  };
  // Packs and reads FONT (when fonts are given) and BGND (when backgrounds are given).
  bool Load(const Pack& p) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "fonts";
    header.version = p.version;
    header.secondGeneration = p.generation;
    datapack::WriteHeader(form.Add("GEN8"), header);
    const std::vector<datapack::Label> entries =
        !p.entries.empty() ? datapack::WriteTPageEntries(form.Add("TPAG"), p.entries) : std::vector<datapack::Label>{};
    if (!p.fonts.empty()) datapack::WriteFonts(form.Add("FONT"), p.fonts, p.version, entries);
    if (!p.backgrounds.empty())
      datapack::WriteBackgrounds(form.Add("BGND"), p.backgrounds, p.generation >= 2, entries);
    form.AddStrings();
    image_ = form.Build();
    return Read(!p.fonts.empty(), !p.backgrounds.empty());
  }
  bool Read(bool fonts, bool backgrounds) {
    const GameDataImage image{image_.data(), image_.size()};
    uint32_t size = 0;
    uint8_t* data = Chunk("GEN8", &size);
    if (!GEN8_Load(data, size, image)) return false;
    if (fonts) {
      data = Chunk("FONT", &size);
      if (!Font_Load(data, size, image)) return false;
    }
    if (backgrounds) {
      data = Chunk("BGND", &size);
      if (!Background_Load(data, size, image)) return false;
    }
    return true;
  }

  uint8_t* Chunk(const char (&tag)[5], uint32_t* size) {
    for (size_t pos = 8; pos + 8 <= image_.size();) {
      uint32_t n;
      std::memcpy(&n, image_.data() + pos + 4, 4);
      if (std::memcmp(image_.data() + pos, tag, 4) == 0) {
        *size = n;
        return image_.data() + pos + 8;
      }
      pos += 8 + n;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return nullptr;
  }

  static datapack::FontGlyphInfo Glyph(uint16_t c, int16_t x, int16_t w, int16_t h, int16_t shift,
                                       int16_t offset = 0) {
    datapack::FontGlyphInfo g;
    g.character = c;
    g.x = x;
    g.w = w;
    g.h = h;
    g.shift = shift;
    g.offset = offset;
    return g;
  }
  // A font named "fnt" with the given glyphs on TPAG entry 0.
  static datapack::FontInfo Font(std::vector<datapack::FontGlyphInfo> glyphs) {
    datapack::FontInfo f;
    f.name = "fnt";
    f.faceName = "Face";
    f.entry = 0;
    f.glyphs = std::move(glyphs);
    return f;
  }
  static datapack::TPageEntryInfo Entry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t page = 0) {
    datapack::TPageEntryInfo e;
    e.x = x;
    e.y = y;
    e.width = e.targetWidth = e.frameWidth = w;
    e.height = e.targetHeight = e.frameHeight = h;
    e.page = page;
    return e;
  }

  std::vector<uint8_t> image_;
};

}  // namespace testing_draw
