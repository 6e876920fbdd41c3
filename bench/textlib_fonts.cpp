// The text library converting a 3,000-glyph font of the game data into its font record (the glyph
// grid, glyph and kerning maps, as start-up converts each font) against font_get_info of the same font
// alone (FontGetInfoByHand: the description that the conversion reads). The ratio is printed at the
// end (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/Console.h"
#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::Builtin;

// DejaVu Sans from the space to U+2122: 3,000 characters that the face has (and its fallback glyph).
constexpr const char* kGame = R"({ "header": { "version": 17, "name": "textlib_bench" }, "rooms": [{ "name": "rm" }],
  "fonts": [{ "name": "fnt_large", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 12,
              "first": 32, "last": 8482 }] })";
constexpr double kFont = 0;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

// The library, started once for both rows; the conversion's "already added" warnings go nowhere.
bool Started() {
  static const bool started = [] {
    const bool ok = textlib_bench::StartLibrary(kGame);
    static QuietConsole quiet;
    OutputConsole = &quiet;
    DebugConsole = &quiet;
    return ok;
  }();
  return started;
}

double GlyphCount() {
  Value names = Builtin("variable_struct_get_names", {Builtin("variable_struct_get", {Builtin("font_get_info", {kFont}), "glyphs"})});
  return Builtin("array_length", {names}).Real();
}

void BM_FontAddFromProject(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    // The last round's record and its garbage are the collector's, as after start-up.
    state.PauseTiming();
    GC_Collect(4);
    state.ResumeTiming();
    script::CallScript(qvl_Script___zavadizi_font_add_from_project, global, global, kFont);
  }
  state.counters["glyphs"] = GlyphCount();
}
BENCHMARK(BM_FontAddFromProject)->Unit(benchmark::kMillisecond);

void BM_FontGetInfoByHand(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    GC_Collect(4);
    state.ResumeTiming();
    Value info = Builtin("font_get_info", {kFont});
    benchmark::DoNotOptimize(info.Raw());
  }
  state.counters["glyphs"] = GlyphCount();
}
BENCHMARK(BM_FontGetInfoByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_FontAddFromProject", "BM_FontGetInfoByHand"))
    PrintRatio("font conversion / font_get_info", *ratio, 3);
  benchmark::Shutdown();
  return 0;
}
