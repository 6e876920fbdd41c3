// The runner's start-up with sprites: a packed manifest's sprites and masks reach the sprite table,
// and a file whose SPRT masks do not fit the chunk fails the load with the reader's message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "draw/Sprite_Class.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace sprites_load_test {

namespace fs = std::filesystem;

constexpr const char* kSprites = R"({
  "header": { "version": 17, "name": "sprites_load" },
  "rooms": [{ "name": "rm_start" }],
  "sprites": [
    { "name": "spr_ring", "width": 3, "height": 3, "origin": [1, 1], "frames": 2,
      "masks": [["###", "#.#", "###"]] },
    null
  ]
})";

std::string Write(const std::vector<uint8_t>& image) {
  const fs::path path =
      fs::temp_directory_path() / ("sprites_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CSprite* ring = Sprite_Data(0);
  const uint8_t* mask = ring != nullptr ? ring->GetFrameMask(1) : nullptr;
  std::fprintf(stderr, "started=%d sprites=%d ring=%s origin=%d frames=%d row1=%02x load error=[%s]\n", int(started),
               Sprite_Count(), Sprite_GetName(0), ring ? ring->xOrigin : -1, ring ? ring->frameCount : -1,
               mask ? mask[1] : 0xFF, GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(SpritesLoadDeathTest, PackedSpritesLoadAndMasksThatDoNotFitAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(kSprites, &game, &error)) << error;
  const std::string good = Write(datapack::BuildGameData(game));
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 sprites=2 ring=spr_ring origin=1 frames=2 row1=a0 load error=\\[\\]");
  // Four masks announced, one written.
  (*game.sprites)[0]->masks.resize(4);
  const std::string bad = Write(datapack::BuildGameData(game));
  EXPECT_EXIT(StartAndReport(bad), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nSPRT chunk: sprite \"spr_ring\": 4 masks of 3 bytes do not "
              "fit the chunk\n\\]");
  fs::remove(good);
  fs::remove(bad);
}

}  // namespace sprites_load_test
}  // namespace
