// The controller-mapping database filled from the built-in text: GamepadMapping_AddLines (parse
// every row, newest first) against the platform's own controller support taking the same text
// into its database. The ratio of the two is the parser's cost beside the platform's (goal: at
// most 1.0).
#include <benchmark/benchmark.h>

#include "core/Console.h"
#include "input/Gamepad_Mapping.h"
#include "platform/gamepad.h"
#include "ratio_reporter.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Each pass starts from an empty database, as the runner's start does; the platform's database
// replaces rows with the same GUID in place, so it stays the same size from pass to pass.
void BM_GamepadMapping_AddLines(benchmark::State& state) {
  DebugConsole = &g_quiet;
  int32_t rows = 0;
  for (auto _ : state) {
    rows = GamepadMapping_AddLines(kGamepadMappingBuiltin, kGamepadMappingBuiltinSize);
    GamepadMapping_FreeDatabase();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_PlatformAddMappings(benchmark::State& state) {
  // The first pass adds the rows; later passes replace them (and count none as added).
  if (plat::Gamepad_SystemAddMappings(kGamepadMappingBuiltin, kGamepadMappingBuiltinSize) < 0) {
    state.SkipWithError("the platform's controller support did not start");
    return;
  }
  int32_t rows = 0;
  for (int32_t k = 0; k < kGamepadMappingBuiltinSize; ++k) rows += kGamepadMappingBuiltin[k] == '\n';
  for (auto _ : state) plat::Gamepad_SystemAddMappings(kGamepadMappingBuiltin, kGamepadMappingBuiltinSize);
  state.SetItemsProcessed(state.iterations() * (rows - 1));  // every row but the comment
}

}  // namespace

BENCHMARK(BM_GamepadMapping_AddLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlatformAddMappings)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"GamepadMapping_AddLines / the platform's own mapping parser", "BM_GamepadMapping_AddLines", "BM_PlatformAddMappings", 1.0},
  });
}
