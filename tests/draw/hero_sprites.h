// The two-sprite game of the sprite drawing tests: a hero of four 16 x 16 frames, frame k at
// (16k, 0) of one texture, and a skeletal sprite, packed with the writer and loaded by the runner.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "objects/objects_fixture.h"

namespace testing_draw {

// Gives `hero` its four page entries on `texture`, makes `skeleton` skeletal, and loads both
// behind a header naming `game`; *image keeps the packed game (the loaders read it in place).
inline void LoadHeroAndSkeleton(datapack::SpriteInfo hero, datapack::SpriteInfo skeleton, const char* game,
                                int32_t texture, std::vector<uint8_t>* image) {
  std::vector<datapack::TPageEntryInfo> entries;
  for (int16_t k = 0; k < 4; ++k) {
    datapack::TPageEntryInfo e;
    e.x = int16_t(16 * k);
    e.width = e.height = e.targetWidth = e.targetHeight = e.frameWidth = e.frameHeight = 16;
    e.page = int16_t(texture);
    entries.push_back(e);
    hero.frameEntries.push_back(k);
  }
  skeleton.extended = true;
  skeleton.type = kSpriteSkeleton;
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = game;
  datapack::WriteHeader(form.Add("GEN8"), header);
  const std::vector<datapack::Label> labels = datapack::WriteTPageEntries(form.Add("TPAG"), entries);
  datapack::WriteSprites(form.Add("SPRT"), {hero, skeleton}, true, labels);
  form.AddStrings();
  *image = form.Build();
  const GameDataImage packed{image->data(), image->size()};
  uint32_t size = 0;
  uint8_t* gen8 = testing_objects::ChunkAt(*image, "GEN8", &size);
  ASSERT_TRUE(GEN8_Load(gen8, size, packed));
  uint8_t* sprt = testing_objects::ChunkAt(*image, "SPRT", &size);
  ASSERT_TRUE(Sprite_Load(sprt, size, packed));
}

}  // namespace testing_draw
