// external_call of a native two-number function (defined with external_define from a library in
// the game folder), called as compiled scripts call it (script::Call by the function record, as the
// bytecode interpreter calls it too: the arguments gathered straight into the routine's copy),
// against the same function called through a plain function pointer. Beside them, for information,
// the same call by function index (Code_CallBuiltin, as when a function value names external_call),
// which first copies the arguments from a list of pointers. An iteration is 1,000,000 calls; each row
// runs for at least half a second per repetition and the repetitions of the rows are interleaved, so
// that the printed ratios (the median of the pairs) hold still on a busy machine.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "data/GameFolders.h"
#include "library/Function_Extension.h"
#include "bench_game.h"
#include "ratio_reporter.h"
#include "script/Script.h"
#include "vm/Extension_DLL.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kCalls = 1000000;

script::Function f_external_call("external_call");

struct Fixture {
  TdObjectBase* self = nullptr;
  int32_t externalCall = -1;
  double id = -1;
  double (*pointer)(double, double) = nullptr;
  fs::path folder;
};

// A game folder holding the library; external_define in it, and the same export by dlsym.
Fixture& Setup() {
  static Fixture f;
  if (f.self != nullptr) return f;
  InitExtensionFunctions();  // before the names are bound
  bench_game::BindCompiledNames();
  g_ExtensionNeighbours.defineFunction = DLL_Define;
  g_ExtensionNeighbours.callFunction = Extension_CallDLL;
  g_ExtensionNeighbours.freeLibrary = DLL_Free;
  f.folder = fs::temp_directory_path() / ("bench-extension-" + std::to_string(::getpid()));
  fs::create_directories(f.folder);
  fs::copy_file(QVL_BENCH_EXTENSION, f.folder / "bench_ext.so", fs::copy_options::overwrite_existing);
  GameFolders_SetGameFile((f.folder / "data.win").c_str());
  f.self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  const int32_t types[2] = {kDLLTypeNumber, kDLLTypeNumber};
  f.id = DLL_Define("bench_ext.so", "bench_ext_add", 0, 2, types, false);
  Function_Find("external_call", &f.externalCall);
  void* library = dlopen((f.folder / "bench_ext.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  f.pointer = library != nullptr ? reinterpret_cast<double (*)(double, double)>(dlsym(library, "bench_ext_add")) : nullptr;
  return f;
}

// external_call(id, 1, 2) in a compiled script.
void BM_ExternalCall(benchmark::State& state) {
  Fixture& f = Setup();
  if (f.id < 0 || f_external_call.id < 0) {
    state.SkipWithError("the library did not load");
    return;
  }
  if (script::Call(f.self, f.self, f_external_call, f.id, 1.0, 2.0).Real() != 3.0) {
    state.SkipWithError("external_call did not reach the library's function");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      const script::Value result = script::Call(f.self, f.self, f_external_call, f.id, 1.0, 2.0);
      sum += result.Real();
    }
  }
  benchmark::DoNotOptimize(sum);
}

// The same call by function index, from a list of pointers to the arguments.
void BM_ExternalCallById(benchmark::State& state) {
  Fixture& f = Setup();
  if (f.id < 0 || f.externalCall < 0) {
    state.SkipWithError("the library did not load");
    return;
  }
  RValue args[3];
  RValue_InitReal(&args[0], f.id);
  RValue_InitReal(&args[1], 1.0);
  RValue_InitReal(&args[2], 2.0);
  RValue* pointers[3] = {&args[0], &args[1], &args[2]};
  double sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      RValue result;
      RValue_InitUndefined(&result);
      Code_CallBuiltin(f.self, f.self, &result, 3, f.externalCall, pointers);
      sum += result.val;
    }
  }
  benchmark::DoNotOptimize(sum);
}

void BM_ExternalCallByHand(benchmark::State& state) {
  Fixture& f = Setup();
  if (f.pointer == nullptr) {
    state.SkipWithError("the library did not load");
    return;
  }
  double (*volatile pointer)(double, double) = f.pointer;
  double a = 1.0, b = 2.0, sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(a);
      sum += pointer(a, b);
    }
  }
  benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_ExternalCall)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ExternalCallById)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ExternalCallByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  // The repetitions interleaved unless the command line says otherwise (a later flag wins).
  std::vector<char*> flags(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  flags.insert(flags.begin() + (argc > 0 ? 1 : 0), interleave);
  int32_t count = static_cast<int32_t>(flags.size());
  flags.push_back(nullptr);
  benchmark::Initialize(&count, flags.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_ExternalCall/min_time:0.500/repeats:7",
                                        "BM_ExternalCallByHand/min_time:0.500/repeats:7"))
    PrintRatio("1,000,000 external_call / the same calls through a plain function pointer", *ratio, 3);
  if (const auto ratio = reporter.Ratio("BM_ExternalCallById/min_time:0.500/repeats:7",
                                        "BM_ExternalCallByHand/min_time:0.500/repeats:7"))
    PrintRatio("1,000,000 external_call by function index / the same calls through a plain function pointer",
               *ratio);
  DLL_FreeAll();
  std::error_code error;
  fs::remove_all(Setup().folder, error);
  benchmark::Shutdown();
  return 0;
}
