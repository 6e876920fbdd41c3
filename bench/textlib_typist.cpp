// A frame of 20 dialogue lines (20 to 26 characters each) in a packed font (DejaVu Sans 14), each
// drawn through its cached text element with a typist of its own typing it in, element.draw(x, y,
// typist) (the typist's tick and its shader uniforms on every draw), against the same 20 elements
// drawn without typists (`ElementsWithoutTypistsByHand`), on the null device with the library's
// per-frame tick after each frame. The ratio is printed at the end (goal: at most 2x; the typist's own
// work, its tick and its uploads on every draw, costs about as much as the element's draw).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::EndFrame;

constexpr int kTexts = 20;

script::Variable v_draw("draw"), v_in("in");

struct Scene {
  std::vector<Value> texts, typists;
};

const Scene* Started() {
  static const Scene* scene = []() -> const Scene* {
    if (!textlib_bench::StartWithTextShaders(textlib_bench::FontManifest("textlib_typist").c_str(), "textlib_typist"))
      return nullptr;
    auto* s = new Scene;
    s->texts = textlib_bench::NumberedTexts({"The gate is locked. ", "You found a rusty key ", "Speak to the keeper ",
                                             "Gold: ", "The wave is coming "},
                                            kTexts);
    // The elements and their models are made once, as in a game's first frame.
    textlib_bench::FirstFrame(s->texts);
    TdObjectBase* global = GC_GetGlobalObject();
    // Typists typing in slowly enough to stay mid-page for the whole run, a fade of three glyphs.
    for (int i = 0; i < kTexts; ++i) {
      s->typists.push_back(script::CallScript(qvl_Script_zavadizi_typist, global, global));
      zavadizi::CallMemberWith(global, s->typists.back(), v_in, Value(0.0001), Value(3));
    }
    return s;
  }();
  return scene;
}

template <bool kTypists>
void DrawFrames(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const Value element = script::CallScript(qvl_Script_zavadizi, global, global, scene->texts[size_t(i)]);
      if constexpr (kTypists)
        zavadizi::CallMemberWith(global, element, v_draw, Value(10), Value(10 + i * 20), scene->typists[size_t(i)]);
      else
        zavadizi::CallMemberWith(global, element, v_draw, Value(10), Value(10 + i * 20));
    }
    EndFrame();
    script::CallScript(qvl_Script___zavadizi_tick, global, global);
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_TypistsDraw(benchmark::State& state) { DrawFrames<true>(state); }
BENCHMARK(BM_TypistsDraw)->Unit(benchmark::kMicrosecond);

// The anchor: the same elements drawn without typists.
void BM_ElementsWithoutTypistsByHand(benchmark::State& state) { DrawFrames<false>(state); }
BENCHMARK(BM_ElementsWithoutTypistsByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_TypistsDraw", "BM_ElementsWithoutTypistsByHand"))
    PrintRatio("element.draw with a typist / without", *ratio, 2);
  benchmark::Shutdown();
  return 0;
}
