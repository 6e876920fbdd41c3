// Shared pieces of the fuzz targets that run a small packed game: a console that prints nothing,
// the runner's error set-up, chunk lookup in the packed image, room placements and the seed files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Variable_Names.h"
#include "datapack/Chunks.h"

namespace game_fuzz {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
inline QuietConsole g_quiet;

// Silent consoles, errors thrown rather than shown, the value seams and empty name tables.
inline void QuietRunner() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  g_bExceptionsEnabled = true;
  g_bShowErrorDialog = false;
  ObjectModel_InstallValueSeams();
  Variable_InitNameTables(0, 0);
}

// The body of chunk `tag` in a packed game the fuzz target built itself (it must be there).
inline uint8_t* ChunkAt(std::vector<uint8_t>& image, const char (&tag)[5], uint32_t* size) {
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t n;
    std::memcpy(&n, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, tag, 4) == 0) {
      *size = n;
      return image.data() + pos + 8;
    }
    pos += 8 + n;
  }
  std::abort();
}

inline datapack::RoomInstanceInfo Place(int32_t object, int32_t id, int32_t x, int32_t y) {
  datapack::RoomInstanceInfo i;
  i.object = object;
  i.id = id;
  i.x = x;
  i.y = y;
  return i;
}

// Writes seed-<n><extension> into the corpus folder, keeping files already there.
inline void WriteSeeds(const std::vector<std::vector<uint8_t>>& seeds, const char* folder, const char* extension) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return;  // inputs named one by one: no corpus to seed
  for (size_t k = 0; k < seeds.size(); ++k) {
    const fs::path path = fs::path(folder) / ("seed-" + std::to_string(k) + extension);
    if (fs::exists(path)) continue;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[k].data(), 1, seeds[k].size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace game_fuzz
