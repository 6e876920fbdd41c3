// The runner's start-up with layer effects: a packed file's FEDS chunk fills the effect-type
// registry (a broken description is reported on the debug console and the game still starts), and
// the effect builtins exist for second-generation game data only.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Code_Function.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "room/Effect_Manager.h"
#include "room/Effect_Type.h"

namespace {
namespace effect_load_test {

namespace fs = std::filesystem;

constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "effect_load" },
  "rooms": [{ "name": "rm_start" }]
})";

std::string Temp(const char* suffix) {
  return (fs::temp_directory_path() / ("effect_load_" + std::to_string(std::random_device{}()) + suffix)).string();
}

std::string Write(int32_t secondGeneration) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kGame, &game, &error)) << error;
  game.header.secondGeneration = secondGeneration;
  game.effects.emplace();
  game.effects->push_back(datapack::EffectTypeInfo{"fx_glow", R"({"name": "fx_glow", "type": "filter"})"});
  game.effects->push_back(datapack::EffectTypeInfo{"fx_broken", R"({"name": "fx_broken", "type": )"});
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const std::string path = Temp(".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path;
}

void StartAndReport(const std::string& file, const std::string& log) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless", "-debugoutput", log.c_str()};
  ParseCommandLine(6, argv);
  // Other tests of this binary register builtins for the whole process: start from an empty table,
  // as the runner does.
  Function_FreeTable();
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  int32_t id = -1;
  const EffectType* glow = EffectType_Find("fx_glow");
  const EffectType* broken = EffectType_Find("fx_broken");
  std::fprintf(stderr, "started=%d types=%d glow=%d broken=%d reported=%d fx_create=%d\n", int(started),
               EffectType_RegistryCount(), glow != nullptr ? glow->kind : -1, broken != nullptr ? broken->kind : -1,
               int(text.find("JSON parse error") != std::string::npos), int(Function_Find("fx_create", &id)));
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(EffectLoadDeathTest, ABrokenDescriptionIsReportedAndTheGameStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string second = Write(2), first = Write(0), log = Temp(".log");
  EXPECT_EXIT(StartAndReport(second, log), ::testing::ExitedWithCode(0),
              "started=1 types=2 glow=1 broken=0 reported=1 fx_create=1");
  // First-generation game data has no effect builtins.
  EXPECT_EXIT(StartAndReport(first, log), ::testing::ExitedWithCode(0), "started=1 .* fx_create=0");
  fs::remove(second);
  fs::remove(first);
  fs::remove(log);
}

}  // namespace effect_load_test
}  // namespace
