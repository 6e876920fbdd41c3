// The runner's start-up with objects: a packed manifest's objects reach the object table, an object
// whose parent index names no object loads without a parent, and a manifest whose parents form a
// cycle fails the load with the reader's message.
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
#include "objects/Event_Class.h"
#include "objects/Object_Main.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGood = R"({
  "header": { "version": 17, "name": "objects_load" },
  "rooms": [{ "name": "rm_start" }],
  "objects": [
    { "name": "obj_base", "depth": 5, "solid": true },
    { "name": "obj_child", "parent": "obj_base" }
  ]
})";

constexpr const char* kCyclic = R"({
  "header": { "version": 17, "name": "objects_load" },
  "rooms": [{ "name": "rm_start" }],
  "objects": [
    { "name": "obj_base", "parent": "obj_child" },
    { "name": "obj_child", "parent": "obj_base" }
  ]
})";

// The manifest's game; edit changes its description before it is packed.
std::string Pack(const std::string& json, void (*edit)(datapack::GameDescription&) = nullptr) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(json, &game, &error)) << error;
  if (edit != nullptr) edit(game);
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const fs::path path =
      fs::temp_directory_path() / ("objects_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

// Each child runs the whole start-up on its file and reports on stderr.
void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CObjectDef* child = Object_Get(Object_Find("obj_child"));
  std::fprintf(stderr, "started=%d objects=%d child parent=%s depth=%d load error=[%s]\n", int(started), Object_Count(),
               child != nullptr && child->m_parent != nullptr ? child->m_parent->m_name : "none",
               Object_Get(0) != nullptr ? Object_Get(0)->m_depth : -1,
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(ObjectsLoadDeathTest, ThePackedObjectsLoadOrphansStartAndCyclicParentsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Pack(kGood);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 objects=3 child parent=obj_base depth=5 load error=\\[\\]");
  const std::string cyclic = Pack(kCyclic);
  EXPECT_EXIT(StartAndReport(cyclic), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nOBJT chunk: object obj_base is its own ancestor "
              "\\(a cycle of parents\\)\\]");
  // A parent index that names no object leaves obj_child without a parent; the game starts.
  const std::string orphan = Pack(kGood, [](datapack::GameDescription& game) { (*game.objects)[1]->parent = 9; });
  EXPECT_EXIT(StartAndReport(orphan), ::testing::ExitedWithCode(0),
              "started=1 objects=3 child parent=none depth=5 load error=\\[\\]");
  fs::remove(good);
  fs::remove(cyclic);
  fs::remove(orphan);
}

}  // namespace
