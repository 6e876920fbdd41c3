// A frame of 200 short texts (a score, a name, a counter: 8 to 24 characters each) in a packed font
// (DejaVu Sans 14), drawn through the text library as a game draws them, zavadizi(text).draw(x, y)
// on elements the library keeps cached from frame to frame, against the runner's draw_text of the
// same 200 texts in the same font (`DrawTextByHand`, the builtin called as compiled scripts call it;
// bench_text's packed-font draw row). Both on the null device, the vertex builder flushed at
// the end of each frame; the library's frame also runs its per-frame tick (pages freeze their
// vertex buffers after their first frame). Every frame of every row ends with the runner's
// collector step, as a game frame does: a frame measured without it leaves its garbage, and the
// remembered sets, to grow from frame to frame. The ratio is printed at the end (goal: at most 1.5x). A
// second pair: draw_text_zavadizi and string_width_zavadizi on the same texts with the draw state
// unchanged, against draw_text and string_width (`DrawAndMeasureByHand`, goal: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "datapack/ShaderCompiler.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::Builtin;

constexpr int kTexts = 200;

script::Variable v_draw("draw");

void EndFrame() {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
}

// The collector's one incremental step that ends every runner frame: without it a frame's garbage is
// never taken back and every frame draws on fresh memory, which no game does.
void CollectorStep() { Run_StepCollect(nullptr); }

struct Scene {
  std::vector<Value> texts;
};


const Scene* Started() {
  static const Scene* scene = []() -> const Scene* {
    if (!textlib_bench::StartWithTextShaders(textlib_bench::FontManifest("textlib_elements").c_str(),
                                             "textlib_elements"))
      return nullptr;
    auto* s = new Scene;
    s->texts = textlib_bench::NumberedTexts({"Score ", "Wave ", "Player ", "Gold: ", "Enemies left ", "Time "}, kTexts);
    // The elements and their models are made once, as in a game's first frame.
    textlib_bench::FirstFrame(s->texts);
    return s;
  }();
  return scene;
}

void BM_ElementsDraw(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const Value element = script::CallScript(qvl_Script_zavadizi, global, global, scene->texts[size_t(i)]);
      zavadizi::CallMemberWith(global, element, v_draw, Value(10 + (i % 4) * 150), Value(10 + (i / 4) * 7));
    }
    EndFrame();
    // The library's per-frame tick, as its time source runs it at the end of every game frame.
    script::CallScript(qvl_Script___zavadizi_tick, global, global);
    CollectorStep();
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_ElementsDraw)->Unit(benchmark::kMicrosecond);

// The anchor: draw_text of the same texts at the same places.
void BM_DrawTextByHand(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i)
      Builtin("draw_text", {Value(10 + (i % 4) * 150), Value(10 + (i / 4) * 7), scene->texts[size_t(i)]});
    EndFrame();
    CollectorStep();
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_DrawTextByHand)->Unit(benchmark::kMicrosecond);

// The shortcuts as a game's HUD calls them, with the draw state unchanged from frame to frame:
// draw_text_zavadizi and string_width_zavadizi on the 200 texts, against draw_text and string_width.
void BM_ShortcutsDrawAndMeasure(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (int i = 0; i < kTexts; ++i) {  // the shortcuts' elements are made before timing
    script::CallScript(qvl_Script_draw_text_zavadizi, global, global, Value(0), Value(0), scene->texts[size_t(i)],
                       Value::Undefined());
    script::CallScript(qvl_Script_string_width_zavadizi, global, global, scene->texts[size_t(i)]);
  }
  EndFrame();
  script::CallScript(qvl_Script___zavadizi_tick, global, global);
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      script::CallScript(qvl_Script_draw_text_zavadizi, global, global, Value(10 + (i % 4) * 150),
                         Value(10 + (i / 4) * 7), scene->texts[size_t(i)], Value::Undefined());
      sum += script::CallScript(qvl_Script_string_width_zavadizi, global, global, scene->texts[size_t(i)]).Real();
    }
    EndFrame();
    script::CallScript(qvl_Script___zavadizi_tick, global, global);
    CollectorStep();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_ShortcutsDrawAndMeasure)->Unit(benchmark::kMicrosecond);

// The anchor: draw_text and string_width of the same texts.
void BM_DrawAndMeasureByHand(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      Builtin("draw_text", {Value(10 + (i % 4) * 150), Value(10 + (i / 4) * 7), scene->texts[size_t(i)]});
      sum += Builtin("string_width", {scene->texts[size_t(i)]}).Real();
    }
    EndFrame();
    CollectorStep();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_DrawAndMeasureByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_ElementsDraw", "BM_DrawTextByHand"))
    PrintRatio("zavadizi(text).draw / draw_text", *ratio, 1.5);
  if (const auto ratio = reporter.Ratio("BM_ElementsDraw", "BM_DrawTextByHand", RatioReporter::kCpu))
    PrintRatio("zavadizi(text).draw / draw_text, processor time", *ratio);
  if (const auto ratio = reporter.Ratio("BM_ShortcutsDrawAndMeasure", "BM_DrawAndMeasureByHand"))
    PrintRatio("draw_text_zavadizi + string_width_zavadizi / draw_text + string_width", *ratio, 2);
  benchmark::Shutdown();
  return 0;
}
