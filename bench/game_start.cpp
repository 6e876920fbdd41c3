// Game start with many timelines: the runner run on a packed file as a user runs it ("runner -game
// FILE -headless": load, the start-up passes over the assets, the first room, the shut-down), for a
// game of 100,000 timelines against one of 10,000 (each timeline one moment, every moment running
// one shared bytecode entry; one empty room). Ends with the ratio of the two (goal: at most 15;
// linear is at most 10, less with the start-up's fixed share; a count of the table on every turn of
// a start-up loop gave about 44).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "core/Code_Info.h"
#include "datapack/Manifest.h"
#include "packed_game.h"
#include "ratio_reporter.h"

namespace {

// The folder of the packed files, removed when the benchmark ends.
packed_game::TempFolder g_folder;

// The executable's compiled entries (as the runner binds them, by index), one bytecode entry that only
// exits, run by every moment, `timelines` timelines of one moment and one room.
std::vector<uint8_t> BuildGame(int timelines) {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "bench_start";
  game.header.roomOrder = {0};
  datapack::CodeInfo code = packed_game::CompiledEntries();
  const uint32_t entry = uint32_t(code.entries.size());
  datapack::CodeEntryInfo moment;
  moment.name = "bench_moment";
  moment.code.Emit(0x9D000000);  // exit
  code.entries.push_back(std::move(moment));
  game.code = std::move(code);
  game.timelines.emplace();
  for (int t = 0; t < timelines; ++t) {
    datapack::TimelineInfo timeline;
    timeline.name = "tl_bench_" + std::to_string(t);
    timeline.moments.push_back({0, entry, true});
    game.timelines->push_back(timeline);
  }
  datapack::RoomInfo room;
  room.name = "rm_bench";
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  return datapack::BuildGameData(game);
}

const std::string& GameFile(int64_t timelines) {
  static std::map<int64_t, std::string> files;
  if (auto found = files.find(timelines); found != files.end()) return found->second;
  if (g_folder.path.empty()) {
    g_folder.path = std::filesystem::temp_directory_path() / ("game_start_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(g_folder.path);
    // The runner's save folder goes under the scratch folder too.
    setenv("XDG_DATA_HOME", g_folder.path.c_str(), 1);
  }
  const std::vector<uint8_t> image = BuildGame(int(timelines));
  const std::string file = (g_folder.path / ("timelines_" + std::to_string(timelines) + ".win")).string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return files.emplace(timelines, file).first->second;
}

// One headless run of the runner on the file: started, then shut down.
void BM_GameStart(benchmark::State& state) {
  const std::string& file = GameFile(state.range(0));
  char* argv[] = {const_cast<char*>("runner"), const_cast<char*>("-game"), const_cast<char*>(file.c_str()),
                  const_cast<char*>("-headless"), const_cast<char*>("-noaudio"), nullptr};
  for (auto _ : state)
    if (Runner_Main(5, argv) != 0) state.SkipWithError("the game did not start");
  state.counters["timelines"] = double(state.range(0));
}
BENCHMARK(BM_GameStart)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_GameStart/100000", "BM_GameStart/10000"))
    PrintRatio("game start, 100,000 timelines / 10,000", *ratio, 15);
  benchmark::Shutdown();
  return 0;
}
