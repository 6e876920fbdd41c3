// Game data load: a packed file with 10,000 code entries and 10,000 variables (chains through the
// bytecode, scripts table, functions) read, walked twice and bound, against reading its bytes from disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Load.h"
#include "data/LoadSave.h"
#include "datapack/Manifest.h"

namespace {

constexpr int kCodeEntries = 10000;
constexpr int kVariables = 10000;
constexpr int kBuiltins = 100;  // called names: resolved by a linear search of the builtin table

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Every entry reads two variables and calls one builtin; every variable is used twice.
std::vector<uint8_t> BuildGame() {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "bench";
  datapack::CodeInfo code;
  code.globalCount = 100;
  code.instanceCount = kVariables;
  for (int v = 0; v < kVariables; ++v) code.variables.push_back({"var_" + std::to_string(v), 0, v});
  for (int f = 0; f < kBuiltins; ++f) code.functions.push_back("bench_builtin_" + std::to_string(f));
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  for (int i = 0; i < kCodeEntries; ++i) {
    datapack::CodeEntryInfo e;
    e.name = "qvl_Script_bench_" + std::to_string(i);
    e.code.EmitVariable(0x45010000, 0xA0000000, uint32_t(i % kVariables));
    e.code.EmitVariable(0x45010000, 0xA0000000, uint32_t((i + 1) % kVariables));
    e.code.EmitCall(0x4D020000, uint32_t(i % kBuiltins));
    code.entries.push_back(std::move(e));
    scripts.push_back(datapack::ScriptInfo{"qvl_Script_bench_" + std::to_string(i), uint32_t(i), false});
  }
  game.code = std::move(code);
  game.scripts = std::move(scripts);
  game.globalInit = std::vector<uint32_t>{};
  return datapack::BuildGameData(game);
}

// The folder of the packed file, removed when the benchmark ends.
struct TempFolder {
  std::filesystem::path path;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
TempFolder g_folder;

const std::string& GameFile() {
  static const std::string path = [] {
    MemoryManager::Start();
    DebugConsole = OutputConsole = LoadConsole = &g_quiet;
    for (int f = 0; f < kBuiltins; ++f)
      Function_Add(MemoryManager::StrDup(("bench_builtin_" + std::to_string(f)).c_str()), Code_NoOp, -1, false);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gamedata_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    g_folder.path = dir;
    const std::vector<uint8_t> image = BuildGame();
    const std::string file = (dir / "data.win").string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    GameData_SetGameFileName(file.c_str());
    return file;
  }();
  return path;
}

// Reading the file into memory: the floor under any load.
void BM_ReadBytesFromDisk(benchmark::State& state) {
  const std::string& file = GameFile();
  int32_t size = 0;
  for (auto _ : state) {
    void* bytes = LoadSave_ReadWholeFile(file.c_str(), &size);
    benchmark::DoNotOptimize(bytes);
    MemoryManager::Free(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_ReadBytesFromDisk)->Unit(benchmark::kMillisecond);

// The runner's load: read, first pass (variable chains), second pass (scripts, functions, code).
void BM_LoadGameData(benchmark::State& state) {
  GameFile();
  for (auto _ : state) {
    RunnerLoadGame();
    GameData_FirstPass(GameData_Image(), GameData_ImageSize());
    if (!LoadGameData()) state.SkipWithError("the game data did not load");
    state.PauseTiming();
    Runner_FreeGameData();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(GameFile())));
}
BENCHMARK(BM_LoadGameData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
