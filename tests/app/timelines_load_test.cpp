// The runner's start-up with timelines and the global variables: a packed manifest's timelines reach
// the timeline table and the global variables read their start-up values; a damaged TMLN chunk fails
// the load with the reader's message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "objects/TimeLine_Main.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace timelines_load_test {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "timelines_load" },
  "rooms": [{ "name": "rm_start" }],
  "timelines": [ { "name": "tl_first" }, null, { "name": "tl_third", "moments": [] } ]
})";

// The file, and the same file with the first timeline's moment count out of all bounds.
std::string Pack(bool damaged) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kManifest, &game, &error)) << error;
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  if (damaged) {
    for (size_t pos = 8; pos + 8 <= image.size();) {
      uint32_t size;
      std::memcpy(&size, image.data() + pos + 4, 4);
      if (std::memcmp(image.data() + pos, "TMLN", 4) == 0) {
        const uint32_t record = GameData_ReadU32(image.data() + pos + 8 + 4);
        GameData_WriteU32(image.data() + record + 4, 0x40000000);
        break;
      }
      pos += 8 + size;
    }
  }
  const fs::path path =
      fs::temp_directory_path() / ("timelines_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

double Read(const char* name) {
  RValue v;
  RValue_InitUndefined(&v);
  BuiltinVar_Get(nullptr, BuiltinVar_Find(name), static_cast<int32_t>(0x80000000u), &v);
  return RValue_ToReal(&v);
}

std::string Text(const char* name) {
  RValue v;
  RValue_InitUndefined(&v);
  BuiltinVar_Get(nullptr, BuiltinVar_Find(name), static_cast<int32_t>(0x80000000u), &v);
  std::string text = RValue_GetStringText(&v);
  RValue_FreeIfManaged(&v);
  return text;
}

// Each child runs the whole start-up on its file and reports on stderr.
void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const std::string temp = Text("temp_directory"), working = Text("working_directory");
  const std::string folder = fs::path(file).parent_path().string() + "/";
  std::fprintf(stderr,
               "started=%d timelines=%d names=%s,%s,%s lives=%g health=%g temp set=%d working is the game's=%d "
               "load error=[%s]\n",
               int(started), TimeLine_Count(), TimeLine_GetName(0), TimeLine_GetName(1), TimeLine_GetName(2),
               Read("lives"), Read("health"), int(!temp.empty() && temp.back() == '/'), int(working == folder),
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(TimelinesLoadDeathTest, PackedTimelinesLoadAndADamagedChunkIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Pack(false);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 timelines=2 names=tl_first,<undefined>,tl_third lives=-1 health=100 temp set=1 "
              "working is the game's=1 load error=\\[\\]");
  const std::string damaged = Pack(true);
  EXPECT_EXIT(StartAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nTMLN chunk: timeline of 1073741824 moments runs past the "
              "file\\]");
  fs::remove(good);
  fs::remove(damaged);
}

}  // namespace timelines_load_test
}  // namespace
