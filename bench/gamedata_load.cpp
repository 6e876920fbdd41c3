// Game data load: a packed file read, walked twice and bound, against reading its bytes from disk,
// for two files: one of 10,000 code entries and 10,000 variables (chains through the bytecode,
// scripts table, functions), and the arena game's, packed from assets/arena/manifest.json as
// ./run.sh packs it (its sprites, sounds, fonts, shaders, objects and rooms; its events bound to
// the compiled scripts). Ends with each load's ratio to its read (goal: at most 40 for the first, the
// names' work, see bench/README.md; 10 for the arena's). Then games of
// many code entries (a timeline's moments, objects' handlers) loaded and freed, per owner against a
// smaller game (goal: at most 3; linear is about 1, a walk of the entries per entry freed gave
// 6.5), and 100 paths naming one smooth 400,000-point path refused against
// the same of a straight path (goal: at most 4).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/Code_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Load.h"
#include "data/LoadSave.h"
#include "datapack/Manifest.h"
#include "objects/Event_Lists.h"
#include "objects/Object_Main.h"
#include "objects/Path_Main.h"
#include "objects/TimeLine_Main.h"
#include "packed_game.h"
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
packed_game::TempFolder g_folder;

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

// ---- games of many code entries and of shared smooth paths ----
//
// Each handler and timeline moment holds a code entry of its own; the entries go with their owners,
// oldest first. An iteration loads the file, builds the per-event object lists, and frees the
// objects, the timelines and the code table as the runner's shut-down does: per owner the time
// stays the same whatever their number (linear), against a tenth or a fifth of the owners.

// The executable's compiled entries, then one bytecode entry that every handler and moment runs.
uint32_t EntriesCode(datapack::GameDescription& game) {
  game.header.version = 17;
  game.header.gameName = "bench_entries";
  datapack::CodeInfo code = packed_game::CompiledEntries();
  const uint32_t entry = uint32_t(code.entries.size());
  datapack::CodeEntryInfo e;
  e.name = "qvl_Script_bench_handler";
  e.code.EmitCall(0x4D020000, 0);
  code.functions.push_back("bench_builtin_0");
  code.entries.push_back(std::move(e));
  game.code = std::move(code);
  return entry;
}

// One timeline of `moments` moments.
std::vector<uint8_t> BuildTimelineGame(int moments) {
  datapack::GameDescription game;
  const uint32_t entry = EntriesCode(game);
  datapack::TimelineInfo timeline;
  timeline.name = "tl_bench";
  for (int m = 0; m < moments; ++m) timeline.moments.push_back({m, entry, true});
  game.timelines = std::vector<std::optional<datapack::TimelineInfo>>{timeline};
  return datapack::BuildGameData(game);
}

// `objects` objects of four handlers each: create, destroy, alarm 0 and user event 0.
std::vector<uint8_t> BuildObjectsGame(int objects) {
  datapack::GameDescription game;
  const uint32_t entry = EntriesCode(game);
  game.objects.emplace();
  for (int i = 0; i < objects; ++i) {
    datapack::ObjectInfo object;
    object.name = "obj_bench_" + std::to_string(i);
    object.events = {{0, 0, entry, true}, {1, 0, entry, true}, {2, 0, entry, true}, {7, 10, entry, true}};
    game.objects->push_back(object);
  }
  return datapack::BuildGameData(game);
}

// 100 paths, every one naming the record of the first: 400,000 points, on a zigzag of 300-pixel
// legs, smooth at precision 8 or straight.
std::vector<uint8_t> BuildSharedPathGame(bool smooth) {
  constexpr int kPaths = 100, kPoints = 400000;
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "bench_paths";
  game.paths.emplace();
  for (int i = 0; i < kPaths; ++i) {
    datapack::PathInfo path;
    path.name = "pth_" + std::to_string(i);
    path.kind = smooth ? 1 : 0;
    path.precision = 8;
    for (int p = 0; p < (i == 0 ? kPoints : 1); ++p) path.points.push_back({float(p) * 300, float(p % 2) * 300, 100});
    game.paths->push_back(path);
  }
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4)) {
    if (std::memcmp(image.data() + pos, "PATH", 4) != 0) continue;
    uint8_t* list = image.data() + pos + 8;
    for (uint32_t i = 1; i < uint32_t(kPaths); ++i) GameData_WriteU32(list + 4 + 4 * i, GameData_ReadU32(list + 4));
  }
  return image;
}

const std::string& EntriesFile(const char* kind, int64_t count) {
  static std::map<std::string, std::string> files;
  const std::string name = std::string(kind) + "_" + std::to_string(count) + ".win";
  auto found = files.find(name);
  if (found != files.end()) return found->second;
  std::vector<uint8_t> image = std::string(kind) == "timeline" ? BuildTimelineGame(int(count))
                               : std::string(kind) == "objects"  ? BuildObjectsGame(int(count))
                                                                  : BuildSharedPathGame(count != 0);
  return files.emplace(name, WriteFile(name.c_str(), image)).first->second;
}

// The object, timeline and path readers, for one row: the other rows' loads skip those chunks.
struct ObjectReaders {
  ObjectReaders() {
    Object_InstallLoader();
    TimeLine_InstallLoader();
    Path_InstallLoader();
  }
  ~ObjectReaders() {
    GameData_SetChunkReader(GameData_Tag("OBJT"), nullptr);
    GameData_SetChunkReader(GameData_Tag("TMLN"), nullptr);
    GameData_SetChunkReader(GameData_Tag("PATH"), nullptr);
  }
};

// Load, the per-event lists, and the shut-down's frees; true when the file loaded.
bool LoadAndFree() {
  RunnerLoadGame();
  GameData_FirstPass(GameData_Image(), GameData_ImageSize());
  const bool loaded = LoadGameData();
  if (loaded) Object_BuildEventLists();
  Code_FreeTable();
  Object_FreeEventLists();
  Object_FreeAll();
  TimeLine_Free();
  Path_FreeAll();
  Runner_FreeGameData();
  return loaded;
}

void EntriesRow(benchmark::State& state, const char* kind) {
  GameData_SetGameFileName(EntriesFile(kind, state.range(0)).c_str());
  const ObjectReaders readers;
  for (auto _ : state)
    if (!LoadAndFree()) state.SkipWithError("the game data did not load");
  state.counters["owners"] = double(state.range(0));
}

// One timeline of 10,000 and of 100,000 moments.
void BM_TimelineMomentsLoadAndFree(benchmark::State& state) { EntriesRow(state, "timeline"); }
BENCHMARK(BM_TimelineMomentsLoadAndFree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 5,000 and 25,000 objects of four handlers.
void BM_ObjectsLoadAndFree(benchmark::State& state) { EntriesRow(state, "objects"); }
BENCHMARK(BM_ObjectsLoadAndFree)->Arg(5000)->Arg(25000)->Unit(benchmark::kMillisecond);

// 100 paths naming one 400,000-point path: refused, the smooth one (input 1) for the points it
// would compute, the straight one (input 0, the anchor) for the reads of its record. "held_MB":
// the heap the refused load held when it stopped.
void BM_SharedPathRefused(benchmark::State& state) {
  GameData_SetGameFileName(EntriesFile("paths", state.range(0)).c_str());
  const ObjectReaders readers;
  double held = 0;
  for (auto _ : state) {
    const uint64_t before = MemoryManager::GetHeapFigures().bytes;
    RunnerLoadGame();
    GameData_FirstPass(GameData_Image(), GameData_ImageSize());
    if (LoadGameData()) state.SkipWithError("the shared path loaded");
    held = double(MemoryManager::GetHeapFigures().bytes - before) / (1 << 20);
    Path_FreeAll();
    Runner_FreeGameData();
  }
  state.counters["held_MB"] = held;
}
BENCHMARK(BM_SharedPathRefused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* input : {"0", "1"}) {
    const auto ratio = reporter.Ratio(std::string("BM_LoadGameData/") + input, std::string("BM_ReadBytesFromDisk/") + input);
    // The synthetic file's 10,000 names each cost a hash, a copy and a chain walk (bench/README.md).
    const double goal = *input == '0' ? 40 : 10;
    const char* what = *input == '0' ? "10,000 code entries" : "the arena";
    if (ratio) PrintRatio(std::string("load / read, ") + what, *ratio, goal);
  }
  // Per owner: the larger game's time over the smaller's, divided by how many times more owners it
  // has. Linear is about 1; a busy machine's caches move it towards 2.
  if (const auto ratio = reporter.Ratio("BM_TimelineMomentsLoadAndFree/100000", "BM_TimelineMomentsLoadAndFree/10000"))
    PrintRatio("per moment, one timeline of 100,000 moments / of 10,000", *ratio / 10, 3);
  if (const auto ratio = reporter.Ratio("BM_ObjectsLoadAndFree/25000", "BM_ObjectsLoadAndFree/5000"))
    PrintRatio("per object, 25,000 objects of four handlers / 5,000", *ratio / 5, 3);
  if (const auto ratio = reporter.Ratio("BM_SharedPathRefused/1", "BM_SharedPathRefused/0"))
    PrintRatio("100 paths naming a 400,000-point path refused, smooth / straight", *ratio, 4);
  benchmark::Shutdown();
  return 0;
}
