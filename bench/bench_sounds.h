// Packs sounds into a game-data image of their two chunks (SOND, AUDO) and loads them as the
// runner's loader does, for the audio benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "audio/Audio_Main.h"
#include "data/GameData_Image.h"
#include "datapack/FormWriter.h"
#include "datapack/SoundWriter.h"

namespace bench_sounds {

// `image` keeps the bytes the loaded sounds point into.
inline void LoadPacked(const std::vector<std::optional<datapack::SoundInfo>>& sounds, std::vector<uint8_t>* image) {
  datapack::FormWriter form;
  datapack::Chunk& sond = form.Add("SOND");
  datapack::WriteSounds(sond, form.Add("AUDO"), sounds);
  form.AddStrings();
  *image = form.Build();
  const GameDataImage view{image->data(), image->size()};
  // The two chunks follow the 8-byte form header, each with its own 8-byte head.
  uint8_t* sondBody = image->data() + 16;
  uint32_t sondSize = 0;
  std::memcpy(&sondSize, image->data() + 12, 4);
  uint8_t* audoHead = sondBody + sondSize;
  uint32_t audoSize = 0;
  std::memcpy(&audoSize, audoHead + 4, 4);
  Audio_Load(sondBody, sondSize, view);
  Audio_WAVs(audoHead + 8, audoSize, view, 0);
  Audio_PrepareSounds();
}

}  // namespace bench_sounds
