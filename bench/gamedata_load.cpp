// Game data load: a packed file read, walked twice and bound, against reading its bytes from disk,
// for two files: one of 10,000 code entries and 10,000 variables (chains through the bytecode,
// scripts table, functions), and the arena game's, packed from assets/arena/manifest.json as
// ./run.sh packs it (its sprites, sounds, fonts, shaders, objects and rooms; its events bound to
// the compiled scripts). Ends with each load's ratio to its read (goal: at most 10).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Load.h"
#include "data/LoadSave.h"
#include "datapack/Manifest.h"
#include "ratio_reporter.h"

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

// Every entry reads two variables and calls one builtin; every variable is used twice. The
// executable's compiled entries come first, as the loader binds them by index; the interpreter runs
// the bytecode entries after them.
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
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo e;
    e.name = compiled.scripts[i].functionName;
    code.entries.push_back(std::move(e));
  }
  const uint32_t first = uint32_t(code.entries.size());
  for (int i = 0; i < kCodeEntries; ++i) {
    datapack::CodeEntryInfo e;
    e.name = "qvl_Script_bench_" + std::to_string(i);
    e.code.EmitVariable(0x45010000, 0xA0000000, uint32_t(i % kVariables));
    e.code.EmitVariable(0x45010000, 0xA0000000, uint32_t((i + 1) % kVariables));
    e.code.EmitCall(0x4D020000, uint32_t(i % kBuiltins));
    code.entries.push_back(std::move(e));
    scripts.push_back(datapack::ScriptInfo{"qvl_Script_bench_" + std::to_string(i), first + uint32_t(i), false});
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

// Registers the synthetic file's builtins and the quiet consoles once; the packed files' folder.
const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    MemoryManager::Start();
    DebugConsole = OutputConsole = LoadConsole = &g_quiet;
    for (int f = 0; f < kBuiltins; ++f)
      Function_Add(MemoryManager::StrDup(("bench_builtin_" + std::to_string(f)).c_str()), Code_NoOp, -1, false);
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("gamedata_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    g_folder.path = d;
    return d;
  }();
  return dir;
}

std::string WriteFile(const char* name, const std::vector<uint8_t>& image) {
  const std::string file = (Folder() / name).string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return file;
}

// The arena's manifest packed with this executable's compiled entries as the code list.
std::vector<uint8_t> BuildArena() {
  datapack::CodeList list;
  list.file = "bench_gamedata_load";
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) list.names.push_back(compiled.scripts[i].functionName);
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ReadManifestFile(std::string(QVL_SOURCE_DIR) + "/assets/arena/manifest.json", &game, &error, &list)) {
    std::fprintf(stderr, "the arena's manifest: %s\n", error.c_str());
    return {};
  }
  return datapack::BuildGameData(game);
}

// Input 0: the synthetic file; input 1: the arena's.
const std::string& GameFile(int64_t input) {
  static const std::string synthetic = WriteFile("synthetic.win", BuildGame());
  static const std::string arena = WriteFile("arena.win", BuildArena());
  return input == 0 ? synthetic : arena;
}

// Reading the file into memory: the floor under any load.
void BM_ReadBytesFromDisk(benchmark::State& state) {
  const std::string& file = GameFile(state.range(0));
  int32_t size = 0;
  for (auto _ : state) {
    void* bytes = LoadSave_ReadWholeFile(file.c_str(), &size);
    benchmark::DoNotOptimize(bytes);
    MemoryManager::Free(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_ReadBytesFromDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The runner's load: read, first pass (variable chains), second pass (scripts, functions, code).
void BM_LoadGameData(benchmark::State& state) {
  const std::string& file = GameFile(state.range(0));
  GameData_SetGameFileName(file.c_str());
  for (auto _ : state) {
    RunnerLoadGame();
    GameData_FirstPass(GameData_Image(), GameData_ImageSize());
    if (!LoadGameData()) state.SkipWithError("the game data did not load");
    state.PauseTiming();
    Runner_FreeGameData();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadGameData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* input : {"0", "1"}) {
    const auto ratio = reporter.Ratio(std::string("BM_LoadGameData/") + input, std::string("BM_ReadBytesFromDisk/") + input);
    if (ratio)
      PrintRatio(std::string("load / read, ") + (*input == '0' ? "10,000 code entries" : "the arena"), *ratio, 10);
  }
  benchmark::Shutdown();
  return 0;
}
