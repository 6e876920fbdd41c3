// What the drawing benchmarks share: a packed game of one sprite (and, when asked, one object),
// loaded the way the game-data reader loads it.
#pragma once
#include <cstdint>
#include <vector>

#include "bench_game.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "data/GameData_Header.h"
#include "draw/Sprite_Class.h"
#include "objects/Object_Main.h"

namespace bench_sprite {

struct OneSprite {
  int32_t side = 16;              // the frame's side
  int32_t pageX = 0, pageY = 0;   // where the frame lies on texture page 0
  int32_t origin = 0;             // the origin, the same along both axes
  bool object = false;            // also an object, "obj_bench_sprite"
};

// Packs and loads the game: "spr_bench" is sprite 0. The image holds the sprite's page entry, so it
// must outlive the sprite.
inline std::vector<uint8_t> Load(const OneSprite& spec) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::TPageEntryInfo entry;
  entry.x = spec.pageX;
  entry.y = spec.pageY;
  entry.width = entry.height = entry.targetWidth = entry.targetHeight = entry.frameWidth = entry.frameHeight = spec.side;
  const std::vector<datapack::Label> labels = datapack::WriteTPageEntries(form.Add("TPAG"), {entry});
  datapack::SpriteInfo sprite;
  sprite.name = "spr_bench";
  sprite.width = sprite.height = spec.side;
  sprite.xOrigin = sprite.yOrigin = spec.origin;
  sprite.frameEntries = {0};
  datapack::WriteSprites(form.Add("SPRT"), {sprite}, true, labels);
  if (spec.object) {
    datapack::ObjectInfo object;
    object.name = "obj_bench_sprite";
    datapack::WriteObjects(form.Add("OBJT"), {object}, header.version);
  }
  form.AddStrings();
  std::vector<uint8_t> bytes = form.Build();
  const GameDataImage image{bytes.data(), bytes.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(bytes, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  uint8_t* sprt = bench_game::FindChunk(bytes, "SPRT", &size);
  Sprite_Load(sprt, size, image);
  if (spec.object) {
    Object_Init();
    uint8_t* objt = bench_game::FindChunk(bytes, "OBJT", &size);
    Object_Load(objt, size, image);
  }
  return bytes;
}

}  // namespace bench_sprite
