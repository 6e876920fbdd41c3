// Shared set-up of the sprite tests: sprites packed as SPRT with the writer and read by the runner's
// reader, load errors captured, and the collision mode put back after each test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "data/Options_Main.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"

namespace testing_draw {

class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sprite_Init();
    GameData_ClearLoadErrors();
  }
  void TearDown() override {
    Sprite_Init();
    Options_Get().collisionCompatibility = false;
    GameData_ClearLoadErrors();
  }

  // Packs the sprites behind a header (word 11: 2 for second-generation data) and reads them.
  // pageEntries TPAG entries are written first, entry k with source x = k, for frames to name.
  bool Load(const std::vector<std::optional<datapack::SpriteInfo>>& sprites, int32_t generation = 2,
            int32_t pageEntries = 0) {
    std::vector<datapack::TPageEntryInfo> infos(size_t(std::max(pageEntries, 0)));
    for (size_t k = 0; k < infos.size(); ++k) infos[k].x = int16_t(k);
    return Load(sprites, generation, infos);
  }
  // The same with the given TPAG entries (an entry's page word is the texture id it draws from).
  bool Load(const std::vector<std::optional<datapack::SpriteInfo>>& sprites, int32_t generation,
            const std::vector<datapack::TPageEntryInfo>& infos) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "sprites";
    header.secondGeneration = generation;
    datapack::WriteHeader(form.Add("GEN8"), header);
    const std::vector<datapack::Label> entries =
        !infos.empty() ? datapack::WriteTPageEntries(form.Add("TPAG"), infos) : std::vector<datapack::Label>{};
    datapack::WriteSprites(form.Add("SPRT"), sprites, generation >= 2, entries);
    form.AddStrings();
    image_ = form.Build();
    const GameDataImage image{image_.data(), image_.size()};
    uint32_t size = 0;
    uint8_t* gen8 = Chunk("GEN8", &size);
    if (!GEN8_Load(gen8, size, image)) return false;
    uint8_t* sprt = Chunk("SPRT", &size);
    return Sprite_Load(sprt, size, image);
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

  static datapack::SpriteInfo Sprite(const char* name, int32_t w, int32_t h, int32_t kind = 1, int32_t frames = 1) {
    datapack::SpriteInfo s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.bboxRight = w - 1;
    s.bboxBottom = h - 1;
    s.collisionKind = kind;
    s.frameCount = frames;
    return s;
  }
  static std::vector<uint8_t> Solid(int32_t w, int32_t h) {
    return datapack::PackMask(std::vector<std::string>(size_t(h), std::string(size_t(w), '#')), w);
  }

  std::vector<uint8_t> image_;
};

}  // namespace testing_draw
