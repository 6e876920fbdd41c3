// What the physics benchmarks share: a packed game of one 16 x 16 sprite and objects whose own physics
// settings make polygon bodies, read with the runner's readers.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "bench_game.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "objects/Object_Main.h"

namespace bench_physics {

// An object of sprite 0 whose body is the polygon v (pixels) at this density.
inline datapack::ObjectInfo Body(const char* name, float density, std::vector<std::pair<float, float>> v) {
  datapack::ObjectInfo o;
  o.name = name;
  o.sprite = 0;
  o.physics.uses = true;
  o.physics.shape = 1;
  o.physics.density = density;
  o.physics.vertices = std::move(v);
  return o;
}

// Packs the sprite and the objects into *image (which the readers keep reading) and loads them.
inline void LoadGame(std::vector<uint8_t>* image, const std::vector<std::optional<datapack::ObjectInfo>>& objects) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::SpriteInfo sprite;
  sprite.name = "spr_bench";
  sprite.width = sprite.height = 16;
  sprite.bboxRight = sprite.bboxBottom = 15;
  datapack::WriteSprites(form.Add("SPRT"), {sprite}, true);
  datapack::WriteObjects(form.Add("OBJT"), objects, header.version);
  form.AddStrings();
  *image = form.Build();
  const GameDataImage view{image->data(), image->size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(*image, "GEN8", &size);
  GEN8_Load(gen8, size, view);
  uint8_t* sprt = bench_game::FindChunk(*image, "SPRT", &size);
  Sprite_Load(sprt, size, view);
  uint8_t* objt = bench_game::FindChunk(*image, "OBJT", &size);
  Object_Init();
  Object_Load(objt, size, view);
}

}  // namespace bench_physics
