// The runner's start-up with paths: a packed manifest's paths reach the path table, and a file whose
// path record claims more points than the file holds fails the load with the reader's message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace paths_load_test {

namespace fs = std::filesystem;

constexpr const char* kPaths = R"({
  "header": { "version": 17, "name": "paths_load" },
  "rooms": [{ "name": "rm_start" }],
  "paths": [
    { "name": "pth_patrol", "points": [[0, 0], [300, 0], [300, 400]] },
    null,
    { "name": "pth_round", "kind": "smooth", "closed": true, "precision": 4, "points": [[0, 0], [64, 0], [64, 64]] }
  ]
})";

std::string Write(const std::vector<uint8_t>& image) {
  const fs::path path = fs::temp_directory_path() / ("paths_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

std::vector<uint8_t> Pack() {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kPaths, &game, &error)) << error;
  return datapack::BuildGameData(game);
}

void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CPath* patrol = Path_Find(Path_FindByName("pth_patrol"));
  std::fprintf(stderr, "started=%d paths=%d slots=%d patrol length=%g round=%s load error=[%s]\n", int(started),
               Path_Count(), Path_SlotCount(), patrol != nullptr ? double(patrol->GetLength()) : -1.0, Path_GetName(2),
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(PathsLoadDeathTest, PackedPathsLoadAndOversizedPointCountsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> image = Pack();
  const std::string good = Write(image);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 paths=2 slots=3 patrol length=700 round=pth_round load error=\\[\\]");

  // The first record's point count, 20 bytes into the record, grows past the end of the file.
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t size;
    std::memcpy(&size, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, "PATH", 4) == 0) {
      uint32_t record;
      std::memcpy(&record, image.data() + pos + 12, 4);
      const uint32_t points = 1000000;
      std::memcpy(image.data() + record + 16, &points, 4);
      break;
    }
    pos += 8 + size;
  }
  const std::string damaged = Write(image);
  EXPECT_EXIT(StartAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nPATH chunk: path 0 has 1000000 points, more than its record "
              "holds\\]");
  fs::remove(good);
  fs::remove(damaged);
}

}  // namespace paths_load_test
}  // namespace
