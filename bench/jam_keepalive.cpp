// The jam client's per-step housekeeping, nolt_oauth2_keepalive, with an access token not yet due
// (the state every step of a logged-in game finds), against a compiled script call that does
// next to nothing (ScriptCallByHand: bench_calls' BM_ScriptCall, the call path's own cost). The
// ratio is printed at the end (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "datapack/Manifest.h"
#include "jam/nolt.h"
#include "ratio_reporter.h"

namespace {

using script::Value;

// return argument0 + argument1; (bench_calls' bench_add: a script call with next to no work)
QVL_SCRIPT(bench_jam_add) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Arg(argc, argv, 0) + script::Arg(argc, argv, 1));
}

Value Builtin(const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// A game holding only the linked compiled entries, started headless; the client initialised and
// holding a token due in an hour.
bool StartClientOnce() {
  datapack::GameDescription game;
  std::string error;
  datapack::ParseManifest(R"({ "header": { "version": 17, "name": "jam_bench" }, "rooms": [{ "name": "rm" }] })",
                          &game, &error);
  datapack::CodeInfo code;
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  std::vector<uint32_t> globalInit;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    const char* name = compiled.scripts[i].functionName;
    datapack::CodeEntryInfo entry;
    entry.name = name;
    code.entries.push_back(entry);
    if (std::strncmp(name, "qvl_Script_", 11) == 0) scripts.push_back(datapack::ScriptInfo{name, uint32_t(i), false});
    if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) globalInit.push_back(uint32_t(i));
  }
  game.code = code;
  game.scripts = scripts;
  game.globalInit = globalInit;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const auto path = std::filesystem::temp_directory_path() / ("jam_bench_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  std::filesystem::remove(path);
  if (!ok) return false;
  TdObjectBase* global = GC_GetGlobalObject();
  script::CallScript(qvl_Script_nolt_oauth2_init, global, global, "client id", "client secret");
  Builtin("variable_global_set", {"nolt_oauth2_state", nolt::StateAuthorized()});
  Builtin("variable_global_set", {"nolt_oauth2_refresh_token", "refresh"});
  Builtin("variable_global_set", {"nolt_oauth2_expires", 3600.0 * 900 * 1000});
  return true;
}

bool Started() {
  static const bool started = StartClientOnce();
  return started;
}

void BM_Keepalive(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) script::CallScript(qvl_Script_nolt_oauth2_keepalive, global, global);
  if (Builtin("variable_global_get", {"nolt_oauth2_state"}) != nolt::StateAuthorized())
    state.SkipWithError("the token was refreshed: the clock passed its deadline");
}
BENCHMARK(BM_Keepalive);

void BM_ScriptCallByHand(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value a = 1.0, b = 2.0;
  double sum = 0;
  for (auto _ : state) sum += script::CallScript(qvl_Script_bench_jam_add, global, global, a, b).Real();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ScriptCallByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Keepalive", "BM_ScriptCallByHand"))
    std::printf("keepalive / script call: %.2fx (goal: at most 3x)\n", *ratio);
  return 0;
}
